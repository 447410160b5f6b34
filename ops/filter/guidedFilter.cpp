// "guidedFilter": edge-preserving smoothing by the guided image filter. In every window of the
// radius the input is fitted as a local linear function of a guide, q = mean(a) I + mean(b) with
// a = cov(I, p) / (var(I) + eps) and b = mean(p) - a mean(I) (box means with the edge mode; a
// colour guide through its 3 x 3 covariance instead, a = Sigma^-1 cov(I, p)). The guide is the
// optional input "background"; without it the input guides itself. Both are premultiplied unless
// the host works in straight alpha.
//
// Parameters: "radius" (a point, or one number for both axes; with "autoScale" in pixels of a
// 1080-line frame, else pixels), "guideStrength" (eps = (1 - s / 100) 0.1 + 0.0001), "quality"
// (how a colour guide is used: "Faster" its luma, "Normal" channel by channel, "Smoother" the full
// colour model), "maxDownsampling" (the largest reduction of the working resolution; only an
// integer value counts, anything else means none) and "edgeMode". Radii both below 0.25 pixels
// hand the input on untouched.
//
// Regions: the output covers the request where the input (and the guide) hold pixels. The filter
// reads twice its radius around it (the declared margin): the coefficients and their means each
// reach one radius, so a tile of a frame gets the whole frame's pixels at full resolution. At a
// reduced resolution the working grid is the frame's (the output's domain: its factor from the
// frame's size, its pixels at fixed places in it), and the margin adds the working pixels the
// resampling reads, so tiles equal the whole frame there too.
//
// Engines: fxx::guidedFilter (imaging/) on the CPU, which a parent may also run itself through
// ops::GuidedFilter::cpu (the same regions and grid) to take each output row as it is made. On OpenCL the same steps in the same order as
// element-wise kernels of program "guidedFilter", with box means from the channel box passes and
// the CPU's reduced grid and bilinear resampling (within 2e-5 of full scale of the CPU). Images of
// other than one or four channels are refused on both engines.
#include <algorithm>
#include <array>
#include <cmath>

#include "framework/Filter.h"
#include "image/OclKernel.h"
#include "imaging/GuidedFilter.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/BoxPasses.h"
#include "ops/filter/guidedFilter.h"

namespace fxx::op_guidedFilter {
namespace {

using kit::ImagePtr;

constexpr float kMinRadius = 0.25f;
ID const kGuideId("background", -1, true);

StringList const& qualityItems() {
    static StringList const items{String("Faster"), String("Normal"), String("Smoother")};
    return items;
}

using Params = ops::GuidedFilter::Params;

// The working radius in pixels, in single precision and in this order.
Point2D radiusOf(Params const& p, Operator::OutputContext const& out) {
    if (!p.autoScale) return Point2D{blursize::usable(p.radius.x), blursize::usable(p.radius.y)};
    float const h = float(out.size.height);
    float const y = p.radius.y / 1080.0f * h;
    float const x = p.radius.x / 1080.0f * h / out.pixelAspect * out.downsample.x / out.downsample.y;
    return Point2D{blursize::usable(x), blursize::usable(y)};
}

float epsilonOf(Params const& p) {
    float const s = p.guideStrength * 0.01f;
    return std::max(float((1.0 - double(s)) * 0.1 + 0.0001), 0.0001f);
}

// Only an integer value counts: a parent's float value means full resolution.
int downsamplingOf(Params const& p) {
    Value::Type const t = p.maxDownsampling.type();
    return t == Value::kType_Int || t == Value::kType_UInt ? p.maxDownsampling.toInt() : 0;
}

// Where two boxes meet: an empty box does not restrict (the other one, or the first when both are
// empty); boxes that miss each other meet nowhere (the empty box, never an inverted one).
Box meet(Box const& a, Box const& b) {
    if (a.isEmpty()) return b.isEmpty() ? a : b;
    if (b.isEmpty()) return a;
    return a.intersect(b);
}

// The margin read around a region: two radii (the coefficients and their means), and a pixel.
kit::Reach reachOf(Point2D const& r) { return {2 * blursize::reachOf(r.x) + 1, 2 * blursize::reachOf(r.y) + 1}; }

// ---- the OpenCL pipeline ----------------------------------------------------------------------------

// fxx::guidedFilter's steps on OpenCL over one working box, every image a float image over it.
class OclGuided {
public:
    OclGuided(Engine& engine, EdgeMode mode, Box const& box, Point2D const& radius)
        : engine_(engine), means_(engine, "guidedFilter", false, mode, false), box_(box), radius_(radius) {}

