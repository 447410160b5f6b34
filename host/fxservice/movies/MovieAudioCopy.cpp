/*
 * Carries a source movie's audio into an output being written, by one of two routes that
 * AudioCopy::open() settles. On the first, writeUntil() shifts the times of the source's packets
 * and writes them as they are. On the second, marked by decoder_ being set, a packet goes through
 * decode(), which trims the samples to the wanted span and puts them in a FIFO, then encode(),
 * which cuts them into frames of the encoder's size, and drainEncoder(), which writes the result.
 * open() comes first, and writeUntil() can then be called repeatedly, each call going on where the
 * last stopped. Both routes share packet_, so it is emptied before the encoder fills it.
 */
#include "host/fxservice/movies/MovieAudioCopy.h"

#include "host/fxservice/FrameWrite.h"

#include <algorithm>
#include <cmath>

namespace fxservice::movie {

namespace {

// AAC's bits per second for each channel.
constexpr std::int64_t kAacBitsPerChannel = 96000;

}  // namespace

// A planar frame has one plane for each channel, indexed by s alone; a packed one interleaves the
// channels in plane 0, so channel 1 of sample 3 in stereo is element 3 * 2 + 1 = 7. A format
// outside the switch reads as silence.
float sampleOf(AVFrame const* f, int c, int s, int channels) {
    auto const format = AVSampleFormat(f->format);
    bool const planar = av_sample_fmt_is_planar(format);
    std::uint8_t const* base = planar ? f->extended_data[c] : f->extended_data[0];
    std::size_t const i = planar ? std::size_t(s) : std::size_t(s) * std::size_t(channels) + std::size_t(c);
    switch (av_get_packed_sample_fmt(format)) {
    // Unsigned 8-bit audio has its zero at 128: 0 gives -1.0 and 255 gives 127 / 128.
    case AV_SAMPLE_FMT_U8: return float(int(base[i]) - 128) * 0x1p-7f;
    case AV_SAMPLE_FMT_S16: return float(reinterpret_cast<std::int16_t const*>(base)[i]) * 0x1p-15f;
    case AV_SAMPLE_FMT_S32: return float(double(reinterpret_cast<std::int32_t const*>(base)[i]) * 0x1p-31);
    case AV_SAMPLE_FMT_S64: return float(double(reinterpret_cast<std::int64_t const*>(base)[i]) * 0x1p-63);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<float const*>(base)[i];
    case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<double const*>(base)[i]);
    default: return 0.0f;
    }
}

// Uses the same indexing as sampleOf(). The clipped x serves the integer formats; the two
// floating-point formats take v as it came, beyond full scale too.
void setSample(AVFrame* f, int c, int s, int channels, float v) {
    auto const format = AVSampleFormat(f->format);
    bool const planar = av_sample_fmt_is_planar(format);
    std::uint8_t* base = planar ? f->extended_data[c] : f->extended_data[0];
    std::size_t const i = planar ? std::size_t(s) : std::size_t(s) * std::size_t(channels) + std::size_t(c);
    double const x = std::clamp(double(v), -1.0, 1.0);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: base[i] = std::uint8_t(std::clamp(std::lround(x * 128.0) + 128, 0L, 255L)); break;
    // Full scale is one step more than the type holds: 1.0 gives 32768, which is clamped to 32767,
    // while -1.0 gives -32768 exactly.
    case AV_SAMPLE_FMT_S16:
        reinterpret_cast<std::int16_t*>(base)[i] = std::int16_t(std::clamp(std::lround(x * 32768.0), -32768L, 32767L));
        break;
    case AV_SAMPLE_FMT_S32:
        reinterpret_cast<std::int32_t*>(base)[i] =
            std::int32_t(std::clamp(std::llround(x * 2147483648.0), -2147483648LL, 2147483647LL));
        break;
    // 1.0 times 2^63 does not fit an int64, so x is held just under 1 before scaling; -1.0 gives
    // the lowest int64 and needs no such limit.
    case AV_SAMPLE_FMT_S64: reinterpret_cast<std::int64_t*>(base)[i] = std::int64_t(std::ldexp(std::min(x, 1.0 - 0x1p-52), 63)); break;
    case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[i] = v; break;
    case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(base)[i] = double(v); break;
    default: break;
    }
}

