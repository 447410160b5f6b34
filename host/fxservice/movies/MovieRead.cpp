#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameRead.h"
#include "host/fxservice/Movie.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/movies/MovieFfmpeg.h"

namespace fxservice {

namespace {

// The most bytes a stream may send for one picture: past that it is not a stream of the format
// (zeros where PNG pictures were to come).
constexpr std::uint64_t kMostStreamBytes = std::uint64_t(256) << 20;
// Decoded pictures kept for requests of other frames than the next one.
constexpr std::size_t kKeptFrames = 6;
// A frame this few ahead of the next one is decoded to rather than sought.
constexpr std::int64_t kReadOnRatherThanSeek = 12;

// A number FFmpeg keeps in one of its enumerations' fields (the colour tags a stream's header
// states): read as the int it is stored as, since a damaged header may leave there a number no
// enumerator names, which the enumeration itself need not hold.
template <class E>
int storedNumber(E const& field) {
    static_assert(sizeof(E) == sizeof(int), "an enumeration stored as an int");
    int number = 0;
    std::memcpy(&number, &field, sizeof number);
    return number;
}

bool isMovieDemuxer(char const* name) {
    std::string const n = name ? name : "";
    return n.rfind("mov,", 0) == 0 || n == "matroska,webm" || n == "mxf";
}

}  // namespace

struct MovieReader::State {
    std::string path;
    MovieInfo info;
    bool isStream = false;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};
    AVRational frameDuration{1, 25};
    std::int64_t startPts = 0;
    // The pictures' times (presentation, in `timeBase`) where they keep no one rate, in order;
    // empty: picture i is at startPts + i frame durations. `endPts`: when the last one ends.
    std::vector<std::int64_t> times;
    std::int64_t pictures = 0, endPts = 0;
    // A file conformed to a rate: the length of its frames (seconds); nothing: frame n is picture n.
    std::optional<AVRational> conformStep;
    AVPacket* packet = nullptr;
    bool demuxEnded = false;  // the last packet was sent: the decoder is draining
    bool decoderEnded = false;
    std::int64_t nextIndex = 0;  // the picture the next one decoded is (streams, and files after a seek)
    bool indexKnown = true;
    std::deque<std::pair<std::int64_t, AVFrame*>> kept;
    std::size_t keptFrames = kKeptFrames;
    movie::Converter converter;
    AVFrame* rgba = nullptr;  // the picture converted, before it goes into the surface
    std::mutex mutex;

    // The stream's own reading (standard input, a named pipe) or the bytes in memory.
    AVIOContext* io = nullptr;
    int fd = -1;
    bool closeFd = false;
    std::uint64_t bytesSincePicture = 0;
    std::uint64_t bytesRead = 0;       // from the stream, all told
    std::int64_t pictureEnd = 0;       // where the last whole picture ended in it (raw and YUV4MPEG)
    bool cut = false;                  // its last picture was cut off
    std::uint8_t const* memory = nullptr;
    std::size_t memorySize = 0, memoryAt = 0;

    ~State() {
        for (auto& k : kept) av_frame_free(&k.second);
        av_frame_free(&rgba);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (closeFd && fd >= 0) ::close(fd);
    }

