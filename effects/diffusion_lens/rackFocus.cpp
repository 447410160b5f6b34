// "rackFocus": the Rack Focus effect, the picture defocused as by a lens: blurred, with its
// highlights spread into bokeh of the aperture's shape and added or screened over the blur.
//
// With (bx, by) = "blur" in thousandths of the frame height H, the kernel radii kx = bx / 1000 H /
// alpha sx / sy and ky = by / 1000 H (alpha the pixel aspect, s the render scale), the strength
// s = ky / 10 below ten pixels (else 1) and the gain g = "brightness" / 100 s:
//   E = the highlights ("extract" child under "matte.": its "position" 90 and "range" 15; colour
//       times the selection, alpha the selection), blurred by "apertureBlur" ("blur" child);
//   K = the aperture: a polygon of "facets" blades through the midpoints of the unit circle's
//       n-gon, its corners rounded by "curvature" / 200 (cubic curves with control points that far
//       towards the vertex), turned by "angle" (the other way for mirrored rows), scaled by
//       (kx, ky) in a kernel of (2 ceil(kx) + 1) x (2 ceil(ky) + 1) coverage pixels;
//   B = g times E convolved with K normalised ("fft" child, scale 1 / g);
//   out = B added or screened ("blend") over the source blurred by (bx, by) ("blur" child), in
//       "color" times g, keeping the blurred picture's alpha ("colorBlend" child; on the CPU its
//       rows written over the blurred picture, this render's own, rather than a new frame).
// Outputs: "output" (a blur of exactly (0, 0) hands the input on), "matte" E, "aperture" B with the
// source's alpha ("copyChannel"). No gain (g 0) or an aperture that covers no pixel gives no bokeh
// instead of dividing by nothing: the blurred picture alone.
//
// Regions: the request grown by what the blur and the aperture read. Engines: those of the
// children (1e-4).
#include "effects/diffusion_lens/rackFocus.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/Child.h"
#include "framework/Filter.h"
#include "imaging/blocks/copyChannel.h"
#include "ops/composite/colorBlend.h"
#include "ops/filter/blur.h"
#include "ops/filter/fft.h"
#include "ops/matte/extract.h"
#include "ui/KernelShape.h"
#include "ui/ZPath.h"

namespace fxx::op_rackFocus {
namespace {

using kit::ImagePtr;

enum class Output { Result, Matte, Aperture };

ID const kMatte("matte", -1, true);

using Params = ops::RackFocus::Params;

// The largest kernel side the convolution takes.
constexpr float kLargestSide = 4096.0f;

// The kernel radii in pixels (none for a negative or not-a-number blur).
Point2D radii(Params const& p, Operator::OutputContext const& out) {
    float const H = float(out.size.height);
    float const kx = p.blur.x / 1000.0f * H / out.pixelAspect * out.downsample.x / out.downsample.y;
    float const ky = p.blur.y / 1000.0f * H;
    return Point2D{kx >= 0.0f ? std::min(kx, kLargestSide) : 0.0f, ky >= 0.0f ? std::min(ky, kLargestSide) : 0.0f};
}

class RackFocusOperator : public kit::Op<RackFocusOperator, Params> {
public:
    static constexpr auto& kName = ops::RackFocus::kName;
    static constexpr bool kPreparesInput = true;  // the source over what the output reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String("Input"))),
        kit::output("output", PortDef::rgba(String("Output"))),
        kit::output("matte", PortDef::rgba(String("Matte"))),
        kit::output("aperture", PortDef::rgba(String("Aperture"))),
        kit::param("blur", ParamDef::gangedBlur(20.0f, 0.0f, 200.0f).setLabel("Blur"), &Params::blur),
        kit::group("aperture", "Aperture"),
        kit::param("blend", kit::menu(ops::RackFocus::Blend::Screen, {"Add", "Screen"}).setLabel("Blend"), &Params::blend),
        kit::param("brightness",
                   ParamDef(200.0, 0.0, 500.0)
                       .setLabel("Brightness")
                       .setHint("percent brightness of the bokeh (lower for blurs under ten pixels)"),
                   &Params::brightness),
        kit::param(
            "facets",
            ParamDef(std::int32_t(5), 3, 15).setLabel("Facets").setHint("the aperture's blades: the bokeh's corners"),
            &Params::facets),
        kit::param("curvature",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Curvature")
                       .setHint("percent: rounds the bokeh's corners, by value / 200 of the way toward each vertex"),
                   &Params::curvature),
        kit::param("angle", ParamDef(0.0, -360.0, 360.0).setLabel("Angle").setHint("degrees the bokeh's shape turns"),
                   &Params::angle),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("apertureBlur",
                   ParamDef(0.0, 0.0, 50.0)
                       .setLabel("Blur")
                       .setHint("blurs the highlights before they spread: a Gaussian of sigma 0.625 x value "
                                "thousandths of the frame height"),
                   &Params::apertureBlur),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::children(),  // the extract child's "position" and "range"
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, colorBlend_, blur_, fft_, copyChannel_);  // nothing forwarded
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        extract_.forwardOnly(ctx, {String("position"), String("range")}, {.position = 90, .range = 15});
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out, out.roi, outputOf(output));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        if (p.blur.x == 0.0f && p.blur.y == 0.0f && which == Output::Result) return true;  // the input as it came
        Engine* engine = &engineOf(ctx);
        ImagePtr const source = engine->ready(ctx.image);
        Box const region = kit::regionOf(ctx.output.roi, source->dod);
        Point2D const k = radii(p, ctx.output);

