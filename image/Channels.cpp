// Host implementations of the operations that reorder channels, change the alpha convention and
// move single channels between images.
#include <Imath/half.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/Parallel.h"
#include "image/AlphaRows.h"
#include "image/Engine.h"

namespace fxx {

namespace {

// Output position i takes source position kOrder[mode][i]; kAlphaAt[mode] is where the alpha
// lands.
int const kOrder[7][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}, {3, 0, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2}};
int const kAlphaAt[7] = {3, 3, 3, 3, 0, 2, 2};

enum AlphaOp { kKeep, kPremultiply, kUnpremultiply, kOpacify };

AlphaOp alphaOpOf(int flags) {
    if (flags & Engine::SWIZZLE_FLAGS_PREMUL) return kPremultiply;
    if (flags & Engine::SWIZZLE_FLAGS_UNPREMUL) return kUnpremultiply;
    if (flags & Engine::SWIZZLE_FLAGS_OPACIFY) return kOpacify;
    return kKeep;
}

// The alpha arithmetic of each component type; c0..c2 are the colour components, a the alpha.
template <class T>
struct AlphaMath;

template <>
struct AlphaMath<float> {
    static void premultiply(float& c, float a) { c *= a; }
    static bool canDivide(float a) { return a >= 0.0001f; }  // false for NaN
    static void divide(float& c, float a) { c /= a; }
    static float one() { return 1.0f; }
};

template <>
struct AlphaMath<Imath::half> {
    using half = Imath::half;
    static void premultiply(half& c, half a) { c = half(float(c) * float(a)); }
    static bool canDivide(half a) { return float(a) >= 0.0001f; }
    static void divide(half& c, half a) { c = half(float(c) / float(a)); }
    static half one() { return half(1.0f); }
};

// Integer components: floor(v x a / max) and floor(v x max / a), the latter kept at max when a
// colour exceeds its alpha.
template <class T, unsigned Max>
struct IntegerAlphaMath {
    static void premultiply(T& c, T a) { c = T(unsigned(c) * a / Max); }
    static bool canDivide(T a) { return a != 0; }
    static void divide(T& c, T a) { c = T(std::min<unsigned>(unsigned(c) * Max / a, Max)); }
    static T one() { return T(Max); }
};
template <>
struct AlphaMath<std::uint8_t> : IntegerAlphaMath<std::uint8_t, 255u> {};
template <>
struct AlphaMath<std::uint16_t> : IntegerAlphaMath<std::uint16_t, 65535u> {};

template <class T, AlphaOp Op>
void swizzleRow(T const* s, T* d, int n, int const* order, int alphaAt) {
    using M = AlphaMath<T>;
    for (int x = 0; x < n; ++x, s += 4, d += 4) {
        T p[4] = {s[order[0]], s[order[1]], s[order[2]], s[order[3]]};
        if constexpr (Op == kOpacify) {
            p[alphaAt] = M::one();
        } else if constexpr (Op != kKeep) {
            T const a = p[alphaAt];
            if (Op == kUnpremultiply && !M::canDivide(a)) {
                std::memset(d, 0, sizeof(T) * 4);
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                if (c == alphaAt) continue;
                if constexpr (Op == kPremultiply)
                    M::premultiply(p[c], a);
                else
                    M::divide(p[c], a);
            }
        }
        std::memcpy(d, p, sizeof p);
    }
}

// Float pixels in their own order (the alpha conversions of premultiply and straighten): the
// same arithmetic as swizzleRow in lanes (image/AlphaRows.h), so the row runs at the speed of
// memory rather than of the order's table.
void keepRow(float const* s, float* d, int n, alpharows::Lanes) {
    if (s != d) std::memcpy(d, s, std::size_t(n) * 4 * sizeof(float));
}

template <class T>
void swizzleRows(Image const& src, Image& dst, Box const& box, int mode, int flags) {
    int const m = mode >= 0 && mode <= 6 ? mode : 0;  // unknown orders keep the channels
    int const* order = kOrder[m];
    int const alphaAt = kAlphaAt[m];
    if constexpr (std::is_same_v<T, float>) {
        if (m == Engine::SWIZZLE_NONE && !(flags & Engine::SWIZZLE_FLAGS_FLIP)) {
            void (*own)(float const*, float*, int, alpharows::Lanes) = nullptr;
            switch (alphaOpOf(flags)) {
            case kKeep: own = &keepRow; break;
            case kPremultiply: own = &alpharows::premultiply; break;
            case kUnpremultiply: own = &alpharows::straighten; break;
            case kOpacify: own = &alpharows::opacify; break;
            }
            int const width = box.width();
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                own(reinterpret_cast<float const*>(src.pixel(box.x0, y)), reinterpret_cast<float*>(dst.pixel(box.x0, y)), width,
                    alpharows::Lanes::Widest);
            });
            return;
        }
    }
    void (*row)(T const*, T*, int, int const*, int) = nullptr;
    switch (alphaOpOf(flags)) {
    case kKeep: row = &swizzleRow<T, kKeep>; break;
    case kPremultiply: row = &swizzleRow<T, kPremultiply>; break;
    case kUnpremultiply: row = &swizzleRow<T, kUnpremultiply>; break;
    case kOpacify: row = &swizzleRow<T, kOpacify>; break;
    }
    bool const flip = flags & Engine::SWIZZLE_FLAGS_FLIP;
    int const width = box.width();
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        int const out = flip ? box.y0 + box.y1 - 1 - y : y;
        row(reinterpret_cast<T const*>(src.pixel(box.x0, y)), reinterpret_cast<T*>(dst.pixel(box.x0, out)), width, order,
            alphaAt);
    });
}

