#include "ui/TextImageCache.h"

#include "image/Image.h"
#include "ui/TextSettings.h"

namespace fxx {

std::string TextImageCache::keyFor(Image const& input, Pixel const& background, std::string const& defaultFont,
                                   std::string const& boldFont, std::string const& italicFont, std::string const& text,
                                   TextSettings const& settings, Point2D const& renderScale) {
    std::string key = std::to_string(input.size.width) + "," + std::to_string(input.size.height) + ",";
    key += std::to_string(background.r) + std::to_string(background.g) + std::to_string(background.b) +
           std::to_string(background.a);
    key += "," + defaultFont + "," + boldFont + "," + italicFont + "," + text + "," + settings.toString(", ");
    // Font size and corner radius follow the render scale: a proxy render must not be reused at
    // full size, nor a full-size one at proxy resolution.
    key += ",renderScale: {" + std::to_string(renderScale.x) + ", " + std::to_string(renderScale.y) + "}";
    // A tile's picture holds only the tile.
    if (!(input.dod == Box(0, 0, input.size.width, input.size.height))) {
        key += ",dataBox: {" + std::to_string(input.dod.x0) + ", " + std::to_string(input.dod.y0) + ", " +
               std::to_string(input.dod.x1) + ", " + std::to_string(input.dod.y1) + "}";
    }
    return key;
}

TextImageCache& TextImageCache::shared() {
    static TextImageCache instance;
    return instance;
}

TextImageCache::TextImageCache(Clock clock, unsigned long timerPeriodMs, std::size_t maxEntries, std::size_t maxBytes)
    : owner_(kIdleLimit, std::move(clock), timerPeriodMs, maxEntries, maxBytes) {}

}  // namespace fxx
