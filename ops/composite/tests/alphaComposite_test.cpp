// "alphaComposite": every blend mode against a per-pixel reference written from the mode table
// (W3C separable blending where the mode is standard) on random pixels, in both compositing paths,
// with opacity, blend mix and background alpha; the documented pixels; swap, hand-ons, regions;
// the CPU rows' own rules; an engine without the kernel; the conformance table.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <bit>
#include <cstdint>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "core/Exception.h"
#include "framework/Layers.h"
#include "ops/composite/HalfPrecision.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::alphaComposite_test {
namespace {

using kit::BlendMode;
using test::ImagePtr;
using test::pixelAt;
using test::Request;

// ---- the reference, one colour channel at a time ----

using Rgb = std::array<float, 3>;

float clip(float x) { return std::min(1.0f, std::max(0.0f, x)); }
float luma(Rgb const& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// Hue in turns, saturation and value; grey has hue 0 and saturation 0.
std::array<float, 3> toHsv(Rgb const& c) {
    float const mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    float const d = mx - mn;
    if (d < 1e-5f) return {0.0f, 0.0f, mx};
    float sector;
    if (c[0] == mx)
        sector = (c[1] - c[2]) / d;
    else if (c[1] == mx)
        sector = 2.0f + (c[2] - c[0]) / d;
    else
        sector = 4.0f + (c[0] - c[1]) / d;
    float turns = sector / 6.0f;
    turns -= std::floor(turns);
    return {turns, mx > 0 ? d / mx : 0.0f, mx};
}

Rgb fromHsv(float h, float s, float v) {
    float const six = (h - std::floor(h)) * 6.0f;
    int const i = int(std::floor(six));
    float const t = six - float(i);
    float const p = v * (1 - s), q = v * (1 - s * t), u = v * (1 - s * (1 - t));
    switch (i) {
    case 0: return {v, u, p};
    case 1: return {q, v, p};
    case 2: return {p, v, u};
    case 3: return {p, q, v};
    case 4: return {u, p, v};
    default: return {v, p, q};
    }
}

// A colour at half precision: the HSV modes take the hue they keep from it.
Rgb halfOf(Rgb const& c) { return {float(Imath::half(c[0])), float(Imath::half(c[1])), float(Imath::half(c[2]))}; }

// The blend result: cs the foreground's colour, cb the background's.
Rgb blendOf(BlendMode mode, Rgb const& cs, Rgb const& cb) {
    Rgb o = cb;
    auto each = [&](auto fn) {
        for (int c = 0; c < 3; ++c) o[c] = fn(cs[c], cb[c]);
    };
    switch (mode) {
    // W3C Compositing and Blending, separable modes B(cb, cs).
    case BlendMode::Multiply: each([](float s, float b) { return b * s; }); break;
    case BlendMode::Screen: each([](float s, float b) { return b + s - b * s; }); break;
    case BlendMode::Overlay:  // HardLight with the layers exchanged
        each([](float s, float b) { return b <= 0.5f ? s * 2 * b : s + (2 * b - 1) - s * (2 * b - 1); });
        break;
    case BlendMode::Darken: each([](float s, float b) { return std::min(b, s); }); break;
    case BlendMode::Lighten: each([](float s, float b) { return std::max(b, s); }); break;
    case BlendMode::Difference: each([](float s, float b) { return std::fabs(b - s); }); break;
    // The system's own rows.
    case BlendMode::Normal: o = cs; break;
    // Compared at half precision, as both engines compare them.
    case BlendMode::Lighter: o = luma(halfOf(cs)) >= luma(halfOf(cb)) ? cs : cb; break;
    case BlendMode::Darker: o = luma(halfOf(cs)) <= luma(halfOf(cb)) ? cs : cb; break;
    case BlendMode::ScaleMultiply: each([](float s, float b) { return clip(2 * b * s); }); break;
    case BlendMode::ScaleScreen:
        each([](float s, float b) {
            return 1 - 2 * clip(1 - s) * clip(1 - b) + (clip(1 - s) - (1 - s)) + (clip(1 - b) - (1 - b));
        });
        break;
    case BlendMode::DifferenceX2: each([](float s, float b) { return clip(2 * std::fabs(s - b)); }); break;
    case BlendMode::DifferenceX4: each([](float s, float b) { return clip(4 * std::fabs(s - b)); }); break;
    case BlendMode::Add: each([](float s, float b) { return b + s; }); break;
    case BlendMode::Subtract: each([](float s, float b) { return b - s; }); break;
    case BlendMode::SoftLight: each([](float s, float b) { return b + (s - 0.5f) * (1 - clip(b)) * clip(b) * 2; }); break;
    case BlendMode::HardLight:
        each([](float s, float b) {
            float const f = clip(s), g = clip(b), k = (s - f) + (b - g);
            float const d = g > 0.5f ? ((1 - (1 - f) * (1 - g)) - f) * (f - 0.5f) : (f * g - g) * (0.5f - f);
            return 2 * d + f + k;
        });
        break;
    case BlendMode::Hue: {
        auto const b = toHsv(cb);
        o = fromHsv(toHsv(halfOf(cs))[0], b[1], b[2]);
        break;
    }
    case BlendMode::Saturation: {
        auto const s = toHsv(cs), b = toHsv(cb);
        o = fromHsv(toHsv(halfOf(cb))[0], s[1], b[2]);
        break;
    }
    case BlendMode::Color: {
        auto const s = toHsv(cs), b = toHsv(cb);
        o = fromHsv(toHsv(halfOf(cs))[0], s[1], b[2]);
        break;
    }
    case BlendMode::Lightness: {
        auto const s = toHsv(cs), b = toHsv(cb);
        o = fromHsv(toHsv(halfOf(cb))[0], b[1], s[2]);
        break;
    }
    default: break;  // None, Under, Stencil: the background
    }
    return o;
}

struct Settings {
    BlendMode mode = BlendMode::Normal;
    float opacity = 1, mix = 1;
    bool bgAlpha = false, rgb = false;
};

// One output pixel of the CPU rows from straight pixels f and b (alphas fa, ba).
Pixel reference(Settings const& s, Rgb const& f, float fa, Rgb const& b, float ba) {
    Rgb const o = blendOf(s.mode, f, b);
    float r[4];
    auto lerp = [](float x, float y, float t) { return x + (y - x) * t; };
    if (!s.rgb) {
        float const qa = s.mode == BlendMode::None ? fa : s.mode == BlendMode::Stencil ? ba * fa : fa + ba * (1 - fa);
        float const va = fa + ba * (1 - fa);
        for (int c = 0; c < 3; ++c) {
            float const pf = f[c] * fa, pb = b[c] * ba;
            float q = pf * (1 - ba) + pb * (1 - fa) + fa * ba * o[c];
            if (s.mode == BlendMode::None) q = pf;
            if (s.mode == BlendMode::Stencil) q = pb * fa;  // the background cut by the foreground's alpha
            r[c] = lerp(pb, lerp(pf + pb * (1 - fa), q, s.mix), s.opacity);
        }
        r[3] = lerp(ba, lerp(va, qa, s.mix), s.opacity);
        if (r[3] < 1e-5f) r[0] = r[1] = r[2] = r[3] = 0;
        else for (int c = 0; c < 3; ++c) r[c] /= r[3];
    } else {
        float qa = ba + (fa - ba) * fa;
        if (s.mode == BlendMode::None) qa = fa;
        if (s.mode == BlendMode::Stencil) qa = ba * fa;
        for (int c = 0; c < 3; ++c) {
            float q = lerp(b[c], o[c], fa);
            if (s.mode == BlendMode::None) q = f[c];
            if (s.mode == BlendMode::Stencil) q = b[c];  // the background's colour, cut in alpha
            r[c] = lerp(b[c], lerp(lerp(b[c], f[c], fa), q, s.mix), s.opacity);
        }
        r[3] = lerp(ba, lerp(lerp(ba, fa, fa), qa, s.mix), s.opacity);
    }
    if (s.bgAlpha) r[3] = ba;
    return Pixel{r[0], r[1], r[2], r[3]};
}

// ---- pictures ----

Size const kSize{16, 12};
Box const kBox(0, 0, 16, 12);

// Random pixels, straight colour in [0, 1] (a few channels exactly 0 or 1), alpha in [0.05, 1],
// stored premultiplied when asked.
ImagePtr randomLayer(std::uint32_t seed, bool premultiplied, Box const& dod = kBox) {
    ImagePtr image = test::flat(dod, Pixel{}, premultiplied ? Image::ALPHA_PREMULT : Image::ALPHA_STRAIGHT);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.1f, 1.1f), alpha(0.05f, 1.0f);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[3] = alpha(rng);
            for (int c = 0; c < 3; ++c) p[c] = clip(u(rng)) * (premultiplied ? p[3] : 1.0f);
        }
    return image;
}

