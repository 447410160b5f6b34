// "magicSharp": multi-scale, edge-aware sharpening. Up to four passes of the "guidedFilter" child
// at doubling radii (r1 = "radius" in pixels of a 1080-line frame, 2 r1, 4 r1, 8 r1; edge
// sensitivity e = "edgeSensitivity" / 100 as its guide strength) split the picture I into detail
// bands P_n - F_n (P_1 = I, P_n = F_(n-1); F_n the filter of I at pass n's radius), each weighted by
// its sharpen factor s_n = "sharpenN" / 100. With D the weighted sum, t = "threshold" / 100 and
// k = 2 "amount" / 100, the sharpened picture is
//   I + shrink(D, t) k   on colour (shrink(d, t) = d - t above t, d + t below -t, 0 between),
// alpha kept; it goes with I through the "effectScaler" child, whose controls are the user's
// ("Channel Tuning" and "Range Tuning"), which limits the change per channel and tonal range.
// Adjacent enabled passes with equal sharpen factors (within 0.01) keep only the later one: the
// bands merge, the sum is the same with fewer filter runs. No pass enabled gives I through the
// scaler. Colour is premultiplied unless the host works in straight alpha.
//
// Regions: a pass's filter reads twice its radius around the request (asked of the filter); the
// request is grown by what the widest enabled pass reads, so tiles equal the whole frame. A filter
// that works at a reduced resolution follows its working grid (imaging/GuidedFilter.h).
// The last band is added in the sharpening pass itself; on the CPU that pass runs on each row of the
// last filter as the filter makes it (ops::GuidedFilter::cpu), so a single pass costs its filter
// alone: the filtered picture is never stored and read again.
// Engines: the CPU rows and the kernels of program "magicSharp" take the same steps; with the
// filter's own agreement (2e-5 of full scale) the engines agree within 1e-4.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Composite.h"
#include "framework/OpAdapter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/colour/effectScaler.h"
#include "ops/colour/magicSharp.h"
#include "ops/colour/sharpenedRows.h"
#include "ops/filter/guidedFilter.h"