    static int readFd(void* opaque, std::uint8_t* buffer, int size) {
        State* s = static_cast<State*>(opaque);
        if (s->bytesSincePicture > kMostStreamBytes) return AVERROR_INVALIDDATA;
        for (;;) {
            ssize_t const n = ::read(s->fd, buffer, std::size_t(size));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            if (n == 0) return AVERROR_EOF;
            s->bytesSincePicture += std::uint64_t(n);
            s->bytesRead += std::uint64_t(n);
            return int(n);
        }
    }
    static int readMemory(void* opaque, std::uint8_t* buffer, int size) {
        State* s = static_cast<State*>(opaque);
        std::size_t const n = std::min(std::size_t(size), s->memorySize - s->memoryAt);
        if (n == 0) return AVERROR_EOF;
        std::memcpy(buffer, s->memory + s->memoryAt, n);
        s->memoryAt += n;
        return int(n);
    }
    static std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence) {
        State* s = static_cast<State*>(opaque);
        if (whence & AVSEEK_SIZE) return std::int64_t(s->memorySize);
        std::int64_t const base = (whence & 3) == SEEK_CUR ? std::int64_t(s->memoryAt) : (whence & 3) == SEEK_END ? std::int64_t(s->memorySize) : 0;
        std::int64_t const at = base + offset;
        if (at < 0 || at > std::int64_t(s->memorySize)) return AVERROR(EINVAL);
        s->memoryAt = std::size_t(at);
        return at;
    }

    bool fail(std::string* error, std::string const& why) {
        if (error) *error = "cannot read " + path + ": " + why;
        return false;
    }

    // Opens the demuxer (on `io` when set), finds the picture stream and its decoder.
    bool start(AVInputFormat const* input, AVDictionary** options, std::string* error);
    // The pictures' times: whether they keep one rate, from the demuxer's index where it lists
    // every picture (nothing read), else from every packet's time (the file read once); the table
    // of their times when they do not. False with the reason.
    bool surveyTimes(AVStream* st, std::string* error);
    // Whether times (in order) are those of pictures one frame duration apart.
    bool evenlySpaced(std::vector<std::int64_t> const& t, AVRational duration) const {
        for (std::size_t i = 0; i < t.size(); ++i)
            if (av_rescale_q_rnd(t[i] - t.front(), timeBase, duration, AV_ROUND_NEAR_INF) != std::int64_t(i)) return false;
        return true;
    }
    std::int64_t timeOf(std::int64_t picture) const {
        return times.empty() ? startPts + av_rescale_q(picture, frameDuration, timeBase) : times[std::size_t(picture)];
    }
    // The picture of a time: the nearest.
    std::int64_t pictureAt(std::int64_t pts) const {
        if (times.empty()) return av_rescale_q_rnd(pts - startPts, timeBase, frameDuration, AV_ROUND_NEAR_INF);
        auto const after = std::lower_bound(times.begin(), times.end(), pts);
        if (after == times.end()) return std::int64_t(times.size()) - 1;
        if (after != times.begin() && pts - *(after - 1) < *after - pts) return after - times.begin() - 1;
        return after - times.begin();
    }
    // The picture frame n shows: itself, or conformed, the last one whose time rounds to frame n
    // or before (the picture on screen at n / rate, as a timeline of that rate shows it).
    std::int64_t pictureOfFrame(std::int64_t n) const {
        if (!conformStep) return n;
        std::int64_t low = 0, high = pictures - 1;
        while (low < high) {
            std::int64_t const middle = (low + high + 1) / 2;
            if (av_rescale_q_rnd(timeOf(middle) - startPts, timeBase, *conformStep, AV_ROUND_NEAR_INF) <= n) low = middle;
            else high = middle - 1;
        }
        return low;
    }
    // Frame n conformed to a rate: frames from the first picture's start to the last one's end.
    void conformTo(FrameRate rate) {
        conformStep = AVRational{int(rate.denominator), int(rate.numerator)};
        info.rate = rate;
        info.frameCount = std::max<std::int64_t>(1, av_rescale_q_rnd(endPts - startPts, timeBase, *conformStep, AV_ROUND_NEAR_INF));
        info.frameStarts.clear();
    }
    bool pngStream() const { return codec && codec->codec_id == AV_CODEC_ID_PNG; }
    // Whether a stream's packet holds a whole picture: a PNG file to its end chunk, a raw or
    // YUV4MPEG picture of all its bytes (the demuxers hand on what there is at the stream's end).
    bool wholePicture(AVPacket const* p) const {
        if (p->flags & AV_PKT_FLAG_CORRUPT) return false;
        if (pngStream()) return p->size >= 12 && std::memcmp(p->data + p->size - 8, "IEND", 4) == 0;
        int const bytes = av_image_get_buffer_size(codec->pix_fmt, info.width, info.height, 1);
        return codec->codec_id != AV_CODEC_ID_RAWVIDEO || bytes <= 0 || p->size >= bytes;
    }
    // The next picture the decoder gives, with its number; null at the end (`*ended`) or with the
    // reason.
    AVFrame* decodeNext(std::int64_t* index, bool* ended, std::string* error);
    bool seekTo(std::int64_t picture, std::string* error);
    // Picture p, for frame n; its surface or null with the reason (`ended` for a stream's end).
    IOSurfaceRef readPicture(std::int64_t p, std::int64_t n, OSType format, SurfaceFor const& surfaceFor, std::string* error,
                             bool* ended);
    IOSurfaceRef convert(AVFrame const* picture, OSType format, SurfaceFor const& surfaceFor, std::string* error);
    void keep(std::int64_t index, AVFrame* picture) {
        for (auto& k : kept)
            if (k.first == index) {
                av_frame_free(&picture);
                return;
            }
        kept.emplace_back(index, picture);
        if (kept.size() > keptFrames) {
            av_frame_free(&kept.front().second);
            kept.pop_front();
        }
    }
    AVFrame const* keptFrame(std::int64_t n) const {
        for (auto const& k : kept)
            if (k.first == n) return k.second;
        return nullptr;
    }
};

