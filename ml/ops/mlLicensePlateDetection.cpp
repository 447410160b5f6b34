// "mlLicensePlateDetection": the licence plates of the current frame as a single-channel float
// matte (1 over a plate, 0 elsewhere, as the learning library writes it, target 8), feathered by
// the child "blur" when "feather" is above 0.001, and re-interlaced for the host's field order. It
// is no effect of its own: License Plate ML creates it as a child and forwards its parameters.
//
// The library is told the size of the marked areas as "scale" x 0.01 x 1.06 x "scaleX" x 0.01
// (float parameter 500) and the same with "scaleY" (501). When the library does not report
// success the operator answers false and leaves its evaluated input in the context.
//
// Regions: the library reads the whole frame and the feather reads around each pixel, so every
// region asks the input for the whole frame (tiles equal the whole frame). One plate's feathered
// matte is a picture over what its feather reaches alone, 0 outside it. Engines: the library
// works on a host copy; the feather is the blur child's, on either engine.
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/Caps.h"
#include "framework/Composite.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/DeInterlace.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/DetectorPicture.h"
#include "ml/ops/MatteFeather.h"
#include "ml/ops/ZeroMatte.h"
#include "ml/ops/mlLicensePlateDetection.h"
#include "ops/filter/blur.h"

namespace fxx::op_mlLicensePlateDetection {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Params = ops::MLLicensePlateDetection::Params;
using DeInterlace = ops::MLLicensePlateDetection::DeInterlace;

class LicensePlateDetectionHost : public MLPluginHost {
public:
    ~LicensePlateDetectionHost() override = default;
};

MLPluginHost& licensePlateDetectionHost(Operator::InitContext const* ctx) {
    return learningHost<LicensePlateDetectionHost>(ML::Plugin::kTarget_LicensePlate, ctx);
}

class MLLicensePlateDetectionOperator : public kit::Composite<MLLicensePlateDetectionOperator, Params> {
public:
    static constexpr auto& kName = ops::MLLicensePlateDetection::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        // "modelNum": the library's models, known only when the host has asked it (initChildren).
        kit::children(),
        kit::shown("modelNum", ParamDef(std::uint32_t(0), StringList{String("Not Supported")}), &Params::modelNum),
        kit::param(
            "feather",
            ParamDef(2.0f, 0.0f, 50.0f)
                .setLabel("Feather")
                .setHint(
                    "softens the plates' matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::feather),
        kit::param("scale",
                   ParamDef(100.0f, 10.0f, 400.0f)
                       .setLabel("Scale")
                       .setHint("percent size of each plate's area, times its width and height"),
                   &Params::scale),
        kit::param(
            "scaleX",
            ParamDef(100.0f, 10.0f, 400.0f).setLabel("Scale Width").setHint("percent width of each plate's area"),
            &Params::scaleX),
        kit::param(
            "scaleY",
            ParamDef(100.0f, 10.0f, 400.0f).setLabel("Scale Height").setHint("percent height of each plate's area"),
            &Params::scaleY),
        kit::param("deInterlace",
                   kit::menu(DeInterlace::Interpolate, {"Off", "Field Double", "Interpolate"},
                             ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)
                       .setLabel("DeInterlaceMode"),
                   &Params::deInterlace),
    };

    UiDefinition const* uiDef() const override {
        static UiDefinition const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_);
        minimumVersion_.init(ctx);
        return Composite::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        MLOperator::addModelMenu(ctx, licensePlateDetectionHost);
    }

    // The library reads the whole frame.
    Box reads(Params const&, InputContext const&, Box const&, OutputContext const& out) const {
        if (!out.dod.isEmpty() && !out.dod.isInfinite()) return out.dod;
        return Box(0, 0, out.size.width, out.size.height);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed()) return false;
        OutputContext request = out;
        request.roi = reads(params(in), in, out.roi, out);
        in.prepare(kit::kInputId, request);
        out.dod = request.dod;
        OutputContext copy = out;
        MLPluginHost::RenderState state = learning::stateFor(ML::Plugin::kPrepare, ML::Plugin::kTarget_LicensePlate, in, copy);
        state.channelFormat = ML::Image::kAlpha;
        MLPluginHost& host = licensePlateDetectionHost(nullptr);
        if (!learning::call(host, state, "MLLicensePlateDetectionOperator", "prepare")) return false;
        return Operator::prepare(output, in, out);
    }

