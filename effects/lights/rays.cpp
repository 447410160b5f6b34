// "rays": shafts of light streaming outward from a light position. The pipeline, on the source
// (ready, premultiplied unless the host works in straight alpha):
//   1. "threshold" keeps the parts brighter than "threshold"; with "fromAlpha" the thresholded
//      picture's alpha shape ("getAlpha") is also painted white by "compositeColor" at that opacity;
//   2. the picture is padded to the working domain D (the evaluation's domain of definition);
//   3. with "light.brightness" a soft spot ("spotGrad" at "position", radius 0, fall-off
//      "light.size" / 2) is screened over it (the light blend);
//      (steps 1 and 2 on the CPU, where nothing comes between them and the reduction of step 4,
//      only at the pixels that reduction reads, thresholdedWhereRead: the same values there);
//   4. a domain wider or taller than 1024 pixels is scaled to fit 1024 x 1024 (bilinear), blurred
//      by "blur" ("blur" child, in a frame scaled alike), smeared outward from the light by the ray
//      pass (RaysPasses.h: decay sqrt("length" / 100), shimmer noise) and scaled back (on the
//      CPU without a texture, a few rows at a time as the composite reads them);
//   5. with "texture.amount" a fractal-noise matte ("fractalNoise") darkens the rays;
//   6. the rays, coloured by "color" x "brightness" / 100, are added or screened ("blendMode") over
//      the source scaled by "sourceOpacity", hidden under its alpha by "underSource" and mixed by
//      "opacity" (the composite).
// Outputs: "output" the finished effect (the input as evaluated at opacity 0 and source opacity
// 100); "rays" the coloured rays over nothing; "texture" the texture matte alone; "light" the light
// matte alone (the input is not evaluated).
//
// Regions: rays cross any tile, so a render asks its input for the whole domain D and runs the
// stages up to the ray pass over all of D; the texture and the composite cover the request within
// D. Engines: the blends and the composite run the kernels of program "rays" or their CPU rows
// (1e-5); the ray pass always runs on the host, between a download and an upload.
#include <cmath>
#include <vector>

#include "core/Parallel.h"
#include "effects/lights/RaysPasses.h"
#include "framework/Filter.h"
#include "effects/lights/AlphaRows.h"
#include "framework/Child.h"
#include "framework/OpAdapter.h"
#include "image/OclKernel.h"
#include "imaging/Scaler.h"
#include "effects/lights/rays.h"
#include "ops/colour/compositeColor.h"
#include "ops/colour/fill.h"
#include "ops/colour/threshold.h"
#include "ops/filter/blur.h"
#include "ops/generator/fractalNoise.h"
#include "ops/geometry/spotGrad.h"
#include "ops/matte/getAlpha.h"

namespace fxx::op_rays {
namespace {

using kit::ImagePtr;
using Mode = ops::Rays::Mode;


using Params = ops::Rays::Params;

ID const kOutput("output"), kRays("rays"), kTexture("texture"), kLight("light"), kMatte("matte");

class RaysOperator : public kit::Op<RaysOperator, Params>, public kit::ReadsAlpha {
public:
    // A parent's premultiplied pixels may come as a view to be read straight (kit::StraightView):
    // the CPU's reduced path premultiplies them again as it reads them, every other path makes the
    // picture the parent would have made.
    bool alphaAsItReads() const override { return true; }

