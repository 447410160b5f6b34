#include "ops/generator/GlowBlend.h"

#include <algorithm>

#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::glowblend {

StringList const& modeList() {
    static StringList const items{String("Add"), String("Screen")};
    return items;
}

int menuIndex(Value const& value, StringList const& items, int fallback) {
    int const index = ParamHelper::getEnum(value, items);
    return index >= 0 && index < int(items.size()) ? index : fallback;
}

namespace {

inline float screen(float p, float b) { return std::max(std::max(p, b), p + b - p * b); }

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
    Pixel const c = b.color;
    float const u = b.underSource;
    // One row body per mode and alpha rule.
    auto rows = [&](auto colour, auto keepsAlpha) {
        constexpr bool kKeep = decltype(keepsAlpha)::value;
        kit::mapLayers(
            op, *out, box,
            [=](Pixel const& bk, Pixel const& g) {
                float const e = kKeep ? 1.0f : 1.0f - bk.a * u;
                Pixel const p{g.r * c.r * e, g.g * c.g * e, g.b * c.b * e, g.a * c.a * e};
                float const a = kKeep ? bk.a : std::clamp(p.a + (1.0f - p.a) * bk.a, 0.0f, 1.0f);
                return Pixel{colour(p.r, bk.r), colour(p.g, bk.g), colour(p.b, bk.b), a};
            },
            kit::pixelsOf(background), kit::pixelsOf(glow));
    };
    // Lambdas rather than function pointers, so that each row body inlines its blend.
    auto const add = [](float p, float bk) { return bk + p; };
    auto const screened = [](float p, float bk) { return screen(p, bk); };
    using Keep = std::true_type;
    using Unite = std::false_type;
    bool const keep = b.mask == Image::kChannelMask_RGB;
    if (b.mode == Mode::Add)
        keep ? rows(add, Keep{}) : rows(add, Unite{});
    else
        keep ? rows(screened, Keep{}) : rows(screened, Unite{});
}

}  // namespace fxx::glowblend
