// Test operators of the render road, under real effect identifiers whose own operators do not
// exist yet:
//   polarWarp  the identity: input "input" unchanged; a UI definition with an enabler group "ui"
//           (check box "ui.enable", number "ui.amount", ganged size "ui.spread"), a choice "mode"
//           that shows "detail" only for its second item (where the identity also keeps its
//           input past the render: hosttest::keptInput), a number "fail" that makes prepare (1)
//           or eval (2) throw or eval give no picture (3), and a check box "handOn" that has it
//           say it hands its input on (Operator::handsInputOn)
//   splitField  reads frames of other times: output = "input" at frame - "offset"; prepares "input" at
//           frame - offset, frame + offset and frame - offset again, and the image parameter
//           "source" (input "src") at the frame; with the check box "keep" it keeps the frame it
//           read past the render (hosttest::keptFrame)
//   superLED an identity that renders on the OpenCL engine only (flags 0x2)
//   grungeTexture  two outputs: "output" the input with straight alpha, "matte" its alpha alone;
//           with hosttest::keepOutput() set, "output" keeps its picture past the render
//           (hosttest::keptOutput)
//   scanlineTexture  opaque red over the input's data box
//   silk    reads around every pixel and follows the frame: the mean of the input over the square
//           of half-width r = "reach" thousandths of the frame height (rounded; zero outside the
//           input's data box), red plus (x + 0.5) / frame width x 0.25; its prepare asks for the
//           region grown by r. On OpenCL it computes on the host between a download and an upload.
#include "host/tests/RenderTestEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "framework/Operator.h"
#include "core/ParamDef.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace hosttest {

std::atomic<int>& lastEngineType() {
    static std::atomic<int> type{0};
    return type;
}

std::atomic<int>& identityEvaluations() {
    static std::atomic<int> count{0};
    return count;
}

boost::intrusive_ptr<fxx::Image>& keptInput() {
    static boost::intrusive_ptr<fxx::Image> kept;
    return kept;
}

boost::intrusive_ptr<fxx::Image>& keptFrame() {
    static boost::intrusive_ptr<fxx::Image> kept;
    return kept;
}

std::atomic<bool>& keepOutput() {
    static std::atomic<bool> keep{false};
    return keep;
}

boost::intrusive_ptr<fxx::Image>& keptOutput() {
    static boost::intrusive_ptr<fxx::Image> kept;
    return kept;
}

}  // namespace hosttest

namespace fxx::RenderTestEffects_test {

namespace {

using fxx::ID;
using fxx::ParamDef;
using fxx::String;

ParamDef labelled(ParamDef d, char const* label) {
    d.label = String(label);
    return d;
}

class IdentityOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new IdentityOp; }

