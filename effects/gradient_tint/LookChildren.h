#pragma once
// The family base of the art looks that light a picture through a highlight selection of their
// source (Infrared, Night Vision), and the children they show alike: the black-and-white child's
// "filter" (shown as "Black and White", "Red" by default), the glow's "blendMode", "brightness" and
// "blur" (50 by default), the colour correction's "brightness", "contrast" and "gamma" under "cc.",
// and every parameter of the selection under "matte.". Each is created at the effect's children
// row for it: "bw", the leaf's glow group (kGlowGroup), "cc" and "matte".
//
// What the base owns, for every such look the same:
//   computeROI: what the chain reads of the source (Regions::picture) and what the selection reads
//     for the glow's matte (Regions::matte);
//   prepare: the source asked for that, the caller's request and domain kept; each child prepared
//     on a copy;
//   eval: the source made ready for the engine (and premultiplied when the leaf's kAlpha says so);
//     the output "matte" is the selection alone; otherwise every region of the chain is cut to the
//     source (outside it the children see nothing, as a chain run over the request alone would),
//     the matte is made over its region and the leaf's chain runs.
// The leaf states its table, kGlowGroup, kAlpha, the regions its chain reads for a request
// (regions, most often glowReads) and the chain (chain), with its own children (initOwn,
// prepareOwn).
#include <array>

#include "effects/color/blackAndWhite.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "ops/colour/colorCorrect.h"
#include "ops/generator/glow.h"
#include "ops/matte/selection.h"

namespace fxx::looks {

inline void showFilter(kit::Child<ops::BlackAndWhite>& blackAndWhite, Operator::InitContext& ctx) {
    blackAndWhite.adapter().label(ID("filter"), String("Black and White"));
    blackAndWhite.forwardOnly(ctx, {String("filter")}, {.filter = ops::BlackAndWhite::Filter::Red});
}

inline void showGlow(kit::Child<ops::Glow>& glow, Operator::InitContext& ctx) {
    glow.forwardOnly(ctx, {String("blendMode"), String("brightness"), String("blur")},
                     {.blendMode = ops::Glow::Blend::Screen, .brightness = 75, .blur = {50.0f, 50.0f}});
}

inline void showCorrection(kit::Child<ops::ColorCorrect>& colorCorrect, Operator::InitContext& ctx) {
    StringList shown;
    for (char const* id : {"brightness", "contrast", "gamma"}) shown.push_back(String(id));
    colorCorrect.adapter().params(shown);
    colorCorrect.init(ctx);
}

inline void showSelection(kit::Child<ops::Selection>& selection, Operator::InitContext& ctx) {
    selection.adapter().params();
    selection.init(ctx);
}

// The looks read no values of their own: every parameter is a child's.
struct NoParams {};

// What a look's chain reads around a region: the picture the glow lights, its matte, and the
// region the glow itself makes (the request, or more for a look that softens the glow's result).
struct Regions {
    Box picture, matte, lit;
    std::array<Box*, 3> all() { return {&picture, &matte, &lit}; }
};

template <class Self>
class HighlightLook : public kit::Op<Self, NoParams> {
public:
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    using InitContext = Operator::InitContext;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline ID const kMatte{"matte"};

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("bw"))
            showFilter(blackAndWhite_, ctx);
        else if (place == ID(Self::kGlowGroup))
            showGlow(glow_, ctx);
        else if (place == ID("cc"))
            showCorrection(colorCorrect_, ctx);
        else if (place == kMatte)
            showSelection(selection_, ctx);
        else
            self().initOwn(ctx, place);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Regions const r = self().regions(in, out, out.roi);
        return r.picture.unite(selection_(in).reads(out, r.matte));
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext source = out;
        source.roi = computeROI(kit::kInputId, in, out);
        in.prepare(kit::kInputId, source);
        selection_(in).prepareCopyOp(kit::kOutputId, out);
        blackAndWhite_(in).prepareCopyOp(kit::kOutputId, out);
        glow_(in).prepareCopyOp(kit::kOutputId, out);
        colorCorrect_(in).prepareCopyOp(kit::kOutputId, out);
        self().prepareOwn(in, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        kit::ImagePtr source = ctx.image;
        if (source) {
            Engine& engine = kit::engineOf(Self::kName, ctx);
            source = kit::detail::byAlphaRule(engine, engine.ready(source), Self::kAlpha, ctx.output);
        }
        if (output == kMatte) return selection_(in).input(source).run(ctx);
        Regions r = self().regions(in, ctx.output, ctx.output.roi);
        Box const within = source ? source->dod : Box();
        for (Box* b : r.all()) *b = b->intersect(within);
        kit::ImagePtr const matte = selection_(in).input(source).render(ctx, r.matte);
        self().chain(in, ctx, source, matte, r);
        return true;
    }

    // ---- defaults of the leaf hooks ----
    void initOwn(InitContext&, ID const&) {}
    void prepareOwn(InputContext const&, OutputContext const&) const {}

protected:
    // What the glow reads around `lit`, the region it makes: of its picture and of its matte.
    Regions glowReads(InputContext const& in, OutputContext const& out, Box const& lit) const {
        return {glow_(in).reads(out, lit).unite(lit), glow_(in).reads(kMatte, out, lit).unite(lit), lit};
    }

    kit::Child<ops::BlackAndWhite> blackAndWhite_;  // "filter" shown
    kit::Child<ops::Glow> glow_;                    // "blendMode", "brightness", "blur" shown
    kit::Child<ops::ColorCorrect> colorCorrect_{"cc", true};
    kit::Child<ops::Selection> selection_{"matte", true};

private:
    Self const& self() const { return static_cast<Self const&>(*this); }
    Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace fxx::looks
