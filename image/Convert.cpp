// Pixel-format conversion between two host images: the rule is chosen once per call from the two
// formats and channel layouts, then run row by row over the destination's data box in bands.
// Format changes never touch alpha semantics: components are rescaled, reordered, replicated or
// reduced to a luma, nothing else. The table of rules is in image/README.md.
#include "image/Convert.h"

#include <Imath/half.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/PixelMath.h"

namespace fxx {

namespace {

using RowFn = void (*)(std::uint8_t const* source, std::uint8_t* destination, int count);

enum Shape { kNoChannels, kOneChannel, kTwoChannels, kFourChannels };

Shape shapeOf(Image::ChannelMask mask) {
    switch (Image::channelCount(mask)) {
    case 0: return kNoChannels;
    case 2: return kTwoChannels;
    case 4: return kFourChannels;
    default: return kOneChannel;
    }
}

// Component codecs: storage type, value in 0..1 terms, the stored form of a float, and 1.0.
template <Image::Format F>
struct Fmt;
template <>
struct Fmt<Image::kFormat_UInt8> {
    using T = std::uint8_t;
    static float in(T v) { return float(v) / 255.0f; }
    static T out(float v) { return pixel::q8(v); }
    static T one() { return 255; }
};
template <>
struct Fmt<Image::kFormat_UInt16> {
    using T = std::uint16_t;
    static float in(T v) { return float(v) / 65535.0f; }
    static T out(float v) { return pixel::q16(v); }
    static T one() { return 65535; }
};
template <>
struct Fmt<Image::kFormat_Float> {
    using T = float;
    static float in(T v) { return v; }
    static T out(float v) { return v; }
    static T one() { return 1.0f; }
};
template <>
struct Fmt<Image::kFormat_Half> {
    using T = Imath::half;
    static float in(T v) { return float(v); }
    static T out(float v) { return T(v); }
    static T one() { return T(1.0f); }
};

// Memory position of logical channel c (0 R, 1 G, 2 B, 3 A): 8-bit pixels are stored B, G, R, A.
template <Image::Format F>
constexpr int at(int c) {
    return F == Image::kFormat_UInt8 && c != 3 ? 2 - c : c;
}

template <Image::Format SF, Image::Format DF>
typename Fmt<DF>::T value(typename Fmt<SF>::T v) {
    if constexpr (SF == DF)
        return v;
    else
        return Fmt<DF>::out(Fmt<SF>::in(v));
}

template <Image::Format SF, Image::Format DF>
void oneToOne(std::uint8_t const* s8, std::uint8_t* d8, int n) {
    auto s = reinterpret_cast<typename Fmt<SF>::T const*>(s8);
    auto d = reinterpret_cast<typename Fmt<DF>::T*>(d8);
    for (int x = 0; x < n; ++x) d[x] = value<SF, DF>(s[x]);
}

template <Image::Format SF, Image::Format DF>
void twoToTwo(std::uint8_t const* s8, std::uint8_t* d8, int n) {
    oneToOne<SF, DF>(s8, d8, 2 * n);
}

template <Image::Format SF, Image::Format DF>
void oneToFour(std::uint8_t const* s8, std::uint8_t* d8, int n) {
    auto s = reinterpret_cast<typename Fmt<SF>::T const*>(s8);
    auto d = reinterpret_cast<typename Fmt<DF>::T*>(d8);
    typename Fmt<DF>::T const one = Fmt<DF>::one();
    for (int x = 0; x < n; ++x, d += 4) {
        typename Fmt<DF>::T w = value<SF, DF>(s[x]);
        d[0] = w;
        d[1] = w;
        d[2] = w;
        d[3] = one;
    }
}

// The luma of a four-channel pixel, computed where its weights are exact: in integers for 8- and
// 16-bit sources, in single precision otherwise; then stored in the destination's format.
template <Image::Format SF, Image::Format DF>
void fourToOne(std::uint8_t const* s8, std::uint8_t* d8, int n) {
    auto s = reinterpret_cast<typename Fmt<SF>::T const*>(s8);
    auto d = reinterpret_cast<typename Fmt<DF>::T*>(d8);
    for (int x = 0; x < n; ++x, s += 4) {
        auto r = s[at<SF>(0)], g = s[at<SF>(1)], b = s[at<SF>(2)];
        if constexpr (SF == Image::kFormat_UInt8) {
            std::uint8_t y = pixel::luma8(r, g, b);
            d[x] = value<SF, DF>(y);
        } else if constexpr (SF == Image::kFormat_UInt16) {
            std::uint16_t y = pixel::luma16(r, g, b);
            d[x] = value<SF, DF>(y);
        } else {
            d[x] = Fmt<DF>::out(pixel::lumaf(Fmt<SF>::in(r), Fmt<SF>::in(g), Fmt<SF>::in(b)));
        }
    }
}

template <Image::Format SF, Image::Format DF, bool Opaque>
void fourToFour(std::uint8_t const* s8, std::uint8_t* d8, int n) {
    auto s = reinterpret_cast<typename Fmt<SF>::T const*>(s8);
    auto d = reinterpret_cast<typename Fmt<DF>::T*>(d8);
    for (int x = 0; x < n; ++x, s += 4, d += 4) {
        d[at<DF>(0)] = value<SF, DF>(s[at<SF>(0)]);
        d[at<DF>(1)] = value<SF, DF>(s[at<SF>(1)]);
        d[at<DF>(2)] = value<SF, DF>(s[at<SF>(2)]);
        d[3] = Opaque ? Fmt<DF>::one() : value<SF, DF>(s[3]);
    }
}

#if defined(__SSE4_1__)
// Bytes B, G, R, A -> floats R, G, B, A, each a true division by 255.
template <bool Opaque>
void uint8ToFloatFour(std::uint8_t const* s, std::uint8_t* d8, int n) {
    float* d = reinterpret_cast<float*>(d8);
    __m128i const swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    __m128i const alpha = _mm_set1_epi32(int(0xff000000u));
    __m128 const k255 = _mm_set1_ps(255.0f);
    int x = 0;
    for (; x + 4 <= n; x += 4, s += 16, d += 16) {
        __m128i p = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(s)), swap);
        if (Opaque) p = _mm_or_si128(p, alpha);
        _mm_storeu_ps(d, _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(p)), k255));
        _mm_storeu_ps(d + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(p, 4))), k255));
        _mm_storeu_ps(d + 8, _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(p, 8))), k255));
        _mm_storeu_ps(d + 12, _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(p, 12))), k255));
    }
    fourToFour<Image::kFormat_UInt8, Image::kFormat_Float, Opaque>(s, reinterpret_cast<std::uint8_t*>(d), n - x);
}

