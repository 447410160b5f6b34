// "linearWipe", the Linear Wipe: the incoming clip shows behind a straight edge that sweeps across
// the frame. "rotation" sets where it enters: 0 the top, 90 (the default) the right edge, 180 the
// bottom, 270 the left (for pictures whose rows count from the top; the other origin flips the
// vertical); "invertWipe" enters from the opposite side. At completion 0 the edge lies on the
// frame's border it enters by, at 0.5 it passes through the centre, at 1 it reaches the opposite
// border or corner. Up to three borders run along the edge (fxx::WipeTransition).
//
// The pipeline of fxx::WipeTransition: the matte (the region behind the edge), softened by
// "blur", inverted unless "invertWipe" (which swaps the clips instead), then the composite.
// Softness grows the geometry about the frame centre just enough that the softened edge starts
// and ends outside the frame (settledReach across the edge): the first frame is the outgoing
// clip, the last the incoming one, and the edge is still on its way until then.
//
// Shape space: the origin at the frame centre, y from -0.5 to 0.5 over the frame height, x from
// -a/2 to a/2 over its width, a = W / H x pixel aspect. For completion h and the angle g (whole
// degrees of "rotation", plus 180 with "invertWipe", in 0 ... 359):
//   - g = 0, 90, 180, 270: the edge is parallel to a frame side and moves from one side to the
//     opposite one; the matte is a triangle behind it reaching past the frame;
//   - other angles: the edge runs at the angle theta (g folded into 0 ... 90) through the frame
//     corner it enters by at h = 0 and the opposite corner at h = 1; the matte is the triangle it
//     cuts off with the two frame sides through the first corner.
// Borders are the edge itself, stroked, its ends pushed out along it.
//
// Engines: the matte is drawn and blurred on the CPU; "invert", "lerp", "fill" and
// "alphaComposite" run on the evaluation's engine.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "transitions/framework/TransitionEasing.h"
#include "transitions/wipes/WipeTransition.h"
#include "transitions/wipes/linearWipe.h"

namespace fxx::op_linearWipe {
namespace {

using Params = ops::LinearWipe::Params;

// The whole degrees of the rotation, turned by 180 when inverted, in 0 ... 359.
int wholeDegrees(float rotation, bool invert) {
    double const whole = std::isfinite(rotation) ? std::trunc(double(rotation)) : 0.0;
    double g = std::fmod(whole + (invert ? 180.0 : 0.0), 360.0);
    if (g < 0) g += 360;
    return int(g);
}

class LinearWipeGenerator : public WipeGenerator {
public:
    using WipeGenerator::WipeGenerator;

    void generate() override { generateWipeShape(); }

