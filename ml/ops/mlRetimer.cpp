// "mlRetimer" (Retimer ML): changes the speed of a clip and converts footage of one frame rate to
// the sequence's, the learning library (target 5) synthesising the frames that fall between
// source frames. For output time t, with the integral I of "Speed" / 100 over the output frames
// up to t, "Time Offset" o (doubled when the host counts fields as frames) and the ratio r of the
// "Source FPS" rate to the output rate ("Same": 1), the source position is p = (I + o) r in source
// frames; the library builds the frame at p from source frames floor(p) and floor(p) + 1 (clamped
// into the source, so speeds running past either end hold its first or last frame), which the
// host fetches at output time k / r. The source is "Source Layer" when it has pixels, else the
// input.
//
// Alpha Aware off: the result is straight and opaque; on: a second run on the alpha (blue and
// alpha swapped in every frame) gives the result's alpha. A frame rate of 0 or a position that is
// not a finite number asks the library nothing and hands the input on.
//
// Regions: whole frames (the library reads them whole), whichever region is asked (tiles equal the
// whole frame); the output covers the input's data box.
#include <cmath>
#include <string>

#include "core/Parallel.h"
#include "framework/Caps.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/DeInterlace.h"
#include "ml/host/MLOperator.h"

namespace fxx::op_mlRetimer {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

enum class SourceFps { Same, F8, F12, F15, F23976, F24, F25, F2997, F30, F50, F5994, F60 };
enum class DeInterlace { Off, FieldDouble, Interpolate };

struct Params {
    SourceFps sourceFps = SourceFps::Same;
    std::int32_t modelNum = 0;
    float speed = 100;
    double position = 0;
    bool retimeAlpha = false;
    DeInterlace deInterlace = DeInterlace::Off;
};

// The bit that layer (image input) parameters carry.
constexpr std::uint32_t kLayer = 0x10;
ID const kSource("source"), kSpeed("speed");

double rateOf(SourceFps f, double output) {
    static double const rates[] = {0, 8, 12, 15, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    int const i = int(f);
    return i <= 0 || i >= 12 ? output : rates[i];
}

// "Source FPS" is hidden from a host named "avx".
ParamDef fpsFor(ParamDef def, Host const* host) {
    if (host && host->name() == ID("avx")) def.addFlags(ParamDef::kFlag_Hidden);
    return def;
}

ParamDef timeOffset() {
    ParamDef d = ParamDef(0.0, 0.0, 200.0)
                     .setLabel("Time Offset")
                     .setHint("frames the source is moved on: the clip starts that far into it");
    d.setLimits(Value(0.0), Value(30000.0));
    return d;
}

Box wholeFrame(Operator::OutputContext const& out) {
    if (!out.dod.isEmpty() && !out.dod.isInfinite()) return out.dod;
    return Box(0, 0, out.size.width, out.size.height);
}

class RetimerHost : public MLPluginHost {
public:
    ~RetimerHost() override = default;
};

MLPluginHost& retimerHost(Operator::InitContext const* ctx) {
    return learningHost<RetimerHost>(ML::Plugin::kTarget_Interpolation, ctx);
}

class MLRetimerOperator : public kit::Op<MLRetimerOperator, Params> {
public:
    static constexpr char kName[] = "mlRetimer";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("source", "Source Layer"),
        kit::output(),
        kit::param("source", ParamDef::input(ID("source"), kLayer).setLabel("Source Layer")),
        kit::perHost(kit::param("sourceFps", kit::menu(SourceFps::Same, frameRateItems()).setLabel("Source FPS"),
                                &Params::sourceFps),
                     fpsFor),
        kit::children(),  // "modelNum": the library's models, known once the host has asked it
        kit::shown("modelNum", ParamDef(std::uint32_t(0), StringList{String("Not Supported")}), &Params::modelNum),
        kit::param("speed",
                   ParamDef(100.0f, -2000.0f, 2000.0f)
                       .setLabel("Speed")
                       .setHint("percent of the source's speed: 50 half speed, 200 double, below 0 backwards"),
                   &Params::speed),
        kit::param("position", timeOffset(), &Params::position),
        kit::param("retimeAlpha", ParamDef::boolean(false).setLabel("Alpha Aware"), &Params::retimeAlpha),
        kit::param(
            "deInterlace",
            kit::menu(DeInterlace::Off, deInterlaceItems(), ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)
                .setLabel("DeInterlaceMode"),
            &Params::deInterlace),
    };

    UiDefinition const* uiDef() const override {
        static UiDefinition const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        minimumVersion_.init(ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        MLOperator::addModelMenu(ctx, retimerHost);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed()) return false;
        OutputContext whole = out;
        whole.roi = wholeFrame(out);
        in.prepare(kit::kInputId, whole);
        out.dod = whole.dod;
        OutputContext copy = whole;
        MLPluginHost::RenderState state;
        if (!retimed(in, copy, state)) return Operator::prepare(output, in, out);  // the input is handed on
        state.command = ML::Plugin::kPrepare;
        if (!learning::call(retimerHost(nullptr), state, "MLRetimerOperator", "prepare", " ML::Status::Error")) return false;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!mlRenderAllowed()) return minimumVersion_.render(in, ctx);
        EvalContext whole = ctx;  // the frame, whichever tile is asked
        whole.output.roi = wholeFrame(ctx.output);
        in.eval(kit::kInputId, whole);
        ctx.image = whole.image;
        Engine* engine = ctx.output.engine;
        if (!ctx.image || !engine) return false;
        ImagePtr prepared = libraryFrame(ctx.image, *engine, !ctx.output.straightAlpha());
        Params const p = params(in);
        auto const mode = DeInterlaceMode(p.deInterlace);
        double const t = ctx.output.time;
        bool const first = t - std::trunc(t) < 0.25;
        ImagePtr const described = deInterlace(prepared, mode, first, ctx.output);
        ImagePtr const out = engine->create(described->descriptor(), Image::kType_Host);

        OutputContext copy = whole.output;
        MLPluginHost::RenderState state;
        if (!retimed(in, copy, state)) return true;  // nothing to retime with: the input as it is
        EvalContext retimedCtx = whole;
        retimedCtx.output = copy;
        state.out = &retimedCtx.output;
        state.eval = &retimedCtx;
        state.output = out;
        state.command = ML::Plugin::kRender;
        state.phase = MLPluginHost::RenderState::kPixels;
        MLPluginHost& host = retimerHost(nullptr);
        if (!run(host, state, "retimeImage")) return false;

        boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
        ImagePtr result;
        if (!p.retimeAlpha) {
            straightOpaque(*out);
            result = out;
        } else {
            state.swizzle = true;
            ImagePtr const second = engine->create(out->descriptor(), Image::kType_Host);
            state.output = second;
            if (!run(host, state, "retimeImage (alpha)")) return false;
            cpu->mergeChannel(out, second, Engine::ChannelSelector(3), Engine::ChannelSelector(2));
            result = out;
        }
        ctx.image = reInterlace(result, mode, first, ctx.output);
        return true;
    }

private:
    // The render state of the retimed output context `copy` (its time the source position, its
    // duration and rate the source's). False when there is nothing to retime with: a frame rate
    // of 0, or a position that is not a finite number.
    bool retimed(InputContext const& in, OutputContext& copy, MLPluginHost::RenderState& state) const {
        Params const p = params(in);
        double const integral = in.integratePercentParam(kSpeed, copy, InputContext::kRate_PerFrame);
        double const outputRate = copy.frameRate;
        double const sourceRate = rateOf(p.sourceFps, outputRate);
        double const ratio = sourceRate / outputRate;
        double offset = p.position;
        if ((copy.field == kField_Even || copy.field == kField_Odd) && (copy.flags & 0x2) != 0) offset *= 2;
        double const position = (integral + offset) * ratio;
        if (!(outputRate > 0) || !std::isfinite(ratio) || !std::isfinite(position)) return false;
        copy.time = position;
        copy.duration = std::ceil(copy.duration * ratio);
        copy.frameRate = sourceRate;
        state = MLOperator::setupState(in, copy, nullptr, nullptr);
        state.target = ML::Plugin::kTarget_Interpolation;
        state.floatParam400 = position * state.fieldFactor;
        state.timeDivisor = ratio;
        state.variant = frameRateItems()[std::size_t(p.sourceFps)].str();
        Box const source = in.getDOD(kSource);
        state.layerName = source.x0 < source.x1 && source.y0 < source.y1 ? "source" : "input";
        // Where the layer's pixels do not show (a prepare), its frames are scheduled beside the
        // input's, so that the render finds the layer at the retimed times too.
        if (state.layerName == "input") state.otherLayer = "source";
        state.frameIndexMode = 0;
        return true;
    }

    // The library's premultiplied result made straight and opaque where it lies, one pass over
    // our own host image: what straightening and then opacifying on the CPU engine give (colour
    // divided by an alpha of at least 0.0001, else black), without two more frames.
    static void straightOpaque(Image& image) {
        Box const b = image.dod;
        Parallel::forEachRow(b.y0, b.y1, [&](int y) {
            float* p = reinterpret_cast<float*>(image.pixel(b.x0, y));
            for (int x = b.x0; x < b.x1; ++x, p += 4) {
                float const a = p[3];
                if (a >= 0.0001f) {
                    p[0] /= a, p[1] /= a, p[2] /= a;
                } else {
                    p[0] = p[1] = p[2] = 0.0f;
                }
                p[3] = 1.0f;
            }
        });
        image.alphaType = Image::ALPHA_STRAIGHT;  // as opacifying leaves it
    }

    static bool run(MLPluginHost& host, MLPluginHost::RenderState& state, char const* step) {
        return learning::call(host, state, "MLRetimerOperator", step, " ML::Status::Error");
    }

    learning::MinimumVersion minimumVersion_;
};

kit::Registration<MLRetimerOperator> const registration("Retimer ML", caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_mlRetimer
