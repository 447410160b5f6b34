// "multiStar": many-pointed star glints on the highlights of a frame. The "extract" child's matte
// of the highlights (its "position" and "range" shown under "matte.", 90 and 15 by default) is laid
// onto the source as its alpha by the "setAlpha" child (multiplying the colour for an RGBA source),
// premultiplied unless the host works in straight alpha, and convolved by the "fft" child with a
// star drawn by the path renderer (ops/generator/variStar.h: "spokes" needles, turned by "angle",
// half sizes ry = H size / 100 and rx = ry / pixel aspect x sx / sy). With k = ry / 10 for stars
// smaller than 10 pixels (else 1) and F = brightness / 100 k, the convolution is normalised to
// strength F (the child's "scale" 1 / F), and the "colorBlend" child adds or screens ("blend") the
// stars onto the source with "color", "underSource" and the amount 100 F. "affectAlpha" is
// declared for the host only.
//
// A star of no strength (size 0, brightness 0, or a kernel that covers no pixel) gives
// transparent stars: the convolution would divide by nothing.
//
// Outputs: "output" the result (a "size" of exactly 0 hands the input on); "matte" the highlight
// matte; "stars" the stars alone. No input gives no output.
//
// Work: over a source whose alpha is 1 (within 1e-6) across what it reads, the result's stars are
// convolved in colour alone, since the blend's alpha is then 1 whatever theirs, and the highlights
// of a premultiplied source are the extract's premultiplied form (r m, g m, b m, m) taken as
// straight, in one pass (on the CPU premultiplied in that same pass, elsewhere premultiplied where
// they lie), and on the CPU the blend's rows are written over the stars (this render's own) rather
// than into a new frame.
//
// Regions: the source is read around the request by the star's reach (ceil(rx), ceil(ry)).
// Engines: those of the children (1e-4), but for the alpha that the colour blend's "Add" gives.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "effects/lights/multiStar.h"
#include "core/Parallel.h"
#include "framework/AlphaInPlace.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/composite/colorBlend.h"
#include "ops/filter/fft.h"
#include "ops/generator/variStar.h"
#include "ops/matte/extract.h"
#include "ops/matte/setAlpha.h"
#include "ui/KernelShape.h"

namespace fxx::op_multiStar {
namespace {

using kit::ImagePtr;

enum class Output { Result, Matte, Stars };

ID const kMatte("matte");

using Params = ops::MultiStar::Params;

class MultiStarOperator : public kit::Op<MultiStarOperator, Params> {
public:
    static constexpr auto& kName = ops::MultiStar::kName;
    static constexpr bool kPreparesInput = true;  // the source over what the stars read
    static inline kit::Decl<Params> const kDecl{
        op_variStar::starRows<Params>(),
        kit::group("alpha", "Alpha"),
        kit::param("affectAlpha", ParamDef(100.0, 0.0, 100.0, ParamDef::kFlag_Hidden)
                                      .setLabel("Affect Alpha")
                                      .setHint("hidden and read by nothing")),
        kit::param("underSource",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Star Under Source")
                       .setHint("percent by which the stars are hidden under the source's alpha"),
                   &Params::underSource),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, colorBlend_, fft_, setAlpha_);  // nothing forwarded
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        extract_.forwardOnly(ctx, {String("position"), String("range")}, {.position = 90, .range = 15});
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), out.roi, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        if (p.size == 0.0f && which == Output::Result) return true;  // the input as it came
        Engine* engine = &engineOf(ctx);
        ImagePtr const source = engine->ready(ctx.image);
        Box const region = kit::regionOf(ctx.output.roi, source->dod);