// Floats R, G, B, A -> bytes B, G, R, A with the one rounding: clamp (a NaN becomes 0), times
// 255 plus 0.5 in single precision, truncated.
template <bool Opaque>
void floatToUint8Four(std::uint8_t const* s8, std::uint8_t* d, int n) {
    float const* s = reinterpret_cast<float const*>(s8);
    __m128i const swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    __m128i const alpha = _mm_set1_epi32(int(0xff000000u));
    __m128 const zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    auto quantise = [&](__m128 v) {
        v = _mm_min_ps(_mm_max_ps(v, zero), one);  // max returns its second operand for a NaN
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, k255), half));
    };
    int x = 0;
    for (; x + 4 <= n; x += 4, s += 16, d += 16) {
        __m128i a = _mm_packs_epi32(quantise(_mm_loadu_ps(s)), quantise(_mm_loadu_ps(s + 4)));
        __m128i b = _mm_packs_epi32(quantise(_mm_loadu_ps(s + 8)), quantise(_mm_loadu_ps(s + 12)));
        __m128i p = _mm_shuffle_epi8(_mm_packus_epi16(a, b), swap);
        if (Opaque) p = _mm_or_si128(p, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
    }
    fourToFour<Image::kFormat_Float, Image::kFormat_UInt8, Opaque>(reinterpret_cast<std::uint8_t const*>(s), d, n - x);
}
#endif

