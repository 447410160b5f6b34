// "channelBoxBlur": the per-channel form of "pyramidBlur": a box or pyramid (tent) filter with its
// own horizontal and vertical radius for each of red, green, blue and alpha, an edge mode, and the
// choice of radii in thousandths of the frame height ("autoScale", on) or in pixels. Channels are
// filtered as they come (nothing is premultiplied) and each equals the single-radius filter of
// "pyramidBlur" at its own radius; a channel of radius 0 comes out exactly as it went in.
//
// A parent sets "red", "green", "blue", "alpha" (each a point, or one number for both axes),
// "quality" (0 "Box", 1 "Pyramid", 2 "Pyramid Smoother": two pyramid passes at 0.7037 times the
// radii), "edgeMode" and the input "input". A quality or an edge mode outside its list counts as
// the default (Pyramid, Reflect). Radii all below 0.05 pixels pass the input through untouched.
//
// Edges: samples beyond the input's data box along the blurred axis come from the edge mode at
// that data box's ends; across the other axis, rows (or columns) outside it read zero. A sample
// that is not finite reads zero too (in a running sum it would spoil the rest of the line).
//
// Engines: the CPU runs fxx::channelBoxBlur / fxx::channelPyramidBlur (imaging/), OpenCL the
// transposing passes of program "channelBoxBlur" (vertical into a float intermediate, then
// horizontal). Each axis sums the same weights in the same order on both engines, in exact maths,
// bit for bit; the CPU blurs rows first and OpenCL columns first, so the two round apart (3e-5 of
// full scale, up to 1.2e-4 over lines of 540 at a radius below a pixel). The OpenCL passes also
// clamp alpha to [0, 1] after each pass, as "pyramidBlur" does.
//
// Tiles: the smoother's second pass reads the first pass's result over the region grown by its
// reach (within the input), so a tile gets exactly the whole frame's pixels.
#include <algorithm>

#include "framework/Filter.h"
#include "imaging/BoxBlur.h"
#include "imaging/ChannelBlur.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/BoxPasses.h"
#include "ops/filter/channelBoxBlur.h"

namespace fxx::op_channelBoxBlur {
namespace {

using kit::ImagePtr;

enum class Quality { Box, Pyramid, PyramidSmoother };

StringList const& qualityItems() {
    static StringList const items{String("Box"), String("Pyramid"), String("Pyramid Smoother")};
    return items;
}

using Params = ops::ChannelBoxBlur::Params;

// A menu position, or the default when the value names no item.
Quality qualityOf(Params const& p) {
    int const i = ParamHelper::getEnum(p.quality, qualityItems());
    return i >= 0 && i <= 2 ? Quality(i) : Quality::Pyramid;
}
EdgeMode edgeModeOf(Params const& p) {
    EdgeMode const mode = EdgeMode(ParamHelper::getEnum(p.edgeMode, edgeModeNames()));
    return isEdgeMode(mode) ? mode : EdgeMode::Reflect;
}

// The four radii in pixels, and their largest per axis.
struct Radii {
    ChannelBlurRadii lanes;
    Point2D largest;