        // The highlights, as the source's alpha.
        Box const reach = which == Output::Matte ? region : reads(p, region, ctx.output);
        bool const opaque = which == Output::Result && opaqueOver(*engine, *source, reach);
        EvalContext matte = kit::childEval(ctx, reach);
        ImagePtr highlights;
        bool const premultipliedOpaque = opaque && !ctx.output.straightAlpha() &&
                                         source->channelMask == Image::kChannelMask_RGBA &&
                                         source->alphaType == Image::ALPHA_PREMULT;
        if (premultipliedOpaque && engine->type() == Engine::kType_CPU && kit::hostFloatRGBA(*source) &&
            !dynamic_cast<kit::StraightView const*>(source.get())) {
            // On the CPU that picture premultiplied as it is made, ready for the stars.
            highlights = premultipliedHighlights(*engine, extract_.read(in), *source, reach.intersect(source->dod));
        } else if (premultipliedOpaque) {
            // Over a premultiplied source of alpha 1 the matte laid on by multiplying is the straight
            // picture (r m, g m, b m, m): the extract's premultiplied form, made in its one pass.
            extract_(in, {.premultiply = true, .channelMask = Image::kChannelMask_RGBA}).input(source).run(matte);
            if (!matte.image) {
                ctx.image = nullptr;
                return true;
            }
            if (matte.image->referenceCount() == 1 && matte.image->channelMask == Image::kChannelMask_RGBA) {
                highlights = engine->ready(std::move(matte.image));
                highlights->alphaType = Image::ALPHA_STRAIGHT;
            }
        }
        if (!highlights) {
            extract_(in).input(source).run(matte);
            if (which == Output::Matte || !matte.image) {
                ctx.image = matte.image;
                return true;
            }
            EvalContext lit = matte;
            lit.image = nullptr;
            setAlpha_(in, {.multiply = source->channelMask == Image::kChannelMask_RGBA}).input(source).input(kMatte, matte.image).run(lit);
            if (!lit.image) return true;
            highlights = engine->ready(std::move(lit.image));
            matte.image = nullptr;
        }
        // The highlights are this render's own: premultiplied where they lie (no new frame); the
        // CPU's one-pass highlights are premultiplied already, and premultiplying leaves them be.
        if (!ctx.output.straightAlpha()) highlights = kit::premultipliedOwn(*engine, std::move(highlights));

        Point2D const half = op_variStar::halfSizes(p.size, ctx.output);
        float const strength = op_variStar::starStrength(kName, half, p.brightness);
        ImagePtr const star = op_variStar::starKernel(half.x, half.y, p.spokeCount(), p.angle);

        // The stars' alpha reaches the result only through the blend's alpha, which over a source
        // of alpha 1 is 1 whatever the stars' (the stars not straightened or premultiplied by it
        // on the way): there the transform of the alpha, a quarter of the work, is left out and
        // the stars keep the highlights' alpha.
        ImagePtr background = source;
        auto const straight = [](Image const& i) { return i.alphaType != Image::ALPHA_OPAQUE && i.alphaType != Image::ALPHA_PREMULT; };
        bool const blendsStraight = ctx.output.straightAlpha() && straight(*highlights) && straight(*background);
        bool const starsKeepState = blendsStraight || !straight(*highlights);
        bool const alphaUnread = opaque && starsKeepState;
        std::int32_t const convolved = alphaUnread ? Image::kChannelMask_RGB : Image::kChannelMask_RGBA;

        EvalContext stars = kit::childEval(ctx, region);
        if (strength > 0.0f && coversAny(*star)) {
            fft_(in, {.scale = 1.0f / strength, .channelMask = Value(convolved)})
                .input(highlights)
                .input(ID("kernel"), star)
                .run(stars);
        }
        if (!stars.image) {
            // No star: transparent stars rather than a division by nothing.
            stars.image = engine->create(kit::floatDescriptor(*highlights, region.intersect(highlights->dod)), Image::kType_Engine);
            engine->clear(*stars.image);
        }
        if (which == Output::Stars) {
            ctx.image = stars.image;
            return true;
        }
        ImagePtr foreground = std::move(stars.image);
        if (!(ctx.output.straightAlpha() && straight(*foreground) && straight(*background))) {
            foreground = engine->premultiply(engine->ready(foreground));
            background = engine->premultiply(background);
        }
        ops::ColorBlend::Params const blend{.mode = Value(std::int32_t(p.blend)),
                                            .amount = strength * 100.0f,
                                            .color = p.color,
                                            .channelMask = Value(std::int32_t(Image::kChannelMask_RGBA)),
                                            .underSource = p.underSource};
        // On the CPU the stars, this render's own, take the blend where they lie: no new frame.
        if (op_colorBlend::blendInto(*engine, blend, ctx.output.roi, *foreground, *background, foreground)) {
            ctx.image = std::move(foreground);
            return true;
        }
        colorBlend_(in, blend).input(ID("background"), background).input(ID("foreground"), foreground).run(ctx);
        return true;
    }

private:
    static Output outputOf(ID const& id) {
        if (id == kMatte) return Output::Matte;
        if (id == ID("stars")) return Output::Stars;
        return Output::Result;
    }

