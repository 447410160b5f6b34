// "mlMotionBlur": the Motion Blur ML effect. Every pixel is averaged along its motion over the
// shutter interval; the motion comes from a UV-map layer ("Motion Source" "UV Map") or from the
// learned optical flow of the child "mlOpticalFlow" between the frame and a neighbour, kept in the
// process-wide FlowCache. Instead of the blurred picture the effect can show the motion as a UV
// map, colour-coded flow, arrows over the blurred picture or a speed map. "Smoothness" smooths
// the motion within each moving surface, never across the jump of motion at its edge (the domain
// transform guided by the motion), so the blur stops at a moving object's edge. "Direction" pairs the
// frame with the next frame, the previous one, both blended after rendering ("Mix"), or both folded
// into one flow before rendering ("Both - PreMix").
//
// Regions: flow and warp read whole frames, so every input is asked for the whole frame at every
// time it is read, and the output is the requested region of the whole frame's result: tiles equal
// the whole frame.
//
// Failures: without a UV-map layer in "UV Map" mode the effect shows the fitted picture
// "Error/selectUVMapSource.png"; when no flow can be had (no learning library, nothing in the
// cache) or there is nothing to blur (one sample, a shutter of 0) the input frame is handed on.
//
// Engines: the flow steps run the "flow" program on OpenCL and the host rows on the CPU
// (FlowRender.h); they agree within float rounding (1e-5), except that with "Limit Max Motion"
// OpenCL clamps the motion before the low-motion suppression and the CPU after it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/blur/motion/FlowCache.h"
#include "effects/blur/motion/FlowRender.h"
#include "effects/blur/motion/MotionBlurML.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/mix.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/UiRules.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/ResourceManager.h"
#include "core/Parallel.h"
#include "imaging/DomainTransform.h"
#include "imaging/ScratchImage.h"
#include "ml/host/MLImage.h"
#include "ml/ops/mlOpticalFlow.h"
#include "ops/filter/blur.h"
#include "ops/geometry/scale.h"

