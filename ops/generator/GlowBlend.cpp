#include "ops/generator/GlowBlend.h"

#include <algorithm>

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

template <class Colour, bool kKeep>
void blendPixels(float const* background, float const* glow, float* out, int count, V4 c, float u) {
    auto const* bk = reinterpret_cast<Pixel const*>(background);
    auto const* g = reinterpret_cast<Pixel const*>(glow);
    auto* o = reinterpret_cast<Pixel*>(out);
    for (int i = 0; i < count; ++i) o[i] = blendPixel<Colour, kKeep>(bk[i], g[i], c, u);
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

void blend(char const* op, Engine& engine, kit::ImagePtr const& background, kit::ImagePtr const& glow,
           kit::ImagePtr const& out, Box const& box, Blend const& b) {
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(op, engine, "diffusion.glow"))
            .args(background, glow, out, b.mode == Mode::Add ? 0 : 1, b.color, b.mask, b.underSource)
            .execute(box);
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