    // A float image over the box with a's channels, or one channel.
    ImagePtr like(ImagePtr const& a, Box const& box) const {
        return engine_.create(kit::floatDescriptor(*a, box), Image::kType_Engine);
    }
    ImagePtr plane(ImagePtr const& a, Box const& box) const {
        Image::Descriptor d = kit::floatDescriptor(*a, box);
        d.channelMask = Image::kChannelMask_A;
        d.alphaType = Image::ALPHA_OPAQUE;
        return engine_.create(d, Image::kType_Engine);
    }

    // The kernel over the region into dst.
    template <class... A>
    void launch(char const* kernel, Box const& region, ImagePtr const& dst, A const&... args) const {
        ocl::Kernel::Runner(kit::kernel("guidedFilter", engine_, kernel)).args(dst, args...).executePadded(region);
    }
    // A new image like the first operand over the working box.
    template <class... A>
    ImagePtr apply(char const* kernel, ImagePtr const& first, A const&... rest) const {
        ImagePtr const out = like(first, box_);
        launch(kernel, box_, out, first, rest...);
        return out;
    }
    ImagePtr mean(ImagePtr const& x) const {
        ImagePtr const m = like(x, box_);
        means_.sequence(x, m, Pixel{radius_.x, radius_.x, radius_.x, radius_.x},
                        Pixel{radius_.y, radius_.y, radius_.y, radius_.y});
        return m;
    }
    ImagePtr multiply(ImagePtr const& a, ImagePtr const& b) const { return apply("guidedFilter.multiplyImages", a, b); }
    // (a - b c) + v
    ImagePtr subtractProduct(ImagePtr const& a, ImagePtr const& b, ImagePtr const& c, float v = 0.0f) const {
        return apply("guidedFilter.subtractMultiplyImagesPlusVal", a, b, c, v);
    }
    ImagePtr divide(ImagePtr const& a, ImagePtr const& b, float e) const {
        return apply("guidedFilter.divideImages", a, b, e);
    }
    // (a b + c d) + e f
    ImagePtr sumOfProducts(ImagePtr const& a, ImagePtr const& b, ImagePtr const& c, ImagePtr const& d,
                           ImagePtr const& e, ImagePtr const& f) const {
        return apply("guidedFilter.addMultipliedImages", a, b, c, d, e, f);
    }
    // The first three channels as planes over the region.
    std::array<ImagePtr, 3> split(ImagePtr const& image, Box const& region) const {
        std::array<ImagePtr, 3> const p{plane(image, region), plane(image, region), plane(image, region)};
        launch("guidedFilter.splitChannels", region, p[0], p[1], p[2], image);
        return p;
    }
    // src resampled bilinearly onto the region at (x sx, y sy).
    ImagePtr resample(ImagePtr const& src, Box const& region, Point2D const& scale) const {
        ImagePtr const out = like(src, region);
        launch("guidedFilter.resampleImage", region, out, src, scale);
        return out;
    }

