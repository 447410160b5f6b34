// "effectScaler": scales the change an effect made. "foreground" is the effect's result,
// "background" the picture it started from; the output moves from the background towards the
// foreground by user scales (percent, 100 keeping the change as it is), in three stages:
//   1. per colour channel: red, green, blue (alpha keeps the foreground's);
//   2. per luma and chroma in YIQ: Y by "luma", I and Q by "chroma" (the two YIQ matrices are used
//      as written; they are not exact inverses, so this stage shifts colours by up to about 0.002
//      even where the pictures agree);
//   3. per tonal range of the background, while "range.enable" is on: shadow, midtone and highlight
//      scales with linear transitions between the four limits, all four channels.
// A stage whose scales all lie within 0.0001 of 1 is skipped; with every stage skipped and no
// preview the foreground itself is the output. "range.rangePreview" (while "range.enable" is on)
// shows the background where the chosen range weighs 1 and opaque red where it weighs 0.
//
// The output, in the background's layout, covers the request within both inputs' data boxes; an
// input whose data box is empty leaves nothing to compute. The CPU rows and program
// "effectScaler" compute the same values (to float rounding). Nothing is clamped.
#include <cmath>

#include "framework/Filter.h"
#include "ops/colour/effectScaler.h"
#include "framework/PixelRows.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "image/OclKernel.h"

namespace fxx::op_effectScaler {
namespace {

using kit::ImagePtr;

using Preview = ops::EffectScaler::Preview;

StringList const& previewItems() {
    static StringList const items{String("Off"), String("Highlights"), String("Midtones"), String("Shadows")};
    return items;
}

using Params = ops::EffectScaler::Params;

// The values of one evaluation, in the order the kernel takes them.
struct Scales {
    float luma, chroma, red, green, blue;
    float highlightLimit, midtoneHighLimit, midtoneLowLimit, shadowLimit;
    float highlight, midtone, shadow;
    bool rgbPass, lcPass, tonalPass;
    Preview preview;

    static bool changes(float scale) { return std::fabs(scale - 1.0f) >= 0.0001f; }

    static Scales of(Params const& p) {
        Scales s{p.luma * 0.01f,           p.chroma * 0.01f,          p.red * 0.01f,
                 p.green * 0.01f,          p.blue * 0.01f,            p.highlightLimit * 0.01f,
                 p.midtoneHighLimit * 0.01f, p.midtoneLowLimit * 0.01f, p.shadowLimit * 0.01f,
                 p.highlight * 0.01f,      p.midtone * 0.01f,         p.shadow * 0.01f,
                 false,                    false,                     false,
                 Preview::Off};
        s.rgbPass = changes(s.red) || changes(s.green) || changes(s.blue);
        s.lcPass = changes(s.luma) || changes(s.chroma);
        if (p.rangeEnable) {
            s.tonalPass = changes(s.highlight) || changes(s.midtone) || changes(s.shadow);
            s.preview = p.preview;
        }
        return s;
    }

    bool neutral() const { return !rgbPass && !lcPass && !tonalPass && preview == Preview::Off; }
};

// Shadow, midtone and highlight weights of a background luminance; they sum to 1.
struct Weights {
    float shadow, midtone, highlight;