// The straight pixel of a layer the way the operator sees it.
void straightAt(Image const& image, int x, int y, Rgb& c, float& a) {
    Pixel const p = pixelAt(image, x, y);
    a = p.a;
    bool const premultiplied = image.alphaType == Image::ALPHA_PREMULT;
    if (premultiplied && p.a < 1e-5f) {
        c = {0, 0, 0};
        a = 0;
        return;
    }
    c = premultiplied ? Rgb{p.r / p.a, p.g / p.a, p.b / p.a} : Rgb{p.r, p.g, p.b};
}

test::Harness alphaComposite(Settings const& s) {
    test::Harness h("alphaComposite");
    h.param("mode", Value(std::int32_t(s.mode)))
        .param("opacity", Value(s.opacity * 100.0f))
        .param("applyMix", Value(s.mix * 100.0f))
        .param("useBackgroundAlpha", Value(s.bgAlpha))
        .param("rgbCompositing", Value(s.rgb));
    return h;
}

std::string nameOf(BlendMode m) { return kit::blendModeItems()[std::size_t(m)].str(); }

TEST(AlphaComposite, EveryModeEqualsItsReferenceOnRandomPixels) {
    auto cpu = test::cpuEngine();
    int checked = 0;
    for (int m = 0; m <= int(BlendMode::Stencil); ++m)
        for (bool rgb : {false, true})
            for (bool fgPremultiplied : {true, false})
                for (auto [opacity, mix, bgAlpha] : {std::tuple{1.0f, 1.0f, false}, std::tuple{0.6f, 0.35f, true}}) {
                    Settings const s{BlendMode(m), opacity, mix, bgAlpha, rgb};
                    SCOPED_TRACE(nameOf(s.mode) + (rgb ? " rgb" : "") +
                                 (fgPremultiplied ? " fg premultiplied" : " bg premultiplied") + " opacity " +
                                 std::to_string(opacity));
                    ImagePtr const fg = randomLayer(std::uint32_t(7 + m), fgPremultiplied);
                    ImagePtr const bg = randomLayer(std::uint32_t(70 + m), !fgPremultiplied);
                    test::Harness h = alphaComposite(s);
                    h.input("foreground", fg).input("background", bg);
                    test::Result const r = h.eval(Request::whole(kSize), *cpu);
                    ASSERT_TRUE(r.ok && r.image);
                    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
                    for (int y = 0; y < kSize.height; ++y)
                        for (int x = 0; x < kSize.width; ++x) {
                            Rgb f, b;
                            float fa, ba;
                            straightAt(*fg, x, y, f, fa);
                            straightAt(*bg, x, y, b, ba);
                            ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), reference(s, f, fa, b, ba), 2e-5))
                                << x << "," << y;
                        }
                    ++checked;
                }
    EXPECT_EQ(checked, 24 * 8);
}

