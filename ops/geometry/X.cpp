// "X": a dark-red diagonal cross from corner to corner of the request over the input. Each
// diagonal is a line 0.012 of the region thick, its edge softened between 0.9 and 1.1 times that;
// the stronger of the two weights v mixes the line colour over the input: v × L + (1 − v) × P.
// Input pixels outside its data box count as transparent black. No input, no output.
//
// Engines: the kernel "image.x" and the CPU rows compute the same weights; their line colours
// differ slightly: (0.6, 0.25, 0.26, 1) on OpenCL, (154, 64, 66, 255) / 255 on the CPU.
#include <algorithm>
#include <cmath>

#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_X {
namespace {

struct Params {};

// Distance from u to the segment a-b.
float segmentDistance(Point2D u, Point2D a, Point2D b) {
    float const bx = b.x - a.x, by = b.y - a.y, ux = u.x - a.x, uy = u.y - a.y;
    float const h = std::clamp((ux * bx + uy * by) / (bx * bx + by * by), 0.0f, 1.0f);
    return std::hypot(ux - bx * h, uy - by * h);
}

float lineWeight(float d) {
    float const k = std::clamp((d - 0.0108f) / (0.0132f - 0.0108f), 0.0f, 1.0f);
    return 1.0f - k * k * (3.0f - 2.0f * k);
}

class XOperator : public kit::Op<XOperator, Params> {
public:
    static constexpr char kName[] = "X";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String("Input")).setOptional(true)),
        kit::output(),
    };

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return true;
        Engine& engine = geometry::engineOf(kName, ctx);
        kit::ImagePtr const src = engine.ready(ctx.image);
        Box const box = kit::regionOf(ctx.output.roi, src->dod);
        Image::Descriptor d = kit::outputDescriptor(*src, box);
        d.size = src->size;
        kit::ImagePtr const output = engine.create(d, Image::kType_Engine);
        ctx.image = output;
        if (engine.type() == Engine::kType_OpenCL) {
            geometry::launch(kName, engine, "image.x", box, src, output);
            return true;
        }
        float const L[4] = {154 / 255.0f, 64 / 255.0f, 66 / 255.0f, 1.0f};
        float const w = float(box.width()), h = float(box.height());
        Image& o = *output;
        int const n = Image::channelCount(o.channelMask);
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* px = o.row<float>(y) + std::ptrdiff_t(box.x0 - o.dod.x0) * n;
            for (int x = box.x0; x < box.x1; ++x, px += n) {
                Point2D const u{float(x - box.x0) / w, float(y - box.y0) / h};
                float const v = std::max(lineWeight(segmentDistance(u, {0, 0}, {1, 1})),
                                         lineWeight(segmentDistance(u, {1, 0}, {0, 1})));
                float P[4];
                geometry::readAsFour(*src, x, y, P);
                float r[4];
                for (int k = 0; k < 4; ++k) r[k] = v * L[k] + (1.0f - v) * P[k];
                if (n == 1) {
                    px[0] = r[3];
                } else {
                    for (int k = 0; k < n; ++k) px[k] = r[k];
                }
            }
        });
        return true;
    }
};

kit::Registration<XOperator> const registration("X", caps::kBlock);

}  // namespace
}  // namespace fxx::op_X