    static Weights of(float l, Scales const& s) {
        if (l < s.shadowLimit) return {1.0f, 0.0f, 0.0f};
        if (l < s.midtoneLowLimit) {
            float const t = (l - s.shadowLimit) / (s.midtoneLowLimit - s.shadowLimit);
            return {1.0f - t, t, 0.0f};
        }
        if (l < s.midtoneHighLimit) return {0.0f, 1.0f, 0.0f};
        if (l < s.highlightLimit) {
            float const t = (l - s.midtoneHighLimit) / (s.highlightLimit - s.midtoneHighLimit);
            return {0.0f, 1.0f - t, t};
        }
        return {0.0f, 0.0f, 1.0f};  // also a luminance that is not a number
    }
};

Pixel toYiq(Pixel const& p) {
    return Pixel{0.299f * p.r + 0.587f * p.g + 0.114f * p.b, 0.596f * p.r - 0.275f * p.g - 0.321f * p.b,
                 0.212f * p.r - 0.523f * p.g + 0.311f * p.b, p.a};
}

Pixel fromYiq(Pixel const& p) {
    return Pixel{p.r + 0.956f * p.g + 0.621f * p.b, p.r - 0.272f * p.g - 0.647f * p.b, p.r - 1.105f * p.g + 1.702f * p.b,
                 p.a};
}

// b + (d - b) k on every channel.
Pixel towards(Pixel const& b, Pixel const& d, float kr, float kg, float kb, float ka) {
    return Pixel{b.r + (d.r - b.r) * kr, b.g + (d.g - b.g) * kg, b.b + (d.b - b.b) * kb, b.a + (d.a - b.a) * ka};
}

Pixel scalePixel(Pixel const& f, Pixel const& b, Scales const& s) {
    Pixel d = f;
    if (s.rgbPass) d = towards(b, f, s.red, s.green, s.blue, 1.0f);
    if (s.lcPass) {
        Pixel const y = towards(toYiq(b), toYiq(d), s.luma, s.chroma, s.chroma, 1.0f);
        d = fromYiq(Pixel{y.r, y.g, y.b, b.a + (d.a - b.a)});
    }
    if (s.tonalPass) {
        Weights const w = Weights::of(kit::luminance(b), s);
        float const k = s.highlight * w.highlight + s.midtone * w.midtone + s.shadow * w.shadow;
        d = towards(b, d, k, k, k, k);
    }
    return d;
}

// The background where the chosen range weighs 1, opaque red where it weighs 0.
Pixel previewPixel(Pixel const& b, Scales const& s) {
    Weights const w = Weights::of(kit::luminance(b), s);
    float const m = s.preview == Preview::Highlights ? w.highlight
                    : s.preview == Preview::Midtones ? w.midtone
                    : s.preview == Preview::Shadows  ? w.shadow
                                                     : 0.0f;
    return Pixel{1.0f + (b.r - 1.0f) * m, b.g * m, b.b * m, 1.0f + (b.a - 1.0f) * m};
}

class EffectScalerOperator : public kit::Op<EffectScalerOperator, Params> {
public:
    static constexpr auto& kName = ops::EffectScaler::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output("output", "Output"),
        kit::group("channelBlock", "Channel Tuning", InitContext::kGroup_Collapsed),
        kit::param("luma",
                   ParamDef(100.0f, 0.0f, 200.0f)
                       .setLabel("Luma")
                       .setHint("percent of the effect's change of luma (YIQ's Y) kept: 0 none, 200 twice"),
                   &Params::luma),
        kit::param("chroma",
                   ParamDef(100.0f, 0.0f, 200.0f)
                       .setLabel("Chroma")
                       .setHint("percent of the effect's change of colour (YIQ's I and Q) kept: 0 none, 200 twice"),
                   &Params::chroma),
        kit::param("red",
                   ParamDef(100.0f, 0.0f, 200.0f)
                       .setLabel("Red")
                       .setHint("percent of the effect's change of red kept: 0 none, 200 twice"),
                   &Params::red),
        kit::param("green",
                   ParamDef(100.0f, 0.0f, 200.0f)
                       .setLabel("Green")
                       .setHint("percent of the effect's change of green kept: 0 none, 200 twice"),
                   &Params::green),
        kit::param("blue",
                   ParamDef(100.0f, 0.0f, 200.0f)
                       .setLabel("Blue")
                       .setHint("percent of the effect's change of blue kept: 0 none, 200 twice"),
                   &Params::blue),
        kit::endGroup(),
        kit::group("rangeGroup", "Range Tuning", InitContext::kGroup_Collapsed),
        kit::param("range.enable",
                   ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("High, Mid, Shadow On"),
                   &Params::rangeEnable),
        kit::param("range.rangePreview", kit::menu(Preview::Off, previewItems()).setLabel("Range Preview"),
                   &Params::preview),
        kit::param("range.highlightLimit",
                   ParamDef(88.0f, 76.0f, 100.0f)
                       .setLabel("Highlight Threshold")
                       .setHint("percent luma from which the picture is all highlight"),
                   &Params::highlightLimit),
        kit::param("range.midtoneHighLimit",
                   ParamDef(64.0f, 50.0f, 75.0f)
                       .setLabel("Midtone High Threshold")
                       .setHint("percent luma up to which the picture is all midtone"),
                   &Params::midtoneHighLimit),
        kit::param("range.midtoneLowLimit",
                   ParamDef(36.0f, 25.0f, 49.0f)
                       .setLabel("Midtone Low Threshold")
                       .setHint("percent luma from which the picture is all midtone"),
                   &Params::midtoneLowLimit),
        kit::param("range.shadowLimit",
                   ParamDef(12.0f, 0.0f, 24.0f)
                       .setLabel("Shadow Threshold")
                       .setHint("percent luma up to which the picture is all shadow"),
                   &Params::shadowLimit),
        kit::param("range.highlight",
                   ParamDef(100.0f, 0.0f, 500.0f)
                       .setLabel("Highlight")
                       .setHint("percent of the effect's change kept in the highlights"),
                   &Params::highlight),
        kit::param("range.midtone",
                   ParamDef(100.0f, 0.0f, 500.0f)
                       .setLabel("Midtone")
                       .setHint("percent of the effect's change kept in the midtones"),
                   &Params::midtone),
        kit::param("range.shadow",
                   ParamDef(100.0f, 0.0f, 500.0f)
                       .setLabel("Shadow")
                       .setHint("percent of the effect's change kept in the shadows"),
                   &Params::shadow),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        using F = kit::Fields<EffectScalerOperator>;
        static kit::UiRules const ui{{kit::GroupSwitch{F::id(&Params::rangeEnable)}}};
        return &ui;
    }

