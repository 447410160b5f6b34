// "dissolveTransition", the Dissolve effect: fxx::DissolveTransition (DissolveTransition.h).
//
// Engines: the mix runs on the evaluation's engine ("mix" and its kernels), the premultiplication
// on the engine's own; both engines agree within 1e-6 of full scale on float pictures before the
// colour correction.
#include "transitions/framework/DissolveTransition.h"

#include <cstring>

#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "image/Engine.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"

namespace fxx {

namespace {

struct NoParams {};

ID const kOutput("output", -1, true);
ID const kForegroundClip("foreground", -1, true);
ID const kBackgroundClip("background", -1, true);

// The dissolve's own parameters; "amount" is read by the easing in Manual mode, and the mix
// child's own "amount" is always set from the completion.
kit::Decl<NoParams> const& dissolveDecl() {
    static kit::Decl<NoParams> const decl{
        kit::param("background", ParamDef::input(ID("background")).setLabel(String("Layer to Reveal"))),
        kit::param("amount", ParamDef(50.0, 0.0, 100.0).setLabel(String("Percent Done"))
            .setHint("the completion, percent, in the Manual animation mode")),
    };
    return decl;
}

}  // namespace

DissolveTransition::~DissolveTransition() = default;

UiDefinition const* DissolveTransition::uiDef() const {
    static DissolveOverlay::UiDef const definition;
    return &definition;
}

void DissolveTransition::initMix(InitContext& ctx) {
    dissolveDecl().declare(ctx);
    mixChild.init(ctx);
}

bool DissolveTransition::init(InitContext& ctx) {
    Transition::init(ctx, EasingPtr(new TransitionEasingInMidOut(0, 0, 50)), 100);
    initMix(ctx);
    Transition::initOperators(ctx, InitContext::kGroup_Open);
    addDissolveAnimationTuning(ctx);
    return true;
}

bool DissolveTransition::init(InitContext& ctx, EasingPtr easingObject, float percent) {
    Transition::init(ctx, std::move(easingObject), percent);
    initMix(ctx);
    initOperators(ctx);
    Transition::initOperators(ctx);
    addDissolveAnimationTuning(ctx);
    return true;
}

void DissolveTransition::initOperators(InitContext&) {}

bool DissolveTransition::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    bool const result = Transition::prepare(output, in, out);
    mixChild(in).prepareCopyOp(kOutput, out);
    return result;
}

bool DissolveTransition::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    CompletionValues const values = completionFactors(in, ctx.output).values[0];
    // At its ends the mix is one premultiplied clip and the correction, scaled by the peak, is
    // absent: hand that clip on instead of mixing and correcting to the same picture.
    if (handOnEnd(in, ctx, values)) return true;
    if (output == kOutput && plain() && mixBytes(in, ctx, values)) return true;
    mix(output, in, ctx, values);
    postProcess(output, in, ctx);
    return true;
}

bool DissolveTransition::eval(ID const& output, InputContext const& in, EvalContext& ctx, ImagePtr foreground,
                              ImagePtr background) const {
    mix(output, in, ctx, std::move(foreground), std::move(background), completionFactors(in, ctx.output).values[0]);
    postProcess(output, in, ctx);
    return true;
}

void DissolveTransition::mix(ID const& output, InputContext const& in, EvalContext& ctx, CompletionValues const& values,
                             bool straight) const {
    ImagePtr foreground, background;
    loadInputs(in, ctx, foreground, background);
    mix(output, in, ctx, std::move(foreground), std::move(background), values, straight);
}

void DissolveTransition::mix(ID const&, InputContext const& in, EvalContext& ctx, ImagePtr foreground,
                             ImagePtr background, CompletionValues const& values, bool straight) const {
    if (!foreground || !background) {
        ctx.image = foreground;  // none, or the foreground as it came
        return;
    }
    Engine& engine = engineOf(ctx);
    float const x = values.selected();
    if (mixOnHost(engine, ctx, foreground, background, (100.0f - x * 100.0f) / 100.0f, straight)) return;
    mixChild(in, {.amount = 100.0f - x * 100.0f})
        .input(ID("foreground"), engine.premultiply(std::move(foreground)))
        .input(ID("background"), engine.premultiply(std::move(background)))
        .run(ctx);
    if (straight && ctx.image) ctx.image = engine.straighten(ctx.image);
}

namespace {
// A clip the mix takes premultiplied that the engine's premultiply would convert.
bool straightRgba(Image const& image) {
    return image.alphaType == Image::ALPHA_UNKNOWN || image.alphaType == Image::ALPHA_STRAIGHT;
}
// Packed float RGBA in host memory, not a straight view (whose pixels are stored premultiplied).
bool hostFloatRgba(Image const& image) {
    return kit::hostFloatRGBA(image) && !dynamic_cast<kit::StraightView const*>(&image);
}

// Whether the mix of descriptor `made` may be written over `clip`: a picture of this frame's chain
// whose only holder is the mix (not the host's frame, a view, a kept or cached result, nor one the
// other clip or a later tile reads), of the mix's very layout and data box, so that every pixel it
// holds is one the mix writes.
bool ownedByMix(Engine const& engine, Transition::ImagePtr const& clip, Image::Descriptor made) {
    if (!clip || clip->referenceCount() != 1) return false;
    made.alphaType = clip->alphaType;  // the mix sets its own
    return kit::detail::writableOver(engine, *clip, made);
}
}  // namespace