    class UiDef : public fxx::UiDefinition {
    public:
        UiDef() { addEnabler(ID("ui.enable")); }
        void changed(ID const& id, ChangeContext const& ctx) const override {
            if (id == "mode") ctx.update(ID("detail"));
            else fxx::UiDefinition::changed(id, ctx);
        }
        void update(ID const& id, UpdateContext const& ctx) const override {
            if (id == "detail") ctx.setVisible(id, ctx.getValue(ID("mode")).toInt() == 1);
            else fxx::UiDefinition::update(id, ctx);
        }
    };

    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
        ctx.addOutput(ID("output"), fxx::PortDef::rgba(String("Output")));
        ctx.beginGroup(ID("ui"), String("Settings"), InitContext::kGroup_Open);
        ctx.addParameter(ID("ui.enable"), labelled(ParamDef(true, ParamDef::kFlag_ReportChanges), "Enable"));
        ctx.addParameter(ID("ui.amount"), labelled(ParamDef(0.5f, 0.0f, 1.0f), "Amount"));
        ctx.addParameter(ID("ui.spread"), labelled(ParamDef::gangedSize(2.0f, 0.0f, 10.0f), "Spread"));
        ctx.endGroup();
        ctx.addParameter(ID("mode"), labelled(ParamDef(std::uint32_t(0), fxx::StringList{String("Plain"), String("Detailed")},
                                                       ParamDef::kFlag_ReportChanges),
                                              "Mode"));
        ctx.addParameter(ID("detail"), labelled(ParamDef(1.0f, 0.0f, 4.0f), "Detail"));
        ctx.addParameter(ID("fail"), labelled(ParamDef(std::int32_t(0), 0, 3), "Fail"));
        ctx.addParameter(ID("handOn"), labelled(ParamDef(false), "Hand On"));
        return Operator::init(ctx);
    }
    bool handsInputOn(ID const&, InputContext const& in, OutputContext const&) const override {
        return in.getParam(ID("handOn")).toBool();
    }
    fxx::UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        if (in.getParam(ID("fail")).toInt() == 1) throw std::runtime_error("prepare refused");
        in.prepare(ID("input"), out);
        return !out.dod.isEmpty();
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (in.getParam(ID("fail")).toInt() == 2) throw std::runtime_error("eval refused");
        ++hosttest::identityEvaluations();
        if (ctx.output.engine) hosttest::lastEngineType() = ctx.output.engine->type();
        in.eval(ID("input"), ctx);
        if (in.getParam(ID("mode")).toInt() == 1 && ctx.image && ctx.image->type == fxx::Image::kType_Host)
            hosttest::keptInput() = ctx.image;
        if (in.getParam(ID("fail")).toInt() == 3) ctx.image = nullptr;
        return true;
    }
};

class OtherFramesOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new OtherFramesOp; }

    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
        ctx.addInput(ID("src"), fxx::PortDef::rgba(String("Source")).setOptional(true));
        ctx.addOutput(ID("output"), fxx::PortDef::rgba(String("Output")));
        ctx.addParameter(ID("source"), labelled(ParamDef::input(ID("src")), "Source"));
        ctx.addParameter(ID("offset"), labelled(ParamDef(std::int32_t(1), -5, 5), "Offset"));
        ctx.addParameter(ID("keep"), labelled(ParamDef(false), "Keep"));
        return Operator::init(ctx);
    }
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        double const k = in.getParam(ID("offset")).toInt();
        for (double t : {out.time - k, out.time + k, out.time - k}) {
            OutputContext other = out;
            other.time = t;
            in.prepare(ID("input"), other);
        }
        OutputContext same = out;
        in.prepare(ID("src"), same);
        return true;
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        EvalContext earlier = ctx;
        earlier.output.time = ctx.output.time - in.getParam(ID("offset")).toInt();
        in.eval(ID("input"), earlier);
        ctx.image = earlier.image;
        if (in.getParam(ID("keep")).toBool()) hosttest::keptFrame() = earlier.image;
        return true;
    }
};

class TwoOutputsOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new TwoOutputsOp; }
    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
        ctx.addOutput(ID("output"), fxx::PortDef::rgba(String("Picture")));
        ctx.addOutput(ID("matte"), fxx::PortDef::alpha(String("Matte")));
        return Operator::init(ctx);
    }
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("input"), ctx);
        if (!ctx.image) return false;
        fxx::Engine& engine = *ctx.output.engine;
        if (output == "matte") {
            fxx::Image::Descriptor d = ctx.image->descriptor();
            d.channelMask = fxx::Image::kChannelMask_A;
            d.alphaType = fxx::Image::ALPHA_OPAQUE;
            boost::intrusive_ptr<fxx::Image> matte = engine.create(d, fxx::Image::kType_Engine);
            engine.copyAlpha(matte, ctx.image);
            ctx.image = matte;
        } else {
            ctx.image = engine.straighten(ctx.image);
            if (hosttest::keepOutput()) hosttest::keptOutput() = ctx.image;
        }
        return true;
    }
};

class RedOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new RedOp; }
    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
        ctx.addOutput(ID("output"), fxx::PortDef::rgba(String("Output")));
        return Operator::init(ctx);
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("input"), ctx);
        if (!ctx.image) return false;
        fxx::Engine& engine = *ctx.output.engine;
        fxx::Image::Descriptor d = ctx.image->descriptor();
        d.format = fxx::Image::kFormat_Float;
        d.alphaType = fxx::Image::ALPHA_PREMULT;
        boost::intrusive_ptr<fxx::Image> red = engine.create(d, fxx::Image::kType_Host);
        fxx::fill(*red, red->dod, fxx::Pixel{1, 0, 0, 1});
        ctx.image = engine.ready(red);
        return true;
    }
};

class NeighbourhoodOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new NeighbourhoodOp; }
    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), fxx::PortDef::rgba(String("Input")));
        ctx.addOutput(ID("output"), fxx::PortDef::rgba(String("Output")));
        ctx.addParameter(ID("reach"), labelled(ParamDef(40.0f, 0.0f, 200.0f), "Reach"));
        return Operator::init(ctx);
    }
    static int reachOf(InputContext const& in, OutputContext const& out) {
        return int(std::lround(in.getParam(ID("reach")).toFloat() / 1000.0 * out.size.height));
    }
    static fxx::Box grown(fxx::Box b, int r) { return b.isEmpty() ? b : fxx::Box(b.x0 - r, b.y0 - r, b.x1 + r, b.y1 + r); }
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        int const r = reachOf(in, out);
        out.roi = grown(out.roi, r);
        in.prepare(ID("input"), out);
        out.dod = grown(out.dod, r);
        return !out.dod.isEmpty();
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("input"), ctx);
        if (!ctx.image) return false;
        fxx::Engine& engine = *ctx.output.engine;
        hosttest::lastEngineType() = engine.type();
        static boost::intrusive_ptr<fxx::Engine> const host(new fxx::CpuEngine);
        boost::intrusive_ptr<fxx::Image> const src =
            host->convert(engine.download(ctx.image), fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA);
        int const r = reachOf(in, ctx.output);
        fxx::Box const box = ctx.output.roi;
        fxx::Image::Descriptor const d{ctx.output.size, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA,
                                       fxx::Image::ALPHA_PREMULT, box};
        boost::intrusive_ptr<fxx::Image> out = host->create(d, fxx::Image::kType_Host);
        double const area = double(2 * r + 1) * double(2 * r + 1);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                double sum[4] = {0, 0, 0, 0};
                for (int v = y - r; v <= y + r; ++v)
                    for (int u = x - r; u <= x + r; ++u) {
                        if (!src->dod.contains(u, v)) continue;
                        float const* p = reinterpret_cast<float const*>(src->pixel(u, v));
                        for (int c = 0; c < 4; ++c) sum[c] += p[c];
                    }
                float* o = reinterpret_cast<float*>(out->pixel(x, y));
                for (int c = 0; c < 4; ++c) o[c] = float(sum[c] / area);
                o[0] += float((x + 0.5) / ctx.output.size.width * 0.25);
            }
        ctx.image = engine.type() == fxx::Engine::kType_OpenCL ? engine.upload(out) : out;
        return true;
    }
};

fxx::Operator::Definition const polarWarp(ID("polarWarp"), String("Identity"), &IdentityOp::create, 3);
fxx::Operator::Definition const otherFrames(ID("splitField"), String("Other Frames"), &OtherFramesOp::create, 0x1000003);
fxx::Operator::Definition const oclOnly(ID("superLED"), String("OpenCL Identity"), &IdentityOp::create, 2);
fxx::Operator::Definition const twoOutputs(ID("grungeTexture"), String("Two Outputs"), &TwoOutputsOp::create, 3);
fxx::Operator::Definition const red(ID("scanlineTexture"), String("Red"), &RedOp::create, 3);
fxx::Operator::Definition const neighbourhood(ID("silk"), String("Neighbourhood"), &NeighbourhoodOp::create, 3);

}  // namespace

}  // namespace fxx::RenderTestEffects_test