namespace fxx::op_mlMotionBlur {
namespace {

using motionblur::ExecContextML;
using motionblur::ImagePtr;
using motionblur::MotionBlurParams;

enum class OutputMode { MotionBlur, UvMap, ColorizedFlow, MotionVectors, SpeedMap };
enum class SourceMode { Image, UvMap };
enum class Direction { Both, BothPreMix, Forward, Reverse };

struct Params {
    SourceMode sourceMode = SourceMode::Image;
    OutputMode outputMode = OutputMode::MotionBlur;
    Direction direction = Direction::Forward;
    float mix = 50, shutterTime = 180, shutterPhase = -90, shutterBias = 0;
    std::int32_t samples = 24;
    float suppressLowMotion = 0;
    bool limitMotion = false;
    float maxMotion = 50;
    EdgeMode edgeMode = EdgeMode::Reflect;
    float smoothness = 50, maxDisplace = 50;
    bool clampDisplace = false;
    float uvSmoothness = 0;
    bool uvInvertY = true;
    std::int32_t vecDensity = 16;
    Pixel vecColor{1, 0, 0, 1};
    float speedScale = 10;
};

ID const kSource("source", -1, true);
ID const kModelNum("modelNum", -1, true);
ID const kDeInterlace("deInterlace", -1, true);
char const kErrorPicture[] = "$(IMAGES)/Error/selectUVMapSource.png";

constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;
constexpr std::uint32_t kReport = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;
constexpr std::uint32_t kHidden = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden;
constexpr std::uint32_t kLayer = 0x10;  // the bit that layer (image input) parameters carry

ParamDef number(double value, double min, double max, char const* label) { return ParamDef(value, min, max).setLabel(label); }

// A controlling value as an integer: numbers truncated, booleans 0 or 1, anything else 0.
int level(UiDefinition::UpdateContext const& c, char const* id) {
    Value const v = c.getValue(ID(id));
    switch (v.type()) {
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Bool: return v.toInt();
    default: return 0;
    }
}
bool imageSource(UiDefinition::UpdateContext const& c) {
    return SourceMode(level(c, "sourceMode")) == SourceMode::Image;
}
OutputMode output(UiDefinition::UpdateContext const& c) { return OutputMode(level(c, "outputMode")); }
bool blurring(UiDefinition::UpdateContext const& c) { return output(c) == OutputMode::MotionBlur; }
bool uvMap(UiDefinition::UpdateContext const& c) { return output(c) == OutputMode::UvMap; }
bool vectors(UiDefinition::UpdateContext const& c) { return output(c) == OutputMode::MotionVectors; }

// What each setting needs to be live, and which changes bring it up to date.
class UiDef : public kit::UiRules {
public:
    UiDef()
        : kit::UiRules({
              {ID("modelNum"), {ID("sourceMode")}, imageSource},
              {ID("motionBlur.direction"), {ID("sourceMode")}, imageSource},
              {ID("motionBlur.mix"), {ID("sourceMode"), ID("motionBlur.direction")},
               [](UpdateContext const& c) {
                   return imageSource(c) && Direction(level(c, "motionBlur.direction")) == Direction::Both;
               }},
              {ID("motionBlur.samples"), {ID("outputMode")}, blurring},
              {ID("motionBlur.shutterTime"), {ID("outputMode")}, blurring},
              {ID("motionBlur.shutterPhase"), {ID("outputMode")}, blurring},
              {ID("motionBlur.shutterBias"), {ID("outputMode")}, blurring},
              {ID("motionBlur.maxDisplace"), {ID("outputMode")}, uvMap},
              {ID("motionBlur.clampDisplace"), {ID("outputMode")}, uvMap},
              {ID("motionBlur.edgeMode"), {ID("outputMode")}, blurring},
              {ID("motionBlur.smoothness"), {ID("outputMode"), ID("sourceMode")},
               [](UpdateContext const& c) { return !vectors(c) && imageSource(c); }},
              {ID("motionBlur.vecDensity"), {ID("outputMode")}, vectors},
              {ID("motionBlur.vecColor"), {ID("outputMode")}, vectors},
              {ID("motionBlur.speedScale"), {ID("outputMode")},
               [](UpdateContext const& c) { return vectors(c) || output(c) == OutputMode::SpeedMap; }},
              {ID("motionBlur.limitMotion"), {ID("outputMode")}, blurring},
              {ID("motionBlur.maxMotion"), {ID("outputMode"), ID("motionBlur.limitMotion")},
               [](UpdateContext const& c) { return blurring(c) && level(c, "motionBlur.limitMotion") != 0; }},
              {ID("motionBlur.suppressLowMotion"), {ID("outputMode"), ID("motionBlur.limitMotion")},
               [](UpdateContext const& c) {
                   return blurring(c) || vectors(c) || output(c) == OutputMode::SpeedMap;
               }},
              {ID("motionBlur.uvSmoothness"), {ID("sourceMode")}, [](UpdateContext const& c) { return !imageSource(c); }},
              {ID("motionBlur.uvInvertY"), {ID("sourceMode")}, [](UpdateContext const& c) { return !imageSource(c); }},
          }) {}
};

// The motion (x, y) of a float RGBA host flow smoothed over `box` as DomainTransfer::apply
// smooths the whole flow guided by itself (two iterations) and written over the flow within
// `kept`: the transforms made from the flow, then x and y each as a plane of its own through the
// iterations, the two planes together (filterFlowPair: both guided by the same transforms, each
// line's window is found once for both, the planes taken out of the flow by the first pass and put
// back by the last). The flow's blue and alpha (0 and 1 everywhere) are then not averaged (the
// same sums as four channels at a time, to float rounding).
void smoothPlanes(Engine& engine, Image& flow, Box const& box, Box const& kept, float sigmaS, float sigmaR) {
    DomainTransfer const dt;
    DomainTransfer::Kernels kernels;
    Image::Descriptor d = flow.descriptor();
    d.dod = box;
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_A;
    d.alphaType = Image::ALPHA_OPAQUE;
    ImagePtr const horizontal = imaging::ScratchImage::make(d), vertical = imaging::ScratchImage::make(d);
    dt.calTransform(&engine, kernels, flow, *horizontal, *vertical, sigmaS / sigmaR, box);
    ImagePtr const planes[2] = {imaging::ScratchImage::make(d), imaging::ScratchImage::make(d)};
    // apply's two sigmas: sigma_i = 2^(1 - i) sigmaS sqrt(3) / sqrt(15).
    float const s = sigmaS * std::sqrt(3.0f), den = std::sqrt(15.0f);
    float const sigmas[2] = {2.0f * s / den, s / den};
    dt.filterFlowPair(&engine, flow, *planes[0], *planes[1], *horizontal, *vertical, sigmas, box, kept);
}

// A float RGBA host flow (x, y, 0, 1) of the render's own smoothed in place as DomainTransfer::apply
// smooths it (guided by itself), where that changes anything. A pass averages a pixel with pixels
// of its row (column) at most its radius away, so a pixel with one motion all around it as far as
// both iterations reach keeps it. Only the box where the motion changes (from a pixel to its right
// or lower neighbour), grown by that reach, is smoothed, with as much again of the flow around it,
// which gives those pixels what the whole frame gives, and written back over the flow; outside it
// the flow holds one motion and stays (a still camera's background, a flat surface's one move).
void smoothMotion(Engine& engine, Image& flow, float sigmaS, float sigmaR) {
    auto const pixel = [](Image const& image, int x, int y) {
        return reinterpret_cast<float*>(image.data + std::ptrdiff_t(y - image.dod.y0) * image.rowBytes) +
               std::ptrdiff_t(x - image.dod.x0) * 4;
    };
    Box const frame = flow.dod;
    if (frame.isEmpty() || !(sigmaS > 0.0f) || !(sigmaR > 0.0f)) return;
    // Each row's first and last pixel whose motion differs from its right or lower neighbour's.
    std::vector<int> first(std::size_t(frame.height()), frame.x1), last(std::size_t(frame.height()), frame.x0 - 1);
    Parallel::forEachRow(frame.y0, frame.y1, [&](int y) {
        float const* f = pixel(flow, frame.x0, y);
        float const* below = y + 1 < frame.y1 ? pixel(flow, frame.x0, y + 1) : nullptr;
        int lo = frame.x1, hi = frame.x0 - 1;
        for (int x = frame.x0; x < frame.x1; ++x, f += 4) {
            bool const right = x + 1 < frame.x1 && (f[0] != f[4] || f[1] != f[5]);
            bool const down = below && (f[0] != below[0] || f[1] != below[1]);
            if (below) below += 4;
            if (right || down) lo = std::min(lo, x), hi = std::max(hi, x + 1);
        }
        first[std::size_t(y - frame.y0)] = lo, last[std::size_t(y - frame.y0)] = hi;
    });
    Box changes;
    for (int y = frame.y0; y < frame.y1; ++y) {
        int const lo = first[std::size_t(y - frame.y0)], hi = last[std::size_t(y - frame.y0)];
        if (lo > hi) continue;
        Box const row(lo, y, hi + 1, y + 2);
        changes = changes.isEmpty() ? row : Box(std::min(changes.x0, row.x0), std::min(changes.y0, row.y0),
                                                std::max(changes.x1, row.x1), std::max(changes.y1, row.y1));
    }
    if (changes.isEmpty()) return;
    // How far apply's two iterations reach: sigma_i = 2^(1 - i) sigmaS sqrt(3) / sqrt(15), a pass's
    // radius sigma_i sqrt(3), and a transformed distance grows by at least 1 a pixel.
    float const unit = sigmaS * std::sqrt(3.0f) / std::sqrt(15.0f);
    int const reach = int(std::ceil(2.0f * unit * std::sqrt(3.0f))) + int(std::ceil(unit * std::sqrt(3.0f))) + 2;
    Box const kept = changes.grown(reach, reach).intersect(frame);
    Box const box = kept.grown(reach, reach).intersect(frame);
    smoothPlanes(engine, flow, box, kept, sigmaS, sigmaR);
}

class MotionBlurMLOperator : public kit::Op<MotionBlurMLOperator, Params> {
public:
    static constexpr char kName[] = "mlMotionBlur";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::input("source", "Source Layer"),
        kit::param("sourceMode", kit::menu(SourceMode::Image, {"Image", "UV Map"}, kReport).setLabel("Motion Source"),
                   &Params::sourceMode),
        kit::children(),  // the learned child's "modelNum" (second model by default) and "deInterlace"
        kit::param("outputMode",
                   kit::menu(OutputMode::MotionBlur, {"Motion Blur", "UV Map", "Colorized Flow", "Motion Vectors", "Speed Map"},
                             kReport)
                       .setLabel("Output"),
                   &Params::outputMode),
        kit::param("source", ParamDef::input(kSource, kLayer).setLabel("Source Layer")),
        kit::param("motionBlur.direction",
                   kit::menu(Direction::Forward, {"Both", "Both - PreMix", "Forward", "Reverse"}, kReport).setLabel("Direction"),
                   &Params::direction),
        kit::param("motionBlur.mix",
                   number(50, 0, 100, "Mix").setHint("percent blend of the two directions' blurs with Both (50 even)"),
                   &Params::mix),
        kit::param("motionBlur.shutterTime",
                   number(180, 0, 1800, "Shutter Angle")
                       .setHint("degrees of shutter: the blur spans value / 360 of the motion between frames (beyond "
                                "720 it grows faster)"),
                   &Params::shutterTime),
        kit::param("motionBlur.shutterPhase",
                   number(-90, -360, 360, "Shutter Phase")
                       .setHint("degrees: where the shutter opens, value / 360 of the motion from the frame (-90 "
                                "centres a 180 shutter)"),
                   &Params::shutterPhase),
        kit::param("motionBlur.shutterBias",
                   number(0, -200, 200, "Shutter Bias")
                       .setHint("percent: moves the samples along the blur's path by value / 100 of its length"),
                   &Params::shutterBias),
        kit::param(
            "motionBlur.samples",
            ParamDef(std::int32_t(24), 1, 256, kFixed).setLabel("Samples").setHint("samples along each pixel's motion"),
            &Params::samples),
        kit::param("motionBlur.suppressLowMotion",
                   number(0, 0, 50, "Limit Low Motion")
                       .setHint("motion under value pixels (of a 1920-wide frame) is not blurred"),
                   &Params::suppressLowMotion),
        kit::param("motionBlur.limitMotion", ParamDef::boolean(false, kReport).setLabel("Limit Max Motion"),
                   &Params::limitMotion),
        kit::param("motionBlur.maxMotion",
                   number(50, 1, 500, "Max Motion")
                       .setHint("with Limit Max Motion, motion is held to value pixels either way"),
                   &Params::maxMotion),
        kit::param("motionBlur.edgeMode",
                   kit::menu(EdgeMode::Reflect, {"Transparent", "Repeat", "Reflect", "Wrap"}, kFixed).setLabel("Edge Mode"),
                   &Params::edgeMode),
        kit::param("motionBlur.smoothness",
                   number(50, 0, 100, "Smoothness")
                       .setHint("percent: smooths the motion within each moving surface, never across its edges"),
                   &Params::smoothness),
        kit::param("motionBlur.maxDisplace",
                   number(50, 1, 500, "Max Displace")
                       .setHint("the UV map's full scale: motion of value pixels of a 1920-wide frame"),
                   &Params::maxDisplace),
        kit::param("motionBlur.clampDisplace", ParamDef::boolean(false, kHidden).setLabel("Clamp Displace"),
                   &Params::clampDisplace),
        kit::param("motionBlur.uvSmoothness",
                   number(0, 0, 100, "UV Map Smoothness").setHint("percent: smooths the UV map's motion"),
                   &Params::uvSmoothness),
        kit::param("motionBlur.uvInvertY", ParamDef::boolean(true, kHidden).setLabel("Invert UV Y Axis"), &Params::uvInvertY),
        kit::param("motionBlur.vecDensity",
                   ParamDef(std::int32_t(16), 1, 24, kFixed)
                       .setLabel("Density")
                       .setHint("the motion vectors' grid: 2 x value arrows across the frame"),
                   &Params::vecDensity),
        kit::param("motionBlur.vecColor", ParamDef::color(Pixel{1, 0, 0, 1}).setLabel("Color"), &Params::vecColor),
        kit::param(
            "motionBlur.speedScale",
            number(10, 0, 100, "Speed Scale")
                .setHint("the speed map's and the arrows' gain: motion of a frame height / value pixels reads as full"),
            &Params::speedScale),
    };

