#pragma once
// Slow, obviously-correct references for the blur tests, written from the filters' definitions
// and independent of the code under test: the Gaussian as Deriche's recursion run directly in
// double precision, the matte-driven recursion with per-pixel coefficients, and the box and
// pyramid kernels through OpenCV's bordered separable filtering. Plus the pictures the tests
// feed them: float host images with deterministic premultiplied content.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "image/Image.h"
#include "imaging/EdgeMode.h"

namespace fxx::test {

using ImagePtr = boost::intrusive_ptr<Image>;

// Doubles over a box, `channels` per pixel; zero where nothing was written.
struct Picture {
    Box box;
    int channels = 4;
    std::vector<double> v;

    Picture(Box const& b, int ch) : box(b), channels(ch), v(std::size_t(b.width()) * b.height() * ch, 0.0) {}
    double& at(int x, int y, int c) {
        return v[(std::size_t(y - box.y0) * box.width() + std::size_t(x - box.x0)) * channels + c];
    }
    double at(int x, int y, int c) const { return const_cast<Picture*>(this)->at(x, y, c); }
    // The value at any position: zero outside the box.
    double read(int x, int y, int c) const { return box.contains(x, y) ? at(x, y, c) : 0.0; }
};

// A float host image over `dod` with smooth shapes and fine noise, premultiplied (colour <= alpha),
// marked premultiplied so that the blurs take it as it is. One-channel images hold the alpha.
ImagePtr pattern(Box const& dod, Size const& frame, std::uint32_t seed, int channels = 4);

// A float host image's pixels as doubles over its data box (other formats are not used here).
Picture pictureOf(Image const& image);

// Where the float bits of `a` first differ from those of `b` over `box` in one of `channels`, as
// "x,y channel c"; empty when they match throughout (both float images holding the box).
std::string firstChangedBits(Image const& a, Image const& b, Box const& box, std::initializer_list<int> channels);

// The largest difference over `box` (both must hold it).
double maxDifference(Picture const& a, Picture const& b, Box const& box);

// The Gaussian of `box` from the source (zero outside its box) with the given sigmas (0: that axis
// is left alone); rows first, then columns, every line extended with its end samples. With a matte
// (one value per pixel of the box), every pixel blurs with sigma x clamp(matte, 0, 1): zero keeps
// it, and the fourth channel of blurred pixels is clamped to [0, 1].
Picture gaussianReference(Picture const& src, Box const& box, double sigmaX, double sigmaY,
                          Picture const* matte = nullptr);

// `box` filtered from the source (whose box is its data box) with the edge mode at the source's
// ends along each axis: a box (1 inside, 1 - f at distance ceil(r)) or pyramid (r + 1 - |k|)
// kernel of each radius, normalised by its own sum; a radius below 0.05 is the identity.
Picture separableReference(Picture const& src, Box const& box, bool pyramid, double rx, double ry, EdgeMode mode);

}  // namespace fxx::test
