// "compareMode": shows a rendered image next to, or split against, a reference image so that a
// user can judge an effect. "input" is the rendered image; "original" the unprocessed source;
// "comparison" a chosen layer; "background" the layer below.
//
//   mode                left of the line                              right of the line            line
//   Off                 the input as delivered
//   Side By Side        "original", moved left by (0.5 - wipe/200)    "input", moved right by      50 %
//                       of the frame width                            (wipe + rightOffset)/200
//   Compare             "original"                                    "input"                      wipe
//   Compare with Below  "background", or transparent black            "input"                      wipe
//   Compare with Layer  "comparison", else "original"                 "input"                      wipe
//
// Pictures move by whole pixels (a move of a fraction of the frame is rounded to the nearest
// pixel). A second picture of the frame's size whose data box is smaller is moved by half of what
// is missing; one of another size is centred, unscaled, in a rectangle of the first picture's
// size. A pixel lies right of the line when its centre does (x + 0.5 >= wipe % of the width); the
// whole view is one pass that reads each side from its picture (program compareMode.cl on the
// OpenCL engine). The on-screen control draws the line and drags "screen.wipe".
#include <cmath>
#include <cstring>
#include <memory>

#include "core/Host.h"
#include "framework/Operator.h"
#include "core/Parallel.h"
#include "core/ParamDef.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "ui/Overlay.h"

namespace fxx {

namespace {

enum Mode : std::int32_t { kOff = 0, kSideBySide = 1, kCompare = 2, kCompareBelow = 3, kCompareLayer = 4 };

StringList const& modeItems(bool layers) {
    static StringList const four{String("Off"), String("Side By Side"), String("Compare"), String("Compare with Below")};
    static StringList const five{String("Off"), String("Side By Side"), String("Compare"), String("Compare with Below"),
                                 String("Compare with Layer")};
    return layers ? five : four;
}

// A value as an integer: floats truncated, booleans 0 or 1, integers unchanged, anything else 0.
std::int32_t asInt(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: return v.toInt();
    default: return 0;
    }
}

float asFloat(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: return v.toFloat();
    default: return 0.0f;
    }
}

class CompareOverlay : public Overlay {
public:
    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override {
        std::int32_t const mode = asInt(values.getValue(ID("mode")));
        if (mode < kCompare) return;
        float const x = float(ctx.width) * asFloat(values.getValue(ID("screen.wipe"))) / 100.0f;
        canvas.setColor(canvas.getColor(DrawContext::RedFrame, drag_ == 1));
        canvas.drawLine(project(ctx, Point2D{x, float(ctx.height)}), project(ctx, Point2D{x, 0.0f}), nullptr);
    }
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        std::int32_t const mode = asInt(values.getValue(ID("mode")));
        drag_ = 0;
        if (mode < kCompare) return false;
        float const wipe = asFloat(values.getValue(ID("screen.wipe")));
        float const lineX = project(ctx, Point2D{float(ctx.width) * wipe / 100.0f, 0.0f}).x;
        float const tolerance = (float(ctx.height) / float(ctx.width)) * 0.01f * float(ctx.width);
        bool const hit = event.position.x > lineX - tolerance && event.position.x < lineX + tolerance;
        drag_ = hit ? 1 : 0;
        return hit;
    }
    bool mouseDown(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const& event) override {
        last_ = event.position;
        return drag_ != 0;
    }
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        if (drag_ == 1) {
            Point2D const p = unproject(ctx, event.position);
            float wipe = p.x / float(ctx.width) * 100.0f;
            wipe = std::isnan(wipe) ? 100.0f : std::fmin(100.0f, std::fmax(0.0f, wipe));
            values.setValue(ID("screen.wipe"), Value(wipe));
        }
        last_ = event.position;
        return true;
    }
    bool mouseRelease(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) override {
        drag_ = 0;
        return false;
    }

private:
    Point2D last_{0, 0};
    std::int32_t drag_ = 0;
};

