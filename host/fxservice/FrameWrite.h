#pragma once
// Frame surfaces (see FramePixels.h) written to picture files, the format by the file's extension:
// PNG (8 or 16 bits, straight alpha; no alpha channel for opaque pictures; zlib level 1 unless
// asked), JPEG (8 bits, the picture over black, quality 95, 4:2:0), TIFF (8 or 16 bits, straight
// alpha, deflate) and EXR (half or float, premultiplied, as that format keeps colour; PIZ unless
// asked, see FrameWriteExr.cpp).
//
// A file is written under a temporary name beside it (TemporaryFiles.h) and takes its name only
// when it is complete, so that no reader ever sees half a frame under a frame's name, and a run
// stopped by a signal leaves none behind.
#include <optional>
#include <string>

#include "host/fxservice/Depth.h"
#include "host/fxservice/FrameFiles.h"
#include "platform/iosurface/IOSurface.h"

namespace fxservice {

enum class FileKind { kPng, kJpeg, kTiff, kExr };

enum class ExrCompression { kNone, kZip, kPiz, kDwaa };
// "none", "zip", "piz" or "dwaa".
std::optional<ExrCompression> parseExrCompression(std::string const& text);

struct OutputFormat {
    FileKind kind = FileKind::kPng;
    bool sixteen = false;   // PNG and TIFF: 16-bit samples
    bool exrFloat = false;  // EXR: float samples, else half
    ExrCompression exrCompression = ExrCompression::kPiz;
    int pngLevel = 1;       // zlib's level, 0 (none) to 9
    bool replace = true;    // an existing file is replaced; else writing it fails
};

// What an output's extension may be: said where an output is asked for, and for one the service
// does not write.
inline constexpr char kOutputKinds[] = "pictures .png, .jpg, .tif or .exr, movies .mov, .mp4, .mkv or .y4m";
inline constexpr char kUnknownOutput[] =
    "unknown format: pictures are written as .png, .jpg, .tif or .exr, movies as .mov, .mp4, .mkv or .y4m";

// The format of an output path for frames of a depth (`asked`: the depth was asked for, so EXR
// files take float samples for float frames); nothing, with the reason, for an unknown extension.
std::optional<OutputFormat> outputFormatOf(std::string const& path, Depth depth, bool asked, std::string* error);

// Writes the frame to the file (through a temporary file beside it); false, with one line saying
// why, when it cannot.
bool writeFrame(IOSurfaceRef const& frame, std::string const& path, OutputFormat const& format, std::string* error);

namespace detail {
// The writers behind writeFrame, each to the file at `path` (the temporary one): false with the
// reason alone in `failure`.
bool writePng(IOSurfaceRef const& frame, std::string const& path, bool sixteen, int level, std::string* failure);
bool writeJpeg(IOSurfaceRef const& frame, std::string const& path, std::string* failure);
bool writeTiff(IOSurfaceRef const& frame, std::string const& path, bool sixteen, std::string* failure);
bool writeExr(IOSurfaceRef const& frame, std::string const& path, bool floats, ExrCompression compression,
              std::string* failure);
}  // namespace detail

}  // namespace fxservice
