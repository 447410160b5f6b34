// "glow": a soft light around chosen parts of a picture. The glow source is the input, or with a
// "matte" the input weighted by the matte (m, its luminance; a one-channel matte's value) mixed
// toward the input's alpha by "fromAlpha" (mix = fromAlpha / 100):
//
//   s = i m (1 - mix) + i.a mix            (all four channels)
//
// The "blur" child blurs the source by "blur" (that block's units); the glow is then tinted by
// "color" times "brightness" / 100 and added or screened ("blendMode": 0 Add, anything else
// Screen) onto "background", or onto the input when no background is given, by the glow blend
// (ops/generator/GlowBlend.h) with "underSource" / 100 and the alpha rule of "channelMask": an
// integer as it is, a fractional number truncated, a boolean 0 or 1, another kind of value 0, and
// no value 15, or 14 when the host works in straight alpha. Input, matte, background and glow are
// premultiplied unless the host works in straight alpha.
//
// Regions: the output covers the request within the input's data box: glow that the blur spreads
// beyond the input is cut off. The input and the matte are read over what the blur reads for the
// request; the background over the request. Brightness 0 or a blur of 0 on both axes runs no blur
// and reads no margin. No input gives no output (false); a blur that gives nothing leaves the
// source unblurred.
//
// Engines: the source by the kernel "glow.source" or the CPU rows, the blend by "diffusion.glow"
// or the CPU rows, 1e-5 apart, but for the channel mask 14 with an under-source share (see
// GlowBlend.h). On the CPU, with a matte and float RGBA pictures, the source is weighed row by row
// as the blur's row pass reads it and a whole frame is blended over the blur's own picture: the
// same pixels, to the bit, without the weighted source's picture and the blur's copy; a matte given
// as rows (ops::Glow::MatteRows) is made there row by row too, and is made a picture first on every
// other road.
#include <algorithm>
#include <vector>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Child.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "imaging/ImagePlane.h"
#include "imaging/RecursiveGaussian.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/blur.h"
#include "ops/generator/GlowBlend.h"
#include "ops/generator/glow.h"

