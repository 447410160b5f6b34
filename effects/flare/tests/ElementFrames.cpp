/*
 * Renders an element in one blend pass, gives the blend formula that a reference can use for the
 * passes over a background, and compares the frame with that reference pixel by pixel.
 */
#include "effects/flare/tests/ElementFrames.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/LayerTests.h"

namespace fxx::test {

ImagePtr renderPass(Harness& h, BlendPass const& pass, ImagePtr const& under, Size frame) {
    auto const cpu = cpuEngine();
    h.param("blend", Value(std::int32_t(pass.screen ? 1 : 0)));
    if (pass.over)
        h.input("input", under);
    else
        h.clearInputs();
    return h.eval(Request::whole(frame), *cpu).image;
}

Pixel blendOver(Pixel const& e, Pixel const& b, bool screen) {
    // Above 1 the plain screen can drop below its inputs: 2 and 1.5 give 0.5, so the larger, 2, is
    // kept.
    auto mix = [&](float f, float g) { return screen ? std::max(std::max(f, g), f + g - f * g) : f + g; };
    return Pixel{mix(e.r, b.r), mix(e.g, b.g), mix(e.b, b.b), e.a + b.a - e.a * b.a};
}

void checkPixels(Image const& result, Size frame, PixelCheck const& check,
                 std::function<Expected(int x, int y)> const& expect) {
    int off = 0, lit = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Expected const e = expect(x, y);
            if (e.skip) continue;
            Pixel const got = pixelAt(result, x, y);
            lit += e.lit;
            // A pixel can miss the strict bound and still pass the tolerance, so it is counted
            // apart and judged after the loop.
            if (check.strict > 0 && !near(got, e.want, check.strict)) ++off;
            ::testing::AssertionResult const close = near(got, e.want, check.tolerance);
            if (!close) {
                ADD_FAILURE() << close.message() << " at " << x << "," << y;
                return;
            }
        }
    if (check.strict > 0) {
        EXPECT_LE(off, check.maxOff);
    }
    // Without a lit count, a black frame would pass against a black reference.
    if (check.minLit > 0) {
        EXPECT_GT(lit, check.minLit);
    }
}

}  // namespace fxx::test
