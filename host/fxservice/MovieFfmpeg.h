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

// FFmpeg's messages go to the log ("ERROR: " lines), not to standard error; each thread's last
// error message is kept for the reason of a failure.
void quietFfmpeg();
// The reason for an FFmpeg failure: the last message FFmpeg gave on this thread, else its text for
// the code. Clears the kept message.
std::string reason(int code);
void forgetReason();

// The buffer of the byte streams the reader and writer give FFmpeg.
constexpr int kIoBuffer = 1 << 16;

// A path's extension in lower case ("" for none).
std::string lowerExtension(std::string const& path);

// Whether a picture of this size is HD (BT.709 when untagged) rather than SD (BT.601).
inline bool highDefinition(int width, int height) { return width > 1024 || height > 576; }

// The tags filled in: what an untagged YUV picture of this size is taken to be, and RGB pictures
// (PNG streams, RGB FFV1) as sRGB.
ColourTags withDefaults(ColourTags tags, int width, int height, bool yuv, bool fullRangeFormat);

// The conversions of libswscale between pictures of FFmpeg's pixel formats (YUV and RGB, RGBA or
// RGBA64 on our side) with the matrix and range of the tags, on several threads.
class Converter {
public:
    Converter() = default;
    ~Converter();
    Converter(Converter const&) = delete;
    Converter& operator=(Converter const&) = delete;
    // Converts src into dst (both refcounted frames of the same size); false when libswscale cannot.
    bool run(AVFrame const* src, AVFrame* dst, ColourTags const& tags);

private:
    SwsContext* context_ = nullptr;
    int width_ = 0, height_ = 0, from_ = -1, to_ = -1, matrix_ = -1, range_ = -1;
};

}  // namespace fxservice::movie
