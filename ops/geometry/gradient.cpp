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
// use the same matrix and formula and agree within float rounding (1e-5). Its on-screen control is
// not built yet.
#include <cmath>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "image/OclKernel.h"

namespace fxx::op_gradient {
namespace {

using kit::ImagePtr;

enum class Type { TopToBottom, BottomToTop, LeftToRight, RightToLeft, HorizontalStrip, VerticalStrip };

StringList const& typeItems() {
    static StringList const items{String("Top-to-bottom"), String("Bottom-to-top"),    String("Left-to-right"),
                                  String("Right-to-left"), String("Horizontal Strip"), String("Vertical Strip")};
    return items;
}

struct Params {
    Type type = Type::TopToBottom;
    float size = 100;
    float angle = 0;
    Point2D ul, ur, lr, ll;
};

constexpr float kBaseAngle[6] = {180, 0, 270, 90, 0, 270};

bool isStrip(Type t) { return t == Type::HorizontalStrip || t == Type::VerticalStrip; }

// F of the contract comment for a frame of W x H pixels.
Matrix rampMatrix(Params const& p, Size frame) {
    float const w = float(frame.width), h = float(frame.height), s = p.size / 100.0f;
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
    static constexpr char kName[] = "gradient";
    static inline kit::Decl<Params> const kDecl{
        kit::output("output", "Output"),
        kit::param("type", kit::menu(Type::TopToBottom, typeItems()).setLabel("Type"), &Params::type),
        kit::param("size", ParamDef(100.0, 1.0, 199.0).setLabel("Size"), &Params::size),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("ul", ParamDef::point(Point2D{-0.5f, -0.5f}).setLabel("Upper-Left"), &Params::ul),
        kit::param("ur", ParamDef::point(Point2D{0.5f, -0.5f}).setLabel("Upper-Right"), &Params::ur),
        kit::param("lr", ParamDef::point(Point2D{0.5f, 0.5f}).setLabel("Lower-Right"), &Params::lr),
        kit::param("ll", ParamDef::point(Point2D{-0.5f, 0.5f}).setLabel("Lower-Left"), &Params::ll),
    };

    bool prepare(ID const&, InputContext const&, OutputContext& out) const override {
        if (out.dod.isEmpty()) out.dod = Box::infiniteBox();
        out.channelMask = Image::kChannelMask_A;
        return true;
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* const engine = ctx.output.engine;
        if (!engine) fail("an evaluation needs an engine");
        Size const frame = ctx.output.size;
        Box const frameBox(0, 0, frame.width, frame.height);
        Box const box = ctx.output.roi.isInfinite() ? frameBox : ctx.output.roi;
        Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
        ImagePtr const output = engine->create(d, Image::kType_Engine);
        ctx.image = output;
        if (box.isEmpty() || frame.width <= 0 || frame.height <= 0) return true;
        Matrix const f = rampMatrix(p, frame);
        int const strip = isStrip(p.type) ? 1 : 0;
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "gradient.generate")).args(output, f, strip).execute(box);
            return true;
        }
        Image& out = *output;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = out.row<float>(y) + (box.x0 - out.dod.x0);
            float const fy = float(y);
            for (int x = box.x0; x < box.x1; ++x, ++o) *o = rampValue(f, float(x), fy, strip);
        });
        return true;
    }

private:
    // Steps 9 and 10 of the contract, as the kernel computes them.
    static float rampValue(Matrix const& f, float x, float y, int strip) {
        float g = (f[1] * x + f[5] * y + f[13]) / (f[3] * x + f[7] * y + f[15]);
        if (strip) {
            if (g > 1.0f) g = 2.0f - g;
            g = 1.0f - g;
        }
        return std::fmin(std::fmax(g, 0.0f), 1.0f);
    }
};

kit::Registration<GradientOperator> const registration("Gradient", caps::kBlock);

}  // namespace
}  // namespace fxx::op_gradient
