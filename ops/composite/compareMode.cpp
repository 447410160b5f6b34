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
// view of the requested region is one pass that reads each side from its picture (program
// compareMode.cl on the OpenCL engine, the same loop on the host), so both engines give the same
// pixels. Since pictures move, every mode but Off reads its inputs over the whole frame. The
// on-screen control draws the line and drags "screen.wipe". Only hosts of layers ("ae", "prmr")
// are offered "Compare with Layer" and the layer parameter; every host's values are read alike.
#include <cmath>
#include <cstring>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "image/OclKernel.h"
#include "ui/Overlay.h"

namespace fxx::op_compareMode {
namespace {

using kit::ImagePtr;

enum class Mode { Off, SideBySide, Compare, CompareBelow, CompareLayer };

// Whether the mode splits the view at the wipe line (the on-screen control's line).
bool hasWipeLine(Mode mode) { return mode != Mode::Off && mode != Mode::SideBySide; }

bool hostOfLayers(Host const* host) { return host && (host->name() == "ae" || host->name() == "prmr"); }

StringList const& modeItems(bool layers) {
    static StringList const four{String("Off"), String("Side By Side"), String("Compare"), String("Compare with Below")};
    static StringList const five{String("Off"), String("Side By Side"), String("Compare"), String("Compare with Below"),
                                 String("Compare with Layer")};
    return layers ? five : four;
}

ParamDef modeFor(ParamDef def, Host const* host) {
    def.items = modeItems(hostOfLayers(host));
    return def;
}

ParamDef layerFor(ParamDef def, Host const* host) {
    if (!hostOfLayers(host)) def.addFlags(ParamDef::kFlag_Hidden);
    return def;
}

struct Params {
    Mode mode = Mode::Off;
    float wipe = 50;         // percent of the frame width
    float rightOffset = 0;   // percent, side by side
};

// One side of the view: a picture and where its pixel (0, 0) lands.
struct Side {
    ImagePtr image;
    Point offset{0, 0};
};

// The engine of host pictures, for the view's host path on any engine.
Engine& hostEngine() {
    static boost::intrusive_ptr<Engine> const engine(new CpuEngine(nullptr));
    return *engine;
}

class CompareModeOperator : public kit::Op<CompareModeOperator, Params> {
public:
    static constexpr char kName[] = "compareMode";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("comparison", "Comparison"),
        kit::input("background", PortDef::rgba(String("Background")).setOptional(true)),
        kit::input("original", PortDef::rgba(String("Original")).setOptional(true)),
        kit::output(),
        kit::perHost(kit::param("mode",
                                kit::menu(Mode::Off, modeItems(true),
                                          ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges)
                                    .setLabel("Compare Mode"),
                                &Params::mode),
                     modeFor),
        kit::perHost(kit::param("compareLayer", ParamDef::input(ID("comparison"), 0).setLabel("Host Layer")), layerFor),
        kit::param("enabled", ParamDef(true, ParamDef::kFlag_Hidden | ParamDef::kFlag_NotAnimatable).setLabel("Enabled")),
        kit::param("screen.wipe", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Wipe"), &Params::wipe),
        kit::param("screen.rightOffset", ParamDef(0.0f, -100.0f, 100.0f).setLabel("Right Offset"), &Params::rightOffset),
    };

    // The settings as the user interface sees them (`get(id)` reads a value).
    template <class Get>
    static Params settings(Get const& get) {
        return kDecl.readFrom(get, kName);
    }

