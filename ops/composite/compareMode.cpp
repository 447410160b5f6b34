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
// It computes no pixel itself: the "textureDve" child moves pictures (at its defaults but for
// "position", and with "fit" off, so nothing is scaled), the "resize" child centres a second
// picture of another size than the input, unscaled, in a rectangle of the input's size, and the
// "splitScreen" child joins the input (right) and the second picture (left) at the line. A second
// picture of the input's size whose data box is smaller is moved by half of what is missing.
// Moves are rounded to whole pixels, so each side of the view is its picture's own pixels on
// either engine. Without an input there is no view, whatever else is connected; without a second
// picture (no "original", nor "comparison" for Compare with Layer) the view is the input as
// delivered. Since pictures move, every mode but Off reads its inputs over the whole frame; the
// view itself is made over the requested region only.
//
// The on-screen control draws the line and drags "screen.wipe". Only hosts of layers ("ae",
// "prmr") are offered "Compare with Layer" and the layer parameter; every host's values are read
// alike. "enabled" is kept for the host and read by nobody.
#include <cmath>

#include "framework/Filter.h"
#include "framework/Composite.h"
#include "framework/UiDefinition.h"
#include "ui/Overlay.h"
#include "ops/composite/compareMode.h"
#include "ops/composite/splitScreen.h"
#include "ops/geometry/resize.h"
#include "ops/geometry/textureDve.h"

namespace fxx::op_compareMode {
namespace {

using kit::ImagePtr;
using Mode = ops::CompareMode::Mode;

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

using Params = ops::CompareMode::Params;

// A fraction of `length` that the "textureDve" child turns back into exactly `pixels` (it moves
// by position x frame size in float): the nearest float to pixels / length, stepped to a
// neighbour where the product would round away.
float exactFraction(std::int32_t pixels, std::int32_t length) {
    float p = float(double(pixels) / double(length));
    float const target = float(pixels), size = float(length);
    for (int step = 0; step < 4 && p * size != target; ++step)
        p = std::nextafter(p, p * size < target ? HUGE_VALF : -HUGE_VALF);
    return p;
}

class CompareModeOperator : public kit::Op<CompareModeOperator, Params> {
public:
    static constexpr auto& kName = ops::CompareMode::kName;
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
        kit::param("screen.wipe",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Wipe")
                       .setHint("percent of the frame width where the line divides the two pictures (Side By Side: how "
                                "far they slide apart)"),
                   &Params::wipe),
        kit::param(
            "screen.rightOffset",
            ParamDef(0.0f, -100.0f, 100.0f)
                .setLabel("Right Offset")
                .setHint("Side By Side: the right picture moves a further value / 200 of the frame width to the right"),
            &Params::rightOffset),
    };

    // The settings as the user interface sees them (`get(id)` reads a value).
    template <class Get>
    static Params settings(Get const& get) {
        return kDecl.readFrom(get, kName);
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, split_, move_, resize_);  // nothing forwarded
        return Op::init(ctx);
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
        Engine& engine = engineOf(ctx);
        // Every picture over the whole frame: they move.
        EvalContext w = ctx;
        w.image = nullptr;
        in.eval(ID("input"), w);
        if (!w.image) {  // nothing to compare, whatever else is connected
            ctx.image = nullptr;
            return true;
        }
        ImagePtr first = engine.ready(w.image);
        Size frame = ctx.output.size;
        if (frame.width <= 0 || frame.height <= 0) frame = first->size;
        Box const whole(0, 0, frame.width, frame.height);
        w.output.size = frame;
        w.output.dod = w.output.roi = whole;

        if (p.mode == Mode::SideBySide) {
            float const x = (1.0f - p.wipe * 0.01f) * -0.5f + p.rightOffset * 0.01f * 0.5f + 0.5f;
            first = move(in, w, first, x, 0.0f);
        }
        Size const reference = first->size;

        w.image = nullptr;
        switch (p.mode) {
        case Mode::SideBySide:
            in.eval(ID("original"), w);
            if (w.image) w.image = move(in, w, engine.ready(w.image), (1.0f - p.wipe * 0.01f) * -0.5f, 0.0f);
            break;
        case Mode::CompareLayer:
            in.eval(ID("comparison"), w);
            if (!w.image) in.eval(ID("original"), w);
            break;
        case Mode::CompareBelow:
            in.eval(ID("background"), w);
            if (!w.image) {  // transparent black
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
        ImagePtr second = engine.ready(w.image);
        Size const size = second->size;
        if (size.width == reference.width && size.height == reference.height) {
            if (size.width > 0 && size.height > 0) {
                float const fx = float(size.width - second->dodWidth()) * 0.5f / float(size.width);
                float const fy = float(size.height - second->dodHeight()) * 0.5f / float(size.height);
                if (fx > 0 || fy > 0) second = move(in, w, second, fx, fy);
            }
        } else {
            resize_(in, {.p2 = Point2D{float(reference.width), float(reference.height)},
                         .method = ops::Resize::Method::Center})
                .input(second)
                .run(w);
            second = w.image;
        }

        // The view over the request.
        EvalContext view = ctx;
        view.output.size = frame;
        view.output.roi = kit::regionOf(ctx.output.roi, whole).intersect(whole);
        view.image = nullptr;
        split_(in, {.wipe = p.mode == Mode::SideBySide ? 50.0f : p.wipe})
            .input(ID("foreground"), first)
            .input(ID("background"), second)
            .run(view);
        ctx.image = view.image;
        return true;
    }

private:
    // The picture moved by (dx, dy) of the frame's size, rounded to whole pixels, over the whole
    // frame.
    ImagePtr move(InputContext const& in, EvalContext& w, ImagePtr const& image, float dx, float dy) const {
        Size const frame = w.output.size;
        auto const pixels = [](float fraction, std::int32_t length) { return std::int32_t(std::lround(fraction * float(length))); };
        std::int32_t const x = pixels(dx, frame.width), y = pixels(dy, frame.height);
        move_(in, {.position = Point2D{exactFraction(x, frame.width), exactFraction(y, frame.height)},
                   .fit = ops::TextureDve::Fit::None})  // at its own size
            .input(image)
            .run(w);
        return w.image;
    }

    kit::Child<ops::TextureDve> move_;
    kit::Child<ops::Resize> resize_;
    kit::Child<ops::SplitScreen> split_;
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