class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == "mode") ctx.update(ID("*"));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id == "mode") {
            ctx.setEnabled(id, true);
            return;
        }
        std::int32_t const mode = asInt(ctx.getParam(ID("mode")));
        bool enabled = mode != kOff;
        if (id == "screen.rightOffset") enabled = mode == kSideBySide;
        else if (id == "compareLayer") enabled = mode == kCompareLayer;
        ctx.setEnabled(id, enabled);
    }
    Overlay* overlay() const override { return new CompareOverlay; }
};

using ImagePtr = boost::intrusive_ptr<Image>;

// The engine of host pictures, for the view's host path on any engine.
Engine& hostEngine() {
    static boost::intrusive_ptr<Engine> const engine(new CpuEngine(nullptr));
    return *engine;
}

// One side of the view: a picture and where its pixel (0, 0) lands.
struct Side {
    ImagePtr image;
    Point offset{0, 0};
};

// Pixel (x, y) of the frame from the first side when its centre lies on or right of the line.
ImagePtr join(Engine& engine, Side const& first, Side const& second, Size frame, float line) {
    Box const box(0, 0, frame.width, frame.height);
    Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                              Image::alphaFor(Image::kChannelMask_RGBA, first.image->alphaType), box};
    if (auto kernel = OclEngine::getKernel(engine, ID("compareMode.split"))) {
        ImagePtr a = engine.ready(engine.convert(first.image, Image::kFormat_Float, Image::kChannelMask_RGBA));
        ImagePtr b = engine.ready(engine.convert(second.image, Image::kFormat_Float, Image::kChannelMask_RGBA));
        ImagePtr out = engine.create(d, Image::kType_Engine);
        ocl::runKernel(kernel, box, a, b, out, first.offset, second.offset, line);
        return out;
    }
    // On the host: the pictures there in float.
    Engine& host = engine.type() == Engine::kType_CPU ? engine : hostEngine();
    ImagePtr const a = host.convert(engine.download(first.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
    ImagePtr const b = host.convert(engine.download(second.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
    ImagePtr out = host.create(d, Image::kType_Host);
    auto sample = [](Image const& image, int x, int y, float* px) {
        if (!image.dod.contains(x, y)) {
            px[0] = px[1] = px[2] = px[3] = 0.0f;
            return;
        }
        std::memcpy(px, image.pixel(x, y), 16);
    };
    Parallel::forEachRow(0, frame.height, [&](int y) {
        float* row = out->row<float>(y);
        for (int x = 0; x < frame.width; ++x, row += 4) {
            if (float(x) + 0.5f >= line) sample(*a, x - first.offset.x, y - first.offset.y, row);
            else sample(*b, x - second.offset.x, y - second.offset.y, row);
        }
    });
    return engine.type() == Engine::kType_CPU ? out : engine.upload(out);
}

class CompareModeOperator : public Operator {
public:
    static Operator* create() { return new CompareModeOperator; }

    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), PortDef::rgba(String("Input")));
        ctx.addInput(ID("comparison"), PortDef::rgba(String("Comparison")));
        ctx.addInput(ID("background"), PortDef::rgba(String("Background")).setOptional(true));
        ctx.addInput(ID("original"), PortDef::rgba(String("Original")).setOptional(true));
        ctx.addOutput(ID("output"), PortDef::rgba(String()).setLabel(String("Output")));
        Host const* host = ctx.host();
        bool const layers = host && (host->name() == "ae" || host->name() == "prmr");
        ParamDef mode(std::uint32_t(0), modeItems(layers), ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges);
        mode.label = String("Compare Mode");
        ctx.addParameter(ID("mode"), mode);
        ParamDef layer = ParamDef::input(ID("comparison"), layers ? 0 : ParamDef::kFlag_Hidden);
        layer.label = String("Host Layer");
        ctx.addParameter(ID("compareLayer"), layer);
        ParamDef enabled(true, ParamDef::kFlag_Hidden | ParamDef::kFlag_NotAnimatable);
        enabled.label = String("Enabled");
        ctx.addParameter(ID("enabled"), enabled);
        ParamDef wipe(50.0f, 0.0f, 100.0f);
        wipe.label = String("Wipe");
        ctx.addParameter(ID("screen.wipe"), wipe);
        ParamDef offset(0.0f, -100.0f, 100.0f);
        offset.label = String("Right Offset");
        ctx.addParameter(ID("screen.rightOffset"), offset);
        return Operator::init(ctx);
    }

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        in.prepare(ID("comparison"), out);
        in.prepare(ID("original"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        std::int32_t const mode = in.getEnum(ID("mode"), modeItems(false));
        if (mode == kOff) {
            in.eval(ID("input"), ctx);
            return true;
        }
        Engine& engine = ctx.output.engine ? *ctx.output.engine : hostEngine();
        EvalContext w = ctx;
        w.image = nullptr;
        in.eval(ID("input"), w);
        if (!w.image) {
            ctx.image = nullptr;
            return true;
        }
        Size frame = ctx.output.size;
        if (frame.width <= 0 || frame.height <= 0) frame = w.image->size;
        w.output.dod = w.output.roi = Box(0, 0, frame.width, frame.height);
        float const wipe = asFloat(in.getParam(ID("screen.wipe")));
        float const rightOffset = asFloat(in.getParam(ID("screen.rightOffset")));
        auto pixels = [&](float fraction, std::int32_t length) { return std::int32_t(std::lround(fraction * float(length))); };

        Side first{engine.ready(w.image), Point{0, 0}};
        Size reference = first.image->size;
        if (mode == kSideBySide) {
            float const x = (1.0f - wipe * 0.01f) * -0.5f + rightOffset * 0.01f * 0.5f + 0.5f;
            first.offset.x = pixels(x, frame.width);
            reference = frame;  // a moved picture fills the frame
        }

        Side second;
        w.image = nullptr;
        bool moved = false;
        switch (mode) {
        case kSideBySide:
            in.eval(ID("original"), w);
            second.offset.x = pixels((1.0f - wipe * 0.01f) * -0.5f, frame.width);
            moved = true;
            break;
        case kCompareLayer:
            in.eval(ID("comparison"), w);
            if (!w.image) in.eval(ID("original"), w);
            break;
        case kCompareBelow:
            in.eval(ID("background"), w);
            if (!w.image) {
                Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                                          Box(0, 0, frame.width, frame.height)};
                w.image = engine.create(d, Image::kType_Host);
                fxx::clear(*w.image, w.image->dod, Image::kChannelMask_RGBA);
            }
            break;
        default: in.eval(ID("original"), w); break;
        }
        if (!w.image) {
            in.eval(ID("input"), ctx);
            return true;
        }
        second.image = engine.ready(w.image);
        Size const size = second.image->size;
        if (!moved && size.width > 0 && size.height > 0) {
            if (size.width == reference.width && size.height == reference.height) {
                float const fx = float(size.width - second.image->dodWidth()) * 0.5f / float(size.width);
                float const fy = float(size.height - second.image->dodHeight()) * 0.5f / float(size.height);
                if (fx > 0 || fy > 0) {
                    second.offset.x += pixels(fx, frame.width);
                    second.offset.y += pixels(fy, frame.height);
                }
            } else {
                second.offset.x += (reference.width - size.width) / 2;
                second.offset.y += (reference.height - size.height) / 2;
            }
        }
        float const line = (mode == kSideBySide ? 50.0f : wipe) / 100.0f * float(frame.width);
        ctx.image = join(engine, first, second, frame, line);
        return true;
    }
};

Operator::Definition const definition(ID("compareMode"), String("Compare Mode"), &CompareModeOperator::create,
                                      0x4000013);

}  // namespace

}  // namespace fxx
