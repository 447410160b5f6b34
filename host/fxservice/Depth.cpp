/*
 * Maps exact option texts to a Depth, with nullopt for other text, and a Depth to its tile format.
 */
#include "host/fxservice/Depth.h"

namespace fxservice {

std::optional<Depth> parseDepth(std::string const& text) {
    if (text == "8") return Depth::k8;
    if (text == "16") return Depth::k16;
    if (text == "half") return Depth::kHalf;
    if (text == "float") return Depth::kFloat;
    return std::nullopt;
}

OSType tileFormatOf(Depth depth) {
    switch (depth) {
    case Depth::k8: return kCVPixelFormatType_32BGRA;
    case Depth::kHalf: return kCVPixelFormatType_64RGBAHalf;
    // k16 shares the float format with kFloat here.
    default: return kCVPixelFormatType_128RGBAFloat;
    }
}

}  // namespace fxservice