// The CPU rows take eight pixels at a time in every mode and the last pixels of a row one by one:
// both give the same bits. Regions seven pixels wide are all row ends; the whole
// frame (16 wide) is all eight-pixel groups. Layers with pixels of (almost) no alpha and values
// beyond [0, 1] take every branch; opaque rows, in which the eight-pixel rows leave out their
// divisions by one, and rows opaque but for one pixel, take the groups of opaque pixels. Layers of
// colours of positive sign (from +0, with ones and values whose products overflow) take the
// opaque groups' shortened arithmetic, but for the groups holding a -0, an infinity or a NaN.
TEST(AlphaComposite, EightPixelRowsEqualOnePixelRowsToTheBit) {
    using enum BlendMode;
    auto cpu = test::cpuEngine();
    auto layer = [](std::uint32_t seed, Image::AlphaType alpha, int opaqueRows, bool plain) {
        ImagePtr image = test::flat(kBox, Pixel{}, alpha);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(plain ? 0.0f : -0.3f, 1.4f);
        float const special[] = {0.0f, 1.0f, 3e38f, -0.0f, INFINITY, NAN};
        for (int y = 0; y < kSize.height; ++y)
            for (int x = 0; x < kSize.width; ++x) {
                float* p = reinterpret_cast<float*>(image->pixel(x, y));
                for (int c = 0; c < 4; ++c) p[c] = u(rng);
                if (plain && (x + y) % 3 == 0) p[(x * 7 + y) % 3] = special[(x * 5 + y) % 3];
                if (plain && y % 4 == 1 && x == 9) p[y % 3] = special[3 + y % 3];
                int const k = (x + 3 * y) % 7;
                if (k == 0) p[3] = 0.0f;
                if (k == 1) p[3] = 4e-6f;
                if (k == 2) p[3] = 1.0f;
                // Every row but one in opaqueRows opaque; in the others every pixel but the sixth.
                if (opaqueRows > 0 && (y % opaqueRows != 0 || x != 5)) p[3] = 1.0f;
            }
        return image;
    };
    for (int mode = 0; mode <= int(Stencil); ++mode)
        for (bool rgb : {false, true})
            for (auto [fa, ba] : {std::pair{Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT},
                                  std::pair{Image::ALPHA_STRAIGHT, Image::ALPHA_PREMULT},
                                  std::pair{Image::ALPHA_PREMULT, Image::ALPHA_PREMULT}})
                for (auto [opacity, mix, bgAlpha] : {std::tuple{1.0f, 1.0f, false}, std::tuple{0.6f, 0.35f, true}})
                for (auto [fgOpaque, bgOpaque] : {std::pair{0, 0}, std::pair{2, 3}})
                for (bool plain : {false, true}) {
                    BlendMode const m = BlendMode(mode);
                    Settings const s{m, opacity, mix, bgAlpha, rgb};
                    SCOPED_TRACE(nameOf(m) + (rgb ? " rgb" : "") + " alpha states " + std::to_string(int(fa)) +
                                 std::to_string(int(ba)) + " opacity " + std::to_string(opacity) +
                                 (fgOpaque ? " opaque rows" : "") + (plain ? " plain colours" : ""));
                    ImagePtr const fg = layer(std::uint32_t(11 + int(m)), fa, fgOpaque, plain);
                    ImagePtr const bg = layer(std::uint32_t(97 + int(m)), ba, bgOpaque, plain);
                    test::Harness h = alphaComposite(s);
                    h.input("foreground", fg).input("background", bg);
                    test::Result const whole = h.eval(Request::whole(kSize), *cpu);
                    ASSERT_TRUE(whole.ok && whole.image);
                    for (int x0 = 0; x0 < kSize.width; x0 += 7) {
                        Box const piece(x0, 0, std::min(x0 + 7, kSize.width), kSize.height);
                        test::Result const r = h.eval(Request::tile(kSize, piece), *cpu);
                        ASSERT_TRUE(r.ok && r.image);
                        for (int y = piece.y0; y < piece.y1; ++y)
                            for (int x = piece.x0; x < piece.x1; ++x) {
                                Pixel const a = pixelAt(*whole.image, x, y), b = pixelAt(*r.image, x, y);
                                // The same bits, but for the sign of a NaN, which the processor
                                // takes from whichever NaN operand an addition meets first.
                                float const av[4] = {a.r, a.g, a.b, a.a}, bv[4] = {b.r, b.g, b.b, b.a};
                                bool same = true;
                                for (int c = 0; c < 4; ++c)
                                    same = same && (std::memcmp(&av[c], &bv[c], sizeof av[c]) == 0 ||
                                                    (std::isnan(av[c]) && std::isnan(bv[c])));
                                ASSERT_TRUE(same)
                                    << x << "," << y << ": " << a.r << " " << a.g << " " << a.b << " " << a.a
                                    << " against " << b.r << " " << b.g << " " << b.b << " " << b.a;
                            }
                    }
                }
}