namespace fxx::op_glow {
namespace {

using kit::ImagePtr;

using Params = ops::Glow::Params;
using Blend = ops::Glow::Blend;

// Whether the glow needs its blur: a visible glow of some size.
bool blurs(Params const& p) { return p.brightness != 0.0f && (p.blur.x != 0.0f || p.blur.y != 0.0f); }

constexpr std::uint32_t kInside = ParamDef::kFlag_Internal | ParamDef::kFlag_Hidden;

ID const kBackground("background", -1, true);
ID const kMatte("matte", -1, true);

// "channelMask": an integer as it is, a fractional number truncated, a boolean 0 or 1, another
// kind of value 0; no value leaves the choice to the host's alpha.
kit::Row<Params> maskRow(ParamDef def) {
    kit::Row<Params> row(kit::param("channelMask", std::move(def)));
    row.read = [](Params& p, Value const& v, ParamDef const&, char const*) {
        switch (v.type()) {
        case Value::kType_None: p.channelMask.reset(); break;
        case Value::kType_Int:
        case Value::kType_UInt: p.channelMask = v.toUInt(); break;
        case Value::kType_Float:
        case Value::kType_Double: p.channelMask = unsigned(std::int64_t(v.toDouble())); break;
        case Value::kType_Bool: p.channelMask = v.toBool() ? 1u : 0u; break;
        default: p.channelMask = 0u;
        }
    };
    row.write = [](Params const& p) { return p.channelMask ? Value(std::int32_t(*p.channelMask)) : Value(); };
    return row;
}

// The alpha rule's channel mask: the one given, else RGBA, or RGB when the host works in straight
// alpha.
unsigned maskOf(Params const& p, bool straight) {
    return p.channelMask.value_or(straight ? Image::kChannelMask_RGB : Image::kChannelMask_RGBA);
}

class GlowOperator : public kit::Op<GlowOperator, Params> {
public:
    static constexpr auto& kName = ops::Glow::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("background", PortDef::rgba(String("Background")).setOptional(true)),
        kit::input("matte", PortDef::alpha(String("Matte"))),
        kit::output(),
        // A value the menu does not hold screens.
        kit::menuOr("blendMode", kit::menu(Blend::Screen, glowblend::modeList()).setLabel("Blend"), &Params::blendMode,
                    Blend::Screen),
        kit::param("brightness",
                   ParamDef(75.0, 0.0, 800.0)
                       .setLabel("Brightness")
                       .setHint("percent of the glow's brightness, times its colour"),
                   &Params::brightness),
        kit::param("blur", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("fromAlpha", ParamDef(0.0, 0.0, 100.0, kInside), &Params::fromAlpha),
        kit::param("underSource", ParamDef(0.0, 0.0, 100.0, kInside), &Params::underSource),
        maskRow(ParamDef(ParamDef::kType_Int, Value(), kInside)),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        return input == kBackground ? out.roi : sourceReads(params(in), in, out.roi, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext background = out;
        out.roi = sourceReads(p, in, out.roi, out);
        in.prepareCopy(kMatte, out);
        in.prepareCopy(kBackground, background);
        in.prepare(kit::kInputId, out);  // the output's domain: the input's
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        ImagePtr matte = kit::evalInput(in, ctx, kMatte);
        ImagePtr background = kit::evalInput(in, ctx, kBackground);
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        auto premultiplied = [&](ImagePtr const& image) {
            return image ? kit::detail::byAlphaRule(*engine, image, kit::AlphaRule::Premultiplied, ctx.output) : image;
        };
        ImagePtr const input = premultiplied(engine->ready(ctx.image));
        matte = premultiplied(matte);
        background = background ? premultiplied(background) : input;
        Box const region = ctx.output.roi.intersect(input->dod);
        if (region.isEmpty()) {
            ctx.image = engine->create(kit::outputDescriptor(*input, region), Image::kType_Engine);
            return true;
        }

        if (matte && blurs(p) && fusedCpu(p, in, *engine, input, matte, background, region, ctx)) return true;
        if (auto const* rows = dynamic_cast<ops::Glow::MatteRows const*>(matte.get())) matte = pictureOf(*engine, *rows);
        ImagePtr glow = input;
        if (matte) glow = source(p, *engine, input, matte, sourceReads(p, in, region, ctx.output).intersect(input->dod));
        if (blurs(p)) {
            EvalContext blurred = kit::childEval(ctx, region);
            blur_(in, {.size = p.blur}).input(glow).run(blurred);
            if (blurred.image) glow = premultiplied(engine->ready(blurred.image));
        }

        ImagePtr const out = engine->create(kit::outputDescriptor(*glow, region), Image::kType_Engine);
        ctx.image = out;
        float const k = p.brightness / 100.0f;
        glowblend::Blend const b{p.blendMode,
                                 Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k},
                                 maskOf(p, ctx.output.straightAlpha()), p.underSource / 100.0f};
        glowblend::blend(kName, *engine, background, glow, out, region, b);
        return true;
    }

private:
    // What the source is read over for a region: what the blur reads, when it runs.
    Box sourceReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (!blurs(p)) return roi;
        return blur_(in, {.size = p.blur}).reads(out, roi);
    }

    // The weighting of a source pixel by its matte value m.
    struct Weigh {
        float mix, keep;
        Pixel operator()(Pixel const& i, float m) const {
            return glowblend::toPixel(glowblend::toV4(i) * m * keep + i.a * mix);
        }
    };

