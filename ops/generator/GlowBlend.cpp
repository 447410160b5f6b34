#include "ops/generator/GlowBlend.h"

#include <algorithm>
#include <type_traits>

#include "core/Parallel.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::glowblend {

StringList const& modeList() {
    static StringList const items{String("Add"), String("Screen")};
    return items;
}

namespace {

// std::max lane by lane: the first unless it is below the second.
inline V4 vmax(V4 a, V4 b) { return a < b ? b : a; }

struct Added {
    V4 operator()(V4 p, V4 bk) const { return bk + p; }
};
struct Screened {
    V4 operator()(V4 p, V4 bk) const { return vmax(vmax(p, bk), p + bk - p * bk); }
};

// One pixel of the blend: four lanes at once (the same operations per channel, in the same order,
// as the formula in GlowBlend.h), then the alpha lane by the mask's rule.
template <class Colour, bool kKeep>
inline Pixel blendPixel(Pixel const& bk, Pixel const& g, V4 c, float u) {
    V4 const bv = toV4(bk);
    float const e = kKeep ? 1.0f : 1.0f - bk.a * u;
    V4 const p = toV4(g) * c * e;
    V4 const o = Colour()(p, bv);
    float const a = kKeep ? bk.a : std::clamp(p[3] + (1.0f - p[3]) * bk.a, 0.0f, 1.0f);
    return Pixel{o[0], o[1], o[2], a};
}

// blendPixel on eight pixels, a vector a channel: every lane takes the same operations in the same
// order (std::max and std::clamp as the lanes' selections), so the bits are the same.
template <class Colour, bool kKeep>
[[gnu::always_inline]] inline void blendQuad(kit::lanes::Quad const& bk, kit::lanes::Quad const& g, Pixel const& c, float u,
                                             kit::lanes::Quad& o) {
    using kit::lanes::Floats;
    Floats const zero{};
    Floats const e = kKeep ? zero + 1.0f : 1.0f - bk.a * u;
    Floats const p[4] = {g.r * c.r * e, g.g * c.g * e, g.b * c.b * e, g.a * c.a * e};
    Floats const b[3] = {bk.r, bk.g, bk.b};
    Floats v[3];
    for (int k = 0; k < 3; ++k) {
        if constexpr (std::is_same_v<Colour, Added>) {
            v[k] = b[k] + p[k];
        } else {
            Floats m;
            kit::lanes::max(p[k], b[k], m);
            kit::lanes::max(m, p[k] + b[k] - p[k] * b[k], v[k]);
        }
    }
    Floats a = bk.a;
    if (!kKeep) {
        a = p[3] + (1.0f - p[3]) * bk.a;
        a = a < zero ? zero : a;
        Floats const one = zero + 1.0f;
        a = one < a ? one : a;
    }
    o = kit::lanes::Quad{v[0], v[1], v[2], a};
}

template <class Colour, bool kKeep>
void blendPixels(float const* background, float const* glow, float* out, int count, V4 c, float u) {
    Pixel const tint = toPixel(c);
    kit::lanes::detail::quadRow2(
        background, glow, out, count,
        [tint, u](kit::lanes::Quad const& bk, kit::lanes::Quad const& g, kit::lanes::Quad& o)
            LANES_INLINE { blendQuad<Colour, kKeep>(bk, g, tint, u, o); },
        [c, u](Pixel const& bk, Pixel const& g) { return blendPixel<Colour, kKeep>(bk, g, c, u); });
}

}  // namespace

void blendRun(Blend const& b, float const* background, float const* glow, float* out, int count) {
    V4 const c = toV4(b.color);
    bool const keep = b.mask == Image::kChannelMask_RGB;
    if (b.mode == Mode::Add)
        keep ? blendPixels<Added, true>(background, glow, out, count, c, b.underSource)
             : blendPixels<Added, false>(background, glow, out, count, c, b.underSource);
    else
        keep ? blendPixels<Screened, true>(background, glow, out, count, c, b.underSource)
             : blendPixels<Screened, false>(background, glow, out, count, c, b.underSource);
}

namespace {

// A float RGBA picture in memory holding the box, read as it is stored: its rows are the pixels
// kit::mapLayers reads there.
bool storedRgba(Image const& image, Box const& box) {
    return image.data && image.format == Image::kFormat_Float &&
           image.channelMask == Image::kChannelMask_RGBA && image.pixelBytes == 16 && image.dod.contains(box) &&
           !dynamic_cast<kit::StraightView const*>(&image);
}

}  // namespace

void blend(char const* op, Engine& engine, kit::ImagePtr const& background, kit::ImagePtr const& glow,
           kit::ImagePtr const& out, Box const& box, Blend const& b) {
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(op, engine, "diffusion.glow"))
            .args(background, glow, out, b.mode == Mode::Add ? 0 : 1, b.color, b.mask, b.underSource)
            .execute(box);
        return;
    }
    // Pictures that hold the box as stored floats take the rows eight pixels at a time (blendRun:
    // the same operations, the same bits) rather than a pixel at a time through the layers' reads.
    if (background && glow && out && storedRgba(*background, box) && storedRgba(*glow, box) && storedRgba(*out, box)) {
        Image const& bk = *background;
        Image const& g = *glow;
        Image& o = *out;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            blendRun(b, reinterpret_cast<float const*>(bk.pixel(box.x0, y)), reinterpret_cast<float const*>(g.pixel(box.x0, y)),
                     reinterpret_cast<float*>(o.pixel(box.x0, y)), box.width());
        });
        return;
    }
    V4 const c = toV4(b.color);
    float const u = b.underSource;
    auto rows = [&](auto colour, auto keepsAlpha) {
        using Colour = decltype(colour);
        constexpr bool kKeep = decltype(keepsAlpha)::value;
        kit::mapLayers(
            op, *out, box, [=](Pixel const& bk, Pixel const& g) { return blendPixel<Colour, kKeep>(bk, g, c, u); },
            kit::pixelsOf(background), kit::pixelsOf(glow));
    };
    using Keep = std::true_type;
    using Unite = std::false_type;
    bool const keep = b.mask == Image::kChannelMask_RGB;
    if (b.mode == Mode::Add)
        keep ? rows(Added{}, Keep{}) : rows(Added{}, Unite{});
    else
        keep ? rows(Screened{}, Keep{}) : rows(Screened{}, Unite{});
}

}  // namespace fxx::glowblend
