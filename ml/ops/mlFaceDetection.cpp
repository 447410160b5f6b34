// "mlFaceDetection": the faces in its input as a single-channel float matte (1 over a face, 0
// elsewhere, as the learning library writes it), feathered by the child "blur" and re-interlaced
// for the host's field order. It is no effect of its own: Witness Protection ML creates it as a
// child and forwards its parameters.
//
// The pattern every learning operator follows: one process-wide host of this source, initialised
// once for the library target 6; a render state from MLOperator::setupState, completed with
// command 3 in prepare and command 4 in eval; MLPluginHost::main, whose status 0 is success, 1 a
// silent refusal, 2 or more an error. On a system too old for the library the menu offers only
// "Not Supported" and eval draws the minimum-version picture.
//
// Regions: the library reads the whole frame; the feather reads around each pixel, so prepare and
// computeROI ask the input for the blur's reach around the request. One face's feathered matte is
// a picture over what its feather reaches alone, 0 outside it.
#include <atomic>
#include <cmath>
#include <mutex>

#include "core/Parallel.h"
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/DeInterlace.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/DetectorPicture.h"
#include "ml/ops/MatteFeather.h"
#include "ml/ops/ZeroMatte.h"
#include "ml/ops/mlFaceDetection.h"
#include "ops/filter/blur.h"

namespace fxx::op_mlFaceDetection {
namespace {

// The tables every learning operator's source builds for itself.
StringList const kDeInterlaceItems{String("Off"), String("Field Double"), String("Interpolate")};

class FaceDetectionHost : public MLPluginHost {
public:
    ~FaceDetectionHost() override = default;
};

std::atomic<bool> s_initialised{false};
std::mutex s_initMutex;

FaceDetectionHost& getHost(Operator::InitContext const* ctx) {
    static FaceDetectionHost host;
    if (!s_initialised.load()) {
        std::lock_guard<std::mutex> lock(s_initMutex);
        if (!s_initialised.load()) {
            if (ctx) host.setLogLevel(ctx->logLevel());
            host.initialize(ML::Plugin::kTarget_FaceDetection);
            s_initialised = true;
        }
    }
    return host;
}

struct Smoothing {
    std::int32_t on;
    float strength;
};

// "smoothingLevel" 0 to 4; below 1 (other than 0) reads as 1, above 4 as 4.
Smoothing smoothingOf(Value const& v) {
    static Smoothing const rows[] = {{0, 1.5f}, {1, 0.5f}, {1, 1.0f}, {1, 1.5f}, {1, 2.5f}};
    std::int32_t level = MLOperator::intValue(v);
    if (level != 0) level = std::clamp(level, 1, 4);
    return rows[level];
}

class MLFaceDetectionOperator : public MLOperator {
public:
    static constexpr auto& kName = ops::MLFaceDetection::kName;