// F = (1, 0, 0, 0.5) straight over B = (0, 0, 1, 1).
Pixel documented(Settings const& s) {
    auto cpu = test::cpuEngine();
    test::Harness h = alphaComposite(s);
    h.input("foreground", test::flat(kBox, Pixel{1, 0, 0, 0.5f}, Image::ALPHA_STRAIGHT))
        .input("background", test::flat(kBox, Pixel{0, 0, 1, 1}, Image::ALPHA_STRAIGHT));
    test::Result const r = h.eval(Request::whole(kSize), *cpu);
    EXPECT_TRUE(r.ok && r.image);
    return r.image ? pixelAt(*r.image, 5, 5) : Pixel{-1, -1, -1, -1};
}

TEST(AlphaComposite, DocumentedPixels) {
    using enum BlendMode;
    struct Case {
        BlendMode mode;
        Pixel premultiplied, rgb;
    };
    Case const cases[] = {
        {Normal, {0.5f, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 0.75f}},
        {Multiply, {0, 0, 0.5f, 1}, {0, 0, 0.5f, 0.75f}},
        {Screen, {0.5f, 0, 1, 1}, {0.5f, 0, 1, 0.75f}},
        {Add, {0.5f, 0, 1, 1}, {0.5f, 0, 1, 0.75f}},
        {Subtract, {-0.5f, 0, 1, 1}, {-0.5f, 0, 1, 0.75f}},
        {Under, {0, 0, 1, 1}, {0, 0, 1, 0.75f}},
        {None, {1, 0, 0, 0.5f}, {1, 0, 0, 0.5f}},
        {Stencil, {0, 0, 1, 0.5f}, {0, 0, 1, 0.5f}},  // the background cut by the foreground's alpha
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(nameOf(c.mode));
        EXPECT_TRUE(test::near(documented({c.mode}), c.premultiplied));
        EXPECT_TRUE(test::near(documented({c.mode, 1, 1, false, true}), c.rgb));
        // No blend mix: the plain over in every mode.
        EXPECT_TRUE(test::near(documented({c.mode, 1, 0}), Pixel{0.5f, 0, 0.5f, 1}));
    }
    EXPECT_TRUE(test::near(documented({Normal, 0.5f}), Pixel{0.25f, 0, 0.75f, 1}));
}