    static constexpr auto& kName = ops::Rays::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("rays", "Rays"),
        kit::output("texture", "Texture"),
        kit::output("light", "Light Source"),
        kit::group("rays", "Rays"),
        kit::param("blendMode", kit::menu(Mode::Screen, {"Add", "Screen"}).setLabel("Blend"), &Params::blendMode),
        kit::param("position", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::position),
        kit::param("length",
                   ParamDef(80.0, 0.0, 100.0)
                       .setLabel("Length")
                       .setHint("percent: how far the rays reach; each step along a ray keeps sqrt(value / 100) of the "
                                "light behind it"),
                   &Params::length),
        kit::param("brightness",
                   ParamDef(100.0, 0.0, 500.0)
                       .setLabel("Brightness")
                       .setHint("percent brightness of the rays, times their colour"),
                   &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("blur",
                   ParamDef(0.0, 0.0, 10.0)
                       .setLabel("Blur")
                       .setHint("blurs the bright parts before the rays: a Gaussian of sigma 0.625 x value thousandths "
                                "of the frame height"),
                   &Params::blur),
        kit::param("threshold",
                   ParamDef(25.0, 0.0, 100.0)
                       .setLabel("Threshold")
                       .setHint("percent brightness above which the picture gives rays"),
                   &Params::threshold),
        kit::endGroup(),
        kit::group("light", "Light Source"),
        kit::param("light.brightness",
                   ParamDef(0.0, 0.0, 800.0)
                       .setLabel("Brightness")
                       .setHint("percent brightness of a soft light spot screened in at the position; 0 none"),
                   &Params::lightBrightness),
        kit::param("light.size",
                   ParamDef(10.0, 0.1, 200.0)
                       .setLabel("Size")
                       .setHint("the light spot's reach: value / 2 percent of half the frame's shorter side"),
                   &Params::lightSize),
        kit::endGroup(),
        kit::group("texture", "Texture"),
        kit::param(
            "texture.amount",
            ParamDef(0.0, 0.0, 100.0).setLabel("Amount").setHint("percent by which the noise texture darkens the rays"),
            &Params::textureAmount),
        kit::param("texture.size",
                   ParamDef(80.0, 0.0, 100.0)
                       .setLabel("Size")
                       .setHint("percent: the texture's grain, from fine at 0 (10 noise cells across the frame) to "
                                "coarse at 100 (1)"),
                   &Params::textureSize),
        kit::param("texture.phase", ParamDef::angle(0.0f).setLabel("Phase"), &Params::texturePhase),
        kit::endGroup(),
        kit::group("shimmer", "Shimmer"),
        kit::param("shimmer.amount",
                   ParamDef(0.0, 0.0, 100.0).setLabel("Amount").setHint("percent of noise that makes the rays shimmer"),
                   &Params::shimmerAmount),
        kit::param("shimmer.phase", ParamDef::angle(0.0f).setLabel("Phase"), &Params::shimmerPhase),
        kit::endGroup(),
        kit::group("opacity", "Opacity"),
        kit::param("opacity",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Rays")
                       .setHint("percent of the rays' composite mixed over the picture; 0 gives the picture back"),
                   &Params::opacity),
        kit::param("sourceOpacity",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Source")
                       .setHint("percent of the source kept under the rays; 0 the rays alone"),
                   &Params::sourceOpacity),
        kit::endGroup(),
        lights::alphaRows<Params>(lights::affectAlphaSwitch<Params>(), "Rays", "the rays are",
                                  "percent opacity of the picture's alpha shape painted white into what gives rays"),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, threshold_, spotGrad_, fractalNoise_, blur_, compositeColor_, fill_);
        getAlpha_.init(ID(ops::GetAlpha::kName), ctx);
        return Op::init(ctx);
    }

