// "polarWarp" (Polar Warp): wraps the frame around a centre. The frame's rows become rings between
// an inner and an outer radius, its columns angles; the frame can repeat around the circle, tile or
// mirror on both axes, swirl with the radius, and turn and scroll over time.
//
// Render values (W x H the frame, sx, sy the render scale, par the pixel aspect, R = sy / sx,
// U = 1.01 H / R the length a radius of 100 stands for): a = -"angle" in radians + 2 pi A1, A1 the
// integral of "angleSpeed" / 100 per second; centre offset ("centerXY".x W, "centerXY".y H) from
// the frame centre; stretch divisor ("stretch".x / 100 / par, "stretch".y / 100 R); radii
// "innerR", "outerR" x U / 100, the smaller as Ri, the larger as Ro, both moved out by
// ("offsetR" + 360 A2) / 360 ring widths (A2 the integral of "offsetSpeedR" / 100 per second); an
// inner radius above the outer one reverses the rows; swirl angle "swirling" in radians at the
// swirl radius "swirlingR" x U / 100, growing with (r / Rs)^2.
//
// Per output pixel (x, y) at its integer position: p = rotate(a) of ((x, y) - frame centre -
// centre offset) / stretch, r = |p|; the row is the place of r in its ring (the inner radius on
// the last row), the column the angle from +y through -x, over 2 pi / "angleRepeats" per copy of
// the frame; the sample is a separable filter normalised by its weights, its footprint growing
// with the local minification (at most 30 pixels a side), the source's borders continued by the
// wrap settings. The steps are written out once for the CPU in effects/warp/PolarSampling.h
// (pixelMapping); the kernel "polarWarp.polarWarp" is their twin, one rule on both engines: the
// taps are weighed by the filter's formula ("Bilinear": the triangle one footprint wide, a bilinear
// read where the footprint is a pixel, as the Transform's "Bilinear" reads), every tap within the
// filter's reach of the place on both sides and no other (|tap - place| <= the reach times the
// footprint per axis; the reach is where the weight ends, the Gaussian's and the sinc's their
// supports, 1.25 and 4), so no tap that weighs is dropped and none beyond is added on one side
// wherever the place falls between pixels; a window of weight 0 gives the pixel at the truncated
// place by the edge rule; an RGB source reads with alpha 1 everywhere; a tap that reads a NaN or
// an infinity in any channel is left out with its weight (one bad pixel of a render stays a pixel
// under the wide footprints); a copy of the frame spans 6.2831855 / "angleRepeats". The CPU weighs
// in double, OpenCL in float (the same values to float rounding).
//
// Soundness: a zero ring width, a zero stretch component and a zero swirl radius would divide by
// zero; they are taken as the smallest widths that keep every pixel finite (0.01 pixel, 0.0001,
// 0.0001 pixel), and fewer than 0.001 repeats as 0.001. The footprint of the angular gap (which
// the limit of 30 does not cover) is held at 256 pixels so that no pixel walks an unbounded filter.
//
// Regions: the source rectangle is the whole frame whatever tile is asked, so the input is asked
// for everything it has and a tile equals the same part of the whole frame's render; the output
// is the request (the effect can produce a pixel anywhere).
#include <cmath>

#include "effects/warp/PolarSampling.h"
#include "framework/Caps.h"
#include "framework/Kit.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_polarWarp {
namespace {

using geometry::ImagePtr;
using namespace polarwarp;

class PolarWarpOperator : public kit::Op<PolarWarpOperator, Params> {
public:
    static constexpr auto& kName = ops::PolarWarp::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("angleRepeats", ParamDef(1.0f, 0.1f, 100.0f).setLabel("Angle Repeats")
            .setHint("copies of the frame around the circle"), &Params::angleRepeats),
        kit::param("angleSpeed", ParamDef(0.0f, -500.0f, 500.0f).setLabel("Angle Speed")
            .setHint("hundredths of a turn a second"), &Params::angleSpeed),
        kit::param("centerXY", ParamDef::point(Point2D{0, 0}).setLabel("CenterXY"), &Params::centerXY),
        kit::param("stretch", ParamDef::gangedScale(100.0f, 0.0f, 500.0f).setLabel("Stretch")
            .setHint("percent per axis: above 100 enlarges the circle on that axis"), &Params::stretch),
        kit::param("innerR", ParamDef(0.0f, -400.0f, 400.0f).setLabel("Inner Radius")
            .setHint("the ring of the frame's last row; 100 is 1.01 frame heights; above the outer radius the rows "
                     "reverse"), &Params::innerR),
        kit::param("outerR", ParamDef(100.0f, -400.0f, 400.0f).setLabel("Outer Radius")
            .setHint("the ring of the frame's first row; 100 is 1.01 frame heights"), &Params::outerR),
        kit::param("offsetR", ParamDef::angle(0.0f).setLabel("Radius Offset")
            .setHint("moves the rings out: 360 degrees is one ring width"), &Params::offsetR),
        kit::param("offsetSpeedR", ParamDef(0.0f, -500.0f, 500.0f).setLabel("Radius Offset Speed")
            .setHint("hundredths of a ring width a second, outward"), &Params::offsetSpeedR),
        kit::param("wrapX", kit::menu(Wrap::Tile, {"No", "Tile", "Reflect"}).setLabel("Wrap X"), &Params::wrapX),
        kit::param("wrapY", kit::menu(Wrap::Tile, {"No", "Tile", "Reflect"}).setLabel("Wrap Y"), &Params::wrapY),
        kit::param("filter",
                   kit::menu(Filter::Catrom, {"Bilinear", "Triangle", "Quadratic", "Cubic", "Catmull-Rom", "Gaussian", "Mitchell", "Sinc"})
                       .setLabel("Filter"),
                   &Params::filter),
        kit::param("swirling", ParamDef::angle(0.0f).setLabel("Swirling Angle")
            .setHint("the turn at the swirl radius, growing with the radius squared"), &Params::swirling),
        kit::param("swirlingR", ParamDef(100.0f, 0.0f, 400.0f).setLabel("Swirling Radius")
            .setHint("where the swirl reaches its angle; 100 is 1.01 frame heights"), &Params::swirlingR),
    };

