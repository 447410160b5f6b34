// "channelBlur": the recursive Gaussian of "blur" with its own horizontal and vertical size for
// each of red, green, blue and alpha, in one pass over the four channels. A parent sets "red",
// "green", "blue", "alpha" (each a point, or one number for both axes) in thousandths of the frame
// height (no further factor: reach = size / 1000 x H, sigma half the reach) and the input "input".
// Channels are filtered as they come (nothing is premultiplied); a channel of size 0 keeps its
// values exactly, and sizes all 0 pass the input through untouched. The "matte" port is declared
// for parents that set one; it is never read. Pixels outside the input's data box read as
// transparent black, and sigmas are not capped by the region (unlike "blur").
//
// Engines: fxx::channelGaussianBlur (imaging/) on the CPU, the channel kernels of program "blur"
// on OpenCL, with the same coefficients and summation order (1e-5 of full scale apart). A
// one-channel image is blurred with the red sizes on both.
//
// Regions: inside a larger input (a tile of a frame) the lines run over the region widened by six
// sizes within the input, the margin it declares, as "blur" does.
#include <algorithm>

#include "framework/Filter.h"
#include "image/OclKernel.h"
#include "imaging/ChannelBlur.h"
#include "imaging/FourLanes.h"
#include "imaging/RecursiveGaussian.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/channelBlur.h"

namespace fxx::op_channelBlur {
namespace {

using kit::ImagePtr;

using Params = ops::ChannelBlur::Params;

// The reaches (sizes in pixels) of the four channels, and their largest per axis.
struct Reaches {
    ChannelBlurRadii lanes;
    Point2D largest;

    bool any() const { return largest.x > 0.0f || largest.y > 0.0f; }
};

Reaches reachesOf(Params const& p, Operator::OutputContext const& out) {
    float const t = float(out.size.height) * 0.001f;
    Reaches r;
    auto one = [&](Point2D const& size) {
        float const y = blursize::usable(size.y * t);
        float const x = blursize::usable(size.x * t / out.pixelAspect * out.downsample.x / out.downsample.y);
        r.largest = Point2D{std::max(r.largest.x, x), std::max(r.largest.y, y)};
        return Point2D{x, y};
    };
    r.lanes = {one(p.red), one(p.green), one(p.blue), one(p.alpha)};
    return r;
}

ChannelBlurRadii sigmasOf(ChannelBlurRadii const& reaches) {
    auto half = [](Point2D v) { return Point2D{0.5f * v.x, 0.5f * v.y}; };
    return {half(reaches.red), half(reaches.green), half(reaches.blue), half(reaches.alpha)};
}

// The eight coefficients of the four channels' sigmas along one axis, as four-lane values.
struct LaneCoefficients {
    Pixel a0, a1, a2, a3, b1, b2, coefp, coefn;
};

LaneCoefficients laneCoefficients(ChannelBlurRadii const& sigmas, bool vertical) {
    Point2D const* lanes[4] = {&sigmas.red, &sigmas.green, &sigmas.blue, &sigmas.alpha};
    imaging::DericheCoefficients d[4];
    for (int k = 0; k < 4; ++k) d[k] = imaging::DericheCoefficients::forSigma(vertical ? lanes[k]->y : lanes[k]->x);
    auto lane = [&](float imaging::DericheCoefficients::*c) { return Pixel{d[0].*c, d[1].*c, d[2].*c, d[3].*c}; };
    using D = imaging::DericheCoefficients;
    return {lane(&D::a0), lane(&D::a1), lane(&D::a2), lane(&D::a3),
            lane(&D::b1), lane(&D::b2), lane(&D::coefp), lane(&D::coefn)};
}

class ChannelBlurOperator : public kit::Filter<ChannelBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::ChannelBlur::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::alpha(String("Matte")).setOptional(true)),
        kit::output(),
        kit::param("red", ParamDef::gangedBlur(0.0f, 0.0f, 300.0f).setLabel("Red"), &Params::red),
        kit::param("green", ParamDef::gangedBlur(0.0f, 0.0f, 300.0f).setLabel("Green"), &Params::green),
        kit::param("blue", ParamDef::gangedBlur(0.0f, 0.0f, 300.0f).setLabel("Blue"), &Params::blue),
        kit::param("alpha", ParamDef::gangedBlur(0.0f, 0.0f, 300.0f).setLabel("Alpha"), &Params::alpha),
    };

    kit::Reach margin(Params const& p, OutputContext const& out) const {
        Point2D const r = reachesOf(p, out).largest;
        return {blursize::gaussianReach(r.x), blursize::gaussianReach(r.y)};
    }
    kit::Reach spread(Params const& p, OutputContext const& out) const {
        Point2D const r = reachesOf(p, out).largest;
        return {blursize::reachOf(r.x), blursize::reachOf(r.y)};
    }
    bool identity(Params const& p, OutputContext const& out) const { return !reachesOf(p, out).any(); }

    void render(kit::Frame<Params> const& f) const {
        Reaches const reaches = reachesOf(f.p, f.output());
        ChannelBlurRadii const sigmas = sigmasOf(reaches.lanes);
        Box const lines = blursize::gaussianLines(f.box, f.src->dod, reaches.largest);
        ImagePtr const target =
            lines == f.box ? f.out : f.engine.create(kit::outputDescriptor(*f.src, lines), Image::kType_Engine);
        ImagePtr const src = blursize::covering(f.engine, f.src, lines);
        if (f.ocl())
            blurOcl(f.engine, src, target, lines, sigmas, reaches.largest);
        else
            lanes::onFourLanes(*src, *target, lines, true,
                               [&](Image const& in, Image& out) { channelGaussianBlur(in, out, lines, sigmas); });
        if (target != f.out) f.engine.copy(*target, *f.out, f.box);
    }