    void generateWipeShape() override {
        float const h = params_.completion;
        float const a = params_.aspect;
        int const g = wholeDegrees(params_.rotation, params_.invert);
        Point2D p0, p1, p2;
        bool axis = true;
        switch (g) {
        case 0:
            setEdgeSigns(1, -1, -1, 1);
            p0 = {0, -0.5f * a - 0.5f - h};
            p1 = {-(0.5f * h + 0.5f) * a, h - 0.5f};
            p2 = {(0.5f * h + 0.5f) * a, h - 0.5f};
            break;
        case 180:
            setEdgeSigns(1, 1, -1, -1);
            p0 = {0, 0.5f * a + 0.5f + (1 - h)};
            p1 = {-(0.5f * h + 0.5f) * a, 0.5f - h};
            p2 = {(0.5f * h + 0.5f) * a, 0.5f - h};
            break;
        case 90:
            setEdgeSigns(-1, 1, 1, -1);
            p0 = {(0.5f * a + 0.5f) * a, 0};
            p1 = {(0.5f - h) * a, -0.5f - h * a};
            p2 = {(0.5f - h) * a, 0.5f + h * a};
            break;
        case 270:
            setEdgeSigns(1, -1, -1, 1);
            p0 = {-(0.5f * a + 0.5f) * a, 0};
            p1 = {(h - 0.5f) * a, -0.5f - h * a};
            p2 = {(h - 0.5f) * a, 0.5f + h * a};
            break;
        default: axis = false;
        }
        if (axis) holdTheFrameBehind(p0, p1, p2, g == 0 || g == 180 ? h + 1 : 0.5f + h * a);
        float t = 0, r = 0, rK = 0, tL = 0;
        if (!axis) {
            // The corner the edge enters by (v, u), the signs of its travel along the two frame
            // sides through it (t, r), and the edge's angle to the horizontal.
            float v, u, theta;
            if (g < 90) {
                v = 1, u = 0, t = h, r = -h, theta = float(g);
                setEdgeSigns(-1, -1, 1, 1);
            } else if (g < 180) {
                v = 1, u = 1, t = -h, r = -h, theta = float(180 - g);
                setEdgeSigns(-1, 1, 1, -1);
            } else if (g < 270) {
                v = 0, u = 1, t = -h, r = h, theta = float(g - 180);
                setEdgeSigns(1, 1, -1, -1);
            } else {
                v = 0, u = 0, t = h, r = h, theta = float(360 - g);
                setEdgeSigns(1, -1, -1, 1);
            }
            // L = 1 + a tan(theta) along the vertical side, K a = L / tan(theta) along the
            // horizontal one: the edge at h meets the corner-to-corner diagonal at h of its length.
            double const pi = std::numbers::pi;
            double const alpha = std::atan2(1.0, double(a)), d = std::sqrt(double(a) * a + 1);
            double const beta = alpha + theta * pi / 180;
            float const psi = float(pi - beta - (pi / 2 - alpha));
            float const L = std::fabs(float(d) / std::sin(psi) * float(std::sin(beta)));
            float const K = std::fabs(std::tan(psi) * L / a);
            p0 = {(v - 0.5f) * a, u - 0.5f};
            p1 = {(v + r * K - 0.5f) * a, u - 0.5f};
            p2 = {(v - 0.5f) * a, u + t * L - 0.5f};
            rK = std::fabs(r * K);
            tL = std::fabs(t * L);
        }
        Path path;
        if (!(params_.strokeWidth > 0)) {
            path.moveTo(transform(p0));
            path.lineTo(transform(p1));
            path.lineTo(transform(p2));
            path.close();
        } else {
            if (!axis) {
                float const w2 = params_.strokeWidth * 0.5f;
                p1 = {p1.x + edgeSigns_[0] * w2 * rK * a, p1.y + edgeSigns_[1] * w2 * tL};
                p2 = {p2.x + edgeSigns_[2] * w2 * rK * a, p2.y + edgeSigns_[3] * w2 * tL};
            }
            Path edge;
            edge.moveTo(transform(p1));
            edge.lineTo(transform(p2));
            path = strokePath(edge, params_.strokeWidth, kJoinMiter, kCapButt, 0);
        }
        render(path, Pixel{1, 1, 1, 1});
    }

private:
    // Moves the apex of an axis triangle out to twice `depth` behind the edge's midpoint when it
    // lies nearer: at `depth` the triangle's sides pass through the frame's corners behind the
    // edge, so from twice that on it holds all of the frame behind the edge. Nearer apexes left
    // the corners of square and upright frames showing the outgoing clip, up to the last frame.
    static void holdTheFrameBehind(Point2D& apex, Point2D const& p1, Point2D const& p2, float depth) {
        Point2D const m{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
        float const dx = apex.x - m.x, dy = apex.y - m.y, distance = std::sqrt(dx * dx + dy * dy);
        if (!(distance > 0) || distance >= 2 * depth) return;
        float const k = 2 * depth / distance;
        apex = Point2D{m.x + dx * k, m.y + dy * k};
    }

    void setEdgeSigns(float x0, float y0, float x1, float y1) {
        edgeSigns_[0] = x0, edgeSigns_[1] = y0, edgeSigns_[2] = x1, edgeSigns_[3] = y1;
    }

    float edgeSigns_[4] = {0, 0, 0, 0};  // x and y signs of pushing the edge's start and end
};

// The scale about the frame centre that moves the edge at completion 0 and 1 out of the frame by
// `reach` (pixels per axis, an ellipse) along its normal: the frame corner it passes through there
// moves out by (s - 1) times its distance along the normal.
float growth(float rotation, bool invert, Point2D reach, Operator::OutputContext const& out) {
    if (!(reach.x > 0) && !(reach.y > 0)) return 1;
    int const g = wholeDegrees(rotation, invert);
    // The edge's normal in pixels: shape x units are H / pixel aspect pixels wide, y units H high.
    double nx, ny;
    if (g % 180 == 0) {
        nx = 0, ny = 1;
    } else if (g % 90 == 0) {
        nx = 1, ny = 0;
    } else {
        int const folded = g < 90 ? g : g < 180 ? 180 - g : g < 270 ? g - 180 : 360 - g;
        double const theta = folded * std::numbers::pi / 180;
        nx = std::sin(theta), ny = std::cos(theta) / out.pixelAspect;
        double const length = std::hypot(nx, ny);
        nx /= length, ny /= length;
    }
    double const across = std::hypot(reach.x * nx, reach.y * ny);
    double const corner = 0.5 * out.size.width * nx + 0.5 * out.size.height * ny;
    double s = corner > 0 ? 1 + across / corner : 1;
    // A slanted edge's triangle runs along the two frame sides through its corner: they move out
    // by (s - 1) times half the frame, and must clear the reach too.
    if (g % 90 != 0) {
        if (out.size.width > 0) s = std::max(s, 1 + 2.0 * reach.x / out.size.width);
        if (out.size.height > 0) s = std::max(s, 1 + 2.0 * reach.y / out.size.height);
    }
    return float(s);
}

class LinearWipe : public WipeTransition {
public:
    static constexpr auto& kName = ops::LinearWipe::kName;
    static constexpr std::int32_t kBorders = 3;
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::param("rotation", ParamDef::angle(90.0f).setLabel(String("Rotation")), &Params::rotation),
        SoftnessParams<Params>(20.0f, false),
        BorderParams<Params>({
            {5, 0, 0, 100, ClipEdge::Off, Pixel{1, 1, 1, 1}},
            {12, 15, 0, 100, ClipEdge::Off, Pixel{1, 100.0f / 255, 0, 1}},
            {40, 25, 0, 50, ClipEdge::Inside, Pixel{1, 150.0f / 255, 0, 1}},
        }),
    };