    // What a render reads of its input: everything of the domain once rays are drawn.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return handsOnInput(params(in)) ? out.roi : wholeDomain(out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        if (output == kLight) {
            spotGrad_(in).prepareOp(kit::kOutputId, out);
            return Operator::prepare(output, in, out);
        }
        bool const draws = output == kRays || output == kTexture || !handsOnInput(p);
        if (draws) out.roi = wholeDomain(out);
        in.prepare(kit::kInputId, out);
        if (draws) {
            if (out.dod.isEmpty())
                out.dod = out.roi;
            else if (!out.roi.isEmpty())
                out.dod = out.dod.unite(out.roi);
        }
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (output == kLight) {
            light(in, ctx, p);
            return true;
        }
        Engine* const ready = evalSource(in, ctx);
        if (!ready) return false;  // no input, no output
        Engine& engine = *ready;
        ImagePtr source = engine.ready(ctx.image);
        if (!source) return false;
        bool const raysOnly = output == kRays;
        if (output == kTexture) {
            texture(in, ctx, p);
            return true;
        }
        bool const premultiplies = !ctx.output.straightAlpha();
        auto const* const view = dynamic_cast<kit::StraightView const*>(source.get());
        // The picture a view stands for, as the parent would have handed it.
        auto const made = [&] {
            kit::StraightSource s(engine, view->stored());
            return premultiplies ? s.premultiplied() : s.picture();
        };
        if (!raysOnly && handsOnInput(p)) {
            if (view) ctx.image = made();
            return true;
        }
        float const opacity = raysOnly ? 1.0f : p.opacity / 100.0f;
        float const srcOpacity = raysOnly ? 0.0f : p.sourceOpacity / 100.0f;

        Box const D = domainOf(ctx.output, *source);
        float const lb = p.lightBrightness * 0.01f;
        float const ta = p.textureAmount / 100.0f;
        rays::WorkingScale const ws = rays::workingScale(D, ctx.output.size);
        // Reduced straight after the threshold (no light blended in, no alpha shape painted): on
        // the CPU only the pixels the reduction reads are thresholded.
        bool const whereRead = ws.scaled && !(lb > 0.0f) && p.fromAlpha == 0.0f && engine.type() == Engine::kType_CPU &&
                               source->type == Image::kType_Host && source->format == Image::kFormat_Float &&
                               source->channelMask == Image::kChannelMask_RGBA;
        // A view is read where it lies when only the thresholds where read and the composite scaled
        // as read (below) take its pixels: each premultiplied again as it is read.
        bool const readsView = view && premultiplies && whereRead && ta == 0.0f && source->data;
        if (view && !readsView) source = made();
        else if (!view && premultiplies) source = engine.premultiply(source);
        ImagePtr working = whereRead ? thresholdedWhereRead(engine, p, *source, D, ws, readsView)
                                     : engine.copyPadded(thresholded(in, ctx, p, source, D), D);

        if (lb > 0.0f) {
            EvalContext lctx = ctx;
            lctx.output.roi = D;
            light(in, lctx, p);
            ImagePtr const matte = engine.ready(lctx.image);
            ImagePtr const out = engine.create(working->descriptor(), Image::kType_Engine);
            rays::blendLight(engine, *working, *matte, *out, D, lb);
            working = out;
        }

        // The ray pass, in the working frame.
        EvalContext wctx = ctx;
        wctx.output.roi = ws.roi;
        wctx.output.dod = ws.roi;
        wctx.output.size = ws.frame;
        if (ws.scaled) working = resample(engine, working, ws.size, ws.k, wctx.output);
        if (p.blur != 0.0f) {
            blur_(in, {.size = {p.blur, p.blur}}).input(working).run(wctx);
            working = wctx.image;
        }
        working = engine.download(engine.convert(working, Image::kFormat_Float, Image::kChannelMask_RGBA));
        if (working.get() == source.get() || working.get() == ctx.image.get()) {
            ImagePtr const copy = engine.create(working->descriptor(), Image::kType_Host);
            fxx::copy(*working, *copy, working->dod, Image::ChannelMask(0));
            working = copy;
        }
        Point2D const scale{ctx.output.downsample.x * ws.k.x, ctx.output.downsample.y * ws.k.y};
        rays::accumulateRays(rays::rayParams(ws.frame, p.position, scale, p.length, p.shimmerAmount, p.shimmerPhase),
                             *working);
        working = engine.ready(working);
        // The request within the domain: the texture and the composite.
        Box const box = ctx.output.roi.isInfinite() ? D : ctx.output.roi.intersect(D);
        Point2D const backScale{1.0f / ws.k.x, 1.0f / ws.k.y};
        // Without a texture the CPU composite reads the rays scaled back as it goes, never a
        // picture of the whole domain (compositeScaledRays: the same samples).
        bool const scaledAsRead = ws.scaled && ta == 0.0f && engine.type() == Engine::kType_CPU &&
                                  working->type == Image::kType_Host;
        if (ws.scaled && !scaledAsRead) {
            Operator::OutputContext back = ctx.output;
            back.roi = D;
            working = resample(engine, working, ctx.output.size, backScale, back);
        }

