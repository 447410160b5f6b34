// "mlFrameFixer" (Frame Fixer ML): repairs a run of damaged frames. "Bad Frame" is the first of
// them and "Repair Duration" their number; every frame of the run is replaced by the frame
// "mlFrameInterpolation" synthesises between the last good frame before the run and the first good
// one after it, at the frame's place in the run; frames outside it pass through.
//
// The run, with b = "Bad Frame" and d = "Repair Duration", from start to end (both excluded):
//   progressive: start b - 1, end b + d, d frames;
//   fields counted (field order 2 or 3, host bit 1 clear): start b - 0.5, end b + d, 2d fields;
//   fields numbered as frames (host bit 1 set): start 2b - 1, end start + 2d + 1;
// start at least 0, end at most the clip's duration. The blend position is 50 for a run of one,
// else 100 (t - start) / (end - start). "Set Bad Frame" takes the frame under the playhead.
//
// Regions: the synthesis reads whole frames, so every region asks the input for the whole frame
// at the current, start and end times (tiles equal the whole frame). Engines: the interpolation
// works on host frames; its result is made ready for the context's engine.
#include <algorithm>
#include <cmath>

#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/UiRules.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/DeInterlace.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/mlFrameInterpolation.h"

namespace fxx::op_mlFrameFixer {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

enum class DeInterlace { Off, FieldDouble, Interpolate };

struct Params {
    std::int32_t badFrame = 1;
    std::int32_t duration = 1;
    DeInterlace deInterlace = DeInterlace::Interpolate;
};

struct RepairWindow {
    double start = 0;
    double end = 0;
    std::int32_t count = 0;
    bool contains(double t) const { return start < t && t < end; }
};

bool fieldOrdered(Operator::OutputContext const& out) {
    return out.field == kField_Even || out.field == kField_Odd;
}
bool fieldsAsFrames(Operator::OutputContext const& out) {
    return (out.flags & 0x2) != 0;
}

// The first-field flag of a time.
bool fieldParity(Operator::OutputContext const& out, double t) {
    if (!fieldOrdered(out)) return true;
    if (fieldsAsFrames(out)) return std::int64_t(std::trunc(t)) % 2 == 0;
    return t - std::trunc(t) < 0.25;
}

RepairWindow repairWindow(Params const& p, Operator::OutputContext const& out) {
    double const b = p.badFrame, d = p.duration;
    RepairWindow w;
    double length;
    if (fieldOrdered(out) && fieldsAsFrames(out)) {
        w.start = std::max(0.0, 2 * b - 1);
        length = 2 * d + 1;
        w.count = 2 * p.duration;
    } else if (fieldOrdered(out)) {
        w.start = std::max(0.0, b - 0.5);
        length = d + 0.5;
        w.count = 2 * p.duration;
    } else {
        w.start = b - 1;
        length = d + 1;
        w.count = p.duration;
    }
    double const duration = std::round(out.duration);
    w.end = w.start + length < 0 ? 0 : std::min(w.start + length, duration);
    return w;
}

// An integer parameter the user may animate (the integer constructor makes it fixed).
ParamDef animatable(ParamDef def) {
    def.flags &= ~ParamDef::kFlag_NotAnimatable;
    return def;
}

Box wholeFrame(Operator::OutputContext const& out) {
    if (!out.dod.isEmpty() && !out.dod.isInfinite()) return out.dod;
    return Box(0, 0, out.size.width, out.size.height);
}

class MLFrameFixerOperator : public kit::Op<MLFrameFixerOperator, Params> {
public:
    static constexpr char kName[] = "mlFrameFixer";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children(),  // the interpolation's "modelNum", "interpolateAlpha" and (hidden) "percentage"
        kit::param("setBadFrame",
                   ParamDef::button(String("Set Bad Frame"))
                       .setLabel("Set Bad Frame")
                       .setHint("writes the playhead's timeline frame into Bad Frame (timeline frames count from 0 "
                                "at the clip's first frame)")
                       .addFlags(ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges)),
        kit::param("badFrame",
                   animatable(ParamDef(std::int32_t(1), 1, 9999)
                                  .setLabel("Bad Frame")
                                  .setHint("the first damaged frame, a timeline frame: 0 is the clip's first frame, "
                                           "whatever its file's number")),
                   &Params::badFrame),
        kit::param("duration",
                   animatable(ParamDef(std::int32_t(1), 1, 20)
                                  .setLabel("Repair Duration")
                                  .setHint("how many frames from Bad Frame on are replaced")),
                   &Params::duration),
        kit::param("deInterlace",
                   kit::menu(DeInterlace::Interpolate, deInterlaceItems(),
                             ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)
                       .setLabel("DeInterlaceMode"),
                   &Params::deInterlace),
    };

    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui({}, {{ID("setBadFrame"), [](UiDefinition::ChangeContext const& c) {
                                               c.setValue(ID("badFrame"), Value(c.frame()));
                                           }}});
        return &ui;
    }

    bool init(InitContext& ctx) override {
        minimumVersion_.init(ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) { interpolation_.forward(ctx); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed()) return false;
        OutputContext copy = out;
        copy.roi = wholeFrame(out);
        in.prepare(kit::kInputId, copy);
        Params const p = params(in);
        RepairWindow const w = repairWindow(p, out);
        if (w.contains(out.time) && out.duration != 1) {
            for (double t : {w.start, w.end}) {
                OutputContext other = copy;
                other.time = t;
                in.prepare(kit::kInputId, other);
            }
        }
        OutputContext fresh = out;
        return Operator::prepare(output, in, fresh);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!mlRenderAllowed()) return minimumVersion_.render(in, ctx);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image || ctx.aborted()) return false;
        if (ctx.output.duration == 1) return false;  // a clip of one frame: nothing to repair from
        Params const p = params(in);
        double const t = ctx.output.time;
        bool const parity = fieldParity(ctx.output, t);
        RepairWindow const w = repairWindow(p, ctx.output);
        if (!w.contains(t)) return true;  // outside the run: the frame as it is

        Engine& engine = *ctx.output.engine;
        EvalContext copy = ctx;
        copy.output.roi = wholeFrame(ctx.output);
        auto const frameAt = [&](double time) {
            copy.image.reset();
            copy.output.time = time;
            in.eval(kit::kInputId, copy);
            return copy.image;
        };
        ImagePtr current = frameAt(t);
        if (!current) return true;
        ImagePtr start = frameAt(w.start), end = frameAt(w.end);
        auto const ready = [&](ImagePtr image, bool first) -> ImagePtr {
            if (!image) return image;
            if (!ctx.output.straightAlpha()) image = engine.premultiply(image);
            image = engine.convert(image, Image::kFormat_Float, Image::ChannelMask(0));
            return deInterlace(image, DeInterlaceMode(p.deInterlace), first, ctx.output);
        };
        current = ready(current, parity);
        start = ready(start, false);
        end = ready(end, true);

        float const position =
            w.count == 1 ? 50.0f : std::clamp(float((t - w.start) / (w.end - w.start)) * 100.0f, 0.0f, 100.0f);
        static ID const percentage = interpolation_.id(&ops::MLFrameInterpolation::Params::percentage);
        interpolation_(in)
            .param(percentage, Value(position))
            .input(current)
            .input(ID("start"), start)
            .input(ID("end"), end)
            .run(ctx);
        if (!ctx.image || ctx.aborted()) return false;
        ctx.image = reInterlace(engine.ready(ctx.image), DeInterlaceMode(p.deInterlace), parity, ctx.output);
        return true;
    }

private:
    kit::Child<ops::MLFrameInterpolation> interpolation_;
    learning::MinimumVersion minimumVersion_;
};

kit::Registration<MLFrameFixerOperator> const registration("Frame Fixer ML", caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_mlFrameFixer
