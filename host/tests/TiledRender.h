#pragma once
// A frame rendered through the headless host in tiles against the same frame rendered whole, for
// the render road's tests on both engines: the host asks for the source tile of every destination
// tile, cuts it, and renders; the tiles must add up to the whole frame's picture exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "outside/headless/HeadlessHost.h"

namespace hosttest {

// The rectangles the headless host renders, in its order (bottom to top, left to right).
inline std::vector<FxRect> tileRects(FxRect frame, int tileWidth, int tileHeight) {
    std::vector<FxRect> rects;
    for (int bottom = frame.bottom; bottom < frame.top; bottom += tileHeight)
        for (int left = frame.left; left < frame.right; left += tileWidth)
            rects.push_back(FxRect{left, bottom, std::min(left + tileWidth, frame.right), std::min(bottom + tileHeight, frame.top)});
    return rects;
}

// Renders the instance's clip whole and in tiles of the size given, in the format given. Every
// tile's first source is the tile grown by `reach` on each side, within the image; the tiled
// picture equals the whole one. Returns the whole picture.
inline fxx::headless::HostImage expectTilesMeetTheWholeFrame(fxx::headless::EffectInstance& instance, OSType format,
                                                             int tileWidth, int tileHeight, int reach) {
    fxx::headless::RenderRequest request;
    request.format = format;
    fxx::headless::RenderResult const whole = instance.render(request);
    EXPECT_TRUE(whole.ok) << whole.failure;
    request.tileWidth = tileWidth;
    request.tileHeight = tileHeight;
    fxx::headless::RenderResult const tiled = instance.render(request);
    EXPECT_TRUE(tiled.ok) << tiled.failure;
    EXPECT_EQ(tiled.locksLeft, 0u);
    EXPECT_EQ(tiled.readOnlyViolations, 0u);
    FxRect const frame = whole.destinationRect;
    std::vector<FxRect> const rects = tileRects(frame, tileWidth, tileHeight);
    EXPECT_EQ(tiled.tiles, int(rects.size()));
    if (tiled.sourceTileRects.size() == rects.size())
        for (std::size_t i = 0; i < rects.size(); ++i) {
            FxRect const t = rects[i];
            FxRect const want{std::max(frame.left, t.left - reach), std::max(frame.bottom, t.bottom - reach),
                              std::min(frame.right, t.right + reach), std::min(frame.top, t.top + reach)};
            EXPECT_EQ(tiled.sourceTileRects[i].front(), want) << "tile " << i;
        }
    EXPECT_EQ(tiled.image.width, whole.image.width);
    EXPECT_EQ(tiled.image.height, whole.image.height);
    if (tiled.image.pixels.size() == whole.image.pixels.size()) {
        std::size_t differ = 0;
        for (std::size_t i = 0; i < whole.image.pixels.size(); ++i) differ += tiled.image.pixels[i] != whole.image.pixels[i];
        EXPECT_EQ(differ, 0u) << "values that differ between the tiled and the whole picture";
    }
    return whole.image;
}

}  // namespace hosttest