namespace fxx::op_magicSharp {
namespace {

using kit::ImagePtr;

using Params = ops::MagicSharp::Params;

struct Pass {
    bool on = false;
    float radius = 0, sharpen = 0;
};

// The passes of a render, merged by the equal-factor rule.
std::array<Pass, 4> plan(Params const& p) {
    std::array<Pass, 4> passes{Pass{p.enable1, p.radius, p.sharpen1 / 100.0f}, Pass{p.enable2, 0, p.sharpen2 / 100.0f},
                               Pass{p.enable3, 0, p.sharpen3 / 100.0f}, Pass{p.enable4, 0, p.sharpen4 / 100.0f}};
    for (std::size_t n = 1; n < passes.size(); ++n) {
        passes[n].radius = 2.0f * passes[n - 1].radius;
        if (passes[n].on && passes[n - 1].on && std::fabs(passes[n - 1].sharpen - passes[n].sharpen) < 0.01f)
            passes[n - 1].on = false;
    }
    return passes;
}

ParamDef number(float value, float max, char const* label) { return ParamDef(value, 0.0f, max).setLabel(label); }

float shrink(float d, float t) { return d > t ? d - t : (d < -t ? d + t : 0.0f); }

// The sharpening row, two pixels (eight floats) at a time with shrink's branches as selections (on
// a grainy picture the signs of the detail change from pixel to pixel, and a mispredicted branch per
// channel cost more than the rest of the pass), the rest one by one: the same operations in the
// same order, so the same bits. The floats are taken as they lie, RGBA after RGBA, the alpha lanes
// then given I's alpha: turning them into channels and back cost more than the arithmetic on the
// alpha lanes. `d` may be null (no detail before the last band); `o` may be `f`.
FXX_CLONES void sharpenRow(float const* i0, float const* d, float const* p, float const* f, float* o, int n, float w, float t,
                           float k) {
    using Floats = kit::lanes::Floats;
    using Ints = kit::lanes::Width<kit::lanes::kLanes>::Ints;
    static_assert(sizeof(Floats) == 8 * sizeof(float), "two RGBA pixels a vector");
    Ints const alpha{0, 0, 0, -1, 0, 0, 0, -1};
    Floats const zero{};
    float const below = -t;
    int x = 0;
    for (; x + 2 <= n; x += 2) {
        Floats I, P, F, D{};
        std::memcpy(&I, i0 + 4 * x, sizeof I);
        std::memcpy(&P, p + 4 * x, sizeof P);
        std::memcpy(&F, f + 4 * x, sizeof F);
        if (d) std::memcpy(&D, d + 4 * x, sizeof D);
        Floats v = (P - F) * w;
        if (d) v = D + v;
        Floats const inside = v < below ? v + t : zero;
        Floats const shrunk = v > t ? v - t : inside;
        Floats const sharpened = I + shrunk * k;
        Floats const out = alpha ? I : sharpened;
        std::memcpy(o + 4 * x, &out, sizeof out);
    }
    for (; x < n; ++x) {
        float const* pi = p + 4 * x;
        float const* fi = f + 4 * x;
        float const* ii = i0 + 4 * x;
        float r = (pi[0] - fi[0]) * w, g = (pi[1] - fi[1]) * w, b = (pi[2] - fi[2]) * w;
        if (d) r = d[4 * x] + r, g = d[4 * x + 1] + g, b = d[4 * x + 2] + b;
        float* oi = o + 4 * x;
        oi[0] = ii[0] + shrink(r, t) * k, oi[1] = ii[1] + shrink(g, t) * k, oi[2] = ii[2] + shrink(b, t) * k, oi[3] = ii[3];
    }
}

// Rows of float RGBA pictures over the box (the pictures cover it).
template <class Rule>
void rows(Box const& box, Rule const& rule) {
    Parallel::forEachRow(box.y0, box.y1, [&](int y) { rule(y, box.x0, box.width()); });
}
Pixel* row(Image& image, int x, int y) { return reinterpret_cast<Pixel*>(kit::pixels::at(image, 4, x, y)); }
Pixel const* row(Image const& image, int x, int y) { return reinterpret_cast<Pixel const*>(kit::pixels::at(image, 4, x, y)); }

class MagicSharpOperator : public kit::Composite<MagicSharpOperator, Params> {
public:
    static constexpr auto& kName = ops::MagicSharp::kName;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param(
            "amount",
            number(30, 500, "Sharpen Amount").setHint("percent: the detail is added back 2 x value / 100 times over"),
            &Params::amount),
        kit::param("threshold",
                   number(0.9f, 50, "Sharpen Threshold")
                       .setHint("percent: detail smaller than value / 100 is left alone, larger detail less that"),
                   &Params::threshold),
        kit::param(
            "radius",
            number(1.6f, 10, "Sharpen Radius")
                .setHint("the finest pass's radius, in pixels of a 1080-line frame; the others 2, 4 and 8 times it"),
            &Params::radius),
        kit::param("edgeSensitivity",
                   number(95, 100, "Edge Sensitivity")
                       .setHint("percent: how closely the passes keep to edges (the guided filter's strength)"),
                   &Params::edgeSensitivity),
        kit::group("detailTuning", "Detail Tuning", Operator::InitContext::kGroup_Collapsed),
        kit::param("enable1", ParamDef::boolean(true).setLabel("Fine Pass"), &Params::enable1),
        kit::param("sharpen1", number(250, 500, "Fine Sharpen").setHint("percent weight of the finest detail band"),
                   &Params::sharpen1),
        kit::param("enable2", ParamDef::boolean(false).setLabel("Small Pass"), &Params::enable2),
        kit::param("sharpen2", number(50, 500, "Small Sharpen").setHint("percent weight of the small detail band"),
                   &Params::sharpen2),
        kit::param("enable3", ParamDef::boolean(false).setLabel("Medium Pass"), &Params::enable3),
        kit::param("sharpen3", number(100, 500, "Medium Sharpen").setHint("percent weight of the medium detail band"),
                   &Params::sharpen3),
        kit::param("enable4", ParamDef::boolean(false).setLabel("Coarse Pass"), &Params::enable4),
        kit::param("sharpen4", number(100, 500, "Coarse Sharpen").setHint("percent weight of the coarse detail band"),
                   &Params::sharpen4),
        kit::endGroup(),
        kit::children(),  // the effect scaler's controls
    };

