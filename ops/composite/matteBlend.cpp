// "matteBlend": combines the one-channel mattes "foreground" (fg) and "background" (bg) by one of
// seven modes, with the foreground scaled by "amount" (a = amount / 100, not clamped):
//
//   0 Add         fg a + bg                 4 Difference   bg + fg a - 2 fg a bg
//   1 Subtract    bg - fg a                 5 Darken       min(fg a, bg)
//   2 Multiply    fg bg a + bg (1 - a)      6 Lighten      max(fg a, bg)
//   3 Screen      fg a + bg - fg a bg; on the CPU the largest of that, fg a and bg
//
// and every result clamped to [0, 1]. "mode" is a number (a mode outside 0 to 6 acts as Add) or a
// mode's name (a name of no mode is Add). A missing matte hands on the other one untouched.
//
// Regions: the output covers the union of both mattes' data boxes within the requested region; a
// matte reads as 0 outside its data box. A picture with more channels gives its alpha (as a kernel
// reads it); the output takes the foreground's size, format and channels and holds the result in
// every channel.
//
// Engines: "matte.blend" (ops/matte/kernels/matte.cl, the program of the matte blocks) and the CPU
// rows compute the same formulas (1e-6 apart), except Screen for values outside [0, 1], where the
// kernel keeps only the formula.
#include <algorithm>

#include "framework/PixelRows.h"
#include "framework/Layers.h"
#include "image/OclKernel.h"
#include "ops/composite/matteBlend.h"

namespace fxx::op_matteBlend {
namespace {

char const* const kModeNames[] = {"Add", "Subtract", "Multiply", "Screen", "Difference", "Darken", "Lighten"};
constexpr int kModeCount = int(std::size(kModeNames));

using Mode = ops::MatteBlend::Mode;

using Params = ops::MatteBlend::Params;

// A mode number as it is when it names a mode, a name's position, Add for anything else.
Mode modeOf(Value const& v) {
    int const n = ParamHelper::getEnum(v, kModeNames, kModeCount);
    return n >= 0 && n < kModeCount ? Mode(n) : Mode::Add;
}

inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

class MatteBlendOperator : public kit::Layers<MatteBlendOperator, Params> {
public:
    static constexpr auto& kName = ops::MatteBlend::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr kit::LayerForm kForm = kit::LayerForm::AsReady;
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::HandsOnTheOther;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", PortDef::alpha()),
        kit::input("background", PortDef::alpha()),
        kit::output("output", PortDef::alpha()),
        kit::param("mode", ParamDef(std::uint32_t(Mode::Screen), modeList()).setLabel("Blend"), &Params::mode),
        kit::param("amount",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent of the first matte blended into the second"),
                   &Params::amount),
    };

    // The foreground's layout.
    Image::Descriptor output(Params const&, kit::LayerFrame<Params> const& f) const {
        return kit::outputDescriptor(*f.fg, f.box);
    }

    void render(kit::LayerFrame<Params> const& f) const {
        Mode const mode = modeOf(f.p.mode);
        float const a = f.p.amount / 100.0f;
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "matte.blend"))
                .args(f.fg, f.bg, f.out, int(mode), a)
                .execute(f.box);
            return;
        }
        auto blend = [&](auto formula) {
            kit::mapLayers(kName, *f.out, f.box, [formula](float fg, float bg) { return clamp01(formula(fg, bg)); },
                           kit::alphaOf(f.fg), kit::alphaOf(f.bg));
        };
        float const keep = 1.0f - a;
        switch (mode) {
        case Mode::Add: blend([a](float fg, float bg) { return fg * a + bg; }); break;
        case Mode::Subtract: blend([a](float fg, float bg) { return bg - fg * a; }); break;
        case Mode::Multiply: blend([a, keep](float fg, float bg) { return fg * bg * a + bg * keep; }); break;
        case Mode::Screen:
            blend([a](float fg, float bg) {
                float const fa = fg * a;
                return std::max(std::max(bg, fa), fa + bg - fa * bg);
            });
            break;
        case Mode::Difference: blend([a](float fg, float bg) { return bg + fg * a - 2.0f * fg * a * bg; }); break;
        case Mode::Darken: blend([a](float fg, float bg) { return std::min(fg * a, bg); }); break;
        case Mode::Lighten: blend([a](float fg, float bg) { return std::max(fg * a, bg); }); break;
        }
    }
};

kit::Registration<MatteBlendOperator> const registration("Matte Blend", caps::kBlock);

}  // namespace

StringList modeList() {
    static StringList const names = [] {
        StringList list;
        for (char const* name : kModeNames) list.push_back(String(name, -1, true));
        return list;
    }();
    return names;
}

}  // namespace fxx::op_matteBlend