    UiDefinition const* uiDef() const override;

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        if (params(in).mode == Mode::Off) return out.roi;
        Size const frame = out.size;
        return frame.width > 0 && frame.height > 0 ? Box(0, 0, frame.width, frame.height) : Box::infiniteBox();
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        in.prepare(ID("comparison"), out);
        in.prepare(ID("original"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (p.mode == Mode::Off) {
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
        Box const whole(0, 0, frame.width, frame.height);
        w.output.dod = w.output.roi = whole;
        auto pixels = [&](float fraction, std::int32_t length) { return std::int32_t(std::lround(fraction * float(length))); };

        Side first{engine.ready(w.image), Point{0, 0}};
        Size reference = first.image->size;
        if (p.mode == Mode::SideBySide) {
            float const x = (1.0f - p.wipe * 0.01f) * -0.5f + p.rightOffset * 0.01f * 0.5f + 0.5f;
            first.offset.x = pixels(x, frame.width);
            reference = frame;  // a moved picture fills the frame
        }

        Side second;
        w.image = nullptr;
        switch (p.mode) {
        case Mode::SideBySide:
            in.eval(ID("original"), w);
            second.offset.x = pixels((1.0f - p.wipe * 0.01f) * -0.5f, frame.width);
            break;
        case Mode::CompareLayer:
            in.eval(ID("comparison"), w);
            if (!w.image) in.eval(ID("original"), w);
            break;
        case Mode::CompareBelow:
            in.eval(ID("background"), w);
            if (!w.image) {
                Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, whole};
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
        if (p.mode != Mode::SideBySide && size.width > 0 && size.height > 0) {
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
        float const line = (p.mode == Mode::SideBySide ? 50.0f : p.wipe) / 100.0f * float(frame.width);
        ctx.image = join(engine, first, second, frame, kit::regionOf(ctx.output.roi, whole).intersect(whole), line);
        return true;
    }

private:
    // Pixel (x, y) of the box from the first side when its centre lies on or right of the line.
    static ImagePtr join(Engine& engine, Side const& first, Side const& second, Size frame, Box const& box, float line) {
        Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                  Image::alphaFor(Image::kChannelMask_RGBA, first.image->alphaType), box};
        if (engine.type() == Engine::kType_OpenCL) {
            ImagePtr const a = engine.ready(engine.convert(first.image, Image::kFormat_Float, Image::kChannelMask_RGBA));
            ImagePtr const b = engine.ready(engine.convert(second.image, Image::kFormat_Float, Image::kChannelMask_RGBA));
            ImagePtr const out = engine.create(d, Image::kType_Engine);
            ocl::Kernel::Runner(kit::kernel(kName, engine, "compareMode.split"))
                .args(a, b, out, first.offset, second.offset, line)
                .executePadded(box);
            return out;
        }
        // On the host: the pictures there in float.
        Engine& host = engine.type() == Engine::kType_CPU ? engine : hostEngine();
        ImagePtr const a = host.convert(engine.download(first.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
        ImagePtr const b = host.convert(engine.download(second.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
        ImagePtr const out = host.create(d, Image::kType_Host);
        auto sample = [](Image const& image, int x, int y, float* px) {
            if (image.dod.contains(x, y))
                std::memcpy(px, image.pixel(x, y), 16);
            else
                px[0] = px[1] = px[2] = px[3] = 0.0f;
        };
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* row = out->row<float>(y);
            for (int x = box.x0; x < box.x1; ++x, row += 4) {
                if (float(x) + 0.5f >= line)
                    sample(*a, x - first.offset.x, y - first.offset.y, row);
                else
                    sample(*b, x - second.offset.x, y - second.offset.y, row);
            }
        });
        return engine.type() == Engine::kType_CPU ? out : engine.upload(out);
    }
};

// The wipe line, drawn and dragged in the modes that have one.
class CompareOverlay : public Overlay {
public:
    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override {
        Params const p = settingsOf(values);
        if (!hasWipeLine(p.mode)) return;
        float const x = float(ctx.width) * p.wipe / 100.0f;
        canvas.setColor(canvas.getColor(DrawContext::RedFrame, dragging_));
        canvas.drawLine(project(ctx, Point2D{x, float(ctx.height)}), project(ctx, Point2D{x, 0.0f}), nullptr);
    }
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        Params const p = settingsOf(values);
        dragging_ = false;
        if (!hasWipeLine(p.mode)) return false;
        float const lineX = project(ctx, Point2D{float(ctx.width) * p.wipe / 100.0f, 0.0f}).x;
        float const tolerance = (float(ctx.height) / float(ctx.width)) * 0.01f * float(ctx.width);
        dragging_ = event.position.x > lineX - tolerance && event.position.x < lineX + tolerance;
        return dragging_;
    }
    bool mouseDown(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) override { return dragging_; }
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        if (dragging_) {
            float const wipe = unproject(ctx, event.position).x / float(ctx.width) * 100.0f;
            values.setValue(ID("screen.wipe"), Value(std::isnan(wipe) ? 100.0f : std::fmin(100.0f, std::fmax(0.0f, wipe))));
        }
        return true;
    }
    bool mouseRelease(OverlayContext const&, UiDefinition::ChangeContext const&, MouseEvent const&) override {
        dragging_ = false;
        return false;
    }

private:
    static Params settingsOf(UiDefinition::UpdateContext const& values) {
        return CompareModeOperator::settings([&](ID const& id) { return values.getValue(id); });
    }

    bool dragging_ = false;
};

// The mode switches the other parameters: the wipe and the switch for every mode but Off, the right
// offset for Side By Side, the layer for Compare with Layer.
class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == "mode") ctx.update(ID("*"));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id == "mode") return ctx.setEnabled(id, true);
        Mode const mode = CompareModeOperator::settings([&](ID const& p) { return ctx.getParam(p); }).mode;
        bool enabled = mode != Mode::Off;
        if (id == "screen.rightOffset")
            enabled = mode == Mode::SideBySide;
        else if (id == "compareLayer")
            enabled = mode == Mode::CompareLayer;
        ctx.setEnabled(id, enabled);
    }
    Overlay* overlay() const override { return new CompareOverlay; }
};

UiDefinition const* CompareModeOperator::uiDef() const {
    static UiDef const def;
    return &def;
}

kit::Registration<CompareModeOperator> const registration("Compare Mode", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_compareMode