// "Stencil" is the background cut by the foreground's alpha in both paths: the premultiplied
// background times F.a on all four channels, or with RGB compositing the background's straight
// colour at alpha B.a F.a; so a faint background stays faint under an opaque foreground.
TEST(AlphaComposite, StencilCutsTheBackgroundByTheForegroundsAlpha) {
    auto cpu = test::cpuEngine();
    struct Case {
        Pixel f, b, want;
    };
    Case const cases[] = {
        {{1, 0, 0, 0.5f}, {0, 0, 1, 1}, {0, 0, 1, 0.5f}},
        {{0.8f, 0.4f, 0.2f, 1}, {0, 1, 0, 0.13f}, {0, 1, 0, 0.13f}},
        {{1, 0, 0, 0.8f}, {0, 0, 1, 0.5f}, {0, 0, 1, 0.4f}},
        {{0.3f, 0.6f, 0.9f, 0}, {0.5f, 0.25f, 1, 0.7f}, {0, 0, 0, 0}},
    };
    for (Case const& c : cases)
        for (bool rgb : {false, true}) {
            test::Harness h = alphaComposite({BlendMode::Stencil, 1, 1, false, rgb});
            h.input("foreground", test::flat(kBox, c.f, Image::ALPHA_STRAIGHT))
                .input("background", test::flat(kBox, c.b, Image::ALPHA_STRAIGHT));
            Pixel const got = pixelAt(*h.eval(Request::whole(kSize), *cpu).image, 3, 3);
            // The straight composite keeps the colour of a background cut to nothing.
            Pixel const want = rgb && c.want.a == 0 ? Pixel{c.b.r, c.b.g, c.b.b, 0} : c.want;
            EXPECT_TRUE(test::near(got, want, 1e-6)) << (rgb ? "rgb " : "") << got.r << " " << got.g << " " << got.b << " " << got.a;
        }
}

