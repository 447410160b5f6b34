// "colorize": recolours "input" towards "color.color" in one of five modes with an opacity
// (imaging/ColorTint.h gives the per-pixel rule, the same on both engines: CPU row bands, or the
// kernel "color.tint"), optionally confined to a generated gradient:
//
//   Normal   the pixel's luma with the colour's chroma (YIQ)
//   Tint     the colour's hue and saturation with the pixel's lightness
//   Hue      the colour's hue with the pixel's lightness and saturation
//   Lighten, Darken   per-channel maximum, minimum of pixel and colour
//
// blended with the pixel by "color.opacity" / 100 in red, green and blue; alpha is the input's.
//
// With "grad.enable" on, a "gradient" child (its parameters forwarded as "grad.*") makes a matte, a
// "composite" child lays the recoloured picture over the untouched input through it and, when
// "grad.nd" is not 0, a "compositeColor" child darkens the result towards black by matte x nd / 100
// in red, green and blue only ("ND Brightness"). The output "grad" is the gradient matte alone (the
// input is not evaluated for it).
//
// Regions: the recoloured picture covers the request within the input's data box (nothing is read
// around it); an input with other than four channels is taken as RGBA float.
#include "framework/Filter.h"
#include "framework/Composite.h"
#include "ops/colour/compositeColor.h"
#include "ops/composite/composite.h"
#include "ops/geometry/gradient.h"
#include "framework/UiDefinition.h"
#include "imaging/ColorTint.h"

namespace fxx::op_colorize {
namespace {

using kit::ImagePtr;

enum class Mode { Normal, Tint, Hue, Lighten, Darken };

struct Params {
    float opacity = 100;
    Pixel color;
    Mode mode = Mode::Normal;
    bool gradient = false;
    float nd = 0;
};

ID const kGrad("grad");

class ColorizeOperator : public kit::Op<ColorizeOperator, Params> {
public:
    static constexpr char kName[] = "colorize";
    // The "grad" group stays open at the end of the table: init forwards the gradient child's
    // parameters into it, then closes it.
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", "Grad"),
        kit::group("color", "Color", InitContext::kGroup_Open),
        kit::param("color.opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity"), &Params::opacity),
        kit::param("color.color", ParamDef::color(Pixel{1.0f, 0.6f, 0.39f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("color.mode", kit::menu(Mode::Normal, tintModeItems()).setLabel("Mode"), &Params::mode),
        kit::endGroup(),
        kit::group("grad", "Grad", InitContext::kGroup_Collapsed),
        kit::param("grad.enable",
                   ParamDef::boolean(false).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::gradient),
        kit::param("grad.nd", ParamDef(0.0, 0.0, 100.0).setLabel("ND Brightness"), &Params::nd),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, composite_, nd_);
        kDecl.declare(ctx);
        gradient_.forward(ctx);
        ctx.endGroup();
        return Operator::init(ctx);
    }

    // While "grad.enable" is off, the rest of the "grad" group is disabled.
    UiDefinition const* uiDef() const override {
        static UiDefinition const ui = [] {
            UiDefinition u;
            u.addEnabler(ID("grad.enable"));
            return u;
        }();
        return &ui;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        in.prepare(kit::kInputId, out);
        // The children prepare copies: their regions and channels are theirs, not this output's.
        composite_(in).prepareCopyOp(kit::kOutputId, out);
        if (p.nd != 0.0f && nd_.exists()) nd_(in).prepareCopyOp(kit::kOutputId, out);
        if (output == kGrad || p.gradient) gradient_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (output == kGrad) {
            gradient_(in).run(ctx);
            return true;
        }
        Engine* const engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr source = engine->ready(ctx.image);
        if (Image::channelCount(source->channelMask) != 4)
            source = engine->convert(source, Image::kFormat_Float, Image::kChannelMask_RGBA);
        Box const box = ctx.output.roi.intersect(source->dod);
        ImagePtr const coloured = engine->create(kit::outputDescriptor(*source, box), Image::kType_Engine);
        ctx.image = coloured;
        int const mode = int(p.mode);
        tintImage(*engine, *source, *coloured, box, mode, tintVector(mode, p.color, p.opacity / 100.0f), kName);
        if (!p.gradient) return true;

        gradient_(in).run(ctx);
        ImagePtr const matte = ctx.image;
        composite_(in).input(ID("foreground"), coloured).input(ID("background"), source).input(ID("matte"), matte).run(ctx);
        if (p.nd == 0.0f) return true;
        if (!nd_.exists()) fail("\"ND Brightness\" needs the compositeColor building block, which is not available");
        nd_(in, {.opacity = p.nd, .color = Pixel{0.0f, 0.0f, 0.0f, 1.0f}, .channelMask = Image::kChannelMask_RGB})  // alpha stays
            .input(ctx.image)
            .input(ID("matte"), matte)
            .run(ctx);
        return true;
    }

private:
    kit::Child<ops::Gradient> gradient_{"grad", true};  // every parameter forwarded with its groups, as "grad.*"
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::CompositeColor> nd_;
};

kit::Registration<ColorizeOperator> const registration("Colorize", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorize
