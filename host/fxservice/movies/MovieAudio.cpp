// The audio of movie files for the audio-reactive groups and the Audio Visualizer: the first audio
// stream decoded whole into samples at full scale, as the audio files' own decoders give them.
#include "audio/AudioFile.h"
#include "host/fxservice/Movie.h"
#include "host/fxservice/movies/MovieAudioCopy.h"

namespace fxservice {

// Returns null on failure, with the cause in *message, which fail() writes without a check, so a
// caller must pass a string. On success each channel has its own vector of samples, filled frame
// by frame.
boost::intrusive_ptr<fxx::AudioFile<float>> movie::decodeAudio(std::string const& path, std::string* message) {
    movie::quietFfmpeg();
    auto fail = [&](std::string const& why) -> boost::intrusive_ptr<fxx::AudioFile<float>> {
        *message = "cannot read the audio of " + path + ": " + why;
        return nullptr;
    };
    AVFormatContext* format = nullptr;
    // A failed open frees the context itself, so the guard that closes it is only needed from here
    // on.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return fail("not a movie file");
    struct Closer {
        AVFormatContext*& f;
        AVCodecContext* c = nullptr;
        AVPacket* p = nullptr;
        AVFrame* frame = nullptr;
        // FFmpeg's free functions accept a pointer to null, so a return before the codec, packet
        // or frame exists needs no case of its own.
        ~Closer() {
            av_frame_free(&frame);
            av_packet_free(&p);
            avcodec_free_context(&c);
            avformat_close_input(&f);
        }
    } closer{format};
    if (avformat_find_stream_info(format, nullptr) < 0) return fail("its streams cannot be read");
    AVCodec const* decoder = nullptr;
    int const stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return fail(stream == AVERROR_STREAM_NOT_FOUND ? "it has no audio" : "its audio cannot be decoded");
    closer.c = avcodec_alloc_context3(decoder);
    closer.p = av_packet_alloc();
    closer.frame = av_frame_alloc();
    if (!closer.c || !closer.p || !closer.frame) return fail("out of memory");
    if (avcodec_parameters_to_context(closer.c, format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(closer.c, decoder, nullptr) < 0)
        return fail("its audio cannot be decoded");
    int const channels = closer.c->ch_layout.nb_channels;
    if (channels < 1 || channels > 128 || closer.c->sample_rate < 1) return fail("its audio has no channels");
    boost::intrusive_ptr<fxx::AudioFile<float>> file(new fxx::AudioFile<float>);
    file->fileType = fxx::AudioFile<float>::Movie;
    file->sampleRate = closer.c->sample_rate;
    // FFmpeg leaves bits_per_raw_sample at 0 when the depth is unknown; 16 is then reported.
    file->bitDepth = closer.c->bits_per_raw_sample > 0 ? closer.c->bits_per_raw_sample : 16;
    file->samples.assign(std::size_t(channels), {});
    // Counts samples over all channels, so a stereo frame of 1024 adds 2048 towards the limit.
    std::int64_t total = 0;
    bool sent = false;
    // The decoder is asked for a frame first and fed a packet only when it answers EAGAIN, because
    // one packet may give several frames or none.
    for (;;) {
        int code = avcodec_receive_frame(closer.c, closer.frame);
        if (code == 0) {
            // The vectors and the interleaved index in sampleOf() both rest on the channel count
            // read at the start.
            if (closer.frame->ch_layout.nb_channels != channels) return fail("its channels change");
            total += std::int64_t(closer.frame->nb_samples) * channels;
            if (total > fxx::kMaxFileSamples) return fail("its audio is too long");
            for (int c = 0; c < channels; ++c)
                for (int s = 0; s < closer.frame->nb_samples; ++s)
                    file->samples[std::size_t(c)].push_back(movie::sampleOf(closer.frame, c, s, channels));
            continue;
        }
        if (code == AVERROR_EOF) break;
        if (code != AVERROR(EAGAIN)) return fail("its audio is damaged");
        if (sent) break;
        code = av_read_frame(format, closer.p);
        if (code < 0) {
            // At the end of the file a null packet makes the decoder hand out the frames it still
            // holds; the loop goes on until AVERROR_EOF.
            avcodec_send_packet(closer.c, nullptr);
            sent = true;
            continue;
        }
        // Packets of the movie's other streams are read too and dropped here; unref releases the
        // data before the packet is used again.
        if (closer.p->stream_index == stream) avcodec_send_packet(closer.c, closer.p);
        av_packet_unref(closer.p);
    }
    // Only two-channel audio gets a mix here, the mean of both sides: 0.75 and 0.25 give 0.5.
    if (channels == 2) {
        file->mono.resize(file->samples[0].size());
        for (std::size_t i = 0; i < file->mono.size(); ++i)
            file->mono[i] = 0.5f * (file->samples[0][i] + file->samples[1][i]);
    }
    return file;
}

}  // namespace fxservice