    // "range.enable" switches the rest of the "Range Tuning" group.
    UiDefinition const* uiDef() const override {
        static UiDefinition const def = [] {
            UiDefinition d;
            d.addEnabler(kit::Typed<ops::EffectScaler>::id(&ops::EffectScaler::Params::rangeEnable));
            return d;
        }();
        return &def;
    }

    bool init(InitContext& ctx) override {
        guided_.init(static_cast<Host const*>(nullptr));
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        scaler_.params();
        scaler_.init(ID(ops::EffectScaler::kName), ctx);
    }

    // The request grown by what the widest enabled pass's filter reads.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Box box = roi;
        for (Pass const& pass : plan(p))
            if (pass.on) box = box.unite(filter(p, pass, in).reads(out, roi));
        return box;
    }

    void render(kit::Scene<Params> const& s) const {
        std::array<Pass, 4> const passes = plan(s.p);
        int last = -1;
        for (int n = 0; n < 4; ++n)
            if (passes[std::size_t(n)].on) last = n;
        ImagePtr result = s.src, detail, previous = s.src;
        for (int n = 0; n <= last; ++n) {
            Pass const& pass = passes[std::size_t(n)];
            if (!pass.on) continue;
            if (s.ctx.aborted()) return;
            if (n == last && !s.ocl()) {
                // The last band and the sharpening on each row as the filter makes it: the filtered
                // picture is never stored and read again.
                if (ImagePtr const out = sharpenAsFiltered(s, detail, previous, pass, s.p.threshold / 100.0f,
                                                           2.0f * s.p.amount / 100.0f)) {
                    result = out;
                    break;
                }
            }
            ImagePtr F = filter(s.p, pass, s.in).input(s.src).render(s.ctx, s.box);
            F = F ? s.engine.ready(F) : s.src;  // a filter too narrow to act hands I on
            if (n < last)
                detail = accumulate(s, detail, previous, F, pass.sharpen);
            else
                result = sharpen(s, detail, previous, F, pass.sharpen, s.p.threshold / 100.0f, 2.0f * s.p.amount / 100.0f);
            previous = F;
        }
        kit::Pass(scaler_, &s.in, ValueMap{})
            .input(ID("foreground"), result)
            .input(ID("background"), s.src)
            .run(s.ctx);
    }

private:
    static ops::GuidedFilter::Params filterParams(Params const& p, Pass const& pass) {
        return {.radius = Point2D{pass.radius, pass.radius},
                .guideStrength = p.edgeSensitivity,
                .quality = GuideQuality::Normal,
                .maxDownsampling = Value(std::int32_t(4))};
    }
    kit::Pass filter(Params const& p, Pass const& pass, InputContext const& in) const {
        return guided_(in, filterParams(p, pass));
    }