    // Float host pixels of `channels` channels, packed, read as they are stored.
    static bool plainFloats(Image const& image, int channels) {
        return image.type == Image::kType_Host && image.data && image.format == Image::kFormat_Float &&
               Image::channelCount(image.channelMask) == channels && image.pixelBytes == 4 * channels &&
               !dynamic_cast<kit::StraightView const*>(&image);
    }

    // On the CPU, for float RGBA pictures: each row of the weighted source is made as the blur's
    // row pass reads it, so the source is no picture of its own, and the blend writes over the
    // blur's picture when that covers the region alone (a whole frame). The values are those of the
    // source, the "blur" child and the blend one after another (the same sizes, lines,
    // coefficients and order of operations). False where that road does not apply (the caller then
    // takes the steps).
    bool fusedCpu(Params const& p, InputContext const& in, Engine& engine, ImagePtr const& input, ImagePtr const& matte,
                  ImagePtr const& background, Box const& region, EvalContext& ctx) const {
        if (engine.type() != Engine::kType_CPU || !plainFloats(*input, 4) || !plainFloats(*background, 4)) return false;
        int const matteChannels = Image::channelCount(matte->channelMask);
        auto const* const matteRows = dynamic_cast<ops::Glow::MatteRows const*>(matte.get());
        if (!(matteRows || plainFloats(*matte, 1) || plainFloats(*matte, 4)) || !background->dod.contains(region))
            return false;
        Point2D const size = blursize::toPixels(p.blur, ctx.output, 1.25f);
        if (size.x == 0.0f && size.y == 0.0f) return false;
        Box const sourceBox = sourceReads(p, in, region, ctx.output).intersect(input->dod);
        Image::Descriptor const working = kit::floatDescriptor(*input, sourceBox);
        // The blur takes its source premultiplied unless the host works in straight alpha: the
        // weighted source must need no conversion for the two roads to agree.
        bool const stored = working.alphaType == Image::ALPHA_PREMULT || working.alphaType == Image::ALPHA_OPAQUE;
        if (!ctx.output.straightAlpha() && !stored) return false;
        if (!sourceBox.contains(region)) return false;
        Box const lines = blursize::gaussianLines(region, sourceBox, size);

        // The blend writes over the blur where the blur's lines are the region itself (a whole
        // frame), else into a picture of the region.
        ImagePtr const work = engine.create(kit::floatDescriptor(*input, lines), Image::kType_Engine);
        ImagePtr const out =
            lines == region ? work : engine.create(kit::floatDescriptor(*input, region), Image::kType_Engine);
        if (!work->data || !out->data) return false;
        Weigh const weigh{p.fromAlpha * 0.01f, 1.0f - p.fromAlpha * 0.01f};
        Image const& im = *input;
        Image const& mt = *matte;
        Box const md = mt.dod;
        auto make = [&](int y, float* line) {
            auto* o = reinterpret_cast<Pixel*>(line);
            Pixel const* i = reinterpret_cast<Pixel const*>(im.pixel(lines.x0, y));
            // The matte's columns on this row (none outside its data box, where it reads 0).
            int first = std::clamp(md.x0, lines.x0, lines.x1), last = std::clamp(md.x1, first, lines.x1);
            if (y < md.y0 || y >= md.y1) first = last = lines.x1;
            int x = lines.x0;
            for (; x < first; ++x) *o++ = weigh(*i++, 0.0f);
            if (first < last && matteRows) {
                // The matte's row made here, while the source's row is in the cache.
                thread_local std::vector<float> made;
                made.resize(std::size_t(last - first));
                matteRows->row(first, y, last - first, made.data());
                float const* v = made.data();
                for (; x < last; ++x) *o++ = weigh(*i++, *v++);
            } else if (first < last) {
                float const* v = reinterpret_cast<float const*>(mt.pixel(first, y));
                if (matteChannels == 1)
                    for (; x < last; ++x) *o++ = weigh(*i++, *v++);
                else
                    for (; x < last; ++x, v += 4) *o++ = weigh(*i++, kit::luminance(Pixel{v[0], v[1], v[2], v[3]}));
            }
            for (; x < lines.x1; ++x) *o++ = weigh(*i++, 0.0f);
        };
        float const k = p.brightness / 100.0f;
        glowblend::Blend const b{p.blendMode, Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k},
                                 maskOf(p, ctx.output.straightAlpha()), p.underSource / 100.0f};
        Image const& bk = *background;
        Image const& g = *work;
        Image& o = *out;
        // Over the blur's own picture the blend takes each run of the region as the blur stores it
        // (still in the cache), asking for the background's run as many rows ahead as the blur
        // asks for its own (its column pass climbs the rows).
        imaging::RowFinisher blendOver;
        if (out == work)
            blendOver = [&](int y, int x, int n, float* pixels) {
                if (y - 16 >= region.y0) {
                    char const* ahead = reinterpret_cast<char const*>(bk.pixel(x, y - 16));
                    for (int byte = 0; byte < 16 * n; byte += 64) __builtin_prefetch(ahead + byte);
                }
                glowblend::blendRun(b, reinterpret_cast<float const*>(bk.pixel(x, y)), pixels, pixels, n);
            };
        imaging::recursiveGaussianRows(make, imaging::planeOf(*work), imaging::rectOf(lines), imaging::rectOf(region),
                                       imaging::blurSigma(size.x, lines.width()),
                                       imaging::blurSigma(size.y, lines.height()), blendOver);
        if (out != work)
            Parallel::forEachRow(region.y0, region.y1, [&](int y) {
                glowblend::blendRun(b, reinterpret_cast<float const*>(bk.pixel(region.x0, y)),
                                    reinterpret_cast<float const*>(g.pixel(region.x0, y)),
                                    reinterpret_cast<float*>(o.pixel(region.x0, y)), region.width());
            });
        ctx.image = out;
        return true;
    }

