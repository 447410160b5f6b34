// "splitField", the Split Field: one side of a straight line through the picture blurred, the
// other sharp, with a soft ramp across the line. With S the source (premultiplied unless the host
// works in straight alpha), the line through o = (W (cx + 0.5), H (cy + 0.5)) ("split.center") at
// theta = "split.rotate" degrees (pi - theta when rows run bottom-up), a the pixel aspect and
// b = "split.blur" pixels, the matte at pixel (x, y) is
//
//   d = sin(theta) (x - o.x) a - cos(theta) (y - o.y),   m = smoothstep(-b, b, d)
//
// (at b 0 a hard step, one half on the line itself rather than zero over zero), and
//
//   output = Composite(foreground Blur(S) by "blur", background S, matte m) = B m + S (1 - m).
//
// At rotate 0 the rows above the line's centre are blurred; at 90 the columns right of it. The
// output "split" is the matte alone (one channel over the request). No input gives no output.
//
// Regions: the source is asked for what the blur reads around the request. Engines: the matte by
// the kernel "opticalDiffusion.splitField" or the CPU rows, the same single-precision steps
// (the device's sin and cos differ from the host's in the last bits: 1e-5); the children's.
#include <algorithm>
#include <cmath>

#include "core/Parallel.h"
#include "framework/Composite.h"
#include "image/OclKernel.h"
#include "ops/composite/composite.h"
#include "ops/filter/blur.h"

namespace fxx::op_splitField {
namespace {

using kit::ImagePtr;

struct Params {
    Point2D blur{30, 30};
    Point2D center;
    float rotate = 0;  // degrees
    float splitBlur = 30;  // pixels either side of the line
};

ID const kSplit("split", -1, true);
ID const kMatte("matte", -1, true);

// The line and ramp of the matte for a request.
struct Line {
    float ox, oy, theta, b, aspect;
};

Line lineOf(Params const& p, Operator::OutputContext const& out) {
    float theta = p.rotate * 3.1415927f / 180.0f;
    if (out.origin == 1) theta = 3.1415927f - theta;
    return {float(out.size.width) * (p.center.x + 0.5f), float(out.size.height) * (p.center.y + 0.5f), theta, p.splitBlur,
            out.pixelAspect};
}

// smoothstep(-b, b, d), a hard step at b 0 (one half on the line).
inline float ramp(float d, float b) {
    if (b > 0.0f) {
        float const t = std::clamp((d + b) / (2.0f * b), 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    }
    return d > 0.0f ? 1.0f : (d < 0.0f ? 0.0f : 0.5f);
}

class SplitFieldOperator : public kit::Composite<SplitFieldOperator, Params> {
public:
    static constexpr char kName[] = "splitField";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("split", PortDef::alpha(String("Split"))),
        kit::group("blur", "Blur"),
        kit::param("blur", ParamDef::gangedBlur(30.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
        kit::endGroup(),
        kit::group("split", "Split"),
        kit::param("split.center", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::center),
        kit::param("split.rotate", ParamDef::angle(0.0f).setLabel("Rotate"), &Params::rotate),
        kit::param("split.blur", ParamDef(30.0, 0.0, 300.0).setLabel("Blur"), &Params::splitBlur),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, composite_, blur_);  // nothing of theirs is shown
        return Composite::init(ctx);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kSplit) return out.roi;
        return blur_(in, {.size = params(in).blur}).reads(out, out.roi).unite(out.roi);
    }
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur_(in, {.size = p.blur}).reads(out, roi).unite(roi);
    }

    void render(kit::Scene<Params> const& s) const {
        ImagePtr const source = s.src;
        ImagePtr const matte = makeMatte(s);
        if (s.output == kSplit) return;
        blur_(s.in, {.size = s.p.blur}).input(source).run(s.ctx);
        composite_(s.in)
            .input(ID("foreground"), s.ctx.image)
            .input(ID("background"), source)
            .input(kMatte, matte)
            .run(s.ctx);
    }

private:
    ImagePtr makeMatte(kit::Scene<Params> const& s) const {
        Box const box = s.box;
        Image::Descriptor d = kit::outputDescriptor(*s.src, box);
        d.channelMask = Image::kChannelMask_A;
        d.alphaType = Image::ALPHA_OPAQUE;
        ImagePtr const out = s.engine.create(d, Image::kType_Engine);
        s.ctx.image = out;
        if (box.isEmpty()) return out;
        Line const l = lineOf(s.p, s.request());
        if (s.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "opticalDiffusion.splitField"))
                .args(*out, Point2D{l.ox, l.oy}, l.theta, l.b, Point2D{l.aspect, 1.0f})
                .execute(box);
            return out;
        }
        Image& m = *out;
        float const sn = std::sin(l.theta), cs = std::cos(l.theta);
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = m.row<float>(y) + (box.x0 - m.dod.x0);
            float const py = float(y) - l.oy;
            for (int x = box.x0; x < box.x1; ++x, ++o) *o = ramp(sn * ((float(x) - l.ox) * l.aspect) - cs * py, l.b);
        });
        return out;
    }

    kit::Child<ops::Composite> composite_;
    kit::Child<ops::Blur> blur_;
};

kit::Registration<SplitFieldOperator> const registration("Split Field", caps::kEngines);

}  // namespace
}  // namespace fxx::op_splitField