// Members that the chosen route never made are null, which these calls accept. out_ and stream are
// not freed, as they belong to the output.
AudioCopy::~AudioCopy() {
    av_audio_fifo_free(fifo_);
    av_frame_free(&decoded_);
    av_frame_free(&encoded_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
    avformat_close_input(&in_);
}

// The failures that go through without(), like a source with no audio stream, close the input and
// leave in_ null, so a later writeUntil() returns true at once and the movie goes on without
// sound.
bool AudioCopy::open(AVFormatContext* out, std::string const& source, double start, double duration,
                     std::string const& outPath, std::vector<std::string>& notes) {
    out_ = out;
    auto without = [&](std::string const& why) {
        notes.push_back(why + ": " + outPath + " is written without audio");
        avformat_close_input(&in_);
        return false;
    };
    if (avformat_open_input(&in_, source.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in_, nullptr) < 0)
        return without("the audio of " + source + " cannot be read");
    AVCodec const* decoder = nullptr;
    stream_ = av_find_best_stream(in_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ < 0) {
        avformat_close_input(&in_);
        return false;
    }
    AVStream const* in = in_->streams[stream_];
    packet_ = av_packet_alloc();
    if (!packet_) return without("out of memory");
    std::int64_t const first = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    AVRational const tb = in->time_base;
    // Both limits are in the source's time base and include the stream's start time: a start of 2
    // s at 1/48000 with a start_time of 1024 gives 96000 + 1024 = 97024.
    from_ = first + std::llround(start * tb.den / tb.num);
    until_ = from_ + std::llround(duration * tb.den / tb.num);
    AVCodecID const codec = in->codecpar->codec_id;
    // The query answers 1 for yes, 0 for no and a negative code when it cannot tell; only a clear
    // yes lets the codec through.
    bool const fits = avformat_query_codec(out->oformat, codec, FF_COMPLIANCE_NORMAL) == 1;
    // PCM packets hold many samples: the audio is cut to the frames' times sample by sample, through
    // the same PCM encoder, rather than packet by packet.
    bool const pcm = codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT;
    if (fits && !pcm) {
        stream = avformat_new_stream(out, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->codecpar) < 0) return without("out of memory");
        // The tag comes from the source's container and may mean nothing in this one; 0 lets the
        // muxer choose its own.
        stream->codecpar->codec_tag = 0;
        // Only a request: writing the header may change the stream's time base, which is why
        // writeUntil() rescales each packet it copies.
        stream->time_base = in->time_base;
    } else {
        // The container does not take the codec (PCM into MP4): the audio is encoded as AAC.
        std::string const name = avcodec_get_name(codec);
        // In this branch a codec that fits can only be PCM, so its own encoder is looked up.
        AVCodec const* aac = fits ? avcodec_find_encoder(codec) : avcodec_find_encoder_by_name("aac");
        if (!decoder || !aac || !aac->sample_fmts) return without("the audio (" + name + ") cannot be re-encoded here");
        decoder_ = avcodec_alloc_context3(decoder);
        encoder_ = avcodec_alloc_context3(aac);
        decoded_ = av_frame_alloc();
        encoded_ = av_frame_alloc();
        if (!decoder_ || !encoder_ || !decoded_ || !encoded_) return without("out of memory");
        if (avcodec_parameters_to_context(decoder_, in->codecpar) < 0 || avcodec_open2(decoder_, decoder, nullptr) < 0)
            return without("the audio (" + name + ") cannot be decoded");
        int const channels = decoder_->ch_layout.nb_channels, rate = decoder_->sample_rate;
        // An encoder without a list of rates takes them all; a list ends with 0.
        bool rateFits = !aac->supported_samplerates;
        for (int const* r = aac->supported_samplerates; r && *r; ++r) rateFits = rateFits || *r == rate;
        if (channels < 1 || channels > 8 || !rateFits)
            return without("the audio (" + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz) does not fit AAC");
        // The first format the encoder offers will do, since setSample() converts from float to
        // planar or packed layouts alike.
        encoder_->sample_fmt = aac->sample_fmts[0];
        encoder_->sample_rate = rate;
        av_channel_layout_default(&encoder_->ch_layout, channels);
        // Stereo AAC gets 2 * 96000 = 192000 bits per second; PCM's rate follows from its format.
        if (!fits) encoder_->bit_rate = kAacBitsPerChannel * channels;
        encoder_->bits_per_raw_sample = decoder_->bits_per_raw_sample;
        encoder_->time_base = AVRational{1, rate};
        // Such containers keep the codec's setup in their header, not in the packets. The encoder
        // must know before it is opened.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(encoder_, aac, nullptr) < 0) return without("the AAC encoder refuses the audio");
        // The parameters are taken after the encoder is opened, because opening it is what
        // produces its extradata.
        stream = avformat_new_stream(out, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder_) < 0) return without("out of memory");
        stream->time_base = encoder_->time_base;
        // The FIFO holds planar float whatever the codecs use. Its size is only a start, four AAC
        // frames of 1024 or 4096 samples, as writing enlarges it; the 1024 also covers PCM
        // encoders, whose frame_size is 0.
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, std::max(encoder_->frame_size, 1024) * 4);
        if (!fifo_) return without("out of memory");
        // Unlike from_, these count samples from the stream's start without its start_time, which
        // decode() subtracts: 2 s at 48000 Hz is sample 96000.
        fromSample_ = std::llround(start * rate);
        untilSample_ = fromSample_ + std::llround(duration * rate);
        if (!fits)
            notes.push_back("the audio (" + name + ") does not go into ." + fileExtension(outPath) + " files: " + outPath +
                            " gets it as AAC");
    }
    // A backward seek lands at or before the wanted time; what comes too early is dropped later,
    // by packet in writeUntil() or by sample in decode().
    if (start > 0) av_seek_frame(in_, stream_, from_, AVSEEK_FLAG_BACKWARD);
    // Cleared only once everything is in place, so after a failed open writeUntil() has nothing to
    // do.
    done_ = false;
    return true;
}