    bool init(InitContext& ctx) override {
        bool const ok = Op::init(ctx);
        blur_.init(ctx);
        mix_.init(ctx);
        alphaComposite_.init(ctx);
        scale_.init(ctx);
        return ok;
    }
    // Every parameter of the learned child but its own layer, "modelNum" defaulting to the second
    // model of the library's list.
    void initChildren(InitContext& ctx) {
        mlOpticalFlow_.params().ignore(StringList{String(ops::MLOpticalFlow::kSource)}).defaults({{kModelNum, Value(std::int32_t(1))}});
        mlOpticalFlow_.init(ID(ops::MLOpticalFlow::kName), ctx);
    }

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    // Flow and warp read the whole frame.
    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override { return frameOf(out); }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Box const frame = frameOf(out);
        OutputContext whole = out;
        whole.roi = frame;
        in.prepare(kit::kInputId, whole);
        out.dod = whole.dod;
        ExecContextML m(mlOpticalFlow_, in);
        for (double const time : {0.0, out.time}) {
            std::string const key = motionblur::makeTimeKey("source", time);
            if (m.dodCache.count(key)) continue;
            OutputContext at = whole;
            at.time = time;
            in.prepare(kSource, at);
            m.dodCache.emplace(key, at.dod);
        }
        double const t = out.time;
        for (double const neighbour : {std::max(0.0, t - 1), std::min(out.duration - 1, t + 1)}) {
            if (neighbour == t) continue;
            OutputContext at = whole;
            at.time = neighbour;
            m.prepare(kit::kInputId, at);
            m.prepare(kSource, at);
        }
        if (mlOpticalFlow_.op()) {
            OutputContext child = whole;
            m.prepareOp(kit::kOutputId, child);
        }
        return !out.dod.isEmpty();
    }

