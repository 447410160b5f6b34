/*
 * Holds the FFmpeg groundwork of the movie code: error texts, timecodes, colour tags and pixel
 * conversion. quietFfmpeg() installs keepMessage(), which stores a thread's first error until
 * reason() takes it or forgetReason() drops it. Converter keeps one swscale context, which
 * prepare() rebuilds when the size, the formats, the matrix or the range change. After a rebuild
 * calibrate() passes a white frame through it and sets outputScale_ or inputScale_ from the
 * result. run() only converts and does not apply these factors itself.
 */
#include "host/fxservice/movies/MovieFfmpeg.h"

#include <algorithm>
#include <vector>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
}

#include "core/Log.h"
#include "host/fxservice/FrameWrite.h"

namespace fxservice {

namespace {

thread_local std::string t_lastMessage;

// FFmpeg calls this for messages of all levels, as the level set in quietFfmpeg() is checked only
// by its default callback. Higher numbers are less grave, hence the test.
void keepMessage(void* object, int level, char const* format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    // 1 asks for the "[context @ address]" prefix, which the log line keeps and the stored reason
    // loses.
    int prefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] moov atom not found": the reason without the context.
    std::string const kept = text.front() == '[' && text.find("] ") != std::string::npos ? text.substr(text.find("] ") + 2) : text;
    if (t_lastMessage.empty()) t_lastMessage = kept;  // the first says why; the others follow from it
    if (fxx::Log* log = fxx::Log::instance()) *log << "ERROR: FFmpeg: " << text.c_str() << "\n";
}

}  // namespace

namespace movie {

// Gives an empty string when there is no start, no usable rate or no readable timecode. At 25
// frames a second, 50 frames after 01:00:00:00 is 01:00:02:00. The bounds of 2^30 keep the casts
// to int from overflowing.
std::string timecodeAfter(std::string const& start, FrameRate rate, std::int64_t frames) {
    if (start.empty() || rate.numerator == 0 || rate.denominator == 0 || rate.numerator > (1 << 30) ||
        rate.denominator > (1 << 30))
        return {};
    // Called before parsing, so that a complaint about a malformed start goes to our callback and
    // not to the standard error output.
    quietFfmpeg();
    AVRational const r{int(rate.numerator), int(rate.denominator)};
    AVTimecode tc;
    if (av_timecode_init_from_string(&tc, r, start.c_str(), nullptr) != 0) return {};
    char text[AV_TIMECODE_STR_SIZE] = {};
    av_timecode_make_string(&tc, text, int(std::min<std::int64_t>(frames, 1 << 30)));
    return text;
}


// FFmpeg's log settings are global to the process, so they are set once, however many callers and
// threads come by.
void quietFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(keepMessage);
    });
}

// Takes the stored message and leaves none behind; without one, the text for the error code
// serves. The explicit clear() is needed because a moved-from string has no specified content.
std::string reason(int code) {
    std::string text = std::move(t_lastMessage);
    t_lastMessage.clear();
    if (text.empty()) {
        char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, buffer, sizeof buffer);
        text = buffer;
    }
    // In the middle of our line: "Input dimensions too small" as "input dimensions too small" (but
    // "DNxHR" as it is).
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])))
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// keepMessage() never replaces a stored message, so one left from an earlier call would be given
// as the reason for the next failure.
void forgetReason() { t_lastMessage.clear(); }