    UiDefinition const* uiDef() const override {
        static UiDefinition const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        blur_.init(ctx.host());
        ctx.addInput(ID("input"), PortDef::rgba(String("Input")));
        ctx.addOutput(ID("output"), PortDef::rgba(String("Output")));
        initMLPath(ctx);
        FaceDetectionHost& host = getHost(&ctx);
        StringList const models = getModelNames(ctx, host);

        ParamDef smoothing(std::int32_t(0), std::int32_t(0), std::int32_t(4));
        smoothing.flags = smoothing.flags & ~ParamDef::kFlag_NotAnimatable;
        ParamDef tracking(std::int32_t(0), std::int32_t(0), std::int32_t(10000));
        tracking.addFlags(ParamDef::kFlag_Hidden);
        ctx.addParameter(ID("modelNum"), ParamDef(std::uint32_t(0), models).setLabel("Model"));
        ctx.addParameter(
            ID("smoothingLevel"),
            smoothing.setLabel("Smooth Motion")
                .setHint("how much the faces' motion is smoothed from frame to frame: 0 off, 1 to 4 more and more"));
        ctx.addParameter(ID("trackingStartFrame"),
                         tracking.setLabel("Tracking Start Frame").setHint("kept for the host; nothing here reads it"));
        ctx.addParameter(
            ID("feather"),
            ParamDef(3.0f, 0.0f, 50.0f)
                .setLabel("Feather")
                .setHint(
                    "softens the faces' matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"));
        ctx.addParameter(ID("scale"), ParamDef(100.0f, 10.0f, 400.0f)
                                          .setLabel("Scale")
                                          .setHint("percent size of each face's area, times its width and height"));
        ctx.addParameter(
            ID("scaleX"),
            ParamDef(100.0f, 10.0f, 400.0f).setLabel("Scale Width").setHint("percent width of each face's area"));
        ctx.addParameter(
            ID("scaleY"),
            ParamDef(100.0f, 10.0f, 400.0f).setLabel("Scale Height").setHint("percent height of each face's area"));
        ctx.addParameter(ID("deInterlace"),
                         ParamDef(std::uint32_t(kDeInterlace_Interpolate), kDeInterlaceItems)
                             .addFlags(ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)
                             .setLabel("DeInterlaceMode"));
        return MLOperator::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reach(in, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed()) return false;
        OutputContext request = out;
        request.roi = reach(in, out);
        in.prepare(ID("input"), request);
        out.dod = request.dod;

        OutputContext copy = out;
        MLPluginHost::RenderState state = learning::stateFor(ML::Plugin::kPrepare, ML::Plugin::kTarget_FaceDetection, in, copy);
        state.channelFormat = ML::Image::kAlpha;
        setSmoothing(in, state);
        FaceDetectionHost& host = getHost(nullptr);
        if (state.intParam502 != 0) host.getInputImage(&state, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
        if (!learning::call(host, state, "MLFaceDetectionOperator", "prepare")) return false;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!mlRenderAllowed()) return renderErrorImage(in, ctx, kError_MinimumVersion);
        Engine* engine = ctx.output.engine;
        {
            EvalContext source = ctx;
            source.image.reset();
            source.output.roi = reach(in, ctx.output);
            in.eval(ID("input"), source);
            ctx.image = source.image;
        }
        boost::intrusive_ptr<Image> const evaluated = ctx.image;  // the input as it came
        if (!ctx.image || !engine) return false;
        auto picture = engine->convert(engine->ready(ctx.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
        if (!ctx.output.straightAlpha()) picture = engine->premultiply(picture);

        auto const mode = DeInterlaceMode(indexValue(in.getParam(ID("deInterlace"))));
        double const t = ctx.output.time;
        bool const first = t - std::trunc(t) < 0.25;
        picture = deInterlace(picture, mode, first, ctx.output);
        auto const hostCopy = convertToCpu(picture, *engine);

        Image::Descriptor d = picture->descriptor();
        d.format = Image::kFormat_Float;
        d.channelMask = Image::kChannelMask_A;
        d.alphaType = Image::ALPHA_OPAQUE;
        auto matte = engine->create(d, Image::kType_Host);
        // A library that fails leaves the matte as it found it: it must hold no stale memory.
        Parallel::forEachRow(matte->dod.y0, matte->dod.y1,
                             [&](int y) { std::fill_n(matte->row<float>(y), matte->dodWidth(), 0.0f); });

        double const scale = floatValue(in.getParam(ID("scale")));
        double const scaleX = floatValue(in.getParam(ID("scaleX")));
        double const scaleY = floatValue(in.getParam(ID("scaleY")));

        // The library reads its frames through `inputs`: the same pictures on both engines.
        ml::DetectorInputs const inputs(in);
        MLPluginHost::RenderState state =
            learning::stateFor(ML::Plugin::kRender, ML::Plugin::kTarget_FaceDetection, inputs, ctx.output, hostCopy, matte);
        state.eval = &ctx;
        state.inputsFinite = true;  // DetectorInputs' pictures
        state.floatParam500 = float(scale / 100.0 * (scaleX / 100.0));
        state.floatParam501 = float(scale / 100.0 * (scaleY / 100.0));
        setSmoothing(in, state);
        FaceDetectionHost& host = getHost(nullptr);

        std::int32_t const n = std::int32_t(std::round(ctx.output.duration));
        if (state.intParam502 != 0) {
            auto const first0 = host.getInputImage(&state, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
            if (first0.value) state.instanceKey = getImageHash(first0.value, n);
        } else {
            // The input for the request alone: the picture evaluated above where it holds nothing
            // beyond the request (the same pixels over the same box), else the input once more;
            // fingerprinted in place, as the library would see it.
            boost::intrusive_ptr<Image> current = evaluated;
            if (!current || !(current->dod.intersect(ctx.output.roi) == current->dod)) {
                EvalContext again = ctx;
                again.image.reset();
                in.eval(ID("input"), again);
                current = again.image;
            }
            if (auto const host = convertToCpu(current, *engine)) state.instanceKey = getImageHash(*host, n);
        }

        // The matte goes on whatever the call answers; a failure is logged.
        learning::call(host, state, "MLFaceDetectionOperator", "detectFaces");

        boost::intrusive_ptr<Image> result = engine->ready(matte);
        double const feather = floatValue(in.getParam(ID("feather")));
        // The feather over the faces alone where the request holds the whole matte (a matte
        // without a face stays as it is).
        boost::intrusive_ptr<Image> parts;
        if (feather > 0.001 && ctx.output.roi.intersect(matte->dod) == matte->dod)
            parts = ml::featherParts(ctx, *matte, result, [&] { return featherPass(in, feather); });
        if (feather > 0.001 && !parts) {
            EvalContext blurred = ctx;
            blurred.image.reset();
            featherPass(in, feather).input(result).run(blurred);
            result = blurred.image;
        } else if (parts) {
            // A field is cut from the whole frame's matte, not from one face's feathered box.
            result = mode != kDeInterlace_Off && ctx.output.interlaced ? ml::matteOverFrame(*engine, parts, matte->dod)
                                                                       : parts;
        }
        ctx.image = reInterlace(result, mode, first, ctx.output);
        return true;
    }

private:
    static void setSmoothing(InputContext const& in, MLPluginHost::RenderState& state) {
        Smoothing const s = smoothingOf(in.getParam(ID("smoothingLevel")));
        state.intParam502 = s.on;
        state.intParam503 = 0;
        state.floatParam504 = s.strength;
    }

    // The request grown by what the feather reads around it.
    Box reach(InputContext const& in, OutputContext const& out) const {
        double const feather = floatValue(in.getParam(ID("feather")));
        if (feather <= 0.001 || !blur_.exists()) return out.roi;
        return featherPass(in, feather).reads(out, out.roi);
    }

    kit::Pass featherPass(InputContext const& in, double feather) const {
        float const f = float(feather);
        return blur_(in, {.size = Point2D{f, f}});
    }

    kit::Child<ops::Blur> blur_;
};

kit::Registration<MLFaceDetectionOperator> const registration("Fece Detection ML", caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_mlFaceDetection
