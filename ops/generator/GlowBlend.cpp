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
    // The row bodies work on four lanes at once (the same operations per channel, in the same
    // order, as the formula above), then set the alpha lane by the mask's rule.
    V4 const c = toV4(b.color);
    float const u = b.underSource;
    auto rows = [&](auto colour, auto keepsAlpha) {
        constexpr bool kKeep = decltype(keepsAlpha)::value;
        kit::mapLayers(
            op, *out, box,
            [=](Pixel const& bk, Pixel const& g) {
                V4 const bv = toV4(bk);
                float const e = kKeep ? 1.0f : 1.0f - bk.a * u;
                V4 const p = toV4(g) * c * e;
                V4 const o = colour(p, bv);
                float const a = kKeep ? bk.a : std::clamp(p[3] + (1.0f - p[3]) * bk.a, 0.0f, 1.0f);
                return Pixel{o[0], o[1], o[2], a};
            },
            kit::pixelsOf(background), kit::pixelsOf(glow));
    };
    auto const add = [](V4 p, V4 bk) { return bk + p; };
    auto const screened = [](V4 p, V4 bk) { return vmax(vmax(p, bk), p + bk - p * bk); };
    using Keep = std::true_type;
    using Unite = std::false_type;
    bool const keep = b.mask == Image::kChannelMask_RGB;
    if (b.mode == Mode::Add)
        keep ? rows(add, Keep{}) : rows(add, Unite{});
    else
        keep ? rows(screened, Keep{}) : rows(screened, Unite{});
}

}  // namespace fxx::glowblend
