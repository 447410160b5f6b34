// "witnessProtection" (Witness Protection ML): hides the faces of a clip. The whole frame runs
// through an obscuration pipeline of children (blur, mosaic, brightness and contrast, tint, HDR
// clamp, blend with the source) and the obscured frame is then mixed into the source only where
// the face detection child "mlFaceDetection" finds faces. Outputs: "output" (the obscured
// picture), "matte" (the face matte) and "overlay" (the source with the faces tinted green).
//
// The detection child may read other frames of the clip (motion smoothing reads the first frame),
// so it runs through a TemporalExecContext over the effect's own input context.
//
// Own pixel work, on the working picture in place over the evaluation box:
//   contrast fade (contrast < 0): p' = (1 - v) p + v q, q = (g, g, g, 1), v = S^2 with S = contrast
//     / 100, g = 0.1 beta for beta >= 0, else (B + 1)^2 (B = brightness / 100, beta below);
//   HDR clamp ("clampHDR"): R, G, B into [0, 1], alpha untouched.
// On the CPU in row bands; on OpenCL the kernels "mosaic.compositeWithColor" and
// "mosaic.clampColor", which also limit the fade's R, G, B to at most 1. A stage whose kernel the
// OpenCL engine cannot supply is skipped, so CPU and OpenCL agree within 1e-5 only while those
// stages change nothing or the kernels exist.
//
// Regions: the detection and the blur read around every pixel; the effect is rendered as whole
// frames (the host's tiles each compute the whole frame's faces).
#include <cmath>

#include "core/Audio.h"
#include "core/Parallel.h"
#include "effects/stylize/mosaic/mosaic.h"
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/Layers.h"
#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/TemporalExecContext.h"
#include "ml/ops/witnessProtection.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/compositeColor.h"
#include "ops/colour/fill.h"
#include "ops/colour/gel.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/composite.h"
#include "ops/composite/lerp.h"
#include "ops/filter/blur.h"

namespace fxx::op_witnessProtection {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

ID const kScope("faceDetection");
ID const kEnable("enable");
// The bit the host keeps with the brightness slider's stored word.
constexpr std::uint32_t kBrightnessWord = 0x100;

class UiDef : public UiDefinition {
public:
    UiDef() { addDisabler(ID("faceDetection.enable")); }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == ID("applyMode")) ctx.update(ID("applyMix"));
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        UiDefinition::update(id, ctx);
        if (id == ID("applyMix")) ctx.setEnabled(id, MLOperator::indexValue(ctx.getValue(ID("applyMode"))) >= 2);
    }
};

class WitnessProtectOperator : public FilterOperator {
public:
    static constexpr char kName[] = "witnessProtection";

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    void initParameters(InitContext& ctx) override {
        ctx.addOutput(ID("matte"), PortDef::rgba(String("Face Detection Matte")));
        ctx.addOutput(ID("overlay"), PortDef::rgba(String("Face Detection Overlay")));
        kit::create(ctx, blur_, colorCorrect_);
        // Without the mosaic block (a process that does not load it) the mosaic stage is skipped.
        if (OperatorManager::get().operatorFactory(ID(ops::Mosaic::kName))) mosaic_.init(ctx);
        kit::create(ctx, alphaComposite_, gel_, composite_, lerp_, compositeColor_, fill_);

        Operator::ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(kScope, String("Face Detection ML"), InitContext::kGroup_Open);
        scoped.addParameter(kEnable, ParamDef::boolean(true).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"));
        detection_.params();
        detection_.init(ID("mlFaceDetection"), scoped);
        ctx.endGroup();

        ParamDef seed(std::int32_t(0), std::int32_t(0), std::int32_t(10000));
        seed.flags = seed.flags & ~ParamDef::kFlag_NotAnimatable;
        ctx.beginGroup(ID("obscuration"), String("Obscuration Effect"), InitContext::kGroup_Open);
        ctx.addParameter(ID("blurAmt"), ParamDef(50.0f, 0.0f, 100.0f).setLabel("Blur Amount"));
        ctx.addParameter(ID("size"), ParamDef(0.0, 0.0, 100.0).setLabel("Mosaic Size"));
        ctx.addParameter(ID("sizeXY"), ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{300, 300}, ParamDef::kFlag_GangedScale)
                                           .setLabel("Mosaic Size"));
        ctx.addParameter(ID("scramble"), ParamDef(0.0f, 0.0f, 100.0f).setLabel("Mosaic Scramble"));
        ctx.addParameter(ID("scrambleSeed"), seed.setLabel("Mosaic Scramble Seed"));
        ctx.addParameter(ID("brightness"), ParamDef(0.0, -100.0, 100.0, kBrightnessWord).setLabel("Brightness"));
        ctx.addParameter(ID("contrast"), ParamDef(0.0, -100.0, 100.0).setLabel("Contrast"));
        ctx.addParameter(ID("color"), ParamDef::color(Pixel{0.84f, 0.193f, 0.26f, 1.0f}).setLabel("Tint Color"));
        ctx.addParameter(ID("opacity"), ParamDef(0.0f, 0.0f, 100.0f).setLabel("Tint Amount"));
        ctx.addParameter(ID("solidTint"), ParamDef::boolean(false).setLabel("Solid Tint"));
        ctx.addParameter(ID("applyMode"), ParamDef(std::uint32_t(0), kit::blendModeItems())
                                              .addFlags(ParamDef::kFlag_ReportChanges)
                                              .setLabel("Blend Mode"));
        ctx.addParameter(ID("applyMix"), ParamDef(100.0f, 0.0f, 100.0f).setLabel("Blend Mix"));
        ctx.addParameter(ID("clampHDR"), ParamDef::boolean(true).setLabel("Clamp HDR Details"));
        ctx.endGroup();
    }

