#pragma once
// What the movie reader and writer share about FFmpeg: its headers, its messages kept rather than
// printed, and the colour tags a picture is taken to have when its file states none.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "host/fxservice/Movie.h"

namespace fxservice::movie {

// The movie library's side of MovieLibrary (Movie.h), the service's functions of those names
// calling them through it.
std::shared_ptr<ClipSource> openClip(std::string const& path, std::optional<StreamFormat> stream, std::string const& size,
                                     std::string option, std::string* error, std::optional<FrameRate> rate);
MovieInfo const* infoOf(ClipSource const& clip);
std::optional<MovieTarget> targetOf(std::string const& path, std::optional<StreamFormat> stream, std::string const& codec,
                                    std::string const& quality, std::string* error, bool (*findEncoder)(char const* name));
std::string timecodeAfter(std::string const& start, FrameRate rate, std::int64_t frames);
boost::intrusive_ptr<fxx::AudioFile<float>> decodeAudio(std::string const& path, std::string* message);

// FFmpeg's messages go to the log ("ERROR: " lines), not to standard error; each thread's first
// error message since the last reason was taken is kept for the reason of a failure.
void quietFfmpeg();
// The reason for an FFmpeg failure: the first message FFmpeg gave on this thread since the last
// reason, else its text for the code. Clears the kept message.
std::string reason(int code);
void forgetReason();

// The buffer of the byte streams the reader and writer give FFmpeg.
constexpr int kIoBuffer = 1 << 16;


// Whether a picture of this size is HD (BT.709 when untagged) rather than SD (BT.601).
inline bool highDefinition(int width, int height) { return width > 1024 || height > 576; }

// The tags filled in: what an untagged YUV picture of this size is taken to be, and RGB pictures
// (PNG streams, RGB FFV1) as sRGB.
ColourTags withDefaults(ColourTags tags, int width, int height, bool yuv, bool fullRangeFormat);

// The conversions of libswscale between pictures of FFmpeg's pixel formats (YUV and RGB; on our
// side 8-bit RGBA, or planes of 16-bit G, B, R and A) with the matrix and range of the tags, on
// several threads.
class Converter {
public:
    Converter() = default;
    ~Converter();
    Converter(Converter const&) = delete;
    Converter& operator=(Converter const&) = delete;
    // Converts src into dst (both refcounted frames of the same size); false when libswscale cannot.
    bool run(AVFrame const* src, AVFrame* dst, ColourTags const& tags);
    // Makes the conversion for frames like these (and measures its scales) without converting.
    bool prepare(AVFrame const* src, AVFrame const* dst, ColourTags const& tags);
    // libswscale's 16-bit RGB is not on the full 16-bit scale (its white is 0xFF00 after limited
    // range YUV, 1023 << 6 after full range 10-bit): what 16-bit RGB samples are multiplied by
    // after a conversion into them, and before a conversion from them, for white to be 65535 and to
    // give the YUV white. Measured on white when the conversion is made; 1 for 8-bit samples.
    double outputScale() const { return outputScale_; }
    double inputScale() const { return inputScale_; }

private:
    bool calibrate(AVPixelFormat from, AVPixelFormat to, ColourTags const& tags);

    SwsContext* context_ = nullptr;
    double outputScale_ = 1, inputScale_ = 1;
    int width_ = 0, height_ = 0, from_ = -1, to_ = -1, matrix_ = -1, range_ = -1;
};

}  // namespace fxservice::movie