// Whole pixels of the box, optionally upside down.
void copyRows(Image const& src, Image& dst, Box const& box, bool flip) {
    std::size_t const bytes = std::size_t(box.width()) * std::size_t(src.pixelBytes);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        int const out = flip ? box.y0 + box.y1 - 1 - y : y;
        std::memcpy(dst.pixel(box.x0, out), src.pixel(box.x0, y), bytes);
    });
}

Box overlap(Box const& a, Box const& b) {
    return Box(std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1));
}

bool boxHasArea(Box const& b) { return b.x0 < b.x1 && b.y0 < b.y1; }

bool isFloatFour(Image const& image) {
    return image.data && image.format == Image::kFormat_Float && Image::channelCount(image.channelMask) == 4;
}

}  // namespace

Engine::ImagePtr Engine::swizzle(ImagePtr const& image, Box const& box, SwizzleMode mode, int flags) {
    if (!image) return image;
    if (mode == SWIZZLE_NONE && flags == 0) return image;
    ImagePtr src = download(image);
    if (!src || !src->data) return ImagePtr();
    Box b = overlap(box, src->dod);
    if (!boxHasArea(b)) b = Box();
    Image::Descriptor d{src->size, src->format, src->channelMask, Image::alphaFor(src->channelMask, src->alphaType), b};
    ImagePtr result = create(d, Image::kType_Engine);
    if (!result) return result;
    if (boxHasArea(b) && result->data) {
        bool const four = Image::channelCount(src->channelMask) == 4;
        if ((mode == SWIZZLE_NONE && flags == SWIZZLE_FLAGS_FLIP) || !four) {
            // A pure flip, and anything asked of images without four components, moves whole pixels.
            copyRows(*src, *result, b, flags & SWIZZLE_FLAGS_FLIP);
        } else {
            switch (src->format) {
            case Image::kFormat_UInt8: swizzleRows<std::uint8_t>(*src, *result, b, mode, flags); break;
            case Image::kFormat_UInt16: swizzleRows<std::uint16_t>(*src, *result, b, mode, flags); break;
            case Image::kFormat_Float: swizzleRows<float>(*src, *result, b, mode, flags); break;
            case Image::kFormat_Half: swizzleRows<Imath::half>(*src, *result, b, mode, flags); break;
            }
        }
    }
    bool const rgba = result->channelMask == Image::kChannelMask_RGBA;
    if (flags & SWIZZLE_FLAGS_PREMUL)
        result->alphaType = rgba ? Image::ALPHA_PREMULT : Image::ALPHA_OPAQUE;
    else if (flags & (SWIZZLE_FLAGS_UNPREMUL | SWIZZLE_FLAGS_OPACIFY))
        result->alphaType = rgba ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE;
    return result;
}

namespace {
// A picture without pixels in the other alpha state: there is nothing to convert, yet the caller
// gets a picture, as it would of one with pixels.
Engine::ImagePtr emptyAs(Engine& engine, Image const& image, Image::AlphaType alpha) {
    Image::Descriptor d = image.descriptor();
    d.alphaType = alpha;
    return engine.create(d, image.type);
}
}  // namespace

Engine::ImagePtr Engine::premultiply(ImagePtr image) {
    if (!image || image->channelMask != Image::kChannelMask_RGBA) return image;
    if (image->alphaType != Image::ALPHA_UNKNOWN && image->alphaType != Image::ALPHA_STRAIGHT) return image;
    if (image->dod.isEmpty()) return emptyAs(*this, *image, Image::ALPHA_PREMULT);
    ImagePtr result = swizzle(image, image->dod, SWIZZLE_NONE, SWIZZLE_FLAGS_PREMUL);
    if (result) result->alphaType = Image::ALPHA_PREMULT;
    return result;
}

