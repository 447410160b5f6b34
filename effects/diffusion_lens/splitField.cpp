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
// (the device's sin and cos differ from the host's in the last bits: 1e-5); the children's. On the
// CPU the picture is one pass of rows computing the matte as it mixes, the blur made only over the
// pixels whose matte is not 0 (the products are the composite's, to the bit).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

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

using Four = float __attribute__((vector_size(16)));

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
        kit::param("split.blur",
                   ParamDef(30.0, 0.0, 300.0)
                       .setLabel("Blur")
                       .setHint("pixels either side of the line over which the blur fades in"),
                   &Params::splitBlur),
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
        if (s.output != kSplit && !s.ocl() && packed(*source) && source->dod.contains(s.box)) return blendRows(s);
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
    static bool packed(Image const& i) {
        return i.type == Image::kType_Host && i.data && i.format == Image::kFormat_Float && i.channelMask == Image::kChannelMask_RGBA &&
               i.pixelBytes == 4 * int(sizeof(float));
    }

    // The matte's value at a pixel, as makeMatte's CPU rows compute it.
    struct Ramp {
        Line l;
        float sn, cs;
        float at(int x, float py) const { return ramp(sn * ((float(x) - l.ox) * l.aspect) - cs * py, l.b); }
    };

    // The columns [first, last) of row y (py = y - o.y) where the matte is not 0. Along a row the
    // matte is a monotone function of x (every step of it rounds monotonically), so they are one
    // run reaching an end of the box, found by bisection.
    static std::pair<int, int> blurredSpan(Ramp const& r, Box const& box, float py) {
        auto const lit = [&](int x) { return !(r.at(x, py) == 0.0f); };
        bool const left = lit(box.x0), right = lit(box.x1 - 1);
        if (left == right) return left ? std::pair{box.x0, box.x1} : std::pair{0, 0};
        int lo = box.x0, hi = box.x1 - 1;  // lit(lo) != lit(hi)
        while (hi - lo > 1) {
            int const mid = lo + (hi - lo) / 2;
            (lit(mid) == left ? lo : hi) = mid;
        }
        return left ? std::pair{box.x0, hi} : std::pair{hi, box.x1};
    }

    // The CPU picture in one pass of rows: B m + S (1 - m), the matte computed as it goes, with the
    // blur made only over the pixels whose matte is not 0 (the sharp side reads nothing of it:
    // there it reads as transparent black, as the composite reads a picture beyond its data box).
    void blendRows(kit::Scene<Params> const& s) const {
        Box const box = s.box;
        Image::Descriptor const d = kit::outputDescriptor(*s.src, box);
        ImagePtr const out = s.engine.create(d, Image::kType_Engine);
        s.ctx.image = out;
        if (box.isEmpty()) return;
        Line const l = lineOf(s.p, s.request());
        Ramp const r{l, std::sin(l.theta), std::cos(l.theta)};
        Box lit;
        for (int y = box.y0; y < box.y1; ++y) {
            auto const [x0, x1] = blurredSpan(r, box, float(y) - l.oy);
            if (x0 < x1) lit = lit.unite(Box(x0, y, x1, y + 1));
        }
        ImagePtr blurred;
        if (!lit.isEmpty()) blurred = blur_(s.in, {.size = s.p.blur}).input(s.src).render(s.ctx, lit);
        if (blurred) blurred = s.engine.ready(blurred);
        if (blurred && !packed(*blurred)) {
            // A blur handed on in another layout: the matte as a picture and the composite.
            composite_(s.in)
                .input(ID("foreground"), blurred)
                .input(ID("background"), s.src)
                .input(kMatte, makeMatte(s))
                .run(s.ctx);
            return;
        }
        Box const fg = blurred ? blurred->dod.intersect(box) : Box();
        Image const& src = *s.src;
        Image& o = *out;
        int const width = box.width();
        Parallel::forEachBand(box.y0, box.y1, [&](int y0, int y1) {
            std::vector<float> row(static_cast<std::size_t>(width));
            float* const ms = row.data();
            for (int y = y0; y < y1; ++y) {
                // The row's matte first, in a loop of its own the compiler runs several lanes at once.
                float const py = float(y) - l.oy, e = r.cs * py;
                if (l.b > 0.0f) {
                    float const b = l.b, w = 2.0f * l.b, sn = r.sn, ox = l.ox, aspect = l.aspect;
                    // Four columns at a time, each lane the scalar steps (std::clamp's comparisons,
                    // not a number kept).
                    Four const zero{0, 0, 0, 0}, one{1, 1, 1, 1}, step{0, 1, 2, 3};
                    int i = 0;
                    for (; i + 4 <= width; i += 4) {
                        Four t = (sn * (((float(box.x0 + i) + step) - ox) * aspect) - e + b) / w;
                        t = t < zero ? zero : t;
                        t = one < t ? one : t;
                        Four const v = t * t * (3.0f - 2.0f * t);
                        std::memcpy(ms + i, &v, sizeof v);
                    }
                    for (; i < width; ++i) ms[i] = ramp(sn * ((float(box.x0 + i) - ox) * aspect) - e, l.b);
                } else {
                    for (int i = 0; i < width; ++i) ms[i] = ramp(r.sn * ((float(box.x0 + i) - l.ox) * l.aspect) - e, l.b);
                }
                float const* b = kit::pixels::at(src, 4, box.x0, y);
                float* p = kit::pixels::at(o, 4, box.x0, y);
                // Beyond the blur's pixels its picture reads as zeros, at the same products.
                static constexpr float kNone[4] = {0, 0, 0, 0};
                auto const mix = [&](int x0, int x1, float const* f, int step) {
                    for (int x = x0; x < x1; ++x, b += 4, p += 4, f += step) {
                        float const m = ms[x - box.x0], k = 1.0f - m;
                        Four fv, bv;
                        std::memcpy(&fv, f, sizeof fv);
                        std::memcpy(&bv, b, sizeof bv);
                        Four const v = fv * m + bv * k;  // each channel F m + S (1 - m)
                        std::memcpy(p, &v, sizeof v);
                    }
                };
                if (y < fg.y0 || y >= fg.y1) {
                    mix(box.x0, box.x1, kNone, 0);
                    continue;
                }
                mix(box.x0, fg.x0, kNone, 0);
                mix(fg.x0, fg.x1, kit::pixels::at(*blurred, 4, fg.x0, y), 4);
                mix(fg.x1, box.x1, kNone, 0);
            }
        });
    }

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
