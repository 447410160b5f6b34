// "displace": moves every pixel of "input" by the luminance of a map ("source", else the input
// itself): output pixel (x, y) samples the input at (x, y) + w x m.a x D, with m the map pixel at
// (x, y), w = (luma(m) - "bias") x "scale" and D = "amount" % of the frame's width and height, so
// one map value drives both axes. Where the map's luma is the bias, or its alpha 0, nothing moves.
// "amount" 0 hands the input back untouched, without reading the map. The map passes the
// family's map stage first (ops/geometry/DisplacementMap.h), which leaves it alone unless a
// parent supplies the stage's parameters.
//
// The output covers the request within both the input's and the map's data boxes. Samples are
// resolved within the input's data box (zero beyond it), so a tile reads what the whole frame
// reads; an RGB input reads alpha 1.
//
// Engines sample differently, as the package always has: the CPU takes the nearest input pixel
// (box filter of one pixel, a tie going to the lower index; one channel clamped to [0, 1]);
// OpenCL ("displace.displace") averages the nine bilinear reads at p + (i, j), i, j in -1, 0, 1,
// within the input's data box. Regions: the map is read where the output is, the input anywhere
// (where it is read depends on the map), so the input is asked for everything it has.
#include "core/Parallel.h"
#include "imaging/EdgeSampling.h"
#include "ops/geometry/DisplacementMap.h"
#include "ops/geometry/DisplacementUi.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_displace {
namespace {

using geometry::ImagePtr;

struct Params {
    float amount = 0;  // percent of the frame
    float bias = -0.5f;
    float scale = 2;
};

class DisplaceOperator : public kit::Op<DisplaceOperator, Params> {
public:
    static constexpr char kName[] = "displace";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("source", "Source"),
        kit::param("source", ParamDef::input(ID("source")).setLabel("Map Source")),
        kit::param("amount", ParamDef(0.0f, -100.0f, 100.0f).setLabel("Amount"), &Params::amount),
        kit::param("bias", ParamDef(-0.5f, -100.0f, 100.0f, ParamDef::kFlag_Internal | ParamDef::kFlag_Hidden).setLabel("Bias"),
                   &Params::bias),
        kit::param("scale", ParamDef(2.0f, -100.0f, 100.0f, ParamDef::kFlag_Internal | ParamDef::kFlag_Hidden).setLabel("Scale"),
                   &Params::scale),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        if (input == ID("source") || params(in).amount == 0.0f) return out.roi;
        return geometry::everything();
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        if (params(in).amount != 0.0f) geometry::prepareInput(in, ID("source"), out, out.roi, true);
        geometry::prepareInput(in, kit::kInputId, out, computeROI(kit::kInputId, in, out), true);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        float const a = p.amount * 0.01f;
        if (a == 0.0f || !ctx.image) return true;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr const I = engine.ready(ctx.image);
        ImagePtr M = kit::evalInput(in, ctx, ID("source"));
        if (!M) M = I;
        Point2D const frame{float(ctx.output.size.width), float(ctx.output.size.height)};
        Point2D const D{a * frame.x, a * frame.y};
        prepareDisplacementMap(in, stretch_, blur_, afterBlur_, ctx, frame, I, M);
        Box const B = ctx.output.roi.intersect(I->dod).intersect(M->dod);
        ImagePtr const out = geometry::makeOutput(engine, ctx, *I, I->size, B);
        if (engine.type() == Engine::kType_OpenCL)
            geometry::launch(kName, engine, "displace.displace", B, I, M, out, D, p.bias, p.scale, 0, 0, Point2D{1, 1},
                             Size{2, 2}, int(I->channelMask));
        else
            cpu(*I, *M, *out, B, D, p);
        return true;
    }

private:
    static void cpu(Image const& I, Image const& M, Image& out, Box const& B, Point2D const& D, Params const& p) {
        EdgeSampler const source = edgeSampler(I, I.dod, EdgeMode::Transparent);
        FilteredSampler const f{&source, filt_find("box"), 1.0f, 1.0f};
        geometry::byChannels(out, [&]<int N>() {
            Parallel::forEachRow(B.y0, B.y1, [&](int y) {
                float* o = reinterpret_cast<float*>(out.pixel(B.x0, y));
                for (int x = B.x0; x < B.x1; ++x, o += N) {
                    float m[4];
                    geometry::readAsFour(M, x, y, m);
                    float const luma = (m[0] * 0.299f + m[1] * 0.587f) + m[2] * 0.114f;
                    float const w = (luma - p.bias) * p.scale;
                    Point2D const at{w * (m[3] * D.x) + float(x), w * (m[3] * D.y) + float(y)};
                    filteredSample<N>(f, at, o);
                    if constexpr (N == 1) o[0] = o[0] < 0.0f ? 0.0f : (o[0] > 1.0f ? 1.0f : o[0]);
                }
            });
        });
    }

    // The map stage's child slots; displace creates no child in them.
    OpAdapter stretch_, blur_, afterBlur_;
};

kit::Registration<DisplaceOperator> const registration("Displace", caps::kEngines);

}  // namespace
}  // namespace fxx::op_displace