        if (ta != 0.0f) {
            EvalContext tctx = ctx;
            tctx.output.roi = box;
            texture(in, tctx, p);
            ImagePtr const matte = engine.ready(tctx.image);
            Image::Descriptor d = working->descriptor();
            d.dod = box;
            ImagePtr const out = engine.create(d, Image::kType_Engine);
            rays::blendTexture(engine, *working, *matte, *out, box, ta);
            working = out;
        }

        Image::Descriptor d = working->descriptor();
        if (scaledAsRead) d.size = ctx.output.size;  // the rays are still in the reduced frame
        d.dod = box;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        ImagePtr background = source;
        if (raysOnly) {
            EvalContext fctx = ctx;
            fctx.output.roi = box;
            fill_(in).input(out).run(fctx);
            background = engine.ready(fctx.image);
        }
        rays::Composite c;
        float const k = p.brightness / 100.0f;
        c.color = Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k};
        c.opacity = opacity;
        c.srcOpacity = srcOpacity;
        c.mode = p.blendMode == Mode::Add ? 0 : 1;
        c.underSource = p.underSource / 100.0f;
        c.channelMask = int(source->channelMask);
        if (lights::offersAffectAlpha(ctx.output.host) && !p.affectAlpha.toBool()) c.channelMask = Image::kChannelMask_RGB;
        c.premultipliesBackground = readsView && !raysOnly;
        if (scaledAsRead)
            rays::compositeScaledRays(engine, *working, stepOf(backScale), *background, *out, box, c);
        else
            rays::compositeRays(engine, *working, *background, *out, box, c);
        ctx.image = out;
        return true;
    }

