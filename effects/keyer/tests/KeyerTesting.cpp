/*
 * Builds straight-alpha float pictures for keyer tests, checks that a render gives the same bits
 * whatever the row width, and supplies reference colour maths in double precision. The width check
 * lays one pixel list out as two images of different widths, runs both through the caller's render
 * and reads the results back by list index. The colour functions stand apart from the images: the
 * HLS conversion feeds the weighted difference terms, and the Lab one works alone.
 */
#include "effects/keyer/tests/KeyerTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace fxx::keyer_testing {

ImagePtr straightPixels(std::vector<Pixel> const& pixels, int width) {
    // Rounds up, so a partial last row is kept and padded with transparent black: 10 pixels at
    // width 7 give 2 rows. The width must be above zero.
    int const height = int((pixels.size() + std::size_t(width) - 1) / std::size_t(width));
    Size const frame{width, height};
    Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                              Box(0, 0, width, height)};
    ImagePtr image(new Image(d));
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
        Pixel const p = i < pixels.size() ? pixels[i] : Pixel{0, 0, 0, 0};
        float* o = image->row<float>(int(i) / width) + (int(i) % width) * 4;
        o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
    }
    return image;
}

ImagePtr straightPattern(Size frame, std::uint32_t seed) {
    ImagePtr image = test::picture(frame, seed);
    for (int y = image->dod.y0; y < image->dod.y1; ++y) {
        float* p = image->row<float>(y);
        // Undoes premultiplication, so the picture's alpha must not be zero; the tag set below
        // must agree with this division.
        for (int x = image->dod.x0; x < image->dod.x1; ++x, p += 4)
            for (int c = 0; c < 3; ++c) p[c] /= p[3];
    }
    image->alphaType = Image::ALPHA_STRAIGHT;
    return image;
}

Pixel at(Image const& image, int x, int y) {
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    // A one-channel image holds a single float per pixel, so reading four would run into its
    // neighbours.
    if (Image::channelCount(Image::ChannelMask(image.channelMask)) == 1) return Pixel{p[0], p[0], p[0], p[0]};
    return Pixel{p[0], p[1], p[2], p[3]};
}

// The 259 pixels form 7 rows of 37 or 37 rows of 7; a row of 7 never fills a group of eight.
void expectEightAsOne(KeyRender const& key) {
    ImagePtr const pattern = straightPattern(Size{37, 7}, 11);
    std::vector<Pixel> px;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 37; ++x) px.push_back(at(*pattern, x, y));
    float const odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 7.5f, -2.0f};
    // Puts NaN in red of pixel 40, infinity in green of 49, 7.5 in blue of 58 and -2 in red of 67.
    for (std::size_t i = 0; i < 4; ++i) (&px[40 + 9 * i].r)[i % 3] = odd[i];
    px[80].a = 0.0f;
    px[81].a = 5e-5f;
    auto const cpu = test::cpuEngine();
    // Comparing bits lets a NaN match an identical NaN, which float equality would reject, and
    // tells -0 from 0.
    auto bitsOf = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    auto const compare = [&](ImagePtr const& eight, ImagePtr const& one, char const* what) {
        ASSERT_TRUE(eight && one) << what;
        for (std::size_t i = 0; i < px.size(); ++i) {
            Pixel const a = at(*eight, int(i % 37), int(i / 37)), b = at(*one, int(i % 7), int(i / 7));
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(bitsOf((&a.r)[c]), bitsOf((&b.r)[c])) << what << " pixel " << i << " component " << c;
        }
    };
    compare(key(straightPixels(px, 37)), key(straightPixels(px, 7)), "straight");
    // Both sides are premultiplied first, so they share its rounding; only the narrow one is
    // straightened before the render.
    compare(key(cpu->premultiply(straightPixels(px, 37))), key(cpu->straighten(cpu->premultiply(straightPixels(px, 7)))),
            "premultiplied");
}

Hls textbookHls(double r, double g, double b) {
    double const mx = std::max({r, g, b}), mn = std::min({r, g, b}), l = (mx + mn) / 2;
    if (mx == mn || l <= 0 || l >= 1) return {0, 0, l};
    double const c = mx - mn, s = l <= 0.5 ? c / (mx + mn) : c / (2 - mx - mn);
    // Adding 6 keeps the red sector positive: (1, 0, 0.5) gives 5.5, or 330 degrees.
    double const h = mx == r ? std::fmod((g - b) / c + 6, 6) : mx == g ? (b - r) / c + 2 : (r - g) / c + 4;
    return {h * 60, s, l};
}

HslTerms hslTerms(Pixel const& pixel, Pixel const& key) {
    Hls const v = textbookHls(pixel.r, pixel.g, pixel.b), k = textbookHls(key.r, key.g, key.b);
    double hue = std::fmod(std::fabs(v.h - k.h), 360);
    // Takes the shorter way round: hues 350 and 10 differ by 20, not 340.
    if (hue >= 180) hue = 360 - hue;
    double const pf = 2 * (0.5 - std::fabs(v.l - 0.5)), kf = 2 * (0.5 - std::fabs(k.l - 0.5));
    // A grey pixel has zero saturation, so its placeholder hue of 0 adds nothing to the hue term.
    double const sf = v.s < k.s ? kf : std::min(pf, kf), hf = std::min(pf * v.s, kf * k.s);
    return {hue * hf * 1.25, std::fabs(v.s - k.s) * sf * 1.25, std::fabs(v.l - k.l)};
}

LabPolar cieLch(double r, double g, double b) {
    double const delta = 6.0 / 29.0;
    // Both branches give 6/29 at the threshold; the straight part avoids the cube root's unbounded
    // slope at zero.
    auto f = [&](double t) { return t > delta * delta * delta ? std::cbrt(t) : t * 841.0 / 108.0 + 4.0 / 29.0; };
    double const x = (0.412453 * r + 0.357580 * g + 0.180423 * b) / 0.95047;
    double const y = 0.212671 * r + 0.715160 * g + 0.072169 * b;
    double const z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.08883;
    double const A = 500 * (f(x) - f(y)), B = 200 * (f(y) - f(z));
    double const h = std::atan2(B, A);
    // Hue is in radians from 0 to 2 pi, unlike the degrees of textbookHls.
    return {116 * f(y) - 16, std::hypot(A, B), h < 0 ? h + 2 * M_PI : h};
}

}  // namespace fxx::keyer_testing