bool MovieReader::State::start(AVInputFormat const* input, AVDictionary** options, std::string* error) {
    format = avformat_alloc_context();
    if (!format) return fail(error, "out of memory");
    if (io) {
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    movie::forgetReason();
    int code = avformat_open_input(&format, io ? nullptr : path.c_str(), input, options);
    if (code < 0) {
        format = nullptr;  // freed by the failed open
        return fail(error, isStream ? "not a stream of that format (" + movie::reason(code) + ")" : "not a movie file (" + movie::reason(code) + ")");
    }
    if (!isStream && !isMovieDemuxer(format->iformat->name))
        return fail(error, "not a QuickTime, MP4, Matroska or MXF movie");
    if ((code = avformat_find_stream_info(format, nullptr)) < 0)
        return fail(error, "cannot find its streams (" + movie::reason(code) + ")");
    AVCodec const* decoder = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0) return fail(error, stream == AVERROR_DECODER_NOT_FOUND ? "its video's codec cannot be decoded here" : "it holds no video");
    AVStream* st = format->streams[stream];
    if (!decoder) return fail(error, "its video's codec cannot be decoded here");
    codec = avcodec_alloc_context3(decoder);
    packet = av_packet_alloc();
    if (!codec || !packet) return fail(error, "out of memory");
    if ((code = avcodec_parameters_to_context(codec, st->codecpar)) < 0) return fail(error, movie::reason(code));
    codec->thread_count = 0;  // as many as the machine has
    // A codec of whole pictures (ProRes, DNxHR, FFV1) decodes each picture on many threads by its
    // slices: threads of frames would each hold pictures of their own (a 1080p ProRes render:
    // some 130 MB more) for no speed the slices do not give.
    AVCodecDescriptor const* kind = avcodec_descriptor_get(decoder->id);
    bool const wholePictures = kind && (kind->props & AV_CODEC_PROP_INTRA_ONLY);
    if (wholePictures && (decoder->capabilities & AV_CODEC_CAP_SLICE_THREADS)) codec->thread_type = FF_THREAD_SLICE;
    // A codec of frames that refer to others (H.264) decodes a frame a thread, each thread holding
    // the pictures it decodes and refers to: as many threads as cores held some 90 MB a 1080p movie
    // more than four, filling as the render went on. Four decode faster than an effect renders.
    if (!wholePictures) codec->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // A file of whole pictures finds another frame by a seek and one picture's decoding: the
    // picture last decoded, kept, serves the repeats of a clip conformed to a faster rate.
    if (wholePictures && !isStream) keptFrames = 1;
    if ((code = avcodec_open2(codec, decoder, nullptr)) < 0)
        return fail(error, "cannot decode its " + std::string(decoder->name) + " video (" + movie::reason(code) + ")");
    info.width = codec->width;
    info.height = codec->height;
    if (isStream && (info.width <= 0 || info.height <= 0))
        return fail(error, "no picture of that format in the stream");
    if (!detail::acceptableSize(std::uint64_t(std::max(0, info.width)), std::uint64_t(std::max(0, info.height))))
        return fail(error, "its pictures of " + std::to_string(info.width) + "x" + std::to_string(info.height) + " are too large or empty");
    AVPixFmtDescriptor const* pixels = av_pix_fmt_desc_get(codec->pix_fmt);
    if (!pixels || pixels->nb_components < 1 || (pixels->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
        return fail(error, "its pictures are of a pixel format that cannot be read");
    info.deep = pixels->comp[0].depth > 8;
    info.alpha = (pixels->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    info.codec = decoder->name;
    info.fieldOrder = int(st->codecpar->field_order);
    bool const yuv = !(pixels->flags & AV_PIX_FMT_FLAG_RGB) && pixels->nb_components >= 3;
    bool const fullRangeFormat = codec->pix_fmt == AV_PIX_FMT_YUVJ420P || codec->pix_fmt == AV_PIX_FMT_YUVJ422P ||
                                 codec->pix_fmt == AV_PIX_FMT_YUVJ444P || codec->pix_fmt == AV_PIX_FMT_YUVJ440P;
    ColourTags tags;
    tags.matrix = storedNumber(codec->colorspace);
    tags.range = storedNumber(codec->color_range);
    tags.primaries = storedNumber(codec->color_primaries);
    tags.transfer = storedNumber(codec->color_trc);
    info.colour = movie::withDefaults(tags, info.width, info.height, yuv, fullRangeFormat);

    timeBase = st->time_base;
    AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    // PNG and raw streams carry no rate of their own (the demuxer's 25 is its default, not theirs).
    bool const stated = !isStream || std::string(format->iformat->name) == "yuv4mpegpipe";
    if (rate.num > 0 && rate.den > 0) {
        av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
        frameDuration = AVRational{rate.den, rate.num};
        if (stated) info.rate = FrameRate{std::uint64_t(rate.num), std::uint64_t(rate.den)};
    }
    if (st->start_time != AV_NOPTS_VALUE) startPts = st->start_time;
    if (!isStream) {
        if (st->nb_frames > 0) info.frameCount = st->nb_frames;
        else if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
            info.frameCount = av_rescale_q_rnd(st->duration, timeBase, frameDuration, AV_ROUND_NEAR_INF);
        else if (format->duration > 0)
            info.frameCount = av_rescale_q_rnd(format->duration, AV_TIME_BASE_Q, frameDuration, AV_ROUND_NEAR_INF);
        if (info.frameCount <= 0) {
            // Counted: every packet of the picture stream, then back to the start.
            std::int64_t count = 0;
            while (av_read_frame(format, packet) >= 0) {
                count += packet->stream_index == stream;
                av_packet_unref(packet);
            }
            info.frameCount = count;
            av_seek_frame(format, stream, startPts, AVSEEK_FLAG_BACKWARD);
        }
        if (info.frameCount <= 0) return fail(error, "it holds no frames");
        if (!surveyTimes(st, error)) return false;
        rate = AVRational{frameDuration.den, frameDuration.num};
        info.rate = FrameRate{std::uint64_t(rate.num), std::uint64_t(rate.den)};
        info.audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    }
    // The timecode: on the picture stream, on the file, or on a timecode track of its own.
    AVDictionaryEntry const* tc = av_dict_get(st->metadata, "timecode", nullptr, 0);
    if (!tc) tc = av_dict_get(format->metadata, "timecode", nullptr, 0);
    for (unsigned i = 0; !tc && i < format->nb_streams; ++i) tc = av_dict_get(format->streams[i]->metadata, "timecode", nullptr, 0);
    if (tc && tc->value && av_timecode_check_frame_rate(rate) == 0) {
        AVTimecode parsed;
        if (av_timecode_init_from_string(&parsed, rate, tc->value, nullptr) == 0) info.timecode = tc->value;
    }
    return true;
}

bool MovieReader::State::surveyTimes(AVStream* st, std::string* error) {
    pictures = info.frameCount;
    endPts = startPts + av_rescale_q(pictures, frameDuration, timeBase);
    std::vector<std::int64_t> found;
    int const indexed = avformat_index_get_entries_count(st);
    bool whole = indexed == info.frameCount;
    for (int i = 0; whole && i < indexed; ++i) {
        AVIndexEntry const* e = avformat_index_get_entry(st, i);
        whole = e && !(e->flags & AVINDEX_DISCARD_FRAME);
        if (whole) found.push_back(e->timestamp);
    }
    // Decoding times, in order: evenly spaced exactly when the pictures' times are.
    if (whole && evenlySpaced(found, frameDuration)) return true;
    AVRational const base = st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0 ? AVRational{st->r_frame_rate.den, st->r_frame_rate.num}
                                                                                 : frameDuration;
    if (whole && av_cmp_q(base, frameDuration) != 0 && evenlySpaced(found, base)) {
        // Evenly spaced at the stream's own rate (an odd last frame made the average another).
        frameDuration = base;
        endPts = startPts + av_rescale_q(pictures, frameDuration, timeBase);
        return true;
    }
    // Every packet's time, the other streams left unread.
    found.clear();
    std::vector<AVDiscard> discards;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        discards.push_back(format->streams[i]->discard);
        if (int(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
    }
    std::int64_t lastEnd = AV_NOPTS_VALUE;
    bool timed = true;
    int read = 0;
    while (timed && (read = av_read_frame(format, packet)) >= 0) {
        if (packet->stream_index == stream) {
            std::int64_t const t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            timed = t != AV_NOPTS_VALUE;
            found.push_back(t);
            if (timed && packet->duration > 0 && (lastEnd == AV_NOPTS_VALUE || t + packet->duration > lastEnd))
                lastEnd = t + packet->duration;
        }
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) format->streams[i]->discard = discards[i];
    // Damage says so here, as it would when the frames are decoded (the end: as decodeNext takes it).
    if (read < 0 && read != AVERROR_EOF && !(format->pb && avio_feof(format->pb) && read != AVERROR_INVALIDDATA))
        return fail(error, "the file is damaged (" + movie::reason(read) + ")");
    int const code = av_seek_frame(format, stream, startPts, AVSEEK_FLAG_BACKWARD);
    if (code < 0) return fail(error, "cannot seek back to its start (" + movie::reason(code) + ")");
    std::sort(found.begin(), found.end());
    // Two pictures of one time (a damaged file) are one frame, as they would be on screen.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // Without times, or evenly spaced after all: frames by the rate, as many as the file states
    // (one cut short says so when its frames are decoded).
    if (!timed || found.empty() || evenlySpaced(found, frameDuration)) return true;
    if (evenlySpaced(found, base)) {
        frameDuration = base;
        endPts = startPts + av_rescale_q(pictures, frameDuration, timeBase);
        return true;
    }
    times = std::move(found);
    pictures = info.frameCount = std::int64_t(times.size());
    startPts = times.front();
    endPts = lastEnd != AV_NOPTS_VALUE && lastEnd > times.back() ? lastEnd : times.back() + av_rescale_q(1, frameDuration, timeBase);
    // The timeline's rate: the pictures' average.
    av_reduce(&frameDuration.num, &frameDuration.den, endPts - startPts, pictures, 1 << 30);
    frameDuration = av_mul_q(frameDuration, timeBase);
    info.ticks = FrameRate{std::uint64_t(timeBase.den), std::uint64_t(timeBase.num)};
    for (std::int64_t const t : times) info.frameStarts.push_back(t - startPts);
    info.end = endPts - startPts;
    return true;
}

AVFrame* MovieReader::State::decodeNext(std::int64_t* index, bool* ended, std::string* error) {
    AVFrame* picture = av_frame_alloc();
    if (!picture) {
        fail(error, "out of memory");
        return nullptr;
    }
    for (;;) {
        int code = decoderEnded ? AVERROR_EOF : avcodec_receive_frame(codec, picture);
        if (code == 0) {
            if (picture->width != info.width || picture->height != info.height || picture->format != codec->pix_fmt) {
                av_frame_free(&picture);
                fail(error, "its pictures change size or format within the clip");
                return nullptr;
            }
            std::int64_t const pts = picture->best_effort_timestamp;
            if (!isStream && pts != AV_NOPTS_VALUE) {
                *index = pictureAt(pts);
                indexKnown = true;
            } else if (indexKnown) {
                *index = nextIndex;
            } else {
                av_frame_free(&picture);
                fail(error, "its frames carry no times to find frames by");
                return nullptr;
            }
            nextIndex = *index + 1;
            bytesSincePicture = 0;
            return picture;
        }
        if (code == AVERROR_EOF) {
            decoderEnded = true;
            av_frame_free(&picture);
            *ended = true;
            return nullptr;
        }
        if (code != AVERROR(EAGAIN)) {
            av_frame_free(&picture);
            fail(error, "a damaged picture (" + movie::reason(code) + ")");
            return nullptr;
        }
        if (demuxEnded) {
            // Drained and still asking for more: the decoder has ended.
            decoderEnded = true;
            continue;
        }
        code = av_read_frame(format, packet);
        bool const partial = isStream && code >= 0 && packet->stream_index == stream && !wholePicture(packet);
        if (partial || code == AVERROR_EOF || (code < 0 && format->pb && avio_feof(format->pb) && code != AVERROR_INVALIDDATA)) {
            // The stream's end, which cuts off a picture that has begun: its bytes came, not all.
            cut = isStream && (partial || (format->pb && std::int64_t(bytesRead) > pictureEnd && !pngStream()));
            av_packet_unref(packet);
            demuxEnded = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (isStream && code >= 0 && packet->stream_index == stream) pictureEnd = avio_tell(format->pb);
        if (code < 0) {
            av_frame_free(&picture);
            fail(error, bytesSincePicture > kMostStreamBytes ? "no picture in the next 256 MiB of the stream"
                                                             : "the file is damaged (" + movie::reason(code) + ")");
            return nullptr;
        }
        if (packet->stream_index == stream) {
            code = avcodec_send_packet(codec, packet);
            if (code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
                av_packet_unref(packet);
                av_frame_free(&picture);
                fail(error, "a damaged picture (" + movie::reason(code) + ")");
                return nullptr;
            }
        }
        av_packet_unref(packet);
    }
}

bool MovieReader::State::seekTo(std::int64_t picture, std::string* error) {
    int const code = av_seek_frame(format, stream, timeOf(picture), AVSEEK_FLAG_BACKWARD);
    if (code < 0) return fail(error, "cannot seek to frame " + std::to_string(picture) + " (" + movie::reason(code) + ")");
    avcodec_flush_buffers(codec);
    demuxEnded = decoderEnded = false;
    indexKnown = false;  // until a picture with a time arrives
    return true;
}

IOSurfaceRef MovieReader::State::convert(AVFrame const* picture, OSType format, SurfaceFor const& surfaceFor,
                                         std::string* error) {
    bool const bytes = format == kCVPixelFormatType_32BGRA;
    // Deeper tiles take planes of 16-bit samples: libswscale's packed 16-bit RGB looks its pixel
    // format up at every sample, a sixth of a movie render's processor time.
    AVPixelFormat const to = bytes ? AV_PIX_FMT_RGBA : info.alpha ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16;
    if (!rgba || rgba->format != to) {
        av_frame_free(&rgba);
        rgba = av_frame_alloc();
        if (!rgba) {
            fail(error, "out of memory");
            return nullptr;
        }
        rgba->format = to;
        rgba->width = info.width;
        rgba->height = info.height;
        if (av_frame_get_buffer(rgba, 0) < 0) {
            av_frame_free(&rgba);
            fail(error, "out of memory");
            return nullptr;
        }
    }
    if (av_frame_make_writable(rgba) < 0 || !converter.run(picture, rgba, info.colour)) {
        fail(error, "cannot convert its pictures");
        return nullptr;
    }
    IOSurfaceRef surface = surfaceFor(info.width, info.height);
    if (!surface) {
        fail(error, "out of memory");
        return nullptr;
    }
    FrameRows const rows(surface, true);
    if (bytes) {
        for (int y = 0; y < info.height; ++y) rows.setStraight8(y, rgba->data[0] + std::ptrdiff_t(y) * rgba->linesize[0], true);
        return surface;
    }
    // The planes (G, B, R and A, as FFmpeg orders them) to 0..1 on libswscale's scale, premultiplied.
    float const scale = float(converter.outputScale() / 65535.0);
    std::vector<float> floats(std::size_t(info.width) * 4);
    auto plane = [&](int p, int y) {
        return reinterpret_cast<std::uint16_t const*>(rgba->data[p] + std::ptrdiff_t(y) * rgba->linesize[p]);
    };
    for (int y = 0; y < info.height; ++y) {
        std::uint16_t const *g = plane(0, y), *b = plane(1, y), *r = plane(2, y), *a = info.alpha ? plane(3, y) : nullptr;
        for (int x = 0; x < info.width; ++x) {
            float const alpha = a ? std::min(1.0f, float(a[x]) * scale) : 1.0f;
            float* p = floats.data() + 4 * x;
            p[0] = std::min(1.0f, float(r[x]) * scale) * alpha;
            p[1] = std::min(1.0f, float(g[x]) * scale) * alpha;
            p[2] = std::min(1.0f, float(b[x]) * scale) * alpha;
            p[3] = alpha;
        }
        rows.setPremultipliedFloat(y, floats.data());
    }
    return surface;
}

MovieReader::MovieReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
MovieReader::~MovieReader() = default;

MovieInfo const& MovieReader::info() const { return s_->info; }
std::string const& MovieReader::path() const { return s_->path; }

std::unique_ptr<MovieReader> MovieReader::open(std::string const& path, std::optional<StreamFormat> stream,
                                               std::string const& size, std::string* error, std::optional<FrameRate> rate) {
    movie::quietFfmpeg();
    auto s = std::make_unique<State>();
    s->path = path;
    bool const standard = isStandardStream(path);
    struct stat st {};
    if (!standard && ::stat(path.c_str(), &st) != 0) {
        if (error) *error = "cannot open " + path + ": " + unreadable(path).value_or(std::strerror(errno));
        return nullptr;
    }
    // --format is the format of streams: a movie file is what its contents are.
    if (!standard && S_ISREG(st.st_mode) && isMoviePath(path))
        stream = fileExtension(path) == "y4m" ? std::optional(StreamFormat::kY4m) : std::nullopt;
    if (standard && !stream) {
        if (error) *error = "-i " + path + " reads an image stream: give its --format (png, y4m or rgba)";
        return nullptr;
    }
    if (!stream) {
        if (S_ISFIFO(st.st_mode)) {
            s->fail(error, "a named pipe: give --format png, y4m or rgba to read an image stream from it");
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            s->fail(error, "not a regular file");
            return nullptr;
        }
        if (!s->start(nullptr, nullptr, error)) return nullptr;
        if (rate && rate->numerator > 0 && rate->denominator > 0 && rate->numerator <= (1u << 30) && rate->denominator <= (1u << 30))
            s->conformTo(*rate);
        return std::unique_ptr<MovieReader>(new MovieReader(std::move(s)));
    }
    if (!standard && S_ISDIR(st.st_mode)) {
        s->fail(error, "a folder");
        return nullptr;
    }
    s->isStream = true;
    AVDictionary* options = nullptr;
    char const* demuxer = "png_pipe";
    if (*stream == StreamFormat::kY4m) demuxer = "yuv4mpegpipe";
    if (*stream == StreamFormat::kRgba) {
        demuxer = "rawvideo";
        int w = 0, h = 0;
        char tail = 0;
        if (size.empty() || std::sscanf(size.c_str(), "%dx%d%c", &w, &h, &tail) != 2 ||
            !detail::acceptableSize(std::uint64_t(std::max(w, 0)), std::uint64_t(std::max(h, 0)))) {
            if (error) *error = "--format rgba needs the pictures' --size WxH" + (size.empty() ? std::string() : ", not \"" + size + "\"");
            return nullptr;
        }
        av_dict_set(&options, "video_size", size.c_str(), 0);
        av_dict_set(&options, "pixel_format", "rgba", 0);
    } else if (!size.empty()) {
        if (error) *error = "--size is for --format rgba: PNG and YUV4MPEG streams state their size";
        return nullptr;
    }
    AVInputFormat const* input = av_find_input_format(demuxer);
    if (!input) {
        av_dict_free(&options);
        s->fail(error, "this build's FFmpeg cannot read the " + std::string(demuxer) + " format");
        return nullptr;
    }
    if (standard) {
        s->fd = 0;
    } else {
        s->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        s->closeFd = true;
        if (s->fd < 0) {
            int const reason = errno;
            av_dict_free(&options);
            if (error) *error = "cannot open " + path + ": " + unreadable(path).value_or(std::strerror(reason));
            return nullptr;
        }
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(movie::kIoBuffer));
    s->io = buffer ? avio_alloc_context(buffer, movie::kIoBuffer, 0, s.get(), &State::readFd, nullptr, nullptr) : nullptr;
    if (!s->io) {
        av_free(buffer);
        av_dict_free(&options);
        s->fail(error, "out of memory");
        return nullptr;
    }
    s->io->seekable = 0;
    bool const started = s->start(input, &options, error);
    av_dict_free(&options);
    if (!started) return nullptr;
    return std::unique_ptr<MovieReader>(new MovieReader(std::move(s)));
}

std::unique_ptr<MovieReader> MovieReader::openBytes(std::uint8_t const* data, std::size_t size, std::string* error) {
    movie::quietFfmpeg();
    auto s = std::make_unique<State>();
    s->path = "the movie in memory";
    s->memory = data;
    s->memorySize = size;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(movie::kIoBuffer));
    s->io = buffer ? avio_alloc_context(buffer, movie::kIoBuffer, 0, s.get(), &State::readMemory, nullptr, &State::seekMemory) : nullptr;
    if (!s->io) {
        av_free(buffer);
        s->fail(error, "out of memory");
        return nullptr;
    }
    if (!s->start(nullptr, nullptr, error)) return nullptr;
    return std::unique_ptr<MovieReader>(new MovieReader(std::move(s)));
}

IOSurfaceRef MovieReader::read(std::int64_t n, OSType format, SurfaceFor const& surfaceFor, std::string* error,
                               bool* ended) {
    std::lock_guard lock(s_->mutex);
    State& s = *s_;
    if (ended) *ended = false;
    if (n < 0 || (s.info.frameCount >= 0 && n >= s.info.frameCount)) {
        s.fail(error, "frame " + std::to_string(n) + " lies outside its " + std::to_string(s.info.frameCount) + " frames");
        return nullptr;
    }
    return s.readPicture(s.pictureOfFrame(n), n, format, surfaceFor, error, ended);
}

IOSurfaceRef MovieReader::State::readPicture(std::int64_t p, std::int64_t n, OSType format, SurfaceFor const& surfaceFor,
                                             std::string* error, bool* ended) {
    if (AVFrame const* k = keptFrame(p)) return convert(k, format, surfaceFor, error);
    if (isStream) {
        if (p < nextIndex) {
            fail(error, "frame " + std::to_string(n) + " of the stream has gone by (the last " + std::to_string(kKeptFrames) +
                            " are kept)");
            return nullptr;
        }
    } else if (!indexKnown || p < nextIndex || p > nextIndex + kReadOnRatherThanSeek) {
        if (!seekTo(p, error)) return nullptr;
    }
    for (bool sought = !isStream && !indexKnown;;) {
        std::int64_t index = -1;
        bool end = false;
        AVFrame* picture = decodeNext(&index, &end, error);
        if (!picture) {
            if (!end) return nullptr;
            if (isStream) {
                if (ended) *ended = true;
                if (error) error->clear();
                if (cut) fail(error, "the stream was cut off in the middle of frame " + std::to_string(nextIndex));
                return nullptr;
            }
            fail(error, "it ends before frame " + std::to_string(n) + " of the " + std::to_string(info.frameCount) + " it states");
            return nullptr;
        }
        if (index > p && sought) {
            // The seek landed after the picture: from the start, decoding on.
            av_frame_free(&picture);
            if (!seekTo(0, error)) return nullptr;
            sought = false;
            indexKnown = true;
            nextIndex = 0;
            continue;
        }
        if (index == p) {
            IOSurfaceRef surface = convert(picture, format, surfaceFor, error);
            keep(index, picture);
            return surface;
        }
        if (index > p) {
            av_frame_free(&picture);
            fail(error, "frame " + std::to_string(n) + " is missing");
            return nullptr;
        }
        keep(index, picture);
    }
}

}  // namespace fxservice