// Fills the gaps in this order because each step reads the one before: the matrix from the
// picture's size, the primaries from the matrix, the transfer from the primaries. An untagged YUV
// picture 576 lines high that is not high definition gets BT470BG for matrix and primaries, and
// the BT709 transfer.
ColourTags withDefaults(ColourTags t, int width, int height, bool yuv, bool fullRangeFormat) {
    bool const hd = highDefinition(width, height);
    // RGB samples have no matrix and are taken as full range, so both are overwritten whatever the
    // tags say; primaries and transfer only when unspecified.
    if (!yuv) {
        t.matrix = AVCOL_SPC_RGB;
        t.range = AVCOL_RANGE_JPEG;
        if (t.primaries == AVCOL_PRI_UNSPECIFIED) t.primaries = AVCOL_PRI_BT709;
        if (t.transfer == AVCOL_TRC_UNSPECIFIED) t.transfer = AVCOL_TRC_IEC61966_2_1;
        return t;
    }
    // An RGB matrix contradicts YUV samples, so it is replaced like a missing or out-of-range one.
    if (t.matrix == AVCOL_SPC_UNSPECIFIED || t.matrix == AVCOL_SPC_RGB || t.matrix < 0 || t.matrix >= AVCOL_SPC_NB)
        t.matrix = hd ? AVCOL_SPC_BT709 : height == 576 ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    if (t.range == AVCOL_RANGE_UNSPECIFIED || t.range < 0 || t.range >= AVCOL_RANGE_NB)
        t.range = fullRangeFormat ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (t.primaries == AVCOL_PRI_UNSPECIFIED || t.primaries < 0 || t.primaries >= AVCOL_PRI_NB)
        t.primaries = t.matrix == AVCOL_SPC_BT709 ? AVCOL_PRI_BT709
                      : t.matrix == AVCOL_SPC_BT470BG ? AVCOL_PRI_BT470BG
                      : t.matrix == AVCOL_SPC_SMPTE170M ? AVCOL_PRI_SMPTE170M
                      : t.matrix == AVCOL_SPC_BT2020_NCL || t.matrix == AVCOL_SPC_BT2020_CL ? AVCOL_PRI_BT2020
                                                                                            : AVCOL_PRI_BT709;
    if (t.transfer == AVCOL_TRC_UNSPECIFIED || t.transfer < 0 || t.transfer >= AVCOL_TRC_NB)
        t.transfer = t.primaries == AVCOL_PRI_BT2020 ? AVCOL_TRC_BT2020_10 : AVCOL_TRC_BT709;
    return t;
}

Converter::~Converter() { sws_freeContext(context_); }

bool Converter::run(AVFrame const* src, AVFrame* dst, ColourTags const& tags) {
    return prepare(src, dst, tags) && sws_scale_frame(context_, dst, src) >= 0;
}

// Leaves context_ either ready for these frames or null after a failed rebuild, so that the next
// call starts afresh. Primaries and transfer are not compared, as the conversion uses only the
// matrix and the range.
bool Converter::prepare(AVFrame const* src, AVFrame const* dst, ColourTags const& tags) {
    auto const from = AVPixelFormat(src->format), to = AVPixelFormat(dst->format);
    // The converter changes the pixel format only; it never scales.
    if (src->width != dst->width || src->height != dst->height) return false;
    if (!context_ || width_ != src->width || height_ != src->height || from_ != from || to_ != to ||
        matrix_ != tags.matrix || range_ != tags.range) {
        sws_freeContext(context_);
        context_ = sws_alloc_context();
        if (!context_) return false;
        // Bicubic chroma upsampling (downsampling on the way out), every chroma sample
        // interpolated at full resolution, the accurate rounding: a careful application's
        // conversion, in bands on as many threads as the machine has (up to 8).
        int const flags = SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND | SWS_BITEXACT;
        int const threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        // The context is set up through options, as the thread count has no place in
        // sws_getContext(). They must precede sws_init_context().
        av_opt_set_int(context_, "srcw", src->width, 0);
        av_opt_set_int(context_, "srch", src->height, 0);
        av_opt_set_int(context_, "src_format", from, 0);
        av_opt_set_int(context_, "dstw", dst->width, 0);
        av_opt_set_int(context_, "dsth", dst->height, 0);
        av_opt_set_int(context_, "dst_format", to, 0);
        av_opt_set_int(context_, "sws_flags", flags, 0);
        av_opt_set_int(context_, "threads", threads, 0);
        if (sws_init_context(context_, nullptr, nullptr) < 0) {
            sws_freeContext(context_);
            context_ = nullptr;
            return false;
        }
        // RGB and unspecified name no YUV coefficients, so BT.709's are used.
        int const matrix = tags.matrix == AVCOL_SPC_RGB || tags.matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT709 : tags.matrix;
        int const* coefficients = sws_getCoefficients(matrix);
        // An RGB side counts as full range; a YUV side follows the tag.
        bool const fromFull = (av_pix_fmt_desc_get(from)->flags & AV_PIX_FMT_FLAG_RGB) || tags.range == AVCOL_RANGE_JPEG;
        bool const toFull = (av_pix_fmt_desc_get(to)->flags & AV_PIX_FMT_FLAG_RGB) || tags.range == AVCOL_RANGE_JPEG;
        // Brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed point: no
        // adjustment.
        sws_setColorspaceDetails(context_, coefficients, fromFull, coefficients, toFull, 0, 1 << 16, 1 << 16);
        // Set before calibrate(), which makes its frames width_ by height_.
        width_ = src->width, height_ = src->height, from_ = from, to_ = to, matrix_ = tags.matrix, range_ = tags.range;
        if (!calibrate(from, to, tags)) {
            sws_freeContext(context_);
            context_ = nullptr;
            return false;
        }
    }
    return true;
}

