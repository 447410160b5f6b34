#pragma once
// Picture files read straight into frame surfaces of a tile format (see FramePixels.h): JPEG
// decodes into the 8-bit tile's own byte order, EXR into half or float tiles, PNG and TIFF through
// the image codecs (16-bit samples kept). Formats are told by content.
#include <functional>
#include <optional>
#include <string>

#include "platform/iosurface/IOSurface.h"

namespace fxservice {

// Gives the surface a frame of that size is read into (a surface of the pool, or a new one).
using SurfaceFor = std::function<IOSurfaceRef(int width, int height)>;

// Whether a picture file holds more than 8 bits per sample (16-bit PNG or TIFF, float TIFF, EXR);
// false for 8-bit files and for files it cannot tell.
bool deeperThan8Bits(std::string const& path);

// Why a file cannot be opened for reading, in a few words ("no such file", "it is a folder", "no
// permission to read it"); nothing when it can be.
std::optional<std::string> unreadable(std::string const& path);

// Reads the picture of a file into a surface of the format: the whole picture, colour
// premultiplied (EXR files hold premultiplied colour already). Nothing, with one line saying why
// ("cannot read PATH: truncated PNG file"), when the file cannot be read.
IOSurfaceRef readFrame(std::string const& path, OSType format, SurfaceFor const& surfaceFor, std::string* error);

namespace detail {
// The readers behind readFrame; `failure` receives the reason alone ("truncated JPEG file").
IOSurfaceRef readJpeg(unsigned char const* data, std::size_t size, OSType format, SurfaceFor const& surfaceFor,
                      std::string* failure);
IOSurfaceRef readExr(std::string const& path, OSType format, SurfaceFor const& surfaceFor, std::string* failure);
// Whether a picture of this size may be read (the image codecs' limits), and the reason given for
// one that may not ("a 16000x16000 picture, larger than ...").
bool acceptableSize(std::uint64_t width, std::uint64_t height);
std::string tooLarge(std::uint64_t width, std::uint64_t height);
}  // namespace detail

}  // namespace fxservice