    // The extract's premultiplied form (r m, g m, b m, m) of a premultiplied float RGBA host source
    // over `box`, taken as straight and premultiplied, in one pass (op_extract::premultipliedTwiceRow:
    // the same bits as the extract's picture premultiplied), without a frame of the extract's
    // written to be read back and premultiplied.
    static ImagePtr premultipliedHighlights(Engine& engine, ops::Extract::Params const& window, Image const& source,
                                            Box const& box) {
        Image::Descriptor d = kit::outputDescriptor(source, box);
        d.alphaType = Image::ALPHA_PREMULT;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        if (box.isEmpty()) return out;
        if (!out || !out->data) kit::fail(kName, "the engine gave no host picture");
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            op_extract::premultipliedTwiceRow(window, reinterpret_cast<float const*>(source.pixel(box.x0, y)),
                                              reinterpret_cast<float*>(out->pixel(box.x0, y)), box.width());
        });
        return out;
    }

    // Whether every alpha of `image` over `box` is 1 within 1e-6 (a mix's a + (1 - a) rounds below
    // 1; the blend's alpha then differs from the stars' by no more): a picture without alpha, or
    // float RGBA host pixels read on the CPU (whatever their label says, as the blend reads them).
    // Any other picture says no.
    static bool opaqueOver(Engine const& engine, Image const& image, Box const& box) {
        if (image.channelMask == Image::kChannelMask_RGB) return true;
        if (engine.type() != Engine::kType_CPU || !image.data || image.clMem || image.format != Image::kFormat_Float ||
            image.channelMask != Image::kChannelMask_RGBA)
            return false;
        Box const b = box.intersect(image.dod);
        if (b.isEmpty()) return true;
        std::atomic<bool> opaque{true};
        Parallel::forEachBand(b.y0, b.y1, [&](int y0, int y1) {
            for (int y = y0; y < y1 && opaque.load(std::memory_order_relaxed); ++y) {
                float const* const p = reinterpret_cast<float const*>(image.pixel(b.x0, y));
                // A pixel a vector; the comparison is false for a NaN, which so counts as not opaque.
                __m128 const least = _mm_set1_ps(1.0f - 1e-6f);
                __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
                for (int x = 0; x < b.width(); ++x) all = _mm_and_ps(all, _mm_cmpge_ps(_mm_loadu_ps(p + 4 * x), least));
                if (!(_mm_movemask_ps(all) & 8)) opaque.store(false, std::memory_order_relaxed);
            }
        });
        return opaque.load();
    }

    // The request grown by the star's reach (an empty or unbounded request as it is).
    static Box reads(Params const& p, Box const& roi, OutputContext const& out) {
        return op_variStar::starReach(roi, op_variStar::halfSizes(p.size, out));
    }

    // Their headers' Params default "mode" and "channelMask" to nothing while they declare values,
    // which a typed child refuses.
    kit::Child<ops::ColorBlend> colorBlend_;
    kit::Child<ops::Fft> fft_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Extract> extract_{"matte"};  // its "position" and "range" the user's
};

kit::Registration<MultiStarOperator> const registration("Multi-Star", caps::kEngines);

}  // namespace
}  // namespace fxx::op_multiStar