    UiDefinition const* uiDef() const override {
        static UiDefinition const def(UiDefinition::kType_Default);
        return &def;
    }

    Box computeROI(ID const&, InputContext const&, OutputContext const&) const override { return geometry::everything(); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), false);
        out.dod = out.roi;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        geometry::evalInputOver(in, kit::kInputId, ctx, geometry::everything());
        if (!ctx.image) return false;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr I = engine.ready(ctx.image);
        if (!ctx.output.straightAlpha()) I = engine.premultiply(I);
        int const W = ctx.output.size.width, H = ctx.output.size.height;
        Box const frame = W > 0 && H > 0 ? Box(0, 0, W, H) : I->dod;
        Box const box = ctx.output.roi.isInfinite() ? frame : ctx.output.roi;

        Image::Descriptor d = kit::outputDescriptor(*I, box);
        d.size = I->size;
        if (I->channelMask == Image::kChannelMask_A) {
            d.alphaType = Image::ALPHA_OPAQUE;
        } else {
            d.channelMask = Image::kChannelMask_RGBA;
            d.alphaType = I->alphaType;
        }
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty() || frame.isEmpty()) return true;

        Setup s = setup(p, in, ctx.output, frame, *I);
        if (engine.type() == Engine::kType_OpenCL) {
            cl_int2 const wrap{{s.wrapX, s.wrapY}};
            geometry::launch(kName, engine, "polarWarp.polarWarp", box, out, I, s.crop, wrap, s.filter, int(I->channelMask), s.center,
                             s.Ri, s.Ro, s.stretch, Point2D{s.sinA, s.cosA}, kTwoPiOpenCL / s.n, s.n, s.offset, s.swirl, s.swirlR,
                             s.reverse, s.S);
        } else {
            if (Image::channelCount(I->channelMask) == 2) I = asFour(engine, *I);
            render(s, *I, *out, box);
        }
        return true;
    }

private:
    static Setup setup(Params const& p, InputContext const& in, OutputContext const& o, Box const& frame, Image const& I) {
        double const A1 = in.integratePercentParam(ID("angleSpeed"), o, Operator::InputContext::kRate_PerSecond);
        double const A2 = in.integratePercentParam(ID("offsetSpeedR"), o, Operator::InputContext::kRate_PerSecond);
        return makeSetup(p, A1, A2, o.downsample, o.pixelAspect, frame, int(I.channelMask));
    }

    // A two-channel picture read the way the kernel reads it, (r, g, 0, 1), as four floats a pixel.
    static ImagePtr asFour(Engine& engine, Image const& I) {
        Image::Descriptor d = kit::outputDescriptor(I, I.dod);
        d.size = I.size;
        d.channelMask = Image::kChannelMask_RGBA;
        ImagePtr const four = engine.create(d, Image::kType_Engine);
        Box const b = I.dod;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) geometry::readAsFour(I, x, y, reinterpret_cast<float*>(four->pixel(x, y)));
        return four;
    }

    static void render(Setup const& s, Image const& src, Image& dst, Box const& box) {
        if (dst.channelMask == Image::kChannelMask_A)
            renderBox<1>(s, src, dst, box);
        else
            renderBox<4>(s, src, dst, box);
    }
};

kit::Registration<PolarWarpOperator> const registration("Polar Warp", caps::kEngines | Cap::Tag21 | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_polarWarp
