/*
 * Encodes rendered frames through FFmpeg's libraries into a movie file or an image stream on
 * standard output. targetOf settles container, codec and quality from the path and options; create
 * then opens encoder, muxer and output in one State and writes the container's header. Each write
 * fills an RGB picture from the surface, converts it to the encoder's pixel format, sends it and
 * drains the packets that are ready. finish flushes the encoder, writes the trailer and moves the
 * temporary file to its path; a State destroyed before that succeeds unlinks the temporary
 * instead. Failures come back as false, null or nullopt, with a message in the caller's string.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

#include <stdio.h>
#include <thread>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/Movie.h"
#include "host/fxservice/movies/MovieAudioCopy.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/TemporaryFiles.h"
#include "host/fxservice/movies/MovieFfmpeg.h"

namespace fxservice {

namespace {

// Used by targetOf when its caller passes no probe; it finds only encoders compiled into the
// linked libavcodec.
bool ffmpegHasEncoder(char const* name) {
    movie::quietFfmpeg();
    return avcodec_find_encoder_by_name(name) != nullptr;
}

// What each codec is called and which encoder of FFmpeg's makes it.
struct CodecRow {
    char const* codec;
    char const* encoder;
    char const* what;  // in messages
    char const* qualities;  // "" none; else "a|b|c" names, or "crf" for a number 0-51
    char const* defaultQuality;
};
// The codec names are keys that targetOf and State::open compare as plain strings, so renaming one
// here means changing it there too.
constexpr CodecRow kCodecs[] = {
    {"prores", "prores_ks", "ProRes", "proxy|lt|standard|hq|4444|4444xq", "hq"},
    {"dnxhr", "dnxhd", "DNxHR", "lb|sq|hq|hqx|444", "hq"},
    {"h264", "libx264", "H.264", "crf", "18"},
    {"ffv1", "ffv1", "FFV1", "", ""},
    {"png", "png", "PNG", "", ""},
    {"y4m", "wrapped_avframe", "YUV4MPEG", "", ""},
    {"rgba", "rawvideo", "raw RGBA", "", ""},
};

// The result points into the static table, so it stays valid; an unknown name gives null.
CodecRow const* rowOf(std::string const& codec) {
    for (CodecRow const& r : kCodecs)
        if (codec == r.codec) return &r;
    return nullptr;
}

// A "crf" row takes a number from 0 to 51, so "18" and "17.5" fit while "18x" and "52" don't.
// Other rows take exactly one of their listed names.
bool qualityFits(CodecRow const& row, std::string const& quality) {
    std::string const q = row.qualities;
    if (q == "crf") {
        char* end = nullptr;
        double const v = std::strtod(quality.c_str(), &end);
        // strtod leaves `end` at the first character it could not use, so *end == 0 asks that the
        // whole text be a number. Empty text would pass that test as 0, hence its own check; a NaN
        // fails both comparisons.
        return !quality.empty() && end && *end == 0 && v >= 0 && v <= 51;
    }
    std::size_t from = 0;
    // For "lb|sq|hq" the spans compared are 0-2, 3-5 and 6-8. The last name has no bar after it,
    // so `bar` becomes the size, 8, and the next `from`, 9, ends the loop. Comparing whole spans
    // keeps "h" from matching "hq".
    for (std::size_t bar; from <= q.size(); from = bar + 1) {
        bar = q.find('|', from);
        if (bar == std::string::npos) bar = q.size();
        if (q.compare(from, bar - from, quality) == 0 && bar > from) return true;
    }
    return false;
}

// The text goes into the refusal message: "lb|sq|hq" reads "lb,sq,hq".
std::string qualityChoices(CodecRow const& row) {
    std::string q = row.qualities;
    if (q == "crf") return "a constant rate factor from 0 (lossless) to 51";
    std::replace(q.begin(), q.end(), '|', ',');
    return q;
}

}  // namespace

// Turns the path and options into a checked target, or nullopt with the first reason for refusal.
// `error` may be null, and so may `findEncoder`. The encoder is probed last, so a mistake in the
// options is reported before a codec that FFmpeg lacks.
std::optional<MovieTarget> movie::targetOf(std::string const& path, std::optional<StreamFormat> stream,
                                         std::string const& codec, std::string const& quality, std::string* error,
                                         bool (*findEncoder)(char const* name)) {
    auto refuse = [&](std::string const& why) -> std::optional<MovieTarget> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!findEncoder) findEncoder = ffmpegHasEncoder;
    MovieTarget t;
    t.path = path;
    bool const standard = isStandardStream(path);
    // A standard stream has no extension to go by, so the format must be given, and it alone fixes
    // both codec and container.
    if (standard) {
        if (!stream) return refuse("-o " + path + " writes an image stream: give its --format (png, y4m or rgba)");
        if (!codec.empty()) return refuse("--codec is for movie files; an image stream's --format sets its pictures");
        if (!quality.empty()) return refuse("--quality is for movie files, not for an image stream");
        t.codec = *stream == StreamFormat::kPng ? "png" : *stream == StreamFormat::kY4m ? "y4m" : "rgba";
        t.container = *stream == StreamFormat::kPng ? "image2pipe" : *stream == StreamFormat::kY4m ? "yuv4mpegpipe" : "rawvideo";
    } else {
        std::string const ext = fileExtension(path);
        // The first name allowed is the default when no codec is given: .mov becomes prores, .mkv
        // becomes ffv1.
        std::vector<std::string> allowed;
        if (ext == "mov") t.container = "mov", allowed = {"prores", "dnxhr", "h264"};
        else if (ext == "mp4" || ext == "m4v") t.container = "mp4", allowed = {"h264"};
        else if (ext == "mkv") t.container = "matroska", allowed = {"ffv1", "h264"};
        else if (ext == "y4m") t.container = "yuv4mpegpipe", allowed = {"y4m"};
        else return refuse("cannot write " + path + ": movies are written as .mov (ProRes, DNxHR, H.264), .mp4 (H.264) or .mkv (FFV1, H.264)");
        t.codec = codec.empty() ? allowed.front() : codec;
        if (std::find(allowed.begin(), allowed.end(), t.codec) == allowed.end()) {
            std::string list;
            for (std::string const& a : allowed) list += (list.empty() ? "" : ", ") + a;
            // Two kinds of refusal: a word that is no movie codec gets the list of codecs, while a
            // real one in the wrong container, such as prores in .mp4, gets ".mp4 files take h264,
            // not prores". The image stream names are in the table but count as unknown here.
            if (!rowOf(t.codec) || t.codec == "png" || t.codec == "y4m" || t.codec == "rgba")
                return refuse("--codec expects prores, dnxhr, h264 or ffv1, not \"" + codec + "\"");
            return refuse("." + ext + " files take " + list + ", not " + t.codec);
        }
    }
    // rowOf cannot give null here: the codec is by now a stream's name or one from an allowed
    // list, and each of those has a row.
    CodecRow const& row = *rowOf(t.codec);
    t.encoder = row.encoder;
    if (!quality.empty()) {
        if (std::string(row.qualities).empty())
            return refuse("--quality: " + std::string(row.what) + " is lossless and takes no quality");
        if (!qualityFits(row, quality))
            return refuse("--quality for " + std::string(row.what) + " expects " + qualityChoices(row) + ", not \"" + quality + "\"");
    }
    // Stays empty when none was asked for; State::open then picks one, as the choice for ProRes
    // and DNxHR depends on the frames' alpha and depth.
    t.quality = quality;
    if (!findEncoder(row.encoder))
        return refuse("cannot write " + path + ": this build's FFmpeg has no " + row.what + " encoder (" + row.encoder + ")");
    return t;
}

// Holds everything one output needs, from the encoder to the scratch rows. open may stop at any
// step, so any of the pointers can still be null when the destructor runs.
struct MovieWriter::State {
    MovieTarget target;
    MovieSettings settings;
    std::string temporary;  // the file written, renamed to the path when complete
    std::unique_ptr<TemporaryFile> held;
    int fd = -1;            // standard output's stream
    AVFormatContext* format = nullptr;
    // Set only for a standard stream. Null means format->pb came from avio_open, and both finish
    // and the destructor go by this to choose how to close.
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* video = nullptr;
    AVFrame* picture = nullptr;
    AVBufferPool* pictures = nullptr;
    // Used both to size the pool's buffers and to lay the planes out in them; with two different
    // values the planes could run past the buffer's end.
    static constexpr int kAlign = 64;
    AVPacket* packet = nullptr;
    movie::Converter converter;
    AVFrame* source = nullptr;  // the frame's RGBA samples, converted into `picture`
    ColourTags tags;
    bool keepAlpha = false;
    // Frames taken so far, and so also the index of the next one, from which its time is found.
    std::int64_t written = 0;
    // Set at the very end of finish; until then the destructor treats the output as abandoned.
    bool finished = false;
    // Scratch rows for fill, kept between frames so that their memory is allocated once.
    std::vector<float> floats;
    std::vector<std::uint16_t> words;
    std::vector<std::uint8_t> rgb;
    std::vector<std::string> notes;

    movie::AudioCopy audio;
    bool hasAudio = false;

    // The encoder goes before the pool, since its threads may still hold pictures from it. The
    // output is closed before the format context, because avformat_free_context does not close
    // `pb`.
    ~State() {
        av_frame_free(&source);
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        av_buffer_pool_uninit(&pictures);  // freed as the last frame holding one goes
        if (format) {
            if (io) {
                avio_flush(io);
                // libavformat may have replaced the buffer it was given, so the one to free is the
                // one `io` holds now.
                av_freep(&io->buffer);
                avio_context_free(&io);
            } else if (format->pb) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
        if (!finished && !temporary.empty()) ::unlink(temporary.c_str());
    }

    // The write callback of `io`. A pipe may take only part of the bytes, so it loops: of 32768
    // with 20000 taken, the next round offers the other 12768. It returns the full size or a
    // negative error.
    static int writeFd(void* opaque, std::uint8_t* buffer, int size) {
        State* s = static_cast<State*>(opaque);
        for (int sent = 0; sent < size;) {
            ssize_t const n = ::write(s->fd, buffer + sent, std::size_t(size - sent));
            if (n < 0 && errno == EINTR) continue;
            // AVERROR(0) would be 0 and not read as an error, so a write that sets no errno is
            // reported as EIO.
            if (n <= 0) return AVERROR(errno ? errno : EIO);
            sent += int(n);
        }
        return size;
    }

    // Returns false so that callers can report and leave in one statement. It needs only the
    // target, so create can use it before open has run.
    bool fail(std::string* error, std::string const& why) {
        if (error) *error = "cannot write " + (target.path == "-" ? std::string("the image stream") : target.path) + ": " + why;
        return false;
    }

    bool open(std::string* error);
    // The picture in memory of its own: the encoder's threads hold the frames they encode, and a
    // pool gives those that come back to the next frames, rather than a fresh allocation a frame
    // (which the allocator keeps, scattered, long after).
    bool freshPicture() {
        // av_frame_unref resets the format and size along with the buffers, so they are kept aside
        // and put back.
        AVPixelFormat const pixels = AVPixelFormat(picture->format);
        int const w = picture->width, h = picture->height;
        av_frame_unref(picture);
        picture->format = pixels, picture->width = w, picture->height = h;
        // All planes lie in this one counted buffer. It returns to the pool once the last
        // reference goes, the encoder's included.
        picture->buf[0] = av_buffer_pool_get(pictures);
        return picture->buf[0] &&
               av_image_fill_arrays(picture->data, picture->linesize, picture->buf[0]->data, pixels, w, h, kAlign) >= 0;
    }
    // The frame's samples into `source`: 8-bit RGBA, or for deeper frames planes of 16-bit G, B, R
    // (and A) on libswscale's scale (planes for the reason the reader takes them); straight where
    // the file keeps alpha, else the picture over black.
    void fill(FrameRows const& rows);
    // An interlaced source's field order, on the pictures (coded as fields where the codec can)
    // and in the file's tags; a note where the output has no place for it.
    void keepFields();
    bool drain(bool flushing, std::string* error);
    // Frame i's time, and how long it lasts, in the codec's time base.
    std::int64_t startOf(std::int64_t i) const {
        // Without a list the codec's time base is one frame, so the index is the time. With one,
        // `i` must be below its size, which write checks first.
        return settings.frameStarts.empty() ? i : settings.frameStarts[std::size_t(i)];
    }
    // The frame is looked up by its time because an encoder may give packets back in another order
    // than the frames went in. With starts 0, 3, 5 and an end of 9, time 3 lasts 2, time 5 lasts
    // 4, and time 4, no frame's start, gives 0. The starts must be in ascending order for the
    // search.
    std::int64_t durationAt(std::int64_t pts) const {
        std::vector<std::int64_t> const& starts = settings.frameStarts;
        if (starts.empty()) return 1;
        auto const at = std::lower_bound(starts.begin(), starts.end(), pts);
        if (at == starts.end() || *at != pts) return 0;
        return (at + 1 == starts.end() ? settings.end : *(at + 1)) - pts;
    }
};

// The order matters: the encoder is opened before its parameters are copied to the stream, and the
// streams exist before the header is written. Standard output is taken, or the temporary made,
// only after the encoder has accepted the settings. On failure the State keeps what was made so
// far for its destructor to free.
bool MovieWriter::State::open(std::string* error) {
    movie::quietFfmpeg();
    int code = avformat_alloc_output_context2(&format, nullptr, target.container.c_str(), nullptr);
    if (code < 0 || !format) return fail(error, "this build's FFmpeg cannot write " + target.container + " files");
    AVCodec const* encoder = avcodec_find_encoder_by_name(target.encoder.c_str());
    if (!encoder) return fail(error, "this build's FFmpeg has no " + target.encoder + " encoder");
    codec = avcodec_alloc_context3(encoder);
    picture = av_frame_alloc();
    packet = av_packet_alloc();
    if (!codec || !picture || !packet) return fail(error, "out of memory");

    int const w = settings.width, h = settings.height;
    bool const deep = settings.deep;
    std::string quality = target.quality;
    // The prefix test takes both "4444" and "4444xq". An empty quality counts too, since with
    // alpha it becomes "4444" below; an explicit "hq" loses the alpha and gets the note.
    bool const proresAlpha = settings.alpha && target.codec == "prores" && (quality.empty() || quality.rfind("4444", 0) == 0);
    keepAlpha = settings.alpha && (proresAlpha || target.codec == "ffv1" || target.codec == "png" || target.codec == "rgba" ||
                                   target.codec == "y4m");
    if (target.codec == "prores" && quality.empty()) quality = settings.alpha ? "4444" : "hq";
    if (target.codec == "dnxhr" && quality.empty()) quality = deep ? "hqx" : "hq";
    if (target.codec == "h264" && quality.empty()) quality = "18";
    if (settings.alpha && !keepAlpha)
        notes.push_back(target.path + " keeps no alpha (" + (target.codec == "prores" ? "ProRes " + quality + " has none; 4444 keeps it" : target.codec + " has none") + "): the picture is written over black");

    // What the output's pictures hold: the source's primaries and transfer; YUV with the source's
    // matrix when it has one, else BT.709 for HD and BT.601 for SD, limited range.
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    bool yuv = true;
    // The 4444 profiles stay 4:4:4 without alpha, only dropping the fourth plane.
    if (target.codec == "prores") pixels = quality.rfind("4444", 0) == 0 ? (keepAlpha ? AV_PIX_FMT_YUVA444P10 : AV_PIX_FMT_YUV444P10) : AV_PIX_FMT_YUV422P10;
    else if (target.codec == "dnxhr") pixels = quality == "444" ? AV_PIX_FMT_YUV444P10 : quality == "hqx" ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_YUV422P;
    else if (target.codec == "h264") pixels = AV_PIX_FMT_YUV420P;
    else if (target.codec == "y4m") pixels = keepAlpha ? AV_PIX_FMT_YUVA444P : deep ? AV_PIX_FMT_YUV444P16 : AV_PIX_FMT_YUV444P;
    else {
        yuv = false;
        // BGR0 is the 8-bit layout without alpha: its fourth byte is padding.
        if (target.codec == "ffv1") pixels = deep ? (keepAlpha ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16) : (keepAlpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0);
        else if (target.codec == "png") pixels = deep ? (keepAlpha ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_RGB48BE) : (keepAlpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
        else pixels = AV_PIX_FMT_RGBA;
    }
    // 4:2:0 halves the chroma planes in both directions, so 1920x1080 passes and 1921x1080 is
    // refused here with a plain message, before the encoder sees it.
    if (target.codec == "h264" && (w % 2 || h % 2))
        return fail(error, "H.264 pictures of 4:2:0 chroma need an even width and height, not " + std::to_string(w) + "x" + std::to_string(h));
    tags = settings.colour;
    if (yuv) {
        // RGB as a matrix says that the samples are not YUV, which would be untrue of these
        // pictures, so it is cleared before the defaults are filled in.
        if (tags.matrix == AVCOL_SPC_RGB || tags.matrix == AVCOL_SPC_UNSPECIFIED) tags.matrix = AVCOL_SPC_UNSPECIFIED;
        tags.range = AVCOL_RANGE_MPEG;
        tags = movie::withDefaults(tags, w, h, true, false);
    } else {
        tags = movie::withDefaults(tags, w, h, false, false);
    }

    codec->width = w;
    codec->height = h;
    codec->pix_fmt = pixels;
    // Frames of their own times (a source of no one rate) are timed in its ticks; else in frames.
    codec->time_base = settings.frameStarts.empty() ? AVRational{int(settings.rate.denominator), int(settings.rate.numerator)}
                                                    : AVRational{int(settings.ticks.denominator), int(settings.ticks.numerator)};
    // The time base is the rate turned over: 30000/1001 frames a second gives ticks of 1001/30000
    // s. The rate's terms fit an int because create refuses larger ones.
    codec->framerate = AVRational{int(settings.rate.numerator), int(settings.rate.denominator)};
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->colorspace = AVColorSpace(tags.matrix);
    codec->color_range = AVColorRange(tags.range);
    codec->color_primaries = AVColorPrimaries(tags.primaries);
    codec->color_trc = AVColorTransferCharacteristic(tags.transfer);
    // Zero lets libavcodec choose; the cases below replace it with a count of their own.
    codec->thread_count = 0;
    // Each thread of frames holds a picture and an encoder of its own (1080p ProRes: some 10 MB):
    // four keep a render's memory bounded (the 48 frames of bench/README.md's ProRes Blur under
    // 400 MB; sixteen, 450 MB) and encode within some 30 % of the time sixteen take. (Threads of
    // slices hold nothing, but ProRes writes its slices on one: twice the time.)
    if (encoder->capabilities & AV_CODEC_CAP_FRAME_THREADS)
        codec->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // x264 threads frames of its own, one and a half a core when left to itself, each holding its
    // pictures and their analysis beside the 40 of its lookahead: a 1080p render then grows for its
    // first hundred frames, to 700 MB more than four threads hold, for no faster encode than theirs.
    if (target.codec == "h264") codec->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // Must come before avcodec_open2, which reads the field order and flags, and before the x264
    // option below, which tests for bottom field first.
    keepFields();
    // Such containers store the codec's headers once, in their own. The encoder must know before
    // it opens, so that it puts them in the extradata copied to the stream below.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The YUV4MPEG muxer refuses alpha and 16-bit samples as unofficial unless compliance is
    // relaxed.
    if (target.codec == "y4m" && pixels != AV_PIX_FMT_YUV444P) format->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    AVDictionary* options = nullptr;
    if (target.codec == "prores") {
        av_dict_set(&options, "profile", quality.c_str(), 0);
        av_dict_set(&options, "vendor", "apl0", 0);
    } else if (target.codec == "dnxhr") {
        av_dict_set(&options, "profile", ("dnxhr_" + quality).c_str(), 0);
    } else if (target.codec == "h264") {
        av_dict_set(&options, "crf", quality.c_str(), 0);
        av_dict_set(&options, "preset", "medium", 0);
        if (codec->field_order == AV_FIELD_BB) av_dict_set(&options, "x264-params", "bff=1", 0);
    } else if (target.codec == "ffv1") {
        av_dict_set(&options, "level", "3", 0);
        av_dict_set(&options, "slicecrc", "1", 0);
        // Makes each frame a key frame, so that any one decodes without its neighbours.
        codec->gop_size = 1;
    }
    movie::forgetReason();
    code = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    if (code < 0) return fail(error, "the " + target.encoder + " encoder refuses these pictures (" + movie::reason(code) + ")");
    video = avformat_new_stream(format, nullptr);
    if (!video || avcodec_parameters_from_context(video->codecpar, codec) < 0) return fail(error, "out of memory");
    // Only a request: avformat_write_header may settle on another time base, which is why drain
    // rescales each packet.
    video->time_base = codec->time_base;
    video->avg_frame_rate = codec->framerate;
    video->r_frame_rate = codec->framerate;
    if (!settings.timecode.empty()) {
        av_dict_set(&video->metadata, "timecode", settings.timecode.c_str(), 0);
        av_dict_set(&format->metadata, "timecode", settings.timecode.c_str(), 0);
    }
    // Goes by the container and not the path, so a .y4m file counts as pictures only and gets no
    // audio either.
    bool const streamOut = target.container == "image2pipe" || target.container == "yuv4mpegpipe" || target.container == "rawvideo";
    if (!settings.audioFrom.empty() && !streamOut)
        hasAudio = audio.open(format, settings.audioFrom, settings.audioStart, settings.audioDuration, target.path, notes);

    // freshPicture reads the format and size from the frame itself, so they are set before its
    // first call.
    picture->format = pixels;
    picture->width = w;
    picture->height = h;
    source = av_frame_alloc();
    if (!source) return fail(error, "out of memory");
    // These layouts are the ones fill writes: packed RGBA bytes, or 16-bit planes in the order G,
    // B, R, A.
    source->format = !deep ? AV_PIX_FMT_RGBA : keepAlpha ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16;
    source->width = w;
    source->height = h;
    // A size FFmpeg cannot handle gives a negative count here, and so no pool.
    int const bytes = av_image_get_buffer_size(pixels, w, h, kAlign);
    pictures = bytes > 0 ? av_buffer_pool_init(std::size_t(bytes), av_buffer_alloc) : nullptr;
    if (!pictures || !freshPicture() || av_frame_get_buffer(source, 0) < 0) return fail(error, "out of memory");

    if (target.path == "-" || isStandardStream(target.path)) {
        fd = takeStandardOutput();
        ::signal(SIGPIPE, SIG_IGN);  // a reader that goes away fails the write, not the process
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(movie::kIoBuffer));
        io = buffer ? avio_alloc_context(buffer, movie::kIoBuffer, 1, this, nullptr, &State::writeFd, nullptr) : nullptr;
        if (!io) {
            // Until `io` exists nothing else owns the buffer; av_free also takes the null left by
            // a failed av_malloc.
            av_free(buffer);
            return fail(error, "out of memory");
        }
        format->pb = io;
        // Tells libavformat that `pb` belongs to the caller, so that it does not close it.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
        removeStaleTemporaries(target.path);
        held = std::make_unique<TemporaryFile>(target.path);
        if (held->error()) return fail(error, std::strerror(held->error()));
        // From here on the destructor unlinks this file unless finish completes. The movie's own
        // path is not touched until the rename.
        temporary = held->name();
        if ((code = avio_open(&format->pb, temporary.c_str(), AVIO_FLAG_WRITE)) < 0) return fail(error, movie::reason(code));
    }
    if ((code = avformat_write_header(format, nullptr)) < 0) return fail(error, movie::reason(code));
    return true;
}

// TT and TB count as top field first, the other interlaced orders as bottom first. An unknown
// order leaves the encoder's default alone.
void MovieWriter::State::keepFields() {
    if (!interlaced(settings.fieldOrder)) {
        if (settings.fieldOrder == AV_FIELD_PROGRESSIVE) codec->field_order = AV_FIELD_PROGRESSIVE;
        return;
    }
    bool const topFirst = settings.fieldOrder == AV_FIELD_TT || settings.fieldOrder == AV_FIELD_TB;
    codec->field_order = topFirst ? AV_FIELD_TT : AV_FIELD_BB;
    // Coded as fields where the codec has them; FFV1 and YUV4MPEG frames are tagged. DNxHR's
    // profiles have no fields, and a .mov holds no tag for them.
    if (target.codec == "h264" || target.codec == "prores") codec->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    std::string const what = target.path == "-" ? std::string("the image stream") : target.path;
    if (target.codec == "png" || target.codec == "rgba" || target.codec == "dnxhr")
        notes.push_back(what + " keeps no field order (" + (target.codec == "dnxhr" ? "DNxHR in .mov has none" : "its pictures have none") +
                        "; ProRes, H.264, FFV1 and YUV4MPEG keep it): the source is " + fieldOrderText(settings.fieldOrder));
}

// Writes out each packet the encoder has ready. One frame may give none or several, as encoders
// hold frames back; EAGAIN means it wants more input and EOF that it is empty, and both are
// success.
bool MovieWriter::State::drain(bool flushing, std::string* error) {
    for (;;) {
        int code = avcodec_receive_packet(codec, packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) return fail(error, "encoding failed (" + movie::reason(code) + ")");
        // Has to come before the rescaling: the frame starts are in the codec's time base, and the
        // packet's time matches one only while it is in that base too.
        if (!settings.frameStarts.empty()) packet->duration = durationAt(packet->pts);
        // With a codec base of 1/25 and a stream base of 1/1000, time 3 becomes 120 and a duration
        // of 1 becomes 40.
        av_packet_rescale_ts(packet, codec->time_base, video->time_base);
        packet->stream_index = video->index;
        // The audio that plays until this picture ends goes in before it.
        std::int64_t const until = packet->pts + std::max<std::int64_t>(packet->duration, 1);
        std::string why;
        if (hasAudio && !audio.writeUntil(double(until) * av_q2d(video->time_base), &why)) return fail(error, why);
        // Takes over the packet's data and leaves the packet blank for the next round.
        if ((code = av_interleaved_write_frame(format, packet)) < 0)
            return fail(error, target.path == "-" ? "standard output is closed (" + movie::reason(code) + ")" : movie::reason(code));
        (void)flushing;
    }
}

// Works a row at a time into `source`, which must be writable. The converter must have been
// prepared for these frames, since the scale of deep samples comes from it.
void MovieWriter::State::fill(FrameRows const& rows) {
    int const w = settings.width, h = settings.height;
    float const top = float(65535.0 * converter.inputScale());
    // Adding 0.5 rounds to the nearest step. At a scale of 1, 0.5 becomes 32768, while 1.0 gives
    // 65535.5, which the outer min holds to 65535 so that the cast cannot overflow.
    auto word = [top](float v) { return std::uint16_t(std::min(65535.0f, std::clamp(v, 0.0f, 1.0f) * top + 0.5f)); };
    floats.resize(std::size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = source->data[0] + std::ptrdiff_t(y) * source->linesize[0];
        if (!settings.deep && keepAlpha) {
            rows.straight8(y, 4, out);
        } else if (!settings.deep) {
            // Without alpha in the file: the picture over black.
            rgb.resize(std::size_t(w) * 3);
            rows.overBlack8(y, rgb.data());
            for (int x = 0; x < w; ++x) {
                // The packed source has four bytes a pixel, so the three of the row are spread out
                // and the fourth made opaque.
                out[4 * x] = rgb[3 * std::size_t(x)], out[4 * x + 1] = rgb[3 * std::size_t(x) + 1], out[4 * x + 2] = rgb[3 * std::size_t(x) + 2];
                out[4 * x + 3] = 255;
            }
        } else {
            // linesize counts bytes, so the row's offset is added before the cast to 16-bit
            // samples.
            auto plane = [&](int p) { return reinterpret_cast<std::uint16_t*>(source->data[p] + std::ptrdiff_t(y) * source->linesize[p]); };
            std::uint16_t *g = plane(0), *b = plane(1), *r = plane(2), *a = keepAlpha ? plane(3) : nullptr;
            if (keepAlpha) {
                words.resize(std::size_t(w) * 4);
                rows.straight16(y, 4, words.data());
                // Brought to 0-1 so that the loop below applies the converter's scale alike to
                // rows with and without alpha.
                for (std::size_t i = 0; i < words.size(); ++i) floats[i] = float(words[i]) / 65535.0f;
            } else {
                // Premultiplied colour is already the picture over black, so the alpha in every
                // fourth float can simply be left out.
                rows.premultipliedFloat(y, floats.data());
            }
            for (int x = 0; x < w; ++x) {
                float const* p = floats.data() + 4 * x;
                r[x] = word(p[0]), g[x] = word(p[1]), b[x] = word(p[2]);
                if (a) a[x] = word(p[3]);
            }
        }
    }
}

MovieWriter::MovieWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}
MovieWriter::~MovieWriter() = default;

std::vector<std::string> const& MovieWriter::notes() const { return s_->notes; }

// Null means `error` has the reason, and the State, with any temporary it made, is gone again.
std::unique_ptr<MovieWriter> MovieWriter::create(MovieTarget const& target, MovieSettings const& settings,
                                               std::string* error) {
    auto s = std::make_unique<State>();
    s->target = target;
    s->settings = settings;
    // The terms become ints in FFmpeg's rationals, and either one may be the denominator of the
    // rate or of the time base, so neither may be zero.
    if (settings.rate.numerator == 0 || settings.rate.denominator == 0 || settings.rate.numerator > (1 << 30) ||
        settings.rate.denominator > (1 << 30)) {
        s->fail(error, "its frame rate is out of range");
        return nullptr;
    }
    if (!s->open(error)) return nullptr;
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(s)));
}

// Frames must arrive in display order, as each takes the next time in turn. Their size must be the
// one the encoder was opened with.
bool MovieWriter::write(IOSurfaceRef const& frame, std::string* error) {
    State& s = *s_;
    FrameRows const rows(frame, false);
    int const w = s.settings.width, h = s.settings.height;
    if (rows.width() != w || rows.height() != h)
        return s.fail(error, "a frame of " + std::to_string(rows.width()) + "x" + std::to_string(rows.height()) +
                                 " among frames of " + std::to_string(w) + "x" + std::to_string(h));
    // The encoder may still be reading the last picture's buffer. A fresh one from the pool avoids
    // copying old samples that the conversion overwrites anyway.
    if (av_frame_make_writable(s.source) < 0 || (!av_frame_is_writable(s.picture) && !s.freshPicture()))
        return s.fail(error, "out of memory");
    // Goes before fill, which asks the converter for its input scale.
    if (!s.converter.prepare(s.source, s.picture, s.tags)) return s.fail(error, "cannot convert the frames");
    s.fill(rows);
    if (!s.converter.run(s.source, s.picture, s.tags)) return s.fail(error, "cannot convert the frames");
    // Keeps startOf within the list: with three start times, a fourth frame is refused here.
    if (s.written >= std::int64_t(s.settings.frameStarts.empty() ? INT64_MAX : s.settings.frameStarts.size()))
        return s.fail(error, "more frames than the source's times");
    s.picture->pts = s.startOf(s.written++);
    // Set on each picture as well as on the codec, since these flags travel with the frame.
    s.picture->interlaced_frame = interlaced(s.settings.fieldOrder);
    s.picture->top_field_first = s.settings.fieldOrder == AV_FIELD_TT || s.settings.fieldOrder == AV_FIELD_TB;
    s.picture->color_range = AVColorRange(s.tags.range);
    s.picture->colorspace = AVColorSpace(s.tags.matrix);
    s.picture->color_primaries = AVColorPrimaries(s.tags.primaries);
    s.picture->color_trc = AVColorTransferCharacteristic(s.tags.transfer);
    // The encoder takes its own reference to the buffer. Draining after each send keeps it ready
    // to accept the next frame, as it refuses input with EAGAIN while packets wait to be read.
    int const code = avcodec_send_frame(s.codec, s.picture);
    if (code < 0) return s.fail(error, "encoding failed (" + movie::reason(code) + ")");
    return s.drain(false, error);
}

// Once it has succeeded, further calls do nothing and return true. If it fails, `finished` stays
// false and the temporary is removed with the State.
bool MovieWriter::finish(std::string* error) {
    State& s = *s_;
    if (s.finished) return true;
    // A null frame tells the encoder that no more will come, so that drain gets the pictures it
    // held back. EOF only means that it was told already.
    int code = avcodec_send_frame(s.codec, nullptr);
    if (code < 0 && code != AVERROR_EOF) return s.fail(error, "encoding failed (" + movie::reason(code) + ")");
    if (!s.drain(true, error)) return false;
    std::string why;
    // Audio has to go in before the trailer, which closes the container's tables.
    if (s.hasAudio && !s.audio.writeUntil(-1, &why)) return s.fail(error, why);
    if ((code = av_write_trailer(s.format)) < 0) return s.fail(error, movie::reason(code));
    if (s.io) {
        avio_flush(s.io);
        // avio_flush returns nothing, so a failed write shows only in the error that `io` keeps.
        if (s.io->error < 0) return s.fail(error, "standard output is closed");
    } else if ((code = avio_closep(&s.format->pb)) < 0) {
        // The file is closed before it is renamed, so a write that fails only at the last flush
        // still keeps it from taking the final path.
        return s.fail(error, movie::reason(code));
    }
    if (!s.temporary.empty()) {
        // Both renames are single steps within the file system, so a reader of the path never sees
        // half a movie. RENAME_NOREPLACE makes the kernel refuse an existing file with EEXIST,
        // leaving no gap between a check and the move.
        int const renamed = s.settings.replace ? std::rename(s.temporary.c_str(), s.target.path.c_str())
                                               : ::renameat2(AT_FDCWD, s.temporary.c_str(), AT_FDCWD, s.target.path.c_str(), RENAME_NOREPLACE);
        if (renamed != 0)
            return s.fail(error, errno == EEXIST ? "it exists and -n replaces no file" : std::strerror(errno));
        // The name no longer belongs to this writer, so it is forgotten before the destructor
        // could unlink it.
        s.temporary.clear();
        s.held.reset();
    }
    s.finished = true;
    return true;
}

}  // namespace fxservice