    // Both inputs are asked for the requested region.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("foreground"), out);
        in.prepareCopy(ID("background"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("foreground"), ctx);
        ImagePtr fg = ctx.image;
        if (!fg) return false;
        ImagePtr bg = kit::evalInput(in, ctx, ID("background"));
        if (!bg) return true;  // nothing to scale against: the foreground as it is
        Scales const s = Scales::of(params(in));
        if (s.neutral()) return true;

        Engine* engine = &engineOf(ctx);
        fg = engine->ready(fg);
        Box const box = ctx.output.roi.intersect(fg->dod).intersect(bg->dod);
        ImagePtr const out = engine->create(kit::outputDescriptor(*bg, box), Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return true;
        if (engine->type() == Engine::kType_OpenCL)
            ocl(*engine, fg, bg, out, box, s);
        else if (s.preview != Preview::Off)
            kit::mapPixels(kName, *bg, *out, box, [&s](Pixel const& b) { return previewPixel(b, s); });
        else
            kit::mapPixels(kName, *fg, *bg, *out, box, [&s](Pixel const& f, Pixel const& b) { return scalePixel(f, b, s); });
        return true;
    }

private:
    static void ocl(Engine& engine, ImagePtr const& fg, ImagePtr const& bg, ImagePtr const& out, Box const& box,
                    Scales const& s) {
        if (s.preview != Preview::Off) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "effectScaler.rangePreview"))
                .args(out, bg, int(s.preview), s.highlightLimit, s.midtoneHighLimit, s.midtoneLowLimit, s.shadowLimit)
                .executePadded(box);
            return;
        }
        ocl::Kernel::Runner(kit::kernel(kName, engine, "effectScaler.effectScaler"))
            .args(out, bg, fg, s.luma, s.chroma, s.red, s.green, s.blue, s.highlightLimit, s.midtoneHighLimit,
                  s.midtoneLowLimit, s.shadowLimit, s.highlight, s.midtone, s.shadow, s.rgbPass, s.lcPass, s.tonalPass)
            .executePadded(box);
    }
};

kit::Registration<EffectScalerOperator> const registration("Effect Scaler", caps::kEngines);

}  // namespace
}  // namespace fxx::op_effectScaler