        // The highlights (a one-channel matte), around the region as far as the aperture reads.
        Box const spread = which == Output::Matte ? region : apertureReads(p, in, ctx.output, region, k);
        EvalContext matte = kit::childEval(ctx, spread);
        extract_(in, {.premultiply = true, .channelMask = Image::kChannelMask_A}).input(source).run(matte);
        if (which == Output::Matte || !matte.image) {
            ctx.image = matte.image;
            return true;
        }
        ImagePtr highlights = matte.image;
        if (p.apertureBlur != 0.0) {
            EvalContext soft = kit::childEval(ctx, region.grown(int(std::ceil(k.x)), int(std::ceil(k.y))));
            blur_(in, {.size = apertureBlur(p)}).input(highlights).run(soft);
            if (soft.image) highlights = soft.image;
        }

        // The bokeh: none without gain or coverage, rather than a division by nothing.
        float const s = k.y < 10.0f ? k.y / 10.0f : 1.0f;
        float const g = float(p.brightness / 100.0) * s;
        float const degrees = float(ctx.output.rowOrder == 1 ? -p.angle : p.angle);
        ImagePtr const kernel = apertureKernel(k, p.facets, float(p.curvature / 200.0), degrees);
        EvalContext bokeh = kit::childEval(ctx, region);
        if (g > 0.0f && coversAny(*kernel))
            fft_(in, {.scale = float(1.0 / g)}).input(engine->ready(highlights)).input(ID("kernel"), kernel).run(bokeh);
        if (which == Output::Aperture) {
            if (!bokeh.image) {
                bokeh.image = engine->create(kit::floatDescriptor(*source, region.intersect(source->dod)), Image::kType_Engine);
                engine->clear(*bokeh.image);
            }
            copyChannel_(in).input(ID(ops::CopyChannel::kSource), source).input(ID(ops::CopyChannel::kDest), bokeh.image).run(ctx);
            return true;
        }
        if (ctx.aborted()) {
            ctx.image = bokeh.image;
            return true;
        }
        EvalContext blurred = kit::childEval(ctx, region);
        blur_(in, {.size = p.blur}).input(source).run(blurred);
        if (!bokeh.image) {
            ctx.image = blurred.image;
            return true;
        }
        ops::ColorBlend::Params const blend{.mode = Value(std::uint32_t(p.blend)), .amount = float(100.0 * g), .color = p.color};
        // On the CPU the bokeh goes onto the blurred picture where it lies: no new frame.
        if (op_colorBlend::blendInto(*engine, blend, ctx.output.roi, *bokeh.image, *blurred.image, blurred.image)) {
            ctx.image = std::move(blurred.image);
            return true;
        }
        colorBlend_(in, blend).input(ID("background"), blurred.image).input(ID("foreground"), bokeh.image).run(ctx);
        return true;
    }

