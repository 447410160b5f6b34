#pragma once
// What the optical diffusion effects share ("halo", "net", "mist", "frost", "silk", "diffusionFx",
// "vyxDiffusion"): none computes a pixel itself; each runs its children one after another, each
// child taking the previous one's picture. The shared groups are declared here once:
//   Mist   "mist.*": every parameter of the "glow" child, its brightness and blur shown with the
//          effect's defaults;
//   Color  "cc.*" in the group "color": the ten basic controls of "colorCorrect";
//   Matte  "matte.*": every parameter of the "selection" child (a luminance matte, which weights
//          what feeds the glow and is the effect's "matte" output).
// The smoothing of Frost, Silk and Diffusion FX is the "detail" child's fine amount, -"smoothing"
// (0 to 5 onto 0 to -5), its coarse and medium amounts left at 0.
// The blurred mix that Halo and Net lay over the source ("size" the blur's, "opacity" the mix's
// amount) is a Softening: "opacity" 0 runs neither child.
//
// Regions: a glow reads its picture and its matte around the request (asked of the glow), the
// selection and the blur read around what they make (asked of them), so each stage is made over
// what the next one reads, the source is asked for all of it, and tiles equal the whole frame.
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/PixelRows.h"
#include "framework/UiRules.h"
#include "ops/colour/colorCorrect.h"
#include "ops/composite/mix.h"
#include "ops/filter/blur.h"
#include "ops/generator/glow.h"
#include "ops/matte/extract.h"
#include "ops/matte/selection.h"

namespace fxx::diffusion {

inline ID const kMatte("matte", -1, true);
inline ID const kForeground("foreground", -1, true);
inline ID const kBackground("background", -1, true);

// The ports of the members with a matte: "input", "output" and the matte alone as "matte".
template <class P>
kit::Bundle<P> ports() {
    return {kit::input("input", "Input"), kit::output(), kit::output("matte", PortDef::alpha(String("Matte")))};
}

// Rows of the shared groups: the children are created at the named kit::children() rows.
template <class P>
kit::Bundle<P> mistGroup(char const* id = "mist", char const* label = "Mist") {
    return {kit::group(id, label), kit::children("mist"), kit::endGroup()};
}
template <class P>
kit::Bundle<P> colorGroup() {
    return {kit::group("color", "Color Correct"), kit::children("cc"), kit::endGroup()};
}
template <class P>
kit::Bundle<P> matteGroup() {
    return {kit::group("matte", "Matte"), kit::children("matte"), kit::endGroup()};
}

// The glow's parameters, all the user's, "brightness" and "blur" (both axes) shown as given.
inline void showGlow(kit::Child<ops::Glow>& glow, Operator::InitContext& ctx, float brightness, float blur) {
    glow.adapter().params().defaults(kit::Typed<ops::Glow>::defaults({.brightness = brightness, .blur = {blur, blur}}));
    glow.init(ctx);
}
inline void showCorrection(kit::Child<ops::ColorCorrect>& cc, Operator::InitContext& ctx) {
    cc.adapter().params(colorcorrect::baseParams());
    cc.init(ctx);
}
template <class T>
void showAll(kit::Child<T>& child, Operator::InitContext& ctx) {
    child.adapter().params();
    child.init(ctx);
}

// "matte.enable" enables the rest of the matte group (Silk, Diffusion FX).
inline UiDefinition const* matteEnabler() {
    static kit::UiRules const ui{{kit::enabler("matte.enable")}};
    return &ui;
}

// Where a glow over `roi` reads its picture and its matte (each at least the request).
struct GlowReads {
    Box picture, matte;
};
inline GlowReads glowReads(kit::Child<ops::Glow> const& glow, Operator::InputContext const& in,
                           Operator::OutputContext const& out, Box const& roi) {
    return {glow(in).reads(out, roi).unite(roi), glow(in).reads(kMatte, out, roi).unite(roi)};
}

// The glow through a luminance selection of the picture (Halo, Mist, Frost, Fog, Double Fog): the
// "glow" child, every parameter the user's under its scope, and the "selection" child under
// "matte.", created at the table's children rows "mist" and "matte".
class SelectedGlow {
public:
    explicit SelectedGlow(char const* scope) : glow_(scope, true) {}

    // The glow shown with these defaults, the selection with `selection`'s.
    void init(Operator::InitContext& ctx, ID const& place, float brightness, float blur,
              ops::Selection::Params const& selection = {}) {
        if (place == ID("mist")) {
            showGlow(glow_, ctx, brightness, blur);
        } else if (place == kMatte) {
            selection_.adapter().params().defaults(kit::Typed<ops::Selection>::defaults(selection));
            selection_.init(ctx);
        }
    }