    bool eval(ID const& id, InputContext const& in, EvalContext& e) const override;

private:
    static Box frameOf(OutputContext const& out) { return Box(0, 0, out.size.width, out.size.height); }

    MotionBlurParams settings(InputContext const& in, int width) const;
    bool computeFlow(ID const& id, InputContext const& in, EvalContext& e, ExecContextML& m, MotionBlurParams const& p) const;
    void renderFlowOutput(InputContext const& in, EvalContext& e, ExecContextML const& m, MotionBlurParams const& p,
                          ImagePtr const& input, Box const& region) const;
    ImagePtr inputFrame(InputContext const& in, EvalContext const& e) const;

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Mix> mix_;
    OpAdapter mlOpticalFlow_;  // no header yet; its parameters are the effect's own
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::Scale> scale_;
};

MotionBlurParams MotionBlurMLOperator::settings(InputContext const& in, int width) const {
    Params const r = params(in);
    MotionBlurParams p;
    p.outputMode = int(r.outputMode);
    p.sourceMode = int(r.sourceMode);
    p.direction = int(r.direction);
    Value const model = in.getParam(kModelNum);
    p.modelNum = model.type() == Value::kType_Int || model.type() == Value::kType_UInt ? model.toInt() : 0;
    p.samples = std::max(1, r.samples);
    p.shutter = motionblur::shutterTurns(r.shutterTime);
    p.limitMotion = r.limitMotion;
    p.maxMotion = r.maxMotion;
    p.suppressLowMotion = motionblur::suppressionAt(r.suppressLowMotion, width);
    p.maxDisplace = r.maxDisplace;
    p.clampDisplace = r.clampDisplace;
    p.smoothness = r.smoothness;
    p.uvSmoothness = r.uvSmoothness;
    p.uvInvertY = r.uvInvertY;
    p.edgeMode = int(r.edgeMode);
    p.vecDensity = float(r.vecDensity);
    p.vecColor = r.vecColor;
    p.speedScale = r.speedScale;
    p.mix = r.mix;
    p.shutterAngle = r.shutterTime;
    p.shutterPhase = r.shutterPhase;
    p.shutterBias = r.shutterBias;
    return p;
}

