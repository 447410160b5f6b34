// "gradient": a linear ramp as a one-channel matte, from 0 to 1 over the frame, laid out by a
// four-corner pin ("ul", "ur", "lr", "ll": frame fractions from the frame's centre, the frame's own
// corners by default), a length ("size", percent of the pinned quadrilateral's extent along the
// ramp) and an "angle" (degrees, about the quadrilateral's centre). Four ramp types run from 1 at
// the side their name starts from to 0 at the other; the two strips are 0 along the middle line
// and 1 at both edges. With the defaults, "Top-to-bottom" gives 1 - y/H at row y.
//
// Per pixel (x, y), no half-pixel offset: g is the second coordinate of F (x, y, 0, 1) over its
// fourth, where F takes a pixel back through the corner pin to the unit square, turns it by the
// type's base angle less "angle" about (0.5, 0.5) and, for the strips, doubles the second
// coordinate. A ramp writes g clamped to [0, 1]; a strip folds g above 1 to 2 - g and writes
// 1 - g clamped. Pixels outside the quadrilateral continue the same ramp.
//
// It has no input: the matte covers the requested region (the frame when the request is
// unbounded), in 32-bit float on both engines. The CPU rows and the kernel "gradient.generate"
// use the same matrix and formula and agree within float rounding (1e-5). A "size" below its
// declared minimum 1 (0, say, which would divide by zero) counts as 1.
//
// On-screen control: the corner pin (its four handles and outline), a centre handle that moves
// the whole quadrilateral, an angle handle a tenth of the square to the right of the centre, two
// size handles on the ramp's axis and the two lines where the ramp reaches 0 and 1. Everything
// is placed in "square space", the unit square turned by "angle" and pinned to the corners; the
// drag in progress (which handle, the values at the press) belongs to the overlay object.
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "framework/PixelLanes.h"
#include "ops/geometry/GeometrySupport.h"
#include "ui/CornerPinController.h"
#include "ops/geometry/gradient.h"