private:
    // Causal then anti-causal passes per axis; the causal result waits in t1 for the anti-causal
    // one. An axis whose sizes are all 0 runs nothing.
    static void blurOcl(Engine& engine, ImagePtr const& src, ImagePtr const& target, Box const& box,
                        ChannelBlurRadii const& sigmas, Point2D const& largest) {
        bool const alongX = largest.x > 0.0f, alongY = largest.y > 0.0f;
        Image::Descriptor const working = kit::floatDescriptor(*src, box);
        ImagePtr const t1 = engine.create(working, Image::kType_Engine);
        ImagePtr const t2 = alongX && alongY ? engine.create(working, Image::kType_Engine) : ImagePtr();
        int const lines = std::max(box.width(), box.height());
        Size const extent{box.width(), box.height()};
        auto axis = [&](char const* causal, char const* antiCausal, ImagePtr const& from, ImagePtr const& to,
                        bool vertical) {
            LaneCoefficients const c = laneCoefficients(sigmas, vertical);
            ocl::Kernel::Runner(kit::kernel(kName, engine, causal))
                .args(from, t1, extent, c.a0, c.a1, c.a2, c.a3, c.b1, c.b2, c.coefp, c.coefn)
                .executeLines(box, lines);
            ocl::Kernel::Runner(kit::kernel(kName, engine, antiCausal))
                .args(from, to, extent, c.a0, c.a1, c.a2, c.a3, c.b1, c.b2, c.coefp, c.coefn, t1)
                .executeLines(box, lines);
        };
        if (alongX) axis("blur.channelBlurLR", "blur.channelBlurRL", src, t2 ? t2 : target, false);
        if (alongY) axis("blur.channelBlurTB", "blur.channelBlurBT", alongX ? t2 : src, target, true);
    }
};

kit::Registration<ChannelBlurOperator> const registration("Channel Blur", caps::kEngines);

}  // namespace
}  // namespace fxx::op_channelBlur

namespace fxx::ops {

ChannelBlurRadii ChannelBlur::sigmas(Params const& p, Operator::OutputContext const& out, Point2D& largest) {
    op_channelBlur::Reaches const r = op_channelBlur::reachesOf(p, out);
    largest = r.largest;
    return op_channelBlur::sigmasOf(r.lanes);
}

}  // namespace fxx::ops