    Engine& engine_;
    boxpasses::OclPasses means_;
    Box box_;         // the working box (reduced when the filter works at a reduced resolution)
    Point2D radius_;  // the radius on it
};

// Writes `out` over its data box: the guided filter of source by guide (both over `box`), as
// fxx::guidedFilter computes it.
void oclGuidedFilter(Engine& engine, ImagePtr const& source, ImagePtr const& guide, ImagePtr const& out,
                     Box const& box, Point2D const& radius, float eps, EdgeMode mode, int maxDownsampling,
                     GuideQuality quality, Box const& frame) {
    guided::Choice const choice = guided::choose(guide->channelMask, source->channelMask, quality);
    Box const region = out->dod;
    // The frame's grid, as fxx::guidedFilter has it.
    guided::Reduction const r = guided::reduction(frame, maxDownsampling, radius);
    Box const grid = guided::scaleBox(frame, r.scale);
    Box const working = r.reduces() ? guided::scaleBox(box, r.scale).intersect(grid) : box;
    OclGuided const g(engine, mode, working, r.radius);
    ImagePtr fullGuide = guide;
    if (choice.luma) {
        fullGuide = g.plane(guide, guide->dod);
        g.launch("guidedFilter.copyLuma", guide->dod, fullGuide, guide);
    }
    Point2D const down = r.down;
    Point2D const up{float(grid.width()) / float(frame.width()), float(grid.height()) / float(frame.height())};
    ImagePtr const P = r.reduces() ? g.resample(source, working, down) : source;
    // A source that guides itself is reduced once, and its box means are the guide's (below).
    bool const itself = fullGuide == source;
    ImagePtr const G = itself ? P : r.reduces() ? g.resample(fullGuide, working, down) : fullGuide;
    // Means brought back to the output's pixels.
    auto full = [&](ImagePtr const& m) { return r.reduces() ? g.resample(m, region, up) : m; };
    float const e = std::max(eps, 0.0001f);

    if (choice.model != guided::Model::ColourGuide) {
        ImagePtr const meanI = g.mean(G);
        ImagePtr const squares = g.mean(g.multiply(G, G));
        ImagePtr const var = g.subtractProduct(squares, meanI, meanI);
        ImagePtr const meanP = itself ? meanI : g.mean(P);
        ImagePtr const cross = itself ? squares : g.mean(g.multiply(P, G));
        ImagePtr const a = g.divide(g.subtractProduct(cross, meanP, meanI), var, e);
        ImagePtr const b = g.subtractProduct(meanP, a, meanI);
        g.launch("guidedFilter.addMultiplyImages", region, out, full(g.mean(b)), full(g.mean(a)), fullGuide);
        return;
    }

    // The colour model: the guide's regularised covariance inverted once, then every channel.
    std::array<ImagePtr, 3> const I = g.split(G, working);
    std::array<ImagePtr, 3> const mu{g.mean(I[0]), g.mean(I[1]), g.mean(I[2])};
    auto covariance = [&](int i, int j, float add) {
        return g.subtractProduct(g.mean(g.multiply(I[i], I[j])), mu[i], mu[j], add);
    };
    ImagePtr const Srr = covariance(0, 0, e), Srg = covariance(0, 1, 0.0f), Srb = covariance(0, 2, 0.0f);
    ImagePtr const Sgg = covariance(1, 1, e), Sgb = covariance(1, 2, 0.0f), Sbb = covariance(2, 2, e);
    auto cofactor = [&](ImagePtr const& x, ImagePtr const& y, ImagePtr const& z, ImagePtr const& w) {
        return g.apply("guidedFilter.subtractMultipliedImages", x, y, z, w);
    };
    ImagePtr Krr = cofactor(Sgg, Sbb, Sgb, Sgb), Krg = cofactor(Sgb, Srb, Srg, Sbb), Krb = cofactor(Srg, Sgb, Sgg, Srb);
    ImagePtr Kgg = cofactor(Srr, Sbb, Srb, Srb), Kgb = cofactor(Srb, Srg, Srr, Sgb), Kbb = cofactor(Srr, Sgg, Srg, Srg);
    ImagePtr const det = g.sumOfProducts(Krr, Srr, Krg, Srg, Krb, Srb);
    for (ImagePtr* k : {&Krr, &Krg, &Krb, &Kgg, &Kgb, &Kbb}) *k = g.divide(*k, det, 0.0f);

    std::array<ImagePtr, 3> const F = r.reduces() ? g.split(guide, region) : I;
    int const channels = Image::channelCount(source->channelMask);
    std::array<ImagePtr, 4> q;
    for (int j = 0; j < channels; ++j) {
        ImagePtr const p = g.plane(P, working);
        g.launch("guidedFilter.extractChannel", working, p, P, j);
        ImagePtr const muP = g.mean(p);
        std::array<ImagePtr, 3> V;
        for (int k = 0; k < 3; ++k) V[k] = g.subtractProduct(g.mean(g.multiply(I[k], p)), mu[k], muP);
        ImagePtr const Ar = g.sumOfProducts(Krr, V[0], Krg, V[1], Krb, V[2]);
        ImagePtr const Ag = g.sumOfProducts(Krg, V[0], Kgg, V[1], Kgb, V[2]);
        ImagePtr const Ab = g.sumOfProducts(Krb, V[0], Kgb, V[1], Kbb, V[2]);
        ImagePtr const B = g.apply("guidedFilter.math1m2t3m4t5m6t7", muP, Ar, mu[0], Ag, mu[1], Ab, mu[2]);
        ImagePtr const mB = g.mean(B), mAr = g.mean(Ar), mAg = g.mean(Ag), mAb = g.mean(Ab);
        q[std::size_t(j)] = channels == 1 ? out : g.plane(out, region);
        g.launch("guidedFilter.math1p2t3p4t5p6t7", region, q[std::size_t(j)], full(mB), full(mAr), F[0], full(mAg),
                 F[1], full(mAb), F[2]);
    }
    if (channels == 4) g.launch("guidedFilter.mergeChannels", region, out, q[0], q[1], q[2], q[3]);
}

// ---- the operator -------------------------------------------------------------------------------

class GuidedFilterOperator : public kit::Filter<GuidedFilterOperator, Params> {
public:
    static constexpr auto& kName = ops::GuidedFilter::kName;
    static constexpr bool kMakesOutput = false;  // over the working box, below
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("background", PortDef::rgba(String("Guide")).setOptional(true)),
        kit::output(),
        kit::param("radius", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Blur Radius"), &Params::radius),
        kit::param("guideStrength", ParamDef(95.0f, 0.0f, 100.0f).setLabel("Guide Strength"), &Params::guideStrength),
        kit::param("quality", kit::menu(GuideQuality::Normal, qualityItems()).setLabel("Quality"), &Params::quality),
        kit::param("maxDownsampling", ParamDef(std::int32_t(4), 1, 8).setLabel("Max Downsampling"),
                   &Params::maxDownsampling),
        kit::param("edgeMode", kit::menu(EdgeMode::Repeat, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::param("autoScale", ParamDef::boolean(true).setLabel("Autoscale to Image Size"), &Params::autoScale),
    };

    kit::Reach margin(Params const& p, OutputContext const& out) const { return reachAround(p, out); }
    bool identity(Params const& p, OutputContext const& out) const { return leavesAlone(p, out); }

    // The guide is asked for what the input is asked for.
    bool prepare(ID const& id, InputContext const& in, OutputContext& out) const override {
        OutputContext guide = out;
        bool const result = Filter::prepare(id, in, out);
        guide.roi = out.roi;
        in.prepare(kGuideId, guide);
        return result;
    }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr guide = kit::evalInput(f, kGuideId);
        if (guide && kit::detail::premultiplies(kAlpha, f.output())) guide = f.engine.premultiply(guide);
        if (!guide) guide = f.src;
        f.ctx.image = filter(f.p, f.output(), f.engine, f.src, guide, {});
    }

    // The output for the request of `out` (over it where the operands hold pixels, an empty box
    // when it misses them): the filter works over it grown by its margin within their pixels.
    static ImagePtr filter(Params const& p, OutputContext const& output, Engine& engine, ImagePtr const& src,
                           ImagePtr const& guide, GuidedRows const& finish) {
        for (Image const* image : {src.get(), guide.get()}) {
            int const channels = Image::channelCount(image->channelMask);
            if (channels != 1 && channels != 4) fail("the input and the guide must have one or four channels");
        }
        Box const roi = output.roi;
        Box const data = meet(src->dod, guide->dod);
        Box const region = meet(meet(roi, src->dod), guide->dod).intersect(roi);
        kit::Reach const m = reachAround(p, output);
        Box const box = data.contains(region) ? region.grown(m.x, m.y).intersect(data) : region;
        // The reduced grid is the frame's (the output's domain), so a tile works on the whole frame's
        // working pixels.
        Box const& domain = output.dod;
        Box const frame = !domain.isEmpty() && !domain.isInfinite() ? domain : box;
        ImagePtr const out = engine.create(kit::outputDescriptor(*src, region), Image::kType_Engine);
        if (region.isEmpty()) return out;

        bool const ocl = engine.type() == Engine::kType_OpenCL;
        ImagePtr const source = engine.copyPadded(src, box);
        ImagePtr const guideOverBox = guide == src ? source : engine.copyPadded(guide, box);
        Point2D const radius = radiusOf(p, output);
        float const eps = epsilonOf(p);
        int const maxDownsampling = downsamplingOf(p);
        // The CPU routine writes the whole box; the kernels write the output's own pixels.
        ImagePtr const target =
            ocl || region == box ? out : engine.create(kit::outputDescriptor(*src, box), Image::kType_Engine);
        if (ocl)
            oclGuidedFilter(engine, source, guideOverBox, target, box, radius, eps, p.edgeMode, maxDownsampling,
                            p.quality, frame);
        else
            guidedFilter(*source, *target, *guideOverBox, box, radius, eps, p.edgeMode, maxDownsampling, p.quality,
                         frame, finish);
        if (target != out) engine.copy(*target, *out, region);
        return out;
    }

    // Two radii and a pixel; on the frame's reduced grid also the working pixels the resampling
    // down and up reads on each side.
    static kit::Reach reachAround(Params const& p, OutputContext const& out) {
        Point2D const r = radiusOf(p, out);
        kit::Reach m = reachOf(r);
        int const f = calcDownsampling(downsamplingOf(p), out.size, r);
        if (f > 1) m = {m.x + 2 * f + 1, m.y + 2 * f + 1};
        return m;
    }
    static bool leavesAlone(Params const& p, OutputContext const& out) {
        Point2D const r = radiusOf(p, out);
        return r.x < kMinRadius && r.y < kMinRadius;
    }
};

kit::Registration<GuidedFilterOperator> const registration("Guided Filter", caps::kEngines);

}  // namespace
}  // namespace fxx::op_guidedFilter

namespace fxx::ops {

boost::intrusive_ptr<Image> GuidedFilter::cpu(Params const& p, Operator::OutputContext const& out, Engine& engine,
                                              boost::intrusive_ptr<Image> const& src, GuidedRows const& finish) {
    using op_guidedFilter::GuidedFilterOperator;
    Params q = p;
    if (q.maxDownsampling.type() == Value::kType_None) q.maxDownsampling = Value(std::int32_t(4));  // the declared value
    if (!src || GuidedFilterOperator::leavesAlone(q, out)) return nullptr;
    return GuidedFilterOperator::filter(q, out, engine, src, src, finish);
}

}  // namespace fxx::ops
