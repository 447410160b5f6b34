#pragma once
// The transition forms of the smear fold at the frame in every tile: each tile's input is given
// over all that computeROI asks for, beyond the frame too (as a parent's blur computed over that
// region gives it), and the smear of a path of whole-pixel steps must be the naive average of the
// input read at the steps' positions folded at the frame (Repeat: the nearest edge pixel;
// Reflect: mirrored, the edge pixel repeated) or zero beyond it (Transparent), whatever the tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image/Engine.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

// A frame position folded into [0, size) by the edge mode; -1 for none (Transparent).
inline int foldedIndex(int k, int size, int mode) {
    if (k >= 0 && k < size) return k;
    if (mode == 0) return -1;
    if (mode == 1) return std::clamp(k, 0, size - 1);
    int const r = ((k % (2 * size)) + 2 * size) % (2 * size);
    return r < size ? r : 2 * size - 1 - r;
}

inline void expectFoldsAtTheFrameInEveryTile(char const* op, int samples, Engine& engine) {
    Size const frame{60, 40};
    Box const all(0, 0, frame.width, frame.height);
    ImagePtr const whole = picture(frame, 21, all);
    struct Step {
        int dx, dy;  // pixels per sample: sample i reads (x - i dx, y - i dy)
    };
    for (int mode : {0, 1, 2}) {
        for (Step const s : {Step{3, -2}, Step{-1, 4}, Step{9, 0}}) {
            SCOPED_TRACE(testing::Message() << op << " edge mode " << mode << " step (" << s.dx << ", " << s.dy << ")");
            int const n = samples;
            Harness h(op);
            h.param("smoothMode", Value(std::int32_t(1))).param("smoothness", Value(20.0));
            h.param("prism.weight", Value(0.0f)).param("falloff", Value(0.0f));
            h.param("transform.scaleStart", Value(100.0f)).param("transform.scaleEnd", Value(100.0f));
            h.param("transform.positionEnd", Value(Point2D{float(s.dx * (n - 1)) / float(frame.width),
                                                           float(s.dy * (n - 1)) / float(frame.height)}));
            h.param("edgeMode", Value(std::int32_t(mode)));
            double worst = 0;
            for (int y0 = 0; y0 < frame.height; y0 += 12)
                for (int x0 = 0; x0 < frame.width; x0 += 16) {
                    Box const tile = Box(x0, y0, x0 + 16, y0 + 12).intersect(all);
                    Request const request = Request::tile(frame, tile);
                    Box const reads = h.computeROI(request, "input");
                    // What a fold reads lies in the frame: a tile asks for nothing beyond it.
                    if (mode != 0) {
                        EXPECT_TRUE(all.contains(reads)) << "tile at " << x0 << ", " << y0;
                    }
                    h.input("input", picture(frame, 21, reads));
                    Result const r = h.eval(request, engine);
                    ASSERT_TRUE(r.ok && r.image);
                    ImagePtr const got = cpuEngine()->premultiply(r.image);
                    for (int y = tile.y0; y < tile.y1; ++y)
                        for (int x = tile.x0; x < tile.x1; ++x) {
                            double want[4] = {0, 0, 0, 0};
                            for (int i = 0; i < n; ++i) {
                                int const u = foldedIndex(x - i * s.dx, frame.width, mode);
                                int const v = foldedIndex(y - i * s.dy, frame.height, mode);
                                if (u < 0 || v < 0) continue;
                                Pixel const p = pixelAt(*whole, u, v);
                                double const c[4] = {p.r, p.g, p.b, p.a};
                                for (int ch = 0; ch < 4; ++ch) want[ch] += c[ch] / n;
                            }
                            Pixel const p = pixelAt(*got, x, y);
                            double const have[4] = {p.r, p.g, p.b, p.a};
                            for (int ch = 0; ch < 4; ++ch) worst = std::max(worst, std::abs(have[ch] - want[ch]));
                        }
                }
            EXPECT_LT(worst, 2e-5);
        }
    }
}

}  // namespace fxx::test