namespace fxx::op_gradient {
namespace {

using kit::ImagePtr;
using Type = ops::Gradient::Type;

StringList const& typeItems() {
    static StringList const items{String("Top-to-bottom"), String("Bottom-to-top"),    String("Left-to-right"),
                                  String("Right-to-left"), String("Horizontal Strip"), String("Vertical Strip")};
    return items;
}

using Params = ops::Gradient::Params;

constexpr float kBaseAngle[6] = {180, 0, 270, 90, 0, 270};

bool isStrip(Type t) { return t == Type::HorizontalStrip || t == Type::VerticalStrip; }

// Whether the ramp runs along the square's y axis (the lines across it are horizontal).
bool alongY(Type t) { return t == Type::TopToBottom || t == Type::BottomToTop || t == Type::HorizontalStrip; }

// F of the contract comment for a frame of W x H pixels.
Matrix rampMatrix(Params const& p, Size frame) {
    float const size = p.size >= 1.0f ? p.size : 1.0f;  // NaN too
    float const w = float(frame.width), h = float(frame.height), s = size / 100.0f;
    Point2D const unit[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    Point2D const corners[4] = {p.ul, p.ur, p.lr, p.ll};
    Point2D src[4], dst[4];
    for (int i = 0; i < 4; ++i) {
        src[i] = Point2D{(unit[i].x / s + 0.5f) * w, (unit[i].y / s + 0.5f) * h};
        dst[i] = Point2D{(corners[i].x + 0.5f) * w, (corners[i].y + 0.5f) * h};
    }
    Matrix const back = Matrix::warpMatrix(src, dst).invert();
    Matrix unitScale;
    unitScale.scale(Point4D{1.0f / w, 1.0f / h, 1.0f, 1.0f});
    float const theta = (kBaseAngle[int(p.type)] - p.angle) * 3.1415927f / 180.0f;
    Matrix turn;
    turn.translate(Point4D{0.5f, 0.5f, 0.0f, 0.0f}).rotate(theta).translate(Point4D{-0.5f, -0.5f, 0.0f, 0.0f});
    Matrix f = turn * unitScale * back;
    if (isStrip(p.type)) {
        Matrix twice;
        twice.scale(Point4D{1.0f, 2.0f, 1.0f, 1.0f});
        f = twice * f;
    }
    return f;
}

class GradientOperator : public kit::Op<GradientOperator, Params> {
public:
    static constexpr auto& kName = ops::Gradient::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::param("type", kit::menu(Type::TopToBottom, typeItems()).setLabel("Type"), &Params::type),
        kit::param(
            "size",
            ParamDef(100.0, 1.0, 199.0).setLabel("Size").setHint("percent of the pinned area the ramp runs over"),
            &Params::size),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("ul", ParamDef::point(Point2D{-0.5f, -0.5f}).setLabel("Upper-Left"), &Params::ul),
        kit::param("ur", ParamDef::point(Point2D{0.5f, -0.5f}).setLabel("Upper-Right"), &Params::ur),
        kit::param("lr", ParamDef::point(Point2D{0.5f, 0.5f}).setLabel("Lower-Right"), &Params::lr),
        kit::param("ll", ParamDef::point(Point2D{-0.5f, 0.5f}).setLabel("Lower-Left"), &Params::ll),
    };

    // The settings as the on-screen control sees them (`get(id)` reads a value).
    template <class Get>
    static Params settings(Get const& get) {
        return kDecl.readFrom(get, kName);
    }

    UiDefinition const* uiDef() const override;

    bool prepare(ID const&, InputContext const&, OutputContext& out) const override { return geometry::prepareMatte(out); }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Box box;
        ImagePtr const output = geometry::makeMatte(kName, ctx, box);
        if (box.isEmpty()) return true;
        Matrix const f = rampMatrix(p, ctx.output.size);
        int const strip = isStrip(p.type) ? 1 : 0;
        if (ctx.output.engine->type() == Engine::kType_OpenCL) {
            geometry::launch(kName, *ctx.output.engine, "gradient.generate", box, output, f, strip);
            return true;
        }
        Image& out = *output;
        Row const row{{f[1], f[5], f[13], f[3], f[7], f[15]}, strip != 0};
        Parallel::forEachRow(box.y0, box.y1, [&](int y) { rampRow(row, out.row<float>(y) + (box.x0 - out.dod.x0), box.x0, box.width(), y); });
        return true;
    }

private:
    // The matrix terms a row takes and the fold.
    struct Row {
        float m[6];  // f[1], f[5], f[13] over f[3], f[7], f[15]
        bool strip;
    };

    // Steps 9 and 10 of the contract, as the kernel computes them, over one row from x0: eight
    // pixels at a time with the one-pixel value's operations in its order (the same bits; the
    // clamp's comparisons give a NaN 0 as fmax does), the rest one by one.
    FXX_CLONES static void rampRow(Row const& r, float* o, int x0, int n, int y) {
        using kit::lanes::Floats;
        float const fy = float(y);
        float const ny = r.m[1] * fy, dy = r.m[4] * fy;
        Floats const zero{}, one = zero + 1.0f, two = zero + 2.0f;
        Floats const steps{0, 1, 2, 3, 4, 5, 6, 7};
        int i = 0;
        for (; i + kit::lanes::kLanes <= n; i += kit::lanes::kLanes, o += kit::lanes::kLanes) {
            Floats const x = float(x0 + i) + steps;
            Floats g = (r.m[0] * x + ny + r.m[2]) / (r.m[3] * x + dy + r.m[5]);
            if (r.strip) {
                g = g > one ? two - g : g;
                g = one - g;
            }
            g = g > zero ? g : zero;
            g = g < one ? g : one;
            std::memcpy(o, &g, sizeof g);
        }
        for (; i < n; ++i, ++o) *o = value(r, float(x0 + i), ny, dy);
    }