    // Whether the glow adds anything: its brightness is not exactly 0 (a NaN adds).
    bool glows(Operator::InputContext const& in) const { return glow_.read(in).brightness != 0.0f; }
    GlowReads reads(Operator::InputContext const& in, Operator::OutputContext const& out, Box const& roi) const {
        return glowReads(glow_, in, out, roi);
    }
    // The source for a glow reading `g`: its picture, and what the selection reads for its matte.
    Box sourceReads(Operator::InputContext const& in, Operator::OutputContext const& out, GlowReads const& g) const {
        return g.picture.unite(matteReads(in, out, g.matte));
    }
    Box matteReads(Operator::InputContext const& in, Operator::OutputContext const& out, Box const& roi) const {
        return selection_(in).reads(out, roi);
    }
    // The matte alone into ctx (the "matte" output).
    bool matteInto(Operator::InputContext const& in, kit::ImagePtr const& source, Operator::EvalContext& ctx) const {
        return selection_(in).input(source).run(ctx);
    }
    // The matte over `box` within the source.
    kit::ImagePtr matte(Operator::InputContext const& in, kit::ImagePtr const& source, Operator::EvalContext const& ctx,
                        Box const& box) const {
        return selection_(in).input(source).render(ctx, box.intersect(source->dod));
    }
    // The matte over `box` for the glow alone: where the selection is its extract's window (no
    // blur) and the source is read as stored (CPU, four floats a pixel, premultiplied), the window's
    // rows (ops::Glow::MatteRows), which the glow makes as it reads them: the same values without
    // the matte's picture; else matte().
    kit::ImagePtr glowMatte(Operator::InputContext const& in, kit::ImagePtr const& source, Operator::EvalContext const& ctx,
                            Box const& box) const {
        ops::Selection::Params const p = selection_.read(in);
        Point2D const blur = kit::detail::readPoint(p.blur);
        Engine const* engine = ctx.output.engine;
        Image const& s = *source;
        bool const rows = blur.x == 0.0f && blur.y == 0.0f && engine && engine->type() == Engine::kType_CPU &&
                          s.type == Image::kType_Host && s.data && s.format == Image::kFormat_Float &&
                          s.channelMask == Image::kChannelMask_RGBA && s.pixelBytes == 16 && !ctx.output.straightAlpha() &&
                          (s.alphaType == Image::ALPHA_PREMULT || s.alphaType == Image::ALPHA_OPAQUE) &&
                          !dynamic_cast<kit::StraightView const*>(&s);
        if (!rows) return matte(in, source, ctx, box);
        ops::Extract::Params const window{.position = p.position, .range = p.range};
        return new ops::Glow::MatteRows(s.size, box.intersect(s.dod), [source, window](int x, int y, int n, float* to) {
            op_extract::matteRow(window, reinterpret_cast<float const*>(source->pixel(x, y)), to, n);
        });
    }
    void glow(Operator::InputContext const& in, kit::ImagePtr const& picture, kit::ImagePtr const& matte,
              Operator::EvalContext& ctx) const {
        glow_(in).input(picture).input(kMatte, matte).run(ctx);
    }
    // The selection's settings.
    ops::Selection::Params selectionParams(Operator::InputContext const& in) const { return selection_.read(in); }
    // The glow's own settings, and what it reads of its source for a region.
    ops::Glow::Params glowParams(Operator::InputContext const& in) const { return glow_.read(in); }
    Box glowSourceReads(Operator::InputContext const& in, Operator::OutputContext const& out, Box const& region) const {
        return glow_(in).reads(out, region);
    }
    // The glow of a source already weighted by its matte (the glow's source step done by the caller,
    // with its arithmetic) laid onto `background`: without a matte the glow blurs its input as it
    // comes and blends onto the background, so the pixels are the glow's own.
    void glowWeighted(Operator::InputContext const& in, kit::ImagePtr const& weighted, kit::ImagePtr const& background,
                      Operator::EvalContext& ctx) const {
        glow_(in).input(weighted).input(kBackground, background).run(ctx);
    }

private:
    kit::Child<ops::Glow> glow_;
    kit::Child<ops::Selection> selection_{"matte", true};
};

// The source blurred by the user's "size" and mixed over itself at "opacity" percent (Halo, Net).
class Softening {
public:
    // "size" shown in the open group with the default `size` on both axes.
    void showBlur(Operator::InitContext& ctx, float size) {
        blur_.adapter().params(kit::Typed<ops::Blur>::defaults({.size = {size, size}}));
        blur_.init(ctx);
    }
    // The mix, with nothing of it shown.
    void initMix(Operator::InitContext& ctx) { mix_.init(ctx); }

    static bool runs(double opacity) { return opacity != 0.0; }  // a NaN runs

    // What the softened picture over `box` reads of the source.
    Box reads(Operator::InputContext const& in, Operator::OutputContext const& out, Box const& box, double opacity) const {
        return runs(opacity) ? blur_(in).reads(out, box).unite(box) : box;
    }
    // The softened picture over `box` (the source itself at opacity 0).
    kit::ImagePtr make(Operator::InputContext const& in, Operator::EvalContext const& ctx, kit::ImagePtr const& source,
                       Box const& box, double opacity) const {
        if (!runs(opacity)) return source;
        // The blur and the mix premultiply the source alike (their alpha rule): once for both.
        Engine* engine = ctx.output.engine;
        kit::ImagePtr const s = engine && kit::detail::premultiplies(kit::AlphaRule::Premultiplied, ctx.output)
                                    ? engine->premultiply(engine->ready(source))
                                    : source;
        kit::ImagePtr const blurred = blur_(in).input(s).render(ctx, box);
        return mix_({.amount = float(opacity)}).input(kForeground, blurred).input(kBackground, s).render(ctx, box);
    }

private:
    kit::Child<ops::Blur> blur_;  // "size" the user's
    kit::Child<ops::Mix> mix_;
};

}  // namespace fxx::diffusion