template <Image::Format SF, Image::Format DF>
RowFn pick(Shape from, Shape to, bool opaque) {
    if (from == kOneChannel && to == kOneChannel) return &oneToOne<SF, DF>;
    if (from == kOneChannel && to == kFourChannels) return &oneToFour<SF, DF>;
    if (from == kFourChannels && to == kOneChannel) return &fourToOne<SF, DF>;
    if (from == kTwoChannels && to == kTwoChannels) return &twoToTwo<SF, DF>;
    if (from != kFourChannels || to != kFourChannels) return nullptr;
#if defined(__SSE4_1__)
    if constexpr (SF == Image::kFormat_UInt8 && DF == Image::kFormat_Float)
        return opaque ? &uint8ToFloatFour<true> : &uint8ToFloatFour<false>;
#endif
    return opaque ? &fourToFour<SF, DF, true> : &fourToFour<SF, DF, false>;
}

template <Image::Format SF>
RowFn pickTo(Image::Format to, Shape from, Shape toShape, bool opaque) {
    switch (to) {
    case Image::kFormat_UInt8: return pick<SF, Image::kFormat_UInt8>(from, toShape, opaque);
    case Image::kFormat_UInt16: return pick<SF, Image::kFormat_UInt16>(from, toShape, opaque);
    case Image::kFormat_Float: return pick<SF, Image::kFormat_Float>(from, toShape, opaque);
    case Image::kFormat_Half: return pick<SF, Image::kFormat_Half>(from, toShape, opaque);
    }
    return nullptr;
}

RowFn pickRow(Image::Format from, Image::Format to, Shape fromShape, Shape toShape, bool opaque) {
    switch (from) {
    case Image::kFormat_UInt8: return pickTo<Image::kFormat_UInt8>(to, fromShape, toShape, opaque);
    case Image::kFormat_UInt16: return pickTo<Image::kFormat_UInt16>(to, fromShape, toShape, opaque);
    case Image::kFormat_Float: return pickTo<Image::kFormat_Float>(to, fromShape, toShape, opaque);
    case Image::kFormat_Half: return pickTo<Image::kFormat_Half>(to, fromShape, toShape, opaque);
    }
    return nullptr;
}

bool knownFormat(Image::Format f) { return f >= Image::kFormat_UInt8 && f <= Image::kFormat_Half; }

// The rows both images hold: the destination's data box, clipped to the source's.
Box region(Image const& source, Image const& destination) {
    Box const &s = source.dod, &d = destination.dod;
    return Box(std::max(s.x0, d.x0), std::max(s.y0, d.y0), std::min(s.x1, d.x1), std::min(s.y1, d.y1));
}

void runRows(Image const& source, Image& destination, RowFn row) {
    Box r = region(source, destination);
    if (!(r.x0 < r.x1 && r.y0 < r.y1)) return;
    int width = r.width();
    Parallel::forEachRow(r.y0, r.y1, [&](int y) { row(source.pixel(r.x0, y), destination.pixel(r.x0, y), width); });
}

bool colourOnlyIntoRGBA(Image const& source, Image const& destination) {
    return source.channelMask == Image::kChannelMask_RGB && destination.channelMask == Image::kChannelMask_RGBA;
}

bool isFour(Image const& image) { return Image::channelCount(image.channelMask) == 4; }

}  // namespace

