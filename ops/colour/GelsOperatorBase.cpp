// The gel tint base: see GelsOperatorBase.h.
#include "ops/colour/GelsOperatorBase.h"

#include "ops/colour/Tints.h"

#include "framework/Filter.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx {

namespace {

ID const kGrad("grad");

// What one evaluation reads of the base's own parameters (the gel's opacity among them).
struct Snapshot {
    float opacity = 100;
    bool gradient = false;
    float nd = 0;
};

kit::Decl<Snapshot> const& values() {
    static kit::Decl<Snapshot> const decl{
        kit::param("opacity", ParamDef(100.0, 0.0, 100.0), &Snapshot::opacity),
        kit::param("grad.enable", ParamDef::boolean(false), &Snapshot::gradient),
        kit::param("grad.nd", ParamDef(0.0, 0.0, 100.0), &Snapshot::nd),
    };
    return decl;
}

// The ports and the two groups; the groups' contents are declared at the children rows.
kit::Decl<Snapshot> const& declarations() {
    static kit::Decl<Snapshot> const decl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("grad", PortDef::alpha(String("Grad"))),
        kit::group("color", "Color"),
        kit::children("color"),
        kit::endGroup(),
        kit::group("grad", "Grad"),
        kit::children("grad"),
        kit::endGroup(),
    };
    return decl;
}

}  // namespace

GelsOperatorBase::GelsOperatorBase() = default;
GelsOperatorBase::~GelsOperatorBase() = default;

char const* GelsOperatorBase::name() const { return registeredName.empty() ? "gelTint" : registeredName.c_str(); }

Pixel GelsOperatorBase::getColor(InputContext const& in) const { return gel_.read(in).color; }
bool GelsOperatorBase::colorIsComputed() const { return false; }
bool GelsOperatorBase::gradIsEnabled() const { return false; }

ops::Gel::Params GelsOperatorBase::shown() const { return {}; }

void GelsOperatorBase::addColorParameters(InitContext& ctx) {
    OpAdapter& gel = gel_.adapter();
    gel.params().defaults(kit::Typed<ops::Gel>::defaults(shown()));
    if (colorIsComputed()) gel.ignore(gel_.ids(&ops::Gel::Params::color));
    gel_.init(ctx);
}

UiDefinition const* GelsOperatorBase::uiDef() const {
    static ScopedUiDefinition const def(kGrad, ID("gradient"), true);
    return &def;
}

bool GelsOperatorBase::init(InitContext& ctx) {
    kit::create(ctx, composite_, compositeColor_);
    declarations().declare(ctx, [this](InitContext& c, ID const& place) {
        if (place == kGrad) {
            c.addParameter(ID("grad.enable"), ParamDef::boolean(gradIsEnabled()).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"));
            c.addParameter(ID("grad.nd"), ParamDef(0.0, 0.0, 100.0)
                                              .setLabel("ND Brightness")
                                              .setHint("percent the picture darkens where the gradient is full"));
            gradient_.init(c);
        } else {
            addColorParameters(c);
        }
    });
    return Operator::init(ctx);
}

bool GelsOperatorBase::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    Snapshot const s = values().read(in, name());
    in.prepare(kit::kInputId, out);
    // The children prepare copies: their regions and channels are theirs, not this output's.
    bool const picture = !(output == kGrad);
    if (picture) composite_(in).prepareCopyOp(kit::kOutputId, out);
    if (picture && s.nd != 0.0f) compositeColor_(in).prepareCopyOp(kit::kOutputId, out);
    if (picture) gel_(in).prepareCopyOp(kit::kOutputId, out);
    if (s.gradient || !picture) gradient_(in).prepareCopyOp(kit::kOutputId, out);
    return Operator::prepare(output, in, out);
}

bool GelsOperatorBase::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    Snapshot const s = values().read(in, name());
    kit::Pass const gradient = gradient_(in);
    if (output == kGrad) return gradient.evalOp(kit::kOutputId, ctx);

    if (!kit::evalSource(name(), in, ctx)) return false;  // the input into ctx.image, and an engine
    // Opacity 0 without the gradient: the source as evaluated, untouched.
    if (s.opacity == 0.0f && !s.gradient) return true;
    Engine& engine = kit::engineOf(name(), ctx);
    // S: the gel and the composite straighten it as they read it (no straightened copy of the frame
    // on the CPU), or take it straightened.
    kit::StraightSource source(engine, ctx.image);

    if (s.opacity != 0.0f) {
        // The user's gel values with the colour and the opacity this pass takes.
        ops::Gel::Params q = gel_.read(in);
        q.color = getColor(in);
        q.opacity = s.gradient ? 100.0f : s.opacity;
        kit::Pass gel = gel_.changed(in, q);
        gel.input(source.forChild(gel.op().get())).run(ctx);
    }
    if (!s.gradient) return true;

    kit::ImagePtr const tinted = ctx.image;
    gradient.evalOp(kit::kOutputId, ctx);
    kit::ImagePtr const matte = engine.ready(ctx.image);
    kit::Pass composite = composite_(in, {.amount = s.opacity});
    composite.input(ID("foreground"), tinted)
        .input(ID("background"), source.forChild(composite.op().get()))
        .input(ID("matte"), matte)
        .run(ctx);
    if (s.nd != 0.0f)
        compositeColor_(in, {.opacity = s.nd, .color = Pixel{0.0f, 0.0f, 0.0f, 1.0f}, .channelMask = Image::kChannelMask_RGB})
            .input(ctx.image)
            .input(ID("matte"), matte)
            .run(ctx);
    return true;
}

}  // namespace fxx