// `seconds` counts from the first frame written, not from the source's start, and the limit never
// passes until_. At 1/48000, 0.5 s means from_ + 24000.
bool AudioCopy::writeUntil(double seconds, std::string* why) {
    if (done_ || !in_) return true;
    AVStream const* in = in_->streams[stream_];
    AVRational const tb = in->time_base;
    bool const all = seconds < 0;
    std::int64_t const until = all ? until_ : std::min<std::int64_t>(until_, from_ + std::llround(seconds * tb.den / tb.num));
    for (;;) {
        // Re-encoding can stop before it reads, as position_ tells how far it came. The copying
        // route has to see a packet's time first, so its check comes after the read.
        if (decoder_ && !all && position_ >= until) return true;
        int const code = av_read_frame(in_, packet_);
        if (code < 0) {
            done_ = true;
            break;
        }
        // A packet without a time cannot be placed in the span, so it is skipped along with those
        // of other streams.
        if (packet_->stream_index != stream_ || packet_->pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet_);
            continue;
        }
        if (decoder_) {
            // The end of the packet read, not of the audio written: decoder, FIFO and encoder may
            // still hold some of it.
            position_ = packet_->pts + std::max<std::int64_t>(packet_->duration, 0);
            avcodec_send_packet(decoder_, packet_);
            av_packet_unref(packet_);
            if (!decode(why)) return false;
            // The whole span has been read; the flush below the loop brings out the rest.
            if (position_ >= until_) {
                done_ = true;
                break;
            }
            continue;
        }
        if (packet_->pts + std::max<std::int64_t>(packet_->duration, 0) <= from_) {  // before the first frame written
            av_packet_unref(packet_);
            continue;
        }
        if (packet_->pts >= until_) {
            done_ = true;
            av_packet_unref(packet_);
            break;
        }
        // A packet once read cannot be put back, so the first one at or past the limit is still
        // written and the call ends after it. The copied audio may thus run one packet ahead.
        bool const later = packet_->pts >= until;
        // A packet that straddles the start is kept whole and moved to 0: with from_ at 97024, one
        // at 96256 lasting 1024 ends at 97280 and gets max(-768, 0) = 0. The next, at 97280, gets
        // 256.
        packet_->pts = std::max<std::int64_t>(packet_->pts - from_, 0);
        if (packet_->dts != AV_NOPTS_VALUE) packet_->dts = std::max<std::int64_t>(packet_->dts - from_, 0);
        av_packet_rescale_ts(packet_, tb, stream->time_base);
        packet_->stream_index = stream->index;
        packet_->pos = -1;
        // The muxer takes over the packet's data and leaves packet_ blank, so no unref follows.
        if (av_interleaved_write_frame(out_, packet_) < 0) {
            if (why) *why = "its audio cannot be written";
            return false;
        }
        if (later) return true;
    }
    if (!decoder_) return true;
    // The end: what the decoder holds, the last short frame, what the encoder holds.
    avcodec_send_packet(decoder_, nullptr);
    // The order matters: the decoder's last frames must be in the FIFO before encode(true) empties
    // it, and the encoder is ended only after that short frame. This runs once, since done_ is set
    // on each way here.
    if (!decode(why) || !encode(true, why)) return false;
    avcodec_send_frame(encoder_, nullptr);
    return drainEncoder(why);
}

// Takes all the frames the decoder has ready, and keeps of each only the samples from fromSample_
// up to, but not including, untilSample_.
bool AudioCopy::decode(std::string* why) {
    AVRational const tb = in_->streams[stream_]->time_base;
    int const rate = decoder_->sample_rate, channels = encoder_->ch_layout.nb_channels;
    while (avcodec_receive_frame(decoder_, decoded_) == 0) {
        std::int64_t const first = in_->streams[stream_]->start_time == AV_NOPTS_VALUE ? 0 : in_->streams[stream_]->start_time;
        // A frame without a time is taken to follow the one before. Otherwise its time becomes a
        // sample number: 180000 ticks of 1/90000 past the start at 48000 Hz is sample 96000.
        std::int64_t const at = decoded_->pts == AV_NOPTS_VALUE ? nextSample_ : av_rescale_q(decoded_->pts - first, tb, AVRational{1, rate});
        int const n = decoded_->nb_samples;
        nextSample_ = at + n;
        // With fromSample_ at 96000, a frame of 1024 at 95500 gives begin 96000 and end 96524: 524
        // samples, read from index 500 of the frame.
        std::int64_t const begin = std::max(at, fromSample_), end = std::min(at + n, untilSample_);
        // A frame wholly outside the span, or with fewer channels than the encoder expects, adds
        // nothing. One with more gives its first channels, read with the frame's own count as the
        // stride.
        if (end > begin && decoded_->ch_layout.nb_channels >= channels) {
            std::vector<std::vector<float>> planes(std::size_t(channels), std::vector<float>(std::size_t(end - begin)));
            std::vector<void*> pointers;
            for (int c = 0; c < channels; ++c) {
                for (std::int64_t s = begin; s < end; ++s)
                    planes[std::size_t(c)][std::size_t(s - begin)] = sampleOf(decoded_, c, int(s - at), decoded_->ch_layout.nb_channels);
                pointers.push_back(planes[std::size_t(c)].data());
            }
            if (av_audio_fifo_write(fifo_, pointers.data(), int(end - begin)) < int(end - begin)) {
                if (why) *why = "out of memory";
                return false;
            }
        }
        av_frame_unref(decoded_);
        // Encoding after each decoded frame keeps less than one encoder frame waiting in the FIFO.
        if (!encode(false, why)) return false;
    }
    return true;
}

// Full frames are encoded as long as the FIFO has them; the remainder waits unless `last` is set.
// With 2500 samples and a size of 1024, two frames go out and 452 stay.
bool AudioCopy::encode(bool last, std::string* why) {
    int const size = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= size || (last && av_audio_fifo_size(fifo_) > 0)) {
        int const n = std::min(size, av_audio_fifo_size(fifo_));
        // Unref comes first because it resets the fields set below. It also lets go of the old
        // buffer, which the encoder may still refer to, so each frame gets a new one.
        av_frame_unref(encoded_);
        encoded_->nb_samples = n;
        encoded_->format = encoder_->sample_fmt;
        encoded_->sample_rate = encoder_->sample_rate;
        int const channels = encoder_->ch_layout.nb_channels;
        planes_.resize(std::size_t(channels));
        std::vector<void*> pointers;
        for (auto& plane : planes_) {
            plane.resize(std::size_t(n));
            pointers.push_back(plane.data());
        }
        // av_frame_get_buffer() sizes the planes from the sample count, format and channel layout,
        // so all three have to be set before it.
        if (av_channel_layout_copy(&encoded_->ch_layout, &encoder_->ch_layout) < 0 || av_frame_get_buffer(encoded_, 0) < 0 ||
            av_audio_fifo_read(fifo_, pointers.data(), n) < n) {
            if (why) *why = "out of memory";
            return false;
        }
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i) setSample(encoded_, c, i, channels, planes_[std::size_t(c)][std::size_t(i)]);
        // The encoder's time base is one sample, so the running count is the time; the first
        // sample kept is at 0.
        encoded_->pts = samplesOut_;
        samplesOut_ += n;
        if (avcodec_send_frame(encoder_, encoded_) < 0) {
            if (why) *why = "its audio cannot be encoded";
            return false;
        }
        // An encoder full of output would refuse the next frame, so its packets are written after
        // each one.
        if (!drainEncoder(why)) return false;
    }
    return true;
}

// The loop ends on EAGAIN, when the encoder wants more input, and on the end of the stream alike;
// both mean nothing is left to write for now.
bool AudioCopy::drainEncoder(std::string* why) {
    while (avcodec_receive_packet(encoder_, packet_) == 0) {
        av_packet_rescale_ts(packet_, encoder_->time_base, stream->time_base);
        packet_->stream_index = stream->index;
        if (av_interleaved_write_frame(out_, packet_) < 0) {
            if (why) *why = "its audio cannot be written";
            return false;
        }
    }
    return true;
}

}  // namespace fxservice::movie