    bool render(kit::Scene<Params> const& s) const {
        if (!mlRenderAllowed())
            return minimumVersion_.render(s.in, s.ctx);
        Engine& engine = s.engine;
        Params const& p = s.p;
        ImagePtr picture = engine.convert(s.src, Image::kFormat_Float, Image::kChannelMask_RGBA);
        auto const mode = DeInterlaceMode(p.deInterlace);
        double const t = s.ctx.output.time;
        bool const first = t - std::trunc(t) < 0.25;
        picture = deInterlace(picture, mode, first, s.ctx.output);
        ImagePtr const hostCopy = convertToCpu(picture, engine);

        Image::Descriptor d = hostCopy->descriptor();
        d.channelMask = Image::kChannelMask_A;
        d.alphaType = Image::ALPHA_OPAQUE;
        // All zeros: a library that writes nothing leaves no stale memory behind.
        ImagePtr const matte = kept_.take(engine, d);
        if (!matte) return false;

        Operator::EvalContext copy = s.ctx;
        // The library reads its frames through `inputs`: the same pictures on both engines.
        ml::DetectorInputs const inputs(s.in);
        MLPluginHost::RenderState state =
            learning::stateFor(ML::Plugin::kRender, ML::Plugin::kTarget_LicensePlate, inputs, copy.output, hostCopy, matte);
        state.eval = &copy;
        state.inputsFinite = true;  // DetectorInputs' pictures
        state.floatParam500 = p.scale * 0.01f * 1.06f * p.scaleX * 0.01f;
        state.floatParam501 = p.scale * 0.01f * 1.06f * p.scaleY * 0.01f;
        MLPluginHost& host = licensePlateDetectionHost(nullptr);
        // Keyed by the frame's own picture, fingerprinted where it is: the library's detections
        // are of this frame alone (keyed by the clip's first frame, every render also fetched,
        // rounded and scanned that frame through the library's input callback).
        state.instanceKey = getImageHash(*hostCopy, std::int32_t(std::lround(s.ctx.output.duration)));
        if (!learning::call(host, state, "MLLicensePlateDetectionOperator", "detectLicensePlates"))
            return false;  // the context keeps the evaluated input (and the matte what the library left)
        s.ctx.image = engine.ready(matte);
        // Where the library's matte may not be 0 when this frame is done (nothing: anywhere).
        std::optional<std::vector<Box>> left;
        if (p.feather > 0.001f) {
            auto const feather = [&] { return blur_(s.in, {.size = {p.feather, p.feather}}); };
            // Over the plates alone where the request holds the whole matte (ml::featherParts).
            ImagePtr parts;
            std::vector<Box> reached;
            if (s.ctx.output.roi.intersect(matte->dod) == matte->dod)
                parts = ml::featherParts(s.ctx, *matte, s.ctx.image, feather, &reached);
            // A field is cut from the whole frame's matte, not from one plate's feathered box.
            if (parts && mode != kDeInterlace_Off && s.ctx.output.interlaced)
                parts = ml::matteOverFrame(engine, parts, matte->dod);
            if (parts)
                s.ctx.image = parts, left = std::move(reached);
            else
                feather().input(ImagePtr(s.ctx.image)).run(s.ctx);
        }
        ImagePtr const made = s.ctx.image;
        s.ctx.image = reInterlace(s.ctx.image, mode, first, s.ctx.output);
        if (s.ctx.image != made) left.reset();
        kept_.keep(matte, std::move(left));
        return true;
    }

private:
    kit::Child<ops::Blur> blur_;
    learning::MinimumVersion minimumVersion_;
    mutable ml::KeptMatte kept_;  // the library's matte, from frame to frame
};

kit::Registration<MLLicensePlateDetectionOperator> const registration("License Plate Detection ML", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mlLicensePlateDetection