// The input frame ready for the flow steps: float RGBA, premultiplied unless the host works in
// straight alpha.
ImagePtr MotionBlurMLOperator::inputFrame(InputContext const& in, EvalContext const& e) const {
    EvalContext k = e;
    k.output.roi = frameOf(e.output);
    k.image.reset();
    in.eval(kit::kInputId, k);
    if (!k.image) return nullptr;
    Engine& engine = *e.output.engine;
    ImagePtr image = engine.convert(engine.ready(k.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
    return e.output.straightAlpha() ? image : engine.premultiply(image);
}

bool MotionBlurMLOperator::computeFlow(ID const& id, InputContext const& in, EvalContext& e, ExecContextML& m,
                                       MotionBlurParams const& p) const {
    if (OutputMode(p.outputMode) == OutputMode::MotionBlur && (p.samples == 1 || p.shutter == 0)) return false;
    Engine& engine = *e.output.engine;
    ImagePtr const input = e.image;
    m.eval(kSource, e);
    if (e.aborted()) return false;
    ImagePtr const source = e.image;

    if (p.sourceMode == 1) {
        if (source) {
            e.image = motionblur::uvExtractOn(engine, source, p.maxDisplace, p.uvInvertY);
            return !e.image->dod.isEmpty();
        }
        // No layer to read the motion from: say so, fitted to the frame.
        e.image = input;
        ResourceManager const* resources = e.output.resources;
        ImagePtr const message =
            resources ? resources->loadImage(resources->buildPath(String(kErrorPicture)), e.output.size, Image::kChannelMask_RGBA)
                      : nullptr;
        if (message && !message->dod.isEmpty()) {
            EvalContext fitted = e;
            fitted.output.roi = frameOf(e.output);
            if (scale_(in, {.mode = ops::Scale::Mode::FitInside})
                    .input(engine.convert(engine.ready(message), Image::kFormat_Float, Image::kChannelMask_RGBA))
                    .run(fitted) &&
                fitted.image)
                e.image = fitted.image;
        }
        return false;
    }

    // The learned flow, first from the store of flows already computed.
    bool const fields = (e.output.field == kField_Even || e.output.field == kField_Odd) &&
                        (e.output.flags & OutputContext::kFlag_HostBit4) == 0;
    long const t = std::lround((fields ? 2.0 : 1.0) * e.output.time);
    long const u = m.flowMode == 2 ? t + 1 : t - 1;
    // The flow is measured between this frame and its neighbour, of the layer the child reads
    // ("source" when it has pixels, else "input"), and is kept under both pictures' fingerprints:
    // an edited neighbour must not find the flow of the frame it replaced. The neighbour fetched
    // here is the one the child is then handed (the context keeps it for the render).
    EvalContext neighbour = e;
    neighbour.image.reset();
    // The child asks for the frame after this one; the context answers with the pair's other frame.
    neighbour.output.time = double(t + 1) / (fields ? 2.0 : 1.0);
    m.eval(source ? kSource : kit::kInputId, neighbour);
    if (e.aborted()) return false;
    // The fingerprint reads the picture's rows where they are: handed to the library's image type,
    // a frame with its rows upward was first copied whole, on one thread, for twenty rows' hashes.
    int const frames = int(std::lround(e.output.duration));
    auto const fingerprintOf = [&](ImagePtr const& picture) {
        ImagePtr const host = picture ? engine.download(picture) : nullptr;
        return host ? getImageHash(*host, frames) : std::string();
    };
    Value const deInterlace = in.getParam(kDeInterlace);
    bool const deInterlaceSet = deInterlace.type() == Value::kType_Int || deInterlace.type() == Value::kType_UInt;
    std::string const key = motionblur::flowCacheKey(
        {.frame = t,
         .other = u,
         .width = e.output.size.width,
         .height = e.output.size.height,
         .fingerprint = fingerprintOf(source ? source : input),
         .otherFingerprint = fingerprintOf(neighbour.image),
         .modelNum = p.modelNum,
         .deInterlace = deInterlaceSet ? deInterlace.toInt() : 0});
    ImagePtr raw = key.empty() ? nullptr : FlowCache::shared().get(key);
    if (!raw) {
        EvalContext c = e;
        c.image.reset();
        c.output.format = Image::kFormat_Float;
        bool const ok = mlOpticalFlow_.op() && m.evalOp(id, c);
        // No flow (no learning library, or the child failed): the frame passes unchanged.
        if (!ok || !c.image || c.aborted()) {
            e.image = input;
            return false;
        }
        raw = c.image;
        if (!key.empty()) FlowCache::shared().put(key, engine.download(raw));
    }
    e.image = motionblur::fourChannelFlowOn(engine, raw);
    return !e.image->dod.isEmpty();
}

void MotionBlurMLOperator::renderFlowOutput(InputContext const& in, EvalContext& e, ExecContextML const& m,
                                            MotionBlurParams const& p, ImagePtr const& input, Box const& region) const {
    Engine& engine = *e.output.engine;
    ImagePtr flow = engine.ready(e.image);
    OutputMode const mode = OutputMode(p.outputMode);
    switch (mode) {
    case OutputMode::UvMap: flow = motionblur::uvMapOn(engine, flow, p.maxDisplace, p.clampDisplace); break;
    case OutputMode::ColorizedFlow: flow = motionblur::colorizedFlowOn(engine, flow); break;
    case OutputMode::SpeedMap: flow = motionblur::speedMapOn(engine, flow, p.speedScale, p.suppressLowMotion); break;
    default: break;
    }
    // Smoothing: of the picture in the picture modes, of the motion in the warping ones. The
    // motion is smoothed within each moving surface and not across the jump of motion at its
    // edge (the domain transform guided by the motion itself, its spatial sigma the blur's, a
    // motion step of one pixel its range sigma): a Gaussian would spread a moving object's motion
    // over the still background around it and smear that background along it.
    float const v = p.sourceMode != 0 ? p.uvSmoothness : p.smoothness;
    bool const warping = mode == OutputMode::MotionBlur || mode == OutputMode::MotionVectors;
    if (v > 0 && warping) {
        float const sigma = v * 1000.0f / 3240.0f * 1.25f * float(e.output.size.height) / 1000.0f;
        // On the CPU a flow of this render's own (from the learned flow or a UV map, float RGBA)
        // is smoothed where its motion changes.
        bool const own = engine.type() != Engine::kType_OpenCL && !flow->clMem &&
                         flow->format == Image::kFormat_Float && flow->channelMask == Image::kChannelMask_RGBA;
        if (own)
            smoothMotion(engine, *flow, sigma, 1.0f);
        else if (ImagePtr const smooth = DomainTransfer().apply(&engine, flow, flow->dod, 0, sigma, 1.0f))
            flow = smooth;
    } else if (v > 0) {
        EvalContext smooth = e;
        smooth.image.reset();
        smooth.output.roi = flow->dod;
        smooth.output.dod = flow->dod;
        float const size = v * 1000.0f / 3240.0f;
        if (blur_(in, {.size = Point2D{size, size}}).input(flow).run(smooth) && smooth.image) flow = smooth.image;
    }
    e.image = flow;
    if (!warping) return;
    if (!input) return;

    motionblur::WarpSettings s;
    s.samples = p.samples;
    s.shutter = p.shutter;
    s.phase = motionblur::shutterPhaseFraction(p.shutterPhase, p.shutterAngle, m.flowMode, e.output.time, e.output.duration);
    s.bias = p.shutterBias * 0.01f;
    s.sign = m.flowMode == 2 ? -1.0f : 1.0f;
    s.suppressLowMotion = p.suppressLowMotion;
    s.limitMotion = p.limitMotion;
    s.maxMotion = p.maxMotion;
    s.edgeMode = EdgeMode(p.edgeMode);
    // The blurred picture is warped over the requested region alone (the flow and its smoothing
    // are the whole frame's, a pixel's samples read the whole input), over the flow itself when
    // that is the whole flow (the flow is this render's own and read no more); the arrows are
    // drawn over the whole frame, from the flow.
    bool const blurOnly = mode == OutputMode::MotionBlur;
    e.image = motionblur::warpOn(engine, input, flow, s, blurOnly ? &region : nullptr, blurOnly);
    if (mode != OutputMode::MotionVectors) return;
    ImagePtr const arrows = motionblur::vectorShapesOn(engine, flow, p.speedScale, p.suppressLowMotion, p.vecColor, p.vecDensity);
    EvalContext drawn = e;
    drawn.output.roi = flow->dod;
    kit::Pass over = alphaComposite_(in, {.mode = kit::BlendMode::Normal});
    over.input(ID("foreground"), arrows).input(ID("background"), e.image);
    if (over.run(drawn) && drawn.image) e.image = drawn.image;
}

bool MotionBlurMLOperator::eval(ID const& id, InputContext const& in, EvalContext& e) const {
    Engine& engine = engineOf(e);
    Box const region = kit::regionOf(e.output.roi, frameOf(e.output));
    // The input frame ready for the warp, made once for every flow the render warps by.
    ImagePtr const input = inputFrame(in, e);
    e.image = input;
    if (!e.image) return false;
    MotionBlurParams const p = settings(in, e.image->size.width);
    ExecContextML m(mlOpticalFlow_, in);
    m.currentTime = e.output.time;
    m.engine = &engine;
    // The child's fetch of this frame's input would make the same float, premultiplied, whole-frame
    // picture again (a second 4K conversion): it is handed the warp's.
    if (input->dod == frameOf(e.output))
        m.frameCache.emplace(motionblur::makeTimeKey(kit::kInputId.str(), e.output.time), input);

    Direction const direction = Direction(p.direction);
    bool const combined = direction == Direction::BothPreMix ||
                          (direction == Direction::Both && OutputMode(p.outputMode) == OutputMode::UvMap);
    if (p.direction >= 2) {
        m.flowMode = p.direction;
        if (computeFlow(id, in, e, m, p)) renderFlowOutput(in, e, m, p, input, region);
    } else {
        EvalContext A = e;
        m.flowMode = 2;
        bool const forward = computeFlow(id, in, A, m, p);
        if (forward && !combined) renderFlowOutput(in, A, m, p, input, region);
        EvalContext B = e;
        m.flowMode = 3;
        bool const reverse = forward && computeFlow(id, in, B, m, p);
        if (!forward || !reverse) {
            e.image = forward ? B.image : A.image;
        } else if (!combined) {
            renderFlowOutput(in, B, m, p, input, region);
            EvalContext mixed = e;
            mixed.output.roi = region;
            mix_(in, {.amount = p.mix}).input(ID("foreground"), B.image).input(ID("background"), A.image).run(mixed);
            e.image = mixed.image;
        } else {
            double const last = std::floor(e.output.duration - 1);
            bool const end = p.sourceMode == 1 || e.output.time == 0 || e.output.time == last;
            e.image = end ? A.image : motionblur::premixOn(engine, A.image, B.image);
            m.flowMode = 2;
            renderFlowOutput(in, e, m, p, input, region);
        }
    }
    if (!e.image) return false;
    // The output is the requested part of the whole frame's result.
    if (!(e.image->dod == region)) e.image = engine.copyPadded(engine.ready(e.image), region);
    return true;
}

kit::Registration<MotionBlurMLOperator> const registration("Motion Blur ML", caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_mlMotionBlur