private:
    // Opacity 0 over the whole source: the input as it comes.
    static bool handsOnInput(Params const& p) { return p.opacity == 0.0f && p.sourceOpacity == 100.0f; }

    // The whole domain when it is bounded (the request otherwise).
    static Box wholeDomain(OutputContext const& out) {
        return out.dod.isEmpty() || out.dod.isInfinite() ? out.roi : out.dod.unite(out.roi.isInfinite() ? Box() : out.roi);
    }

    // The working domain of a render: its domain of definition, or the source's box when that is
    // unbounded.
    static Box domainOf(OutputContext const& out, Image const& source) {
        return out.dod.isEmpty() || out.dod.isInfinite() ? source.dod : out.dod;
    }

    // The light matte, into the context.
    void light(InputContext const& in, EvalContext& ctx, Params const& p) const {
        spotGrad_(in, {.position = p.position, .radius = 0, .falloffRadius = p.lightSize * 0.5f}).run(ctx);
    }

    // The texture matte, into the context.
    void texture(InputContext const& in, EvalContext& ctx, Params const& p) const {
        fractalNoise_(in, {.scale = p.textureSize / 100.0f * -9.0f + 10.0f,
                           .biasX = (p.texturePhase + 5.0f) / 360.0f * 100.0f,
                           .increment = 2.0f})
            .run(ctx);
    }

    // The bright parts of the source (and its alpha shape in white) over the domain.
    ImagePtr thresholded(InputContext const& in, EvalContext const& ctx, Params const& p, ImagePtr const& source,
                         Box const& D) const {
        EvalContext tctx = ctx;
        tctx.output.dod = source->dod;
        tctx.output.roi = D;
        threshold_(in, {.level = p.threshold}).input(source).run(tctx);
        ImagePtr working = tctx.image;
        if (p.fromAlpha != 0.0f && working) {
            EvalContext actx = tctx;
            OpAdapter::ExecContext(getAlpha_, in).setInput(kit::kInputId, working).evalOp(kit::kOutputId, actx);
            compositeColor_(in, {.opacity = p.fromAlpha}).input(working).input(kMatte, actx.image).run(tctx);
            working = tctx.image;
        }
        if (!working) fail("the threshold gave no picture");
        return working;
    }

    // thresholded() padded to the domain D, but only at the pixels the reduction to the working
    // frame (resample by ws.k over ws.roi) reads, the same values there; nothing reads the others.
    // A view's pixels are read straightened and premultiplied again (`view`).
    static ImagePtr thresholdedWhereRead(Engine& engine, Params const& p, Image const& source, Box const& D,
                                         rays::WorkingScale const& ws, bool view) {
        Image::Descriptor d = source.descriptor();
        d.dod = D;
        if (view) d.alphaType = Image::ALPHA_PREMULT;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        Point2D const step = stepOf(ws.k);
        kit::AlphaRead const read = view ? kit::AlphaRead::StraightenPremultiply : kit::AlphaRead::AsStored;
        std::vector<int> const rows = Scaler::bilinearReads(D.y0, D.y1, ws.roi.y0, ws.roi.y1, step.y, 0.0f);
        std::vector<int> const cols = Scaler::bilinearReads(D.x0, D.x1, ws.roi.x0, ws.roi.x1, step.x, 0.0f);
        ops::Threshold::Levels const rule = ops::Threshold::Levels::of({.level = p.threshold});
        Box const& sb = source.dod;
        Parallel::forEachRow(0, int(rows.size()), [&](int i) {
            int const y = rows[std::size_t(i)];
            auto* const row = reinterpret_cast<Pixel*>(out->pixel(D.x0, y));
            bool const inside = y >= sb.y0 && y < sb.y1;
            auto const* const from = inside ? reinterpret_cast<Pixel const*>(source.pixel(sb.x0, y)) : nullptr;
            for (int x : cols)
                row[x - D.x0] = inside && x >= sb.x0 && x < sb.x1 ? rule(kit::readAs(from[x - sb.x0], read)) : Pixel{};
        });
        return out;
    }

    // The source step of a resampling by the scale s: each new pixel p reads p x step.
    static Point2D stepOf(Point2D s) { return Point2D{1.0f / s.x, 1.0f / s.y}; }

    // G resampled by the scale s (new pixel p from G at p / s) over out's request, in a picture of
    // nominal size Z.
    static ImagePtr resample(Engine& engine, ImagePtr const& G, Size Z, Point2D s, OutputContext const& out) {
        Image::Descriptor d = G->descriptor();
        d.size = Z;
        d.dod = out.roi;
        ImagePtr const image = engine.create(d, Image::kType_Engine);
        Point2D const step = stepOf(s);
        if (out.roi.isEmpty()) return image;
        if (engine.type() == Engine::kType_OpenCL)
            ocl::Kernel::Runner(kit::kernel(kName, engine, "image.scale_bilinear"))
                .args(G, image, step, Point2D{0, 0})
                .execute(out.roi);
        else
            Scaler::bilinear(*G, *image, out.roi, step, Point2D{0, 0});
        return image;
    }

    kit::Child<ops::Threshold> threshold_;
    kit::Child<ops::SpotGrad> spotGrad_;
    kit::Child<ops::FractalNoise> fractalNoise_;
    kit::Child<ops::Blur> blur_;
    OpAdapter getAlpha_;  // no header of its own
    kit::Child<ops::CompositeColor> compositeColor_;
    kit::Child<ops::Fill> fill_;
};

kit::Registration<RaysOperator> const registration("Rays", caps::kEngines);

}  // namespace
}  // namespace fxx::op_rays