    // The picture of a matte given as rows, on the engine.
    static ImagePtr pictureOf(Engine& engine, ops::Glow::MatteRows const& rows) {
        ImagePtr const picture(new Image(rows.descriptor()));
        Box const box = rows.dod;
        if (!box.isEmpty())
            Parallel::forEachRow(box.y0, box.y1, [&](int y) { rows.row(box.x0, y, box.width(), picture->row<float>(y)); });
        return engine.type() == Engine::kType_CPU ? picture : engine.upload(picture);
    }

    // The input weighted by the matte and mixed toward its alpha, over the box.
    static ImagePtr source(Params const& p, Engine& engine, ImagePtr const& input, ImagePtr const& matte, Box const& box) {
        ImagePtr const s = engine.create(kit::floatDescriptor(*input, box), Image::kType_Engine);
        float const mix = p.fromAlpha * 0.01f, keep = 1.0f - mix;
        Weigh const weigh{mix, keep};
        if (engine.type() == Engine::kType_OpenCL)
            ocl::Kernel::Runner(kit::kernel(kName, engine, "glow.source")).args(input, matte, s, mix).execute(box);
        else if (Image::channelCount(matte->channelMask) == 1)
            kit::mapLayers(kName, *s, box, weigh, kit::pixelsOf(input), kit::channelOf(matte, 0));
        else
            kit::mapLayers(kName, *s, box, [=](Pixel const& i, Pixel const& m) { return weigh(i, kit::luminance(m)); },
                           kit::pixelsOf(input), kit::pixelsOf(matte));
        return s;
    }

    kit::Child<ops::Blur> blur_;
};

kit::Registration<GlowOperator> const registration("Glow", caps::kEngines);

}  // namespace
}  // namespace fxx::op_glow

namespace fxx::ops {

Glow::MatteRows::MatteRows(Size const& frame, Box const& dod, Row row)
    : Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, dod}, nullptr, 0),
      row_(std::move(row)) {}

Glow::MatteRows::~MatteRows() = default;

}  // namespace fxx::ops