// The choices' rounding to half precision (ops/composite/HalfPrecision.h) is the conversion to half
// and back, to the bit: floats across the whole range (a bit pattern in every 4096, both signs),
// and every float around the ends of half's normal range and its rounding ties.
TEST(AlphaComposite, HalfPrecisionIsTheConversionToHalfAndBack) {
    long differ = 0, tried = 0;
    auto check = [&](std::uint32_t bits) {
        float const v = std::bit_cast<float>(bits);
        float const want = float(Imath::half(v)), got = composite::halfPrecision(v);
        differ += std::memcmp(&want, &got, sizeof want) != 0 && !(std::isnan(want) && std::isnan(got));
        ++tried;
    };
    for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << 32); bits += 4096) check(std::uint32_t(bits));
    for (std::uint32_t edge : {0x38800000u, 0x477FE000u, 0x477FF000u, 0x3F800000u, 0x3F801000u, 0x3F803000u})
        for (std::uint32_t d = 0; d < 20000; ++d)
            for (std::uint32_t sign : {0u, 0x80000000u}) check((edge - 10000 + d) | sign);
    EXPECT_EQ(differ, 0) << "of " << tried;
}

TEST(AlphaComposite, ModeDetails) {
    auto cpu = test::cpuEngine();
    auto one = [&](Settings const& s, Pixel f, Pixel b) {
        test::Harness h = alphaComposite(s);
        h.input("foreground", test::flat(kBox, f, Image::ALPHA_STRAIGHT))
            .input("background", test::flat(kBox, b, Image::ALPHA_STRAIGHT));
        return pixelAt(*h.eval(Request::whole(kSize), *cpu).image, 1, 1);
    };
    // Screen: with either value below 0 the larger of the two (a blur's rounding below 0 screened
    // over a bright picture rose above both, to an infinity); opaque layers, so the blend itself.
    EXPECT_TRUE(test::near(one({BlendMode::Screen}, Pixel{-0.5f, 2.0f, 0.5f, 1}, Pixel{3.0f, -1e-6f, 0.5f, 1}),
                           Pixel{3.0f, 2.0f, 0.75f, 1}));
    EXPECT_EQ(one({BlendMode::Screen}, Pixel{-1e-3f, 0, 0, 1}, Pixel{1e30f, 0, 0, 1}).r, 1e30f);
    // Hue of a grey foreground is red's.
    EXPECT_TRUE(test::near(one({BlendMode::Hue}, Pixel{0.5f, 0.5f, 0.5f, 1}, Pixel{0.2f, 0.6f, 0.4f, 1}),
                           Pixel{0.6f, 0.2f, 0.2f, 1}));
    // Equal lumas: both Lighter and Darker take the foreground (colours that half floats hold, of
    // the same luma in float).
    Pixel const f{0.5732421875f, 0, 0, 1}, b{0, 0.2919921875f, 0, 1};
    EXPECT_TRUE(test::near(one({BlendMode::Lighter}, f, b), f));
    EXPECT_TRUE(test::near(one({BlendMode::Darker}, f, b), f));
    // Add and Subtract are not clamped.
    EXPECT_TRUE(test::near(one({BlendMode::Add}, Pixel{0.8f, 0.8f, 0.8f, 1}, Pixel{0.7f, 0.7f, 0.7f, 1}),
                           Pixel{1.5f, 1.5f, 1.5f, 1}));
    EXPECT_TRUE(test::near(one({BlendMode::Subtract}, Pixel{0.8f, 0.8f, 0.8f, 1}, Pixel{0.3f, 0.3f, 0.3f, 1}),
                           Pixel{-0.5f, -0.5f, -0.5f, 1}));
    // HardLight as written: a foreground of 0 over a background of 1 gives -1.
    EXPECT_NEAR(one({BlendMode::HardLight}, Pixel{0, 0, 0, 1}, Pixel{1, 1, 1, 1}).r, -1.0f, 1e-6);
    // Nothing left after compositing, background alpha kept: transparent black at its alpha.
    EXPECT_TRUE(test::near(one({BlendMode::Normal, 1, 1, true}, Pixel{}, Pixel{0.3f, 0.3f, 0.3f, 5e-6f}),
                           Pixel{0, 0, 0, 5e-6f}, 1e-9));
}