    Radii scaled(float k) const {
        auto s = [k](Point2D v) { return Point2D{k * v.x, k * v.y}; };
        return {{s(lanes.red), s(lanes.green), s(lanes.blue), s(lanes.alpha)}, s(largest)};
    }
    Pixel x() const { return Pixel{lanes.red.x, lanes.green.x, lanes.blue.x, lanes.alpha.x}; }
    Pixel y() const { return Pixel{lanes.red.y, lanes.green.y, lanes.blue.y, lanes.alpha.y}; }
};

Radii radiiOf(Params const& p, Operator::OutputContext const& out) {
    Radii r;
    auto one = [&](Point2D amount) {
        Point2D const v = blursize::boxRadius(amount, out, p.autoScale);
        r.largest = Point2D{std::max(r.largest.x, v.x), std::max(r.largest.y, v.y)};
        return v;
    };
    r.lanes = {one(p.red), one(p.green), one(p.blue), one(p.alpha)};
    return r;
}

class ChannelBoxBlurOperator : public kit::Filter<ChannelBoxBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::ChannelBoxBlur::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("quality", kit::menu(Quality::Pyramid, qualityItems()).setLabel("Blur Quality"), &Params::quality),
        kit::param("red", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Red Blur"), &Params::red),
        kit::param("green", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Green Blur"), &Params::green),
        kit::param("blue", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Blue Blur"), &Params::blue),
        kit::param("alpha", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Alpha Blur"), &Params::alpha),
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::param("autoScale",
                   ParamDef::boolean(true).setLabel("Autoscale to Image Size").addFlags(ParamDef::kFlag_Hidden),
                   &Params::autoScale),
    };

    // What the passes read (Wrap reads the far side: the whole input along each axis that blurs).
    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        Point2D const r = radiiOf(p, out).largest;
        bool const smoother = qualityOf(p) == Quality::PyramidSmoother;
        Box grown = roi.grown(blursize::pyramidReach(r.x, smoother), blursize::pyramidReach(r.y, smoother));
        if (edgeModeOf(p) == EdgeMode::Wrap && !grown.isEmpty()) {
            if (r.x >= imaging::kMinBlurRadius) grown.x0 = Box::kInfiniteMin, grown.x1 = Box::kInfiniteMax;
            if (r.y >= imaging::kMinBlurRadius) grown.y0 = Box::kInfiniteMin, grown.y1 = Box::kInfiniteMax;
        }
        return grown;
    }
    kit::Reach spread(Params const& p, OutputContext const& out) const {
        Point2D const r = radiiOf(p, out).largest;
        return {blursize::reachOf(r.x), blursize::reachOf(r.y)};
    }
    bool identity(Params const& p, OutputContext const& out) const {
        Point2D const r = radiiOf(p, out).largest;
        return r.x < imaging::kMinBlurRadius && r.y < imaging::kMinBlurRadius;
    }

    void render(kit::Frame<Params> const& f) const {
        if (f.src->dod.isEmpty()) return f.engine.clear(*f.out);
        Radii const radii = radiiOf(f.p, f.output());
        Quality const quality = qualityOf(f.p);
        EdgeMode const mode = edgeModeOf(f.p);
        if (quality != Quality::PyramidSmoother) {
            pass(f, quality == Quality::Pyramid, f.src, f.out, f.box, radii, mode);
            return;
        }
        // Two pyramid passes; the first over what the second reads within the input.
        Radii const r = radii.scaled(blursize::kSmootherScale);
        Box const mid = blursize::smootherRegion(f.box, f.src->dod, r.largest, mode);
        ImagePtr const first =
            mid == f.box && f.out->format == Image::kFormat_Float
                ? f.out
                : f.engine.create(kit::floatDescriptor(*f.src, mid), f.ocl() ? Image::kType_Engine : Image::kType_Host);
        pass(f, true, f.src, first, mid, r, mode);
        pass(f, true, first, f.out, f.box, r, mode);
    }

private:
    // `box` of dst from src, the edge mode at src's data box.
    static void pass(kit::Frame<Params> const& f, bool pyramid, ImagePtr const& src, ImagePtr const& dst,
                     Box const& box, Radii const& radii, EdgeMode mode) {
        if (f.ocl())
            boxpasses::OclPasses(f.engine, kName, pyramid, mode, true).sequence(src, dst, radii.x(), radii.y());
        else
            blurAtSourceEdges(f.engine, pyramid, *src, *dst, box, radii.lanes, mode);
    }
};

kit::Registration<ChannelBoxBlurOperator> const registration("Channel Box Blur", caps::kEngines);

}  // namespace
}  // namespace fxx::op_channelBoxBlur
