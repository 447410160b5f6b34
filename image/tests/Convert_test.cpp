#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "image/Convert.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "tests/support/ImageFixture.h"

namespace fxx::Convert_test {
namespace {

using F = Image::Format;
using M = Image::ChannelMask;
using Bytes = std::vector<std::uint8_t>;

F const u8 = Image::kFormat_UInt8, u16 = Image::kFormat_UInt16, f32 = Image::kFormat_Float, f16 = Image::kFormat_Half;
M const A = Image::kChannelMask_A, RGB = Image::kChannelMask_RGB, RGBA = Image::kChannelMask_RGBA;

template <class T>
Bytes bytesOf(std::vector<T> const& values) {
    Bytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}
Bytes halves(std::vector<float> const& values) {
    std::vector<Imath::half> h(values.begin(), values.end());
    return bytesOf(h);
}

float const nan = std::numeric_limits<float>::quiet_NaN();

// The one rounding, written from its definition: clamp (NaN to 0), then the integer part of
// v x 255 + 0.5 (v x 65535 + 0.5) computed in single precision.
std::uint8_t q8(float v) {
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (v >= 1.0f) return 255;
    float t = v * 255.0f;
    t = t + 0.5f;
    return std::uint8_t(std::floor(t));
}
std::uint16_t q16(float v) {
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (v >= 1.0f) return 65535;
    float t = v * 65535.0f;
    t = t + 0.5f;
    return std::uint16_t(std::floor(t));
}

struct Known {
    char const* what;
    F sf;
    M sm;
    Bytes source;  // one pixel
    F df;
    M dm;
    Bytes want;  // empty: the destination is left untouched
};

std::vector<Known> const known = {
    {"8-bit BGRA into float", u8, RGBA, {10, 20, 30, 40}, f32, RGBA, bytesOf<float>({30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 40 / 255.0f})},
    {"colour-only 8-bit into float RGBA", u8, RGB, {10, 20, 30, 99}, f32, RGBA, bytesOf<float>({30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 1.0f})},
    {"8-bit white luma", u8, RGBA, {255, 255, 255, 0}, u8, A, {255}},
    {"8-bit red luma", u8, RGBA, {0, 0, 255, 255}, u8, A, {76}},
    {"8-bit red luma into float", u8, RGBA, {0, 0, 255, 255}, f32, A, bytesOf<float>({76 / 255.0f})},
    {"8-bit (30, 20, 10) luma", u8, RGBA, {10, 20, 30, 0}, u8, A, {21}},
    {"16-bit white luma into float", u16, RGBA, bytesOf<std::uint16_t>({65535, 65535, 65535, 0}), f32, A, bytesOf<float>({1.0f})},
    {"float -0.25 into 8-bit", f32, A, bytesOf<float>({-0.25f}), u8, A, {0}},
    {"float 1.25 into 8-bit", f32, A, bytesOf<float>({1.25f}), u8, A, {255}},
    {"float 0.5 into 8-bit", f32, A, bytesOf<float>({0.5f}), u8, A, {128}},
    {"float 0.3 into 8-bit", f32, A, bytesOf<float>({0.3f}), u8, A, {77}},
    {"float NaN into 8-bit", f32, A, bytesOf<float>({nan}), u8, A, {0}},
    {"float 0.5 into 16-bit", f32, A, bytesOf<float>({0.5f}), u16, A, bytesOf<std::uint16_t>({32768})},
    {"float 1.0 into 16-bit", f32, A, bytesOf<float>({1.0f}), u16, A, bytesOf<std::uint16_t>({65535})},
    {"float matte into 8-bit RGBA", f32, A, bytesOf<float>({0.3f}), u8, RGBA, {77, 77, 77, 255}},
    {"float 0.3 pixel into 8-bit RGBA", f32, RGBA, bytesOf<float>({0.3f, 0.3f, 0.3f, 0.3f}), u8, RGBA, {77, 77, 77, 77}},
    {"float NaN pixel into 8-bit RGBA", f32, RGBA, bytesOf<float>({nan, 2.0f, -1.0f, nan}), u8, RGBA, {0, 255, 0, 0}},
    {"half into 8-bit", f16, RGBA, halves({1.0f, 0.5f, 0.0f, 1.0f}), u8, RGBA, {0, 128, 255, 255}},
    {"float into half", f32, RGBA, bytesOf<float>({0.1f, 70000.0f, -0.0f, 1.0f}), f16, RGBA, halves({0.1f, 70000.0f, -0.0f, 1.0f})},
    {"8-bit matte into half", u8, A, {51}, f16, A, halves({51 / 255.0f})},
    {"same format, colour-only into RGBA, 8-bit", u8, RGB, {1, 2, 3, 4}, u8, RGBA, {1, 2, 3, 255}},
    {"same format, colour-only into RGBA, 16-bit", u16, RGB, bytesOf<std::uint16_t>({1, 2, 3, 4}), u16, RGBA,
     bytesOf<std::uint16_t>({1, 2, 3, 65535})},
    {"same format, colour-only into RGBA, float", f32, RGB, bytesOf<float>({1, 2, 3, 4}), f32, RGBA, bytesOf<float>({1, 2, 3, 1})},
    {"same format, colour-only into RGBA, half", f16, RGB, halves({1, 2, 3, 4}), f16, RGBA, bytesOf<std::uint16_t>({0x3C00, 0x4000, 0x4200, 0x3C00})},
    {"same format, RGBA into colour-only", u8, RGBA, {1, 2, 3, 4}, u8, RGB, {1, 2, 3, 4}},
    {"same format, 8-bit matte into RGBA", u8, A, {9}, u8, RGBA, {9, 9, 9, 255}},
    {"8-bit into 16-bit does nothing", u8, RGBA, {1, 2, 3, 4}, u16, RGBA, {}},
    {"half into 16-bit does nothing", f16, RGBA, halves({1, 1, 1, 1}), u16, RGBA, {}},
    {"colour-only 8-bit into half does nothing", u8, RGB, {1, 2, 3, 4}, f16, RGBA, {}},
    {"same format, 16-bit matte into RGBA does nothing", u16, A, bytesOf<std::uint16_t>({7}), u16, RGBA, {}},
    {"same format, half matte into RGBA does nothing", f16, A, halves({0.5f}), f16, RGBA, {}},
};

TEST(Convert, KnownAnswers) {
    CpuEngine engine;
    for (Known const& k : known) {
        Bytes source = k.source;
        Image src(1, 1, k.sf, k.sm, source.data(), int(source.size()));
        test::GuardedImage dst(test::descriptor(k.df, k.dm, Box(0, 0, 1, 1)));
        test::fillPattern(*dst, 1);
        Bytes before = test::snapshot(*dst);
        engine.convert(src, *dst);
        EXPECT_EQ(test::snapshot(*dst), k.want.empty() ? before : k.want) << k.what;
        EXPECT_TRUE(dst.guardsIntact()) << k.what;
    }
}

TEST(Convert, EmptyDestinationWritesNothing) {
    CpuEngine engine;
    Image src(test::descriptor(f32, RGBA, Box(0, 0, 8, 8)));
    test::fillPattern(src, 3);
    for (Box box : {Box(0, 0, 0, 8), Box(0, 4, 8, 4)}) {
        test::GuardedImage dst(test::descriptor(u8, RGBA, box));
        engine.convert(src, *dst);
        EXPECT_TRUE(dst.guardsIntact());
    }
}

// ---------------------------------------------------------------------------------------------
// Every pair of formats and channel layouts, against a per-pixel reference written from the
// conversion rules (see image/README.md).

int countOf(M mask) { return Image::channelCount(mask); }

// Memory position of logical channel k (0 R, 1 G, 2 B, 3 A).
int mem(F f, int k) { return f == u8 && k < 3 ? 2 - k : k; }

// Component i of a pixel as a value of the 0..1 scale (the stored value for float and half).
float unit(Image const& im, int x, int y, int i) {
    switch (im.format) {
    case Image::kFormat_UInt8: return float(test::component<std::uint8_t>(im, x, y, i)) / 255.0f;
    case Image::kFormat_UInt16: return float(test::component<std::uint16_t>(im, x, y, i)) / 65535.0f;
    case Image::kFormat_Float: return test::component<float>(im, x, y, i);
    default: return float(test::component<Imath::half>(im, x, y, i));
    }
}

Bytes encode(F f, float v) {
    switch (f) {
    case Image::kFormat_UInt8: return {q8(v)};
    case Image::kFormat_UInt16: return bytesOf<std::uint16_t>({q16(v)});
    case Image::kFormat_Float: return bytesOf<float>({v});
    default: return halves({v});
    }
}

Bytes raw(Image const& im, int x, int y, int i) {
    int cs = Image::componentSize(im.format);
    return Bytes(im.pixel(x, y) + i * cs, im.pixel(x, y) + (i + 1) * cs);
}

bool acts(F sf, M sm, F df, M dm) {
    int cs = countOf(sm), cd = countOf(dm);
    if (sf == df) return cs == cd || (cs == 4 && cd == 1) || (cs == 1 && cd == 4 && (sf == u8 || sf == f32));
    if (df == u16 && (sf == u8 || sf == f16)) return false;
    if (sf == u8 && df == f16) return (sm == A && (dm == A || dm == RGBA)) || (sm == RGBA && dm == RGBA);
    return (cs == cd && cs != 0) || (cs == 1 && cd == 4) || (cs == 4 && cd == 1);
}

Bytes expectedPixel(Image const& src, int x, int y, F df, M dm) {
    F const sf = src.format;
    int const cs = countOf(src.channelMask), cd = countOf(dm);
    auto value = [&](int i) { return sf == df ? raw(src, x, y, i) : encode(df, unit(src, x, y, i)); };
    auto luma = [&]() -> Bytes {
        if (sf == u8) {
            unsigned r = test::component<std::uint8_t>(src, x, y, 2), g = test::component<std::uint8_t>(src, x, y, 1),
                     b = test::component<std::uint8_t>(src, x, y, 0);
            unsigned l = (76 * r + 150 * g + 29 * b) / 255;
            return df == u8 ? Bytes{std::uint8_t(l)} : encode(df, float(l) / 255.0f);
        }
        if (sf == u16) {
            std::uint64_t r = test::component<std::uint16_t>(src, x, y, 0), g = test::component<std::uint16_t>(src, x, y, 1),
                          b = test::component<std::uint16_t>(src, x, y, 2);
            std::uint16_t l = std::uint16_t((19532 * r + 38550 * g + 7453 * b) / 65535);
            return df == u16 ? bytesOf<std::uint16_t>({l}) : encode(df, float(l) / 65535.0f);
        }
        float r = unit(src, x, y, 0), g = unit(src, x, y, 1), b = unit(src, x, y, 2);
        return encode(df, (r * 0.299f + g * 0.587f) + b * 0.114f);
    };
    Bytes out;
    if (cd == 0) return out;
    if (cd == 1) return cs == 1 ? value(0) : luma();
    if (cd == 2) {
        for (int i = 0; i < 2; ++i) {
            Bytes v = value(i);
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
    std::vector<Bytes> comps(4);
    if (cs == 1) {
        Bytes w = value(0);
        comps = {w, w, w, encode(df, 1.0f)};
    } else {
        for (int k = 0; k < 4; ++k) comps[std::size_t(mem(df, k))] = value(mem(sf, k));
        bool opaque = src.channelMask == RGB && dm == RGBA && !(sf == f32 && df == u16);
        if (opaque) comps[3] = encode(df, 1.0f);
    }
    for (Bytes const& c : comps) out.insert(out.end(), c.begin(), c.end());
    return out;
}

TEST(Convert, EveryPairFollowsItsRuleAndStaysInsideTheRows) {
    CpuEngine engine;
    F const formats[] = {u8, u16, f32, f16};
    M const masks[] = {A, Image::kChannelMask_R, RGB, RGBA, Image::kChannelMask_Dual, M(0), M(3)};
    // The source covering the destination, and a destination reaching beyond the source.
    struct Geometry {
        Box source, destination;
    } const geometries[] = {{Box(-3, 2, 13, 9), Box(-1, 3, 10, 8)}, {Box(0, 0, 6, 5), Box(-2, -1, 9, 7)}};
    for (Geometry const& g : geometries)
        for (F sf : formats)
            for (M sm : masks)
                for (F df : formats)
                    for (M dm : masks) {
                        Image src(test::descriptor(sf, sm, g.source));
                        test::fillPattern(src, 17);
                        test::GuardedImage dst(test::descriptor(df, dm, g.destination));
                        test::fillPattern(*dst, 18);
                        Bytes before = test::snapshot(*dst);
                        engine.convert(src, *dst);
                        ASSERT_TRUE(dst.guardsIntact()) << sf << "/" << sm << " -> " << df << "/" << dm;
                        bool const act = acts(sf, sm, df, dm);
                        std::size_t const pb = std::size_t(dst->pixelBytes);
                        std::size_t i = 0;
                        for (int y = g.destination.y0; y < g.destination.y1; ++y)
                            for (int x = g.destination.x0; x < g.destination.x1; ++x, i += pb) {
                                Bytes got(dst->pixel(x, y), dst->pixel(x, y) + pb);
                                Bytes want = act && g.source.contains(x, y) ? expectedPixel(src, x, y, df, dm)
                                                                           : Bytes(before.begin() + long(i), before.begin() + long(i + pb));
                                ASSERT_EQ(got, want) << sf << "/" << sm << " -> " << df << "/" << dm << " at " << x << "," << y;
                            }
                    }
}

TEST(Convert, ThePairsLeftUntouchedAreKnownBeforehand) {
    F const formats[] = {u8, u16, f32, f16};
    M const masks[] = {A, Image::kChannelMask_R, RGB, RGBA, Image::kChannelMask_Dual, M(0), M(3)};
    for (F sf : formats)
        for (M sm : masks)
            for (F df : formats)
                for (M dm : masks)
                    EXPECT_EQ(detail::converts(sf, sm, df, dm), acts(sf, sm, df, dm)) << sf << "/" << sm << " -> " << df << "/" << dm;
}

// A conversion into a new image that the rules leave undone gives transparent pixels, not what
// the image's memory held: here a recycled image that held a picture before.
TEST(Convert, AnUntouchedPairGivesATransparentImage) {
    CpuEngine::ImageAllocator allocator(std::uint64_t(1) << 30);
    ImageCache cache(std::uint64_t(1) << 24);
    CpuEngine engine(&allocator);
    engine.setCache(&cache);
    Box const box(2, 3, 9, 7);
    for (auto [sf, sm, df] : {std::tuple{u8, RGBA, u16}, std::tuple{f16, RGBA, u16}, std::tuple{u8, RGB, f16}}) {
        Image* recycled;
        {
            boost::intrusive_ptr<Image> old = engine.create(test::descriptor(df, sm, box), Image::kType_Engine);
            test::fillPattern(*old, 5);
            recycled = old.get();
        }
        boost::intrusive_ptr<Image> src(new Image(test::descriptor(sf, sm, box)));
        test::fillPattern(*src, 6);
        boost::intrusive_ptr<Image> out = engine.convert(src, df, M(0));
        ASSERT_EQ(out.get(), recycled);  // the case this guards against
        Bytes const zeros(std::size_t(out->pixelBytes), 0);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                ASSERT_EQ(Bytes(out->pixel(x, y), out->pixel(x, y) + out->pixelBytes), zeros) << sf << " -> " << df;
    }
}

TEST(Convert, FloatToByteVariantsRoundAlike) {
    // Halfway points (k + 0.5) / 255 and their neighbours, the ends of the range and specials.
    std::vector<float> values = {0.3f, -0.0f, 0.0f, 1.0f, std::nextafter(1.0f, 2.0f), -1e-30f, 1e-40f, 2.0f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), nan};
    for (int k = 0; k < 255; ++k) {
        float h = (float(k) + 0.5f) / 255.0f;
        values.insert(values.end(), {h, std::nextafter(h, 0.0f), std::nextafter(h, 1.0f), float(k) / 255.0f});
    }
    while (values.size() % 4 != 3) values.push_back(0.5f);  // a remainder for the scalar tail
    int const width = int(values.size() / 4);
    for (M sm : {RGBA, RGB}) {
        Image src(width, 1, f32, sm, reinterpret_cast<std::uint8_t*>(values.data()), width * 16);
        for (auto variant : {&detail::convertFloatToUInt8Scalar, &detail::convertFloatToUInt8Vector}) {
            Image dst(width, 1, u8, RGBA);
            variant(src, dst);
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k) {
                    std::uint8_t want = k == 3 && sm == RGB ? 255 : q8(values[std::size_t(4 * x + k)]);
                    ASSERT_EQ(test::component<std::uint8_t>(dst, x, 0, mem(u8, k)), want)
                        << values[std::size_t(4 * x + k)] << " mask " << sm;
                }
        }
    }
}

TEST(Convert, WideFramesRunInBandsWithTheSameResult) {
    CpuEngine engine;
    Image src(test::descriptor(u8, RGBA, Box(0, 0, 1923, 301)));
    test::fillPattern(src, 12);
    Image asFloat(test::descriptor(f32, RGBA, src.dod));
    engine.convert(src, asFloat);
    Image back(test::descriptor(u8, RGBA, src.dod));
    engine.convert(asFloat, back);
    EXPECT_TRUE(test::samePixels(src, back, src.dod));  // 8-bit -> float -> 8-bit is lossless
    for (int y : {0, 150, 300})
        for (int x : {0, 1000, 1922})
            ASSERT_EQ(test::component<float>(asFloat, x, y, 0), test::component<std::uint8_t>(src, x, y, 2) / 255.0f);
}

}  // namespace
}  // namespace fxx::Convert_test