// A layer of unknown alpha state counts as premultiplied in every mode, "None" too; the rows let a
// premultiplied pixel of almost no alpha enter the over as stored.
TEST(AlphaComposite, UnknownAlphaStateAndFaintPixels) {
    auto cpu = test::cpuEngine();
    auto one = [&](Settings const& s, ImagePtr const& fg, ImagePtr const& bg) {
        test::Harness h = alphaComposite(s);
        h.input("foreground", fg).input("background", bg);
        return pixelAt(*h.eval(Request::whole(kSize), *cpu).image, 2, 2);
    };
    ImagePtr const halfBlue = test::flat(kBox, Pixel{0, 0, 1, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr const unknown = test::flat(kBox, Pixel{0.4f, 0.2f, 0, 0.5f}, Image::ALPHA_UNKNOWN);
    EXPECT_TRUE(test::near(one({BlendMode::None}, unknown, halfBlue), Pixel{0.8f, 0.4f, 0, 0.5f}));
    EXPECT_TRUE(test::near(one({BlendMode::None, 1, 1, false, true}, unknown, halfBlue), Pixel{0.8f, 0.4f, 0, 0.5f}));
    EXPECT_TRUE(test::near(one({BlendMode::Normal, 1, 1, false, true}, unknown, halfBlue), Pixel{0.4f, 0.2f, 0.5f, 0.5f}));
    // A premultiplied pixel of almost no alpha enters the over as stored.
    ImagePtr const faint = test::flat(kBox, Pixel{4e-6f, 0, 0, 5e-6f}, Image::ALPHA_PREMULT);
    ImagePtr const blue = test::flat(kBox, Pixel{0, 0, 1, 1}, Image::ALPHA_STRAIGHT);
    EXPECT_NEAR(one({BlendMode::Normal, 1, 0}, faint, blue).r, 4e-6f, 1e-9);
}

TEST(AlphaComposite, SwapHandOnsAndRegions) {
    auto cpu = test::cpuEngine();
    ImagePtr const a = randomLayer(1, true), b = randomLayer(2, false, Box(2, 3, 16, 12));
    // Swap: the background layer over the foreground layer.
    test::Harness swapped = alphaComposite({BlendMode::Multiply, 0.7f});
    swapped.param("swapFgBg", Value(true)).input("foreground", a).input("background", b);
    test::Harness plain = alphaComposite({BlendMode::Multiply, 0.7f});
    plain.input("foreground", b).input("background", a);
    test::Result const s = swapped.eval(Request::whole(kSize), *cpu), p = plain.eval(Request::whole(kSize), *cpu);
    EXPECT_EQ(test::maxDifference(*s.image, *p.image, kBox), 0.0);
    // Opacity below 0.1 %: the background itself, whatever the foreground.
    test::Harness faint = alphaComposite({BlendMode::Screen, 0.0009f});
    faint.input("foreground", a).input("background", b);
    EXPECT_EQ(faint.eval(Request::whole(kSize), *cpu).image.get(), b.get());
    test::Harness none = alphaComposite({BlendMode::Screen, 0.0009f});
    none.input("foreground", a);
    test::Result const r = none.eval(Request::whole(kSize), *cpu);
    EXPECT_FALSE(r.ok || r.image);
    // One layer: the other one itself, at any opacity.
    test::Harness lone = alphaComposite({BlendMode::Darken, 0.5f, 1, true});
    lone.input("background", b);
    EXPECT_EQ(lone.eval(Request::whole(kSize), *cpu).image.get(), b.get());
    // A smaller foreground: the background shows unchanged beside it, "None" leaves nothing.
    for (BlendMode m : {BlendMode::Normal, BlendMode::None}) {
        test::Harness h = alphaComposite({m});
        h.input("foreground", b).input("background", a);
        test::Result const out = h.eval(Request::tile(kSize, Box(0, 0, 10, 8)), *cpu);
        ASSERT_EQ(out.image->dod, Box(0, 0, 10, 8));
        Pixel const at = pixelAt(*a, 1, 1);
        Pixel const want = m == BlendMode::None ? Pixel{} : Pixel{at.r / at.a, at.g / at.a, at.b / at.a, at.a};
        EXPECT_TRUE(test::near(pixelAt(*out.image, 1, 1), want, 1e-6)) << nameOf(m);
    }
}

TEST(AlphaComposite, AHostInStraightAlphaCompositesStraightColour) {
    auto cpu = test::cpuEngine();
    test::Harness h = alphaComposite({BlendMode::Normal});
    h.input("foreground", test::flat(kBox, Pixel{1, 0, 0, 0.5f}, Image::ALPHA_STRAIGHT))
        .input("background", test::flat(kBox, Pixel{0, 0, 1, 1}, Image::ALPHA_STRAIGHT));
    Request r = Request::whole(kSize);
    r.flags = Operator::OutputContext::kFlag_StraightAlpha;
    EXPECT_TRUE(test::near(pixelAt(*h.eval(r, *cpu).image, 0, 0), Pixel{0.5f, 0, 0.5f, 0.75f}));
}

TEST(AlphaComposite, AModeOutsideTheListIsAnError) {
    auto cpu = test::cpuEngine();
    test::Harness h("alphaComposite");
    h.param("mode", Value(std::int32_t(24)))
        .input("foreground", randomLayer(1, true))
        .input("background", randomLayer(2, true));
    try {
        h.eval(Request::whole(kSize), *cpu);
        ADD_FAILURE() << "rendered";
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("alphaComposite: \"mode\"", 0), 0u) << e.what();
    }
}

TEST(AlphaComposite, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    test::Harness h("alphaComposite");
    h.input("foreground", randomLayer(1, true)).input("background", randomLayer(2, true));
    EXPECT_THROW(h.eval(Request::whole(kSize), engine), ocl::Exception);
}

int const conformance =
    test::addConformance({"alphaComposite",
                          {{"normal", {}},
                           {"stringMode", {{"mode", Value("Normal")}}},
                           {"multiply", {{"mode", Value(std::int32_t(4))}, {"opacity", Value(60.0f)}}},
                           {"overlayRgb", {{"mode", Value(std::int32_t(15))}, {"rgbCompositing", Value(true)}}},
                           {"hue", {{"mode", Value(std::int32_t(18))}, {"applyMix", Value(70.0f)}}}},
                          {{"foreground"}, {"background"}},
                          1e-5});

}  // namespace
}  // namespace fxx::alphaComposite_test