namespace {

// A frame of the format: every component at its white (YUV: luma at the range's white, chroma at
// its middle).
AVFrame* whiteFrame(AVPixelFormat format, bool full, int width, int height) {
    AVFrame* f = av_frame_alloc();
    if (!f) return nullptr;
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    AVPixFmtDescriptor const* d = av_pix_fmt_desc_get(format);
    bool const yuv = !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
    for (int c = 0; c < d->nb_components; ++c) {
        int const bits = d->comp[c].depth;
        // The largest value of the depth: 1023 for 10 bits. In YUV the next lines replace it for
        // chroma, by 512, and for limited-range luma, by 235 << 2 = 940.
        std::uint16_t value = std::uint16_t((1u << bits) - 1);
        if (yuv && (c == 1 || c == 2)) value = std::uint16_t(1u << (bits - 1));
        else if (yuv && c == 0 && !full) value = std::uint16_t(235u << (bits - 8));
        std::vector<std::uint16_t> line(std::size_t(width), value);
        // Subsampled chroma planes round up: 4:2:0 at 1081 lines has 541 chroma rows.
        int const rows = (c == 1 || c == 2) && yuv ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
        int const columns = (c == 1 || c == 2) && yuv ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
        // The final 2 is the size in bytes of an element of `line`; FFmpeg packs the values into
        // the format's own layout.
        for (int y = 0; y < rows; ++y) av_write_image_line2(line.data(), f->data, f->linesize, d, 0, y, c, columns, 2);
    }
    return f;
}

// Component c of pixel (0, 0).
int sampleAt(AVFrame const* f, int c) {
    std::uint16_t value = 0;
    std::uint8_t const* data[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
    av_read_image_line2(&value, data, f->linesize, av_pix_fmt_desc_get(AVPixelFormat(f->format)), 0, 0, c, 1, 0, 2);
    return value;
}

}  // namespace

// Only conversions from or to 16-bit RGB are measured; for others both factors stay 1. A failure
// makes prepare() drop the context.
bool Converter::calibrate(AVPixelFormat from, AVPixelFormat to, ColourTags const& tags) {
    outputScale_ = inputScale_ = 1;
    auto sixteenBitRgb = [](AVPixelFormat f) {
        return f == AV_PIX_FMT_RGBA64 || f == AV_PIX_FMT_RGBA64LE || f == AV_PIX_FMT_GBRP16 || f == AV_PIX_FMT_GBRAP16;
    };
    if (!sixteenBitRgb(from) && !sixteenBitRgb(to)) return true;
    bool const full = tags.range == AVCOL_RANGE_JPEG;
    // Measured with the conversion itself, on a white frame of its size (its slices on several
    // threads convert as one context on a small frame would not).
    AVFrame* in = whiteFrame(from, full, width_, height_);
    AVFrame* out = av_frame_alloc();
    if (out) {
        out->format = to;
        out->width = width_;
        out->height = height_;
    }
    bool const ok = in && out && av_frame_get_buffer(out, 0) >= 0 && sws_scale_frame(context_, out, in) >= 0;
    // If white comes out as 65280, the factor is 65535 / 65280, about 1.0039. A white of 0 leaves
    // it at 1.
    if (ok && sixteenBitRgb(to)) {
        int const white = sampleAt(out, 0);
        if (white > 0) outputScale_ = 65535.0 / white;
    } else if (ok) {
        AVPixFmtDescriptor const* d = av_pix_fmt_desc_get(to);
        bool const yuv = !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
        int const bits = d->comp[0].depth;
        // The factor is taken from black upwards, since limited-range luma does not start at 0.
        // For 10 bits black is 64 and white 940: a measured 936 gives 876 / 872, about 1.0046.
        double const black = yuv && !full ? double(16 << (bits - 8)) : 0.0;
        double const want = yuv && !full ? double(235 << (bits - 8)) : double((1 << bits) - 1);
        double const got = sampleAt(out, 0);
        if (got > black) inputScale_ = (want - black) / (got - black);
    }
    // Reached on success and failure alike; either frame may be null here.
    av_frame_free(&in);
    av_frame_free(&out);
    return ok;
}

}  // namespace movie

}  // namespace fxservice
