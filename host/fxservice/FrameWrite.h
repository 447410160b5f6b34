#pragma once
// Frame surfaces (see FramePixels.h) written to picture files, the format by the file's extension:
// PNG (8 or 16 bits, straight alpha; no alpha channel for opaque pictures), JPEG (8 bits, the
// picture over black, quality 95), TIFF (8 or 16 bits, straight alpha, deflate) and EXR (half or
// float, premultiplied, as that format keeps colour; uncompressed, see FrameWriteExr.cpp).
#include <optional>
#include <string>

#include "host/fxservice/Depth.h"
#include "platform/iosurface/IOSurface.h"

namespace fxservice {

enum class FileKind { kPng, kJpeg, kTiff, kExr };

struct OutputFormat {
    FileKind kind = FileKind::kPng;
    bool sixteen = false;   // PNG and TIFF: 16-bit samples
    bool exrFloat = false;  // EXR: float samples, else half
};

// The format of an output path for frames of a depth (`asked`: the depth was asked for, so EXR
// files take float samples for float frames); nothing, with the reason, for an unknown extension.
std::optional<OutputFormat> outputFormatOf(std::string const& path, Depth depth, bool asked, std::string* error);

// Writes the frame to the file; false, with one line saying why, when it cannot.
bool writeFrame(IOSurfaceRef const& frame, std::string const& path, OutputFormat const& format, std::string* error);

namespace detail {
// The writers behind writeFrame: false with the reason alone in `failure`.
bool writePng(IOSurfaceRef const& frame, std::string const& path, bool sixteen, std::string* failure);
bool writeJpeg(IOSurfaceRef const& frame, std::string const& path, std::string* failure);
bool writeTiff(IOSurfaceRef const& frame, std::string const& path, bool sixteen, std::string* failure);
bool writeExr(IOSurfaceRef const& frame, std::string const& path, bool floats, std::string* failure);
}  // namespace detail

}  // namespace fxservice