namespace detail {

void convertFloatToUInt8Scalar(Image const& source, Image& destination) {
    if (!source.data || !destination.data || !isFour(source) || !isFour(destination)) return;
    if (colourOnlyIntoRGBA(source, destination))
        runRows(source, destination, &fourToFour<Image::kFormat_Float, Image::kFormat_UInt8, true>);
    else
        runRows(source, destination, &fourToFour<Image::kFormat_Float, Image::kFormat_UInt8, false>);
}

void convertFloatToUInt8Vector(Image const& source, Image& destination) {
#if defined(__SSE4_1__)
    if (!source.data || !destination.data || !isFour(source) || !isFour(destination)) return;
    runRows(source, destination, colourOnlyIntoRGBA(source, destination) ? &floatToUint8Four<true> : &floatToUint8Four<false>);
#else
    convertFloatToUInt8Scalar(source, destination);
#endif
}

bool converts(Image::Format sf, Image::ChannelMask sm, Image::Format df, Image::ChannelMask dm) {
    if (!knownFormat(sf) || !knownFormat(df)) return false;
    Shape const from = shapeOf(sm), to = shapeOf(dm);
    if (sf == df) {
        if (from == to) return true;
        return (from == kOneChannel && to == kFourChannels && (sf == Image::kFormat_UInt8 || sf == Image::kFormat_Float)) ||
               (from == kFourChannels && to == kOneChannel);
    }
    if (df == Image::kFormat_UInt16 && (sf == Image::kFormat_UInt8 || sf == Image::kFormat_Half)) return false;
    if (sf == Image::kFormat_UInt8 && df == Image::kFormat_Half)
        return (sm == Image::kChannelMask_A && (dm == Image::kChannelMask_A || dm == Image::kChannelMask_RGBA)) ||
               (sm == Image::kChannelMask_RGBA && dm == Image::kChannelMask_RGBA);
    return pickRow(sf, df, from, to, false) != nullptr;
}

}  // namespace detail

void Engine::convert(Image const& source, Image& destination) const {
    if (!source.data || !destination.data || &source == &destination) return;
    Image::Format const sf = source.format, df = destination.format;
    if (!knownFormat(sf) || !knownFormat(df)) return;
    Shape const from = shapeOf(source.channelMask), to = shapeOf(destination.channelMask);
    bool const opaque = colourOnlyIntoRGBA(source, destination);

    if (sf == df) {
        if (from == to) {
            if (opaque) {
                runRows(source, destination, pickRow(sf, df, from, to, true));
                return;
            }
            copy(source, destination, destination.dod);
            return;
        }
        // One channel into four exists for 8-bit and float only.
        bool expand = from == kOneChannel && to == kFourChannels &&
                      (sf == Image::kFormat_UInt8 || sf == Image::kFormat_Float);
        bool reduce = from == kFourChannels && to == kOneChannel;
        if (expand || reduce) runRows(source, destination, pickRow(sf, df, from, to, false));
        return;
    }

    // Pairs that convert nothing.
    if (df == Image::kFormat_UInt16 && (sf == Image::kFormat_UInt8 || sf == Image::kFormat_Half)) return;
    if (sf == Image::kFormat_UInt8 && df == Image::kFormat_Half) {
        Image::ChannelMask const sm = source.channelMask, dm = destination.channelMask;
        bool named = (sm == Image::kChannelMask_A && (dm == Image::kChannelMask_A || dm == Image::kChannelMask_RGBA)) ||
                     (sm == Image::kChannelMask_RGBA && dm == Image::kChannelMask_RGBA);
        if (!named) return;
    }
    if (sf == Image::kFormat_Float && df == Image::kFormat_UInt8 && from == kFourChannels && to == kFourChannels) {
        convertFloatToUInt8(source, destination);
        return;
    }
    // Float into 16-bit converts the fourth component of a colour-only source like the others.
    bool const opaqueFourth = opaque && !(sf == Image::kFormat_Float && df == Image::kFormat_UInt16);
    if (RowFn row = pickRow(sf, df, from, to, opaqueFourth)) runRows(source, destination, row);
}

}  // namespace fxx