    // Parents create it as a typed child (its header): the Params go through this table.
    bool writeParams(void const* params, std::type_info const& type, ValueMap& values) const override {
        return kDecl.writeParams(params, type, values, kName);
    }

    LinearWipe() : WipeTransition(kName) {}

    bool init(InitContext& ctx) override {
        return WipeTransition::init(ctx, EasingPtr(new TransitionEasingInOut(30, 30)), 100);
    }
    void initParameters(InitContext& ctx) override { kDecl.declare(ctx); }
    void initWipeOperators(InitContext&) override {}

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ImagePtr matte = wipeShapeMatte(in, ctx, ShapeParameters{});
        blurMatte(matte, in, ctx);
        // Inverted, the matte stays as drawn and the composite swaps the clips instead.
        if (!inverted(in)) invertMatte(matte, in, ctx);
        ImagePtr foreground, background;
        loadInputs(in, ctx, foreground, background);
        return WipeTransition::eval(output, foreground, background, matte, in, ctx);
    }

    void postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        WipeTransition::postProcess(output, in, ctx);
        compositeBorders(kBorders, in, ctx);
    }

    ImagePtr wipeShapeMatte(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape) const override {
        Params const p = kDecl.read(in, kName);
        OutputContext const& out = ctx.output;
        float const e = completionFactors(in, out).values[0].mix;
        ImagePtr const canvas = createMatte(in, ctx, shape.reach);
        float const W = float(out.size.width), H = float(out.size.height);
        if (!(W > 0 && H > 0)) return canvas;  // no frame to place the edge in
        // The geometry grows with the softness about the centre, the same for every tile: enough
        // that the edge, where it enters and where it leaves the frame, lies as far outside as the
        // softened edge reaches across it (settledReach along the edge's normal), and no more, so
        // that the first frame is the outgoing clip, the last the incoming one, and the wipe does
        // not finish early.
        float const s = growth(p.rotation, inverted(in), settledReach(in, out), out);
        WipeGenerator::Parameters g;
        g.size = out.size;
        g.scale = s;
        g.strokeWidth = shape.strokeWidth;
        g.aspect = out.pixelAspect * W / H;
        g.rotation = p.rotation;
        g.completion = e + shape.offset;
        g.pixelAspect = out.pixelAspect;
        g.invert = inverted(in);
        g.origin = out.origin;
        LinearWipeGenerator generator(g);
        generator.setScale(Point2D{s, s});
        generator.setOrigin(Image::Origin(out.origin));
        generator.render(*canvas, canvas->dod, ShapeGenerator::kBufferMask);
        return canvas;
    }
};

kit::Registration<LinearWipe> const registration("LinearWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_linearWipe
