#pragma once
// What the flare elements' frame tests share: an element rendered alone and over a background by
// Screen and by Add ("blend" 1 and 0), and every pixel of such a frame compared with a reference
// computed beside the test.
#include <functional>

#include "core/Geometry.h"
#include "image/Image.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

// One of the three ways an element is checked: alone, or over a background by Screen or by Add.
struct BlendPass {
    bool over;
    bool screen;
    char const* name;
};
inline constexpr BlendPass kBlendPasses[] = {{false, false, "alone"}, {true, true, "screen"}, {true, false, "add"}};

// The element of `h` over the whole frame on the CPU in that pass: its "blend" set, `under` its
// input when the pass lays it over the background, no input otherwise; null when it gives no
// picture.
ImagePtr renderPass(Harness& h, BlendPass const& pass, ImagePtr const& under, Size frame);

// The element blended over background pixel b as the flare elements do: each colour channel
// screened (the larger of the two and their screen) or added, the alpha the screen of the two.
Pixel blendOver(Pixel const& e, Pixel const& b, bool screen);

// A pixel's reference: the expected value, whether the pixel is left unchecked (on an edge where
// float and double may part) and whether it counts as lit.
struct Expected {
    Pixel want;
    bool skip = false;
    bool lit = false;
};

// How closely a frame must follow its reference.
struct PixelCheck {
    double tolerance;   // every checked pixel within it
    double strict = 0;  // > 0: pixels beyond this count as off...
    int maxOff = 0;     // ...and at most this many may be
    int minLit = 0;     // more than this many pixels lit (0: not counted)
};

// Every pixel of the frame against expect(x, y); the first beyond the tolerance fails with its
// coordinates and ends the comparison.
void checkPixels(Image const& result, Size frame, PixelCheck const& check,
                 std::function<Expected(int x, int y)> const& expect);

}  // namespace fxx::test