// On the CPU engine, float clips are premultiplied as the mix reads them: one pass over both clips
// instead of a premultiplied copy of each and a pass over the copies. The same operations in the
// same order as the engine's premultiply and the "mix" child's rows (F a + B (1 - a) channel by
// channel over the premultiplied pixels, each transparent black outside its data box), so the
// same bits; straightened, the engine's straighten of that result in the same pass (the same
// division, an alpha below 0.0001 or NaN giving transparent black). The ends of the mix, where the
// child hands one picture on, are left to it.
// A clip the mix alone holds takes the result over its own pixels (each pixel read before it is
// written), which spares a fresh full-frame picture and its page faults every frame.
bool DissolveTransition::mixOnHost(Engine& engine, EvalContext& ctx, ImagePtr& foreground, ImagePtr& background,
                                   float a, bool straight) {
    if (engine.type() != Engine::kType_CPU || a == 0.0f || a == 1.0f || !hostFloatRgba(*foreground) ||
        !hostFloatRgba(*background))
        return false;
    Box const box = ctx.output.roi.intersect(foreground->dod).intersect(background->dod);
    if (box.isEmpty()) return false;
    bool const pf = straightRgba(*foreground), pb = straightRgba(*background);
    Image::AlphaType const mixed = pf ? Image::ALPHA_PREMULT : foreground->alphaType;
    // What Engine::straighten converts.
    bool const ps = straight && (mixed == Image::ALPHA_PREMULT || mixed == Image::ALPHA_UNKNOWN);
    Image::Descriptor const d{foreground->size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                              ps ? Image::ALPHA_STRAIGHT : mixed, box};
    // The result replaces whatever the context held (often the last clip made): it holds no clip then.
    if (ctx.image == foreground || ctx.image == background) ctx.image.reset();
    ImagePtr out = ownedByMix(engine, foreground, d)   ? foreground
                   : ownedByMix(engine, background, d) ? background
                                                       : engine.create(d, Image::kType_Engine);
    if (!out || !out->data) return false;
    namespace lanes = kit::lanes;
    lanes::mapLayerQuads(
        ops::Mix::kName, *out, box,
        [a, pf, pb, ps](lanes::Quad const& f, lanes::Quad const& b, lanes::Quad& o) LANES_INLINE {
            lanes::Quad x = f, y = b;
            if (pf) lanes::premultiply(x);
            if (pb) lanes::premultiply(y);
            lanes::Floats const ta = lanes::Floats{} + a, tb = lanes::Floats{} + (1.0f - a);
            o.r = x.r * ta + y.r * tb;
            o.g = x.g * ta + y.g * tb;
            o.b = x.b * ta + y.b * tb;
            o.a = x.a * ta + y.a * tb;
            if (ps) lanes::straighten(o);
        },
        [a, pf, pb, ps](Pixel const& f, Pixel const& b) {
            using namespace kit::pixelmath;
            Pixel const m = (pf ? kit::premultiplied(f) : f) * a + (pb ? kit::premultiplied(b) : b) * (1.0f - a);
            return ps ? kit::straightened(m) : m;
        },
        kit::pixelsOf(*foreground), kit::pixelsOf(*background));
    out->alphaType = d.alphaType;
    ctx.image = std::move(out);
    return true;
}

bool DissolveTransition::plain() const { return std::strcmp(name(), kName) == 0; }

bool DissolveTransition::pixelLocal(ID const& output, InputContext const&, OutputContext const&) const {
    return plain() && output == kOutput;
}

bool DissolveTransition::layersLocal(ID const& output, InputContext const&, OutputContext const&) const {
    return plain() && output == kOutput;
}

// One read of each clip's bytes and one write of the result's: each run of both clips' rows
// widened (premultiplied, as the band's widened pictures are, which premultiplying keeps), mixed
// as the "mix" child's rows mix them (F a + B (1 - a), a the mix's amount, channel by channel, the
// same operations in the same order eight pixels at a time) and narrowed, where the correction
// after it corrects nothing.
bool DissolveTransition::mixBytes(InputContext const& in, EvalContext& ctx, CompletionValues const& values) const {
    kit::BandBytes const* fg = kit::bandBytes(in, kForegroundClip);
    kit::BandBytes const* bg = kit::bandBytes(in, kBackgroundClip);
    Engine const* engine = ctx.output.engine;
    Box const box = ctx.output.roi;
    if (!fg || !bg || !engine || engine->type() != Engine::kType_CPU || box.isInfinite() || box.isEmpty() ||
        !fg->bytesInput().contains(box) || !bg->bytesInput().contains(box) || !correctsNothing(in, ctx.output, values.peak))
        return false;
    float const a = (100.0f - values.selected() * 100.0f) / 100.0f;
    namespace lanes = kit::lanes;
    kit::mapByteLayers(
        *fg, *bg, box,
        [a](float const* f, float const* b, float* out, int n) {
            lanes::detail::quadRow2(
                f, b, out, n,
                [a](lanes::Quad const& x, lanes::Quad const& y, lanes::Quad& o) LANES_INLINE {
                    lanes::Floats const ta = lanes::Floats{} + a, tb = lanes::Floats{} + (1.0f - a);
                    o.r = x.r * ta + y.r * tb;
                    o.g = x.g * ta + y.g * tb;
                    o.b = x.b * ta + y.b * tb;
                    o.a = x.a * ta + y.a * tb;
                },
                [a](Pixel const& x, Pixel const& y) {
                    using namespace kit::pixelmath;
                    return x * a + y * (1.0f - a);
                });
        },
        int(Image::ALPHA_PREMULT));
    ctx.image = nullptr;
    return true;
}

}  // namespace fxx

namespace fxx::op_dissolveTransition {
namespace {
kit::Registration<DissolveTransition> const registration("DissolveTransition", caps::kTransition | Cap::Tag26);
}  // namespace
}  // namespace fxx::op_dissolveTransition
