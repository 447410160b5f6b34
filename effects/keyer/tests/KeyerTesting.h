#pragma once
// Pictures and references the keyer effects' tests share.
#include <functional>
#include <vector>

#include "core/Geometry.h"
#include "image/Image.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::keyer_testing {

using test::ImagePtr;

// A straight float RGBA picture, `width` pixels a row, the rows one after another from the list;
// the frame is the picture.
ImagePtr straightPixels(std::vector<Pixel> const& pixels, int width);
// The harness's pattern picture with its colour divided by its alpha, marked straight.
ImagePtr straightPattern(Size frame, std::uint32_t seed);
// Pixel (x, y) of a float host picture as four floats (one channel in all four).
Pixel at(Image const& image, int x, int y);

// A key's eight-pixel rows against its one-pixel rule: the pattern's pixels (with colours beyond
// 0..1, NaN and infinity among them) keyed by `key` in rows of 37 (eight at a time, then the rest)
// and in rows of 7 (one at a time) give every component the same bits, and so do the
// premultiplied picture (straightened as it is read) and the engine's straightening of it.
using KeyRender = std::function<ImagePtr(ImagePtr const&)>;
void expectEightAsOne(KeyRender const& key);

// The textbook HLS conversion in double precision, hue in degrees wrapped into [0, 360); hue and
// saturation 0 for greys, black and white.
struct Hls {
    double h, s, l;
};
Hls textbookHls(double r, double g, double b);

// The three differences of a pixel from the key colour that the HSL, Chroma and Hue matchings
// weigh, in double precision from their definition: the hue's (degrees, 0 to 180) times the
// smaller chroma of pixel and key, the saturation's times the smaller lightness factor
// 2 (0.5 - |l - 0.5|) of the two (the key's alone where the pixel falls short of the key's
// saturation), both times 1.25, and the lightness difference.
struct HslTerms {
    double hue, saturation, light;
};
HslTerms hslTerms(Pixel const& pixel, Pixel const& key);

// CIE L*a*b* in double precision from its published constants, in polar form (hue in [0, 2 pi)):
// the sRGB primaries' matrix, the D65 white (0.95047, 1, 1.08883), delta = 6/29, f(t) = t^(1/3)
// above delta^3, else t / (3 delta^2) + 4/29. No transfer decoding.
struct LabPolar {
    double l, c, h;
};
LabPolar cieLch(double r, double g, double b);

}  // namespace fxx::keyer_testing