private:
    static Output outputOf(ID const& id) {
        if (id == kMatte) return Output::Matte;
        if (id == ID("aperture")) return Output::Aperture;
        return Output::Result;
    }

    // The highlights' softening, one number for both axes.
    static Point2D apertureBlur(Params const& p) { return Point2D{float(p.apertureBlur), float(p.apertureBlur)}; }

    // What the blur child reads for `roi` at `size`.
    Box blurReads(InputContext const& in, OutputContext const& out, Box const& roi, Point2D size) const {
        return blur_(in, {.size = size}).reads(out, roi);
    }

    // What the bokeh of `roi` reads: the aperture's reach, and the highlights' softening around it.
    Box apertureReads(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi, Point2D k) const {
        Box const spread = roi.grown(int(std::ceil(k.x)), int(std::ceil(k.y)));
        return p.apertureBlur != 0.0 ? spread.unite(blurReads(in, out, spread, apertureBlur(p))) : spread;
    }

    // What a render of the region reads of the input.
    Box reads(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi, Output which) const {
        if (roi.isEmpty() || roi.isInfinite()) return roi;
        if (which == Output::Matte) return roi;
        if (p.blur.x == 0.0f && p.blur.y == 0.0f && which == Output::Result) return roi;
        Box r = apertureReads(p, in, out, roi, radii(p, out));
        if (which == Output::Result) r = r.unite(blurReads(in, out, roi, p.blur));
        return r;
    }

    kit::Child<ops::ColorBlend> colorBlend_;
    kit::Child<ops::Fft> fft_;
    kit::Child<ops::CopyChannel> copyChannel_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Extract> extract_{"matte"};  // "position" and "range" the user's under "matte."
};

kit::Registration<RackFocusOperator> const registration("Rack Focus", caps::kEngines);

}  // namespace

ImagePtr apertureKernel(Point2D k, int facets, float curvature, float degrees) {
    ImagePtr const kernel = blankKernel(k);
    if (facets < 3) return kernel;
    std::size_t const n = std::size_t(facets);
    std::vector<ZPoint> v(n), m(n);
    for (int i = 0; i < facets; ++i)
        v[std::size_t(i)] = ZPoint{std::cos(float(i) * 6.2831855f / float(facets)), std::sin(float(i) * 6.2831855f / float(facets))};
    for (int i = 0; i < facets; ++i) {
        ZPoint const a = v[std::size_t(i)], b = v[std::size_t((i + 1) % facets)];
        m[std::size_t(i)] = ZPoint{(a.x + b.x) / 2, (a.y + b.y) / 2};
    }
    ZPath path;
    path.AddMoveTo(m[0]);
    if (curvature == 0.0f) {
        for (int i = 1; i < facets; ++i) path.AddLineTo(m[std::size_t(i)]);
    } else {
        for (int i = 1; i <= facets; ++i) {
            ZPoint const from = m[std::size_t(i - 1)], corner = v[std::size_t(i % facets)], to = m[std::size_t(i % facets)];
            if (i > 1) path.AddLineTo(from);
            path.AddCurveTo(ZPoint{from.x + curvature * (corner.x - from.x), from.y + curvature * (corner.y - from.y)},
                            ZPoint{corner.x + (1 - curvature) * (to.x - corner.x), corner.y + (1 - curvature) * (to.y - corner.y)},
                            to);
        }
    }
    path.AddClose();
    path.AddEnd();
    drawKernelShape(*kernel, path, k, degrees);
    return kernel;
}

}  // namespace fxx::op_rackFocus