Engine::ImagePtr Engine::straighten(ImagePtr image) {
    if (!image || image->channelMask != Image::kChannelMask_RGBA) return image;
    if (image->alphaType != Image::ALPHA_UNKNOWN && image->alphaType != Image::ALPHA_PREMULT) return image;
    if (image->dod.isEmpty()) return emptyAs(*this, *image, Image::ALPHA_STRAIGHT);
    ImagePtr result = swizzle(image, image->dod, SWIZZLE_NONE, SWIZZLE_FLAGS_UNPREMUL);
    if (result) result->alphaType = Image::ALPHA_STRAIGHT;
    return result;
}

Engine::ImagePtr Engine::opacify(ImagePtr image) {
    if (!image || image->alphaType == Image::ALPHA_OPAQUE) return image;
    return swizzle(image, image->dod, SWIZZLE_NONE, SWIZZLE_FLAGS_OPACIFY);
}

Engine::ImagePtr Engine::convertAlphaType(ImagePtr image, bool premultiplied) {
    return premultiplied ? premultiply(std::move(image)) : straighten(std::move(image));
}

Engine::ImagePtr Engine::convertToMatch(ImagePtr image, ImagePtr matching) {
    if (!image || !matching) return image;
    if (image->channelMask == matching->channelMask && image->format == matching->format) return image;
    ImagePtr result = convert(image, matching->format, matching->channelMask);
    if (!result) return result;
    result->alphaType = Image::alphaFor(result->channelMask, matching->alphaType);
    // A colour-only result takes its meaningless fourth component from the matching image.
    if (result->channelMask == Image::kChannelMask_RGB && result->data && matching->data &&
        matching->format == result->format && Image::channelCount(matching->channelMask) == 4) {
        Box r = overlap(result->dod, matching->dod);
        if (boxHasArea(r)) {
            std::size_t const cs = std::size_t(Image::componentSize(result->format));
            Image const& from = *matching;
            Image& to = *result;
            Parallel::forEachRow(r.y0, r.y1, [&](int y) {
                std::uint8_t const* s = from.pixel(r.x0, y) + 3 * cs;
                std::uint8_t* d = to.pixel(r.x0, y) + 3 * cs;
                for (int x = r.x0; x < r.x1; ++x, s += from.pixelBytes, d += to.pixelBytes) std::memcpy(d, s, cs);
            });
        }
    }
    return result;
}

void Engine::copyAlpha(ImagePtr destination, ImagePtr source) {
    if (!destination || !source) return;
    if (source->type == Image::kType_Device) source = download(source);
    if (!source || !source->data || !destination->data) return;
    Box r = overlap(destination->dod, source->dod);
    if (!boxHasArea(r)) return;
    auto const rgb = Image::kChannelMask_RGB, dual = Image::kChannelMask_Dual;
    if (destination->channelMask == rgb || source->channelMask == rgb) return;  // no alpha to give or take
    if (destination->channelMask == dual || source->channelMask == dual) return;
    if (destination->format != Image::kFormat_Float) return;
    if (source->format != Image::kFormat_Float) source = convert(source, Image::kFormat_Float, Image::ChannelMask(0));
    if (!source || !source->data || source->channelMask == 0 || destination->channelMask == 0) return;

    bool const dstFour = destination->channelMask == Image::kChannelMask_RGBA;
    bool const srcFour = source->channelMask == Image::kChannelMask_RGBA;
    int const dstStep = dstFour ? 4 : 1, srcStep = srcFour ? 4 : 1;
    Image const& from = *source;
    Image& to = *destination;
    Parallel::forEachRow(r.y0, r.y1, [&](int y) {
        float const* s = reinterpret_cast<float const*>(from.pixel(r.x0, y)) + (srcFour ? 3 : 0);
        float* d = reinterpret_cast<float*>(to.pixel(r.x0, y)) + (dstFour ? 3 : 0);
        for (int x = r.x0; x < r.x1; ++x, s += srcStep, d += dstStep) *d = *s;
    });
}

void Engine::mergeChannel(ImagePtr destination, ImagePtr source, ChannelSelector dstChannel,
                          ChannelSelector srcChannel) const {
    if (!destination || !source || !isFloatFour(*destination) || !isFloatFour(*source)) return;
    if (dstChannel < 0 || dstChannel > 3 || srcChannel < 0 || srcChannel > 3) return;
    Box r = overlap(destination->dod, source->dod);
    if (!boxHasArea(r)) return;
    Image const& from = *source;
    Image& to = *destination;
    Parallel::forEachRow(r.y0, r.y1, [&](int y) {
        float const* s = reinterpret_cast<float const*>(from.pixel(r.x0, y)) + srcChannel;
        float* d = reinterpret_cast<float*>(to.pixel(r.x0, y)) + dstChannel;
        for (int x = r.x0; x < r.x1; ++x, s += 4, d += 4) *d = *s;
    });
}

}  // namespace fxx