    [[gnu::always_inline]] static float value(Row const& r, float x, float ny, float dy) {
        float g = (r.m[0] * x + ny + r.m[2]) / (r.m[3] * x + dy + r.m[5]);
        if (r.strip) {
            if (g > 1.0f) g = 2.0f - g;
            g = 1.0f - g;
        }
        g = g > 0.0f ? g : 0.0f;
        return g < 1.0f ? g : 1.0f;
    }
};

// ---- the on-screen control ----

// The corner pin whose matrix also turns the square by "angle": a square-space point is turned
// first, then pinned to the corners.
class GradientController : public CornerPinController {
public:
    Matrix getMatrix(Overlay::OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const override {
        Matrix const pin = CornerPinController::getMatrix(ctx, values);
        float const angle = controllerFloat(get(values, ID("angle")));
        if (angle == 0.0f) return pin;
        Matrix turn;
        turn.rotate(angle * 3.1415927f / 180.0f);
        return pin * turn;
    }
};

class GradientOverlay : public ControllerOverlay {
public:
    GradientOverlay() : ControllerOverlay(ID()), pin_(std::make_shared<GradientController>()) { addController(pin_); }

    void draw(OverlayContext const& ctx, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override {
        ControllerOverlay::draw(ctx, canvas, values);
        View const v = view(ctx, values);
        float const h = v.size / 2;
        bool const y = v.alongY;

        Pixel lines = canvas.getColor(DrawContext::Blue, handle_ == kSize);
        lines.a = 0.5f;
        canvas.setColor(lines);
        if (y) {
            canvas.drawLine(v.at(-0.5f, -h), v.at(0.5f, -h), nullptr);
            canvas.drawLine(v.at(-0.5f, h), v.at(0.5f, h), nullptr);
            if (v.size != 1.0f) canvas.drawLine(v.at(0, -h), v.at(0, h), nullptr);
        } else {
            canvas.drawLine(v.at(-h, -0.5f), v.at(-h, 0.5f), nullptr);
            canvas.drawLine(v.at(h, -0.5f), v.at(h, 0.5f), nullptr);
            if (v.size != 1.0f) canvas.drawLine(v.at(-h, 0), v.at(h, 0), nullptr);
        }
        canvas.setColor(canvas.getColor(DrawContext::RedFrame, handle_ == kSize));
        Point2D ends[2];
        sizeHandles(v, ends);
        for (Point2D const& e : ends) canvas.drawCircle(e, 6, DrawContext::Outline, nullptr);

        Point2D const centre = v.at(0, 0);
        canvas.setColor(canvas.getColor(DrawContext::Red, handle_ == kCentre));
        drawControl(ctx, canvas, PointControl, centre, NoHandle);
        if (handle_ == kCentre) {
            char text[256];
            std::snprintf(text, sizeof text, "%s: (%0.1f, %0.1f)", "Position", double(centre.x), double(centre.y));
            label(canvas, centre, text);
        }

        Point2D const turn = v.at(0.1f, 0);
        canvas.setColor(canvas.getColor(DrawContext::Green, handle_ == kAngle));
        canvas.drawLine(centre, turn, nullptr);
        canvas.drawCircle(turn, 6, DrawContext::Outline, nullptr);

        if (handle_ == kSize || handle_ == kAngle) {
            ID const id(handle_ == kSize ? "size" : "angle");
            char text[256];
            std::snprintf(text, sizeof text, "%s: %0.2f", values.getLabelAsString(id).c_str(),
                          double(controllerFloat(values.getParam(id))));
            label(canvas, handle_ == kSize ? centre : turn, text);
        }
    }

    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        handle_ = kNone;
        if (ControllerOverlay::mouseHover(ctx, values, event)) return true;  // the corners come first
        View const v = view(ctx, values);
        Point2D ends[2];
        sizeHandles(v, ends);
        if (hit(ctx, event.position, v.at(0, 0), PointControl))
            handle_ = kCentre;
        else if (hit(ctx, event.position, v.at(0.1f, 0), PointControl))
            handle_ = kAngle;
        else if (hit(ctx, event.position, ends[0], SmallPointControl) || hit(ctx, event.position, ends[1], SmallPointControl))
            handle_ = kSize;
        return handle_ != kNone;
    }

    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        if (ControllerOverlay::mouseDown(ctx, values, event)) return true;
        downPos_ = event.position;
        if (handle_ == kCentre) {
            for (int k = 0; k < 4; ++k) downPoints_[k] = pin_->getPoint(k, values);
        } else if (handle_ == kAngle || handle_ == kSize) {
            downMatrix_ = pin_->getMatrix(ctx, values);
            downAngle_ = controllerFloat(values.getParam(ID("angle")));
        }
        return handle_ != kNone;
    }

    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        if (ControllerOverlay::mouseMove(ctx, values, event)) return true;
        Point2D const m = unproject(ctx, event.position), d0 = unproject(ctx, downPos_);
        Point2D const q = downMatrix_.transform(Point2D{0, 0});
        switch (handle_) {
        case kSize: {
            Matrix const back = downMatrix_.invert();
            Point2D const a = back.transform(m), b = back.transform(q);
            float const d = 2.0f * std::hypot(a.x - b.x, a.y - b.y);
            values.setValue(ID("size"), Value(d < 0.01f ? 1.0f : std::fmin(d, 1.99f) * 100.0f));
            break;
        }
        case kAngle: {
            float const a0 = std::atan2(d0.y - q.y, d0.x - q.x), a1 = std::atan2(m.y - q.y, m.x - q.x);
            values.setValue(ID("angle"), Value((a1 - a0) * 180.0f / 3.1415927f + downAngle_));
            break;
        }
        case kCentre: {
            float const W = float(ctx.width), H = float(ctx.height);
            float const dx = (m.x / W - 0.5f) - (d0.x / W - 0.5f), dy = (m.y / H - 0.5f) - (d0.y / H - 0.5f);
            for (int k = 0; k < 4; ++k) pin_->setPoint(k, values, Point2D{downPoints_[k].x + dx, downPoints_[k].y + dy});
            break;
        }
        case kNone: break;
        }
        return true;
    }

    bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override {
        handle_ = kNone;
        return ControllerOverlay::mouseRelease(ctx, values, event);
    }

private:
    enum Handle { kNone = 0, kCentre = 1, kAngle = 3, kSize = 4 };

    // Square space on screen: P(x, y) is the square point through the controller matrix and the
    // viewer's matrix.
    struct View {
        Matrix toScreen;
        float size = 1;      // "size" / 100
        bool alongY = true;  // the ramp runs along the square's y axis
        Point2D at(float x, float y) const { return toScreen.transform(Point2D{x, y}); }
    };

    View view(OverlayContext const& ctx, UiDefinition::UpdateContext const& values) const {
        View v;
        v.toScreen = ctx.matrix * pin_->getMatrix(ctx, values);
        auto get = [&](ID const& id) { return values.getParam(id); };
        try {
            Params const p = GradientOperator::settings(get);
            v.size = p.size / 100.0f;
            v.alongY = alongY(p.type);
        } catch (Exception const&) {
            // A type outside the menu (the render refuses it): drawn across the x axis.
            v.size = controllerFloat(values.getParam(ID("size"))) / 100.0f;
            v.alongY = false;
        }
        return v;
    }

    // The two size handles: the ends of the middle line.
    static void sizeHandles(View const& v, Point2D (&ends)[2]) {
        float const h = v.size / 2;
        ends[0] = v.alongY ? v.at(0, -h) : v.at(-h, 0);
        ends[1] = v.alongY ? v.at(0, h) : v.at(h, 0);
    }

    static void label(DrawContext const& canvas, Point2D at, char const* text) {
        canvas.setColor(canvas.getColor(DrawContext::White, false));
        canvas.drawText(Point2D{at.x + 15, at.y + 5}, text, 0, 1.5f);
    }

    std::shared_ptr<GradientController> pin_;
    // The drag: the handle under the pointer, and at the press the pointer, the corners (centre),
    // the controller matrix and "angle" (angle and size).
    Handle handle_ = kNone;
    Point2D downPos_;
    Point2D downPoints_[4];
    Matrix downMatrix_;
    float downAngle_ = 0;
};

class UiDef : public UiDefinition {
public:
    Overlay* overlay() const override { return new GradientOverlay; }
};

UiDefinition const* GradientOperator::uiDef() const {
    static UiDef const def;
    return &def;
}

kit::Registration<GradientOperator> const registration("Gradient", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_gradient