    // Whole frames: the faces of a tile are the faces of the frame.
    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override {
        return out.dod.isEmpty() ? out.roi : out.dod;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        Operator::ScopedInputContextDelegate const scoped(kScope, in);
        if (scoped.getParam(kEnable).toBool()) {
            TemporalExecContext temporal(detection_, scoped, in);
            OutputContext copy = out;
            temporal.prepareOp(ID("output"), copy);
        }
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        EvalContext whole = ctx;
        whole.output.roi = wholeFrame(ctx.output);
        in.eval(ID("input"), whole);
        if (!whole.image || !whole.output.engine) return false;
        Engine& engine = *whole.output.engine;
        ImagePtr const src = engine.ready(whole.image);
        if (!src) return false;
        whole.image = src;

        if (output == ID("overlay")) {
            if (detect(in, whole) && whole.image)
                compositeColor_(in, {.opacity = 50.0f, .color = Pixel{0.3333f, 1.0f, 0.0f, 1.0f}, .invert = false})
                    .input(src)
                    .input(ID("matte"), whole.image)
                    .run(whole);
            finish(ctx, whole);
            return true;  // also when the detection failed: the picture is what it left
        }

        obscure(in, whole, src);
        Operator::ScopedInputContextDelegate const scoped(kScope, in);
        if (scoped.getParam(kEnable).toBool()) {
            ImagePtr const obscured = whole.image;
            whole.image = src;
            if (detect(in, whole) && whole.image && output != ID("matte"))
                lerp_(in)
                    .input(ID("foreground"), obscured)
                    .input(ID("background"), src)
                    .input(ID("matte"), whole.image)
                    .run(whole);
        }
        return finish(ctx, whole);
    }

private:
    static Box wholeFrame(OutputContext const& out) {
        if (!out.dod.isEmpty() && !out.dod.isInfinite()) return out.dod;
        return Box(0, 0, out.size.width, out.size.height);
    }

    static bool finish(EvalContext& ctx, EvalContext const& whole) {
        ctx.image = whole.image;
        ctx.audio = whole.audio;
        return ctx.image != nullptr;
    }

    // The face matte into ctx through the temporal context; true when the child gave one.
    bool detect(InputContext const& in, EvalContext& ctx) const {
        Operator::ScopedInputContextDelegate const scoped(kScope, in);
        TemporalExecContext temporal(detection_, scoped, in);
        return temporal.evalOp(ID("output"), ctx);
    }