    // sharpen() over the CPU filter's rows as they are made: the filter's output becomes the
    // sharpened picture row by row, with the same operations on the same values. Null when the
    // filter leaves the picture alone (the caller's road then).
    static ImagePtr sharpenAsFiltered(kit::Scene<Params> const& s, ImagePtr const& detail, ImagePtr const& P,
                                      Pass const& pass, float t, float k) {
        Image const& I = *s.src;
        if (!kit::hostFloatRGBA(I)) return nullptr;
        float const w = pass.sharpen;
        auto const floats = [](Pixel const* px) { return &px->r; };
        Box const& box = s.box;
        ops::FinishedRow const* const told = ops::RowsFinished::current();
        // The filter may work over more than the region (a tile's margin): those rows are dropped.
        GuidedRows const finish = [&](int y, int x0, int x1, float* pixels) {
            int const a = std::max(x0, box.x0), b = std::min(x1, box.x1);
            if (y < box.y0 || y >= box.y1 || a >= b) return;
            float* f = pixels + std::ptrdiff_t(a - x0) * 4;
            sharpenRow(floats(row(I, a, y)), detail ? floats(row(*detail, a, y)) : nullptr, floats(row(*P, a, y)), f, f,
                       b - a, w, t, k);
            if (told) (*told)(y, a, b, f);
        };
        return ops::GuidedFilter::cpu(filterParams(s.p, pass), s.over(s.box).output, s.engine, s.src, finish);
    }

    // detail + (P - F) w, or (P - F) w for the first band, in a new float picture over the region.
    ImagePtr accumulate(kit::Scene<Params> const& s, ImagePtr const& detail, ImagePtr const& P, ImagePtr const& F, float w) const {
        ImagePtr const out = s.engine.create(kit::floatDescriptor(*s.src, s.box), Image::kType_Engine);
        if (s.ocl()) {
            if (detail)
                ocl::Kernel::Runner(kit::kernel(kName, s.engine, "magicSharp.addWeightedDifference"))
                    .args(out, detail, P, F, w)
                    .execute(s.box);
            else
                ocl::Kernel::Runner(kit::kernel(kName, s.engine, "magicSharp.weightedDifference"))
                    .args(out, P, F, w)
                    .execute(s.box);
            return out;
        }
        rows(s.box, [&](int y, int x0, int n) {
            Pixel const* p = row(*P, x0, y);
            Pixel const* f = row(*F, x0, y);
            Pixel const* d = detail ? row(*detail, x0, y) : nullptr;
            Pixel* o = row(*out, x0, y);
            for (int i = 0; i < n; ++i) {
                Pixel const b{(p[i].r - f[i].r) * w, (p[i].g - f[i].g) * w, (p[i].b - f[i].b) * w, (p[i].a - f[i].a) * w};
                o[i] = d ? Pixel{d[i].r + b.r, d[i].g + b.g, d[i].b + b.b, d[i].a + b.a} : b;
            }
        });
        return out;
    }

    // The last band and the sharpening in one pass: I + shrink(detail + (P - F) w, t) k on colour, I's
    // alpha (no detail before the last band: the band alone).
    ImagePtr sharpen(kit::Scene<Params> const& s, ImagePtr const& detail, ImagePtr const& P, ImagePtr const& F, float w, float t,
                     float k) const {
        Image const& I = *s.src;
        ImagePtr const out = s.engine.create(kit::outputDescriptor(I, s.box), Image::kType_Engine);
        if (s.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "magicSharp.unsharpMask"))
                .args(out, s.src, detail ? detail : s.src, std::int32_t(detail ? 1 : 0), P, F, w, t, k)
                .execute(s.box);
            return out;
        }
        rows(s.box, [&](int y, int x0, int n) {
            auto floats = [](Pixel const* px) { return px ? &px->r : nullptr; };
            sharpenRow(floats(row(I, x0, y)), detail ? floats(row(*detail, x0, y)) : nullptr, floats(row(*P, x0, y)),
                       floats(row(*F, x0, y)), &row(*out, x0, y)->r, n, w, t, k);
        });
        return out;
    }

    kit::Child<ops::GuidedFilter> guided_;  // its parameters set per pass
    OpAdapter scaler_;  // every parameter forwarded to the user
};

kit::Registration<MagicSharpOperator> const registration("Magic Sharp", caps::kEngines);

}  // namespace
}  // namespace fxx::op_magicSharp
