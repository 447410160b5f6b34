#pragma once
// The ST Map effect's external map files (effects/warp/stMap.cpp) and what it says of them in the
// frame: loading a map by path with the watch folder as the place to look when the path no longer
// holds it, the map's bit depth, the texts of its messages and of its information block.
//
// Loading goes through the resource manager (which keeps decoded files in its texture cache), so
// the bytes are read by the image codecs of image/ImageFile.h: any bytes give an image or a
// failure, never more than the decoders' pixel limit. An EXR file whose colour and alpha channels
// are all half floats comes back as a half-float image (its bit depth 64 for RGBA), as it was
// stored; other EXR files as float, TIFF files as stored (8, 16 or 32 bits).
//
// Outcomes, each with the log line the effect writes (to fxx::Log, "ERROR: SLX+ ST Map ..."):
//   the file at the path loads                        the map, no line
//   the path names a file that does not load          Unsupported, the path
//   no file at the path, no watch folder or no name   NotFound, the path
//   a file of that name at the top of the watch folder, else found by FilePath::search(folder,
//   name, 4), loads                                   the map, no line
//   such a file exists but does not load              Unsupported, the candidate
//   nothing there                                     NotInWatchFolder, the candidate
#include <cstdint>

#include "core/Export.h"
#include "core/String.h"
#include "image/Image.h"

namespace fxx {

class ResourceManager;

namespace stmap {

using ImagePtr = boost::intrusive_ptr<Image>;

// The messages drawn in place of the picture, by their codes.
enum class Message : std::int32_t {
    None = 0,
    NoTargetLayer = 1,     // the map layer is used and no Target Layer is connected
    NoMapFile = 2,         // "Use External ST Map" without a path
    NotFound = 3,          // the file is gone and there is no watch folder to look in
    NotInWatchFolder = 4,  // the file is gone, and the watch folder does not hold it either
    Unsupported = 6,       // a file that exists does not load as an image
};

// The message's text ("\n" breaks lines; "<ls=1.0>", "<i>" are the text operator's markup).
FXX_EXPORT String messageText(Message code, String const& imagePath, String const& watchFolder);

// The information block over the picture: the file, the watch folder and the map's details.
FXX_EXPORT String infoText(String const& imagePath, String const& watchFolder, Size const& size, std::int32_t bitDepth);

// Bits per channel (8, 16 for 16-bit and half, 32 for float) x stored channels (4 for RGB and
// RGBA, 2 for two channels, 0 for none, else 1).
FXX_EXPORT std::int32_t bitDepthOf(Image const& image);

struct MapFile {
    ImagePtr image;  // the map as decoded (host memory), null unless code is None
    Size size;       // its pixel size
    std::int32_t bitDepth = 0;
    Message code = Message::None;
    String logLine;  // the line written to the log, empty when none
};

// Loads the map at `imagePath`, looking in `watchFolder` when nothing is there, and writes the
// outcome's log line.
FXX_EXPORT MapFile loadMapFile(ResourceManager const& resources, String const& imagePath, String const& watchFolder);

}  // namespace stmap
}  // namespace fxx