    void obscure(InputContext const& in, EvalContext& ctx, ImagePtr const& src) const {
        Engine& engine = *ctx.output.engine;
        double const blurAmt = MLOperator::floatValue(in.getParam(ID("blurAmt")));
        if (blurAmt != 0) {
            blur_(in, {.size = {float(blurAmt), float(blurAmt)}}).input(ctx.image).run(ctx);
            if (ctx.image) ctx.image = engine.straighten(ctx.image);
        }

        double const size = MLOperator::floatValue(in.getParam(ID("size")));
        Value const xy = in.getParam(ID("sizeXY"));
        Point2D const sizeXY = xy.type() == Value::kType_Point ? xy.toPoint()
                                                                 : Point2D{xy.toFloat(), xy.toFloat()};
        if (size != 0 && (sizeXY.x != 0 || sizeXY.y != 0) && mosaic_.exists()) {
            Value const seed = in.getParam(ID("scrambleSeed"));
            mosaic_(in, {.size = float(size),
                         .scramble = float(MLOperator::floatValue(in.getParam(ID("scramble")))),
                         .sizeXY = sizeXY,
                         .scrambleSeed = MLOperator::intValue(seed),
                         .applyMode = kit::BlendMode::None})
                .input(ctx.image)
                .run(ctx);
        }

        ops::WitnessProtection::Tone const tone = ops::WitnessProtection::tone(in.getParam(ID("brightness")).toDouble(),
                                                                               in.getParam(ID("contrast")).toDouble());
        colorCorrect_(in, {.brightness = tone.brightness, .contrast = tone.contrast}).input(ctx.image).run(ctx);
        if (tone.contrast < 0) fade(ctx, src, tone);

        double const tint = MLOperator::floatValue(in.getParam(ID("opacity")));
        if (tint != 0) {
            ImagePtr const before = ctx.image;
            Pixel const color = in.getParam(ID("color")).toPixel();
            if (in.getParam(ID("solidTint")).toBool())
                fill_(in, {.color = color}).input(before).run(ctx);
            else
                gel_(in, {.color = color, .highlights = 0.0f}).input(before).run(ctx);
            EvalContext matte = ctx;
            matte.image.reset();
            in.eval(ID("matte"), matte);
            composite_(in, {.amount = float(tint)})
                .input(ID("foreground"), ctx.image ? engine.ready(ctx.image) : ctx.image)
                .input(ID("background"), before)
                .input(ID("matte"), matte.image)
                .run(ctx);
        }

        if (in.getParam(ID("clampHDR")).toBool()) clamp(ctx, src);

        alphaComposite_(in, {.mode = kit::BlendMode(MLOperator::indexValue(in.getParam(ID("applyMode")))),
                             .mix = float(MLOperator::floatValue(in.getParam(ID("applyMix"))))})
            .input(ID("foreground"), ctx.image)
            .input(ID("background"), src)
            .run(ctx);
    }

    // The working picture to change in place: every stage makes a picture of its own, but one that
    // hands its input on (a blur of 0, a neutral correction) may hand on the source itself.
    static ImagePtr ownPicture(EvalContext& ctx, ImagePtr const& src) {
        Engine& engine = *ctx.output.engine;
        ImagePtr w = engine.convert(ctx.image, Image::kFormat_Float, Image::kChannelMask_RGBA);
        if (w == src) {
            ImagePtr copy = engine.create(w->descriptor(), Image::Type(engine.isGPU() ? Image::kType_Device : Image::kType_Host));
            engine.copy(*w, *copy, w->dod);
            w = copy;
        }
        ctx.image = w;
        return w;
    }

    static void fade(EvalContext& ctx, ImagePtr const& src, ops::WitnessProtection::Tone const& tone) {
        if (!ctx.image) return;
        Box const box = ctx.output.roi.intersect(ctx.image->dod);
        if (auto kernel = OclEngine::getKernel(ctx.output.engine, ID("mosaic.compositeWithColor"))) {
            ImagePtr const w = ownPicture(ctx, src);
            ocl::Kernel::Runner(kernel).args(w, w, tone.fadeColor, tone.fadeWeight).execute(box);
            return;
        }
        if (dynamic_cast<OclEngine*>(ctx.output.engine)) return;  // no kernel: the stage is skipped
        ImagePtr const w = ownPicture(ctx, src);
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* p = w->row<float>(y) + std::ptrdiff_t(box.x0 - w->dod.x0) * 4;
            for (int x = box.x0; x < box.x1; ++x, p += 4) ops::WitnessProtection::fadePixel(p, tone);
        });
    }

    static void clamp(EvalContext& ctx, ImagePtr const& src) {
        if (!ctx.image) return;
        Box const box = ctx.output.roi.intersect(ctx.image->dod);
        if (auto kernel = OclEngine::getKernel(ctx.output.engine, ID("mosaic.clampColor"))) {
            ImagePtr const w = ownPicture(ctx, src);
            ocl::Kernel::Runner(kernel).args(w, w).execute(box);
            return;
        }
        if (dynamic_cast<OclEngine*>(ctx.output.engine)) return;
        ImagePtr const w = ownPicture(ctx, src);
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* p = w->row<float>(y) + std::ptrdiff_t(box.x0 - w->dod.x0) * 4;
            for (int x = box.x0; x < box.x1; ++x, p += 4) ops::WitnessProtection::clampPixel(p);
        });
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::ColorCorrect> colorCorrect_;
    kit::Child<ops::Mosaic> mosaic_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::Gel> gel_;
    kit::Child<ops::Composite> composite_;
    OpAdapter detection_;  // run through a TemporalExecContext, so held by its adapter
    kit::Child<ops::Lerp> lerp_;
    kit::Child<ops::CompositeColor> compositeColor_;
    kit::Child<ops::Fill> fill_;
};

kit::Registration<WitnessProtectOperator> const registration("Witness Protection ML",
                                                             caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_witnessProtection
