#pragma once
// The family base of the gel tints (Sepia, Photographic, Skin Tone, Color Gradient, Gels, and the
// colour effects' Kelvin): the source tinted through the "gel" building block, optionally confined
// to a linear gradient with a neutral-density darkening through the same gradient.
//
// What the base owns, for every gel tint the same:
//   ports "input", "output" and "grad" (the gradient matte, alpha only);
//   the group "color" ("Color"): the subclass's own parameters (addColorParameters), then the gel's
//     "color" (unless the subclass computes the colour), "opacity", "highlights", "exposure", shown
//     with the values of shown();
//   the group "grad" ("Grad"): "grad.enable" (default gradIsEnabled()), "grad.nd" ("ND
//     Brightness", 0 to 100) and the "gradient" building block's parameters under "grad.";
//   the shared UI definition: "grad.enable" switches the rest of its group, and the gradient's
//     on-screen control shows while it is on.
//
// Per pixel of "output", with S the straightened source, K the colour, o = opacity / 100, m the
// gradient matte, d = grad.nd / 100 and Gel(S, K, w) the gel building block at weight w:
//   gradient off, o not 0:  Gel(S, K, o)
//   gradient off, o = 0:    the source as evaluated, the very image
//   gradient on:            R = Gel(S, K, 1) s + S (1 - s) on all four channels, s = m o; then, when
//                           d is not 0, R's colour times (1 - m d), alpha unchanged.
// "grad" is the gradient matte alone, whether or not the gradient is on; no gel or composite runs.
//
// Regions: nothing is read around the request; the children's regions are theirs. Engines: the
// children's, so CPU and OpenCL agree as closely as "gel", "composite" and "compositeColor" do.
//
// A subclass overrides only the five hooks below; the base's init, prepare, eval and uiDef are final.
#include "core/Export.h"
#include "ops/colour/Tints.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "ops/colour/compositeColor.h"
#include "ops/colour/gel.h"
#include "ops/composite/composite.h"

namespace fxx {

class FXX_EXPORT GelsOperatorBase : public Operator {
public:
    GelsOperatorBase();
    ~GelsOperatorBase() override;

    UiDefinition const* uiDef() const final;
    bool init(InitContext& ctx) final;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const final;
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const final;

    // The tint colour at the current time, read through the effect's context; called once per
    // evaluation and only when the gel runs. Its alpha is not used. Here: the gel's colour.
    virtual Pixel getColor(InputContext const& in) const;
    // Whether getColor computes the colour from other parameters ("color" then stays hidden).
    virtual bool colorIsComputed() const;
    // The default of "grad.enable".
    virtual bool gradIsEnabled() const;
    // The gel's values as the user is first shown them (its colour, opacity, highlights and
    // exposure). Here: the gel's own defaults.
    virtual ops::Gel::Params shown() const;
    // Declares the "color" group's parameters: a subclass declares its own first, then calls this,
    // which forwards the gel's.
    virtual void addColorParameters(InitContext& ctx);

private:
    // The operator's identifier, for errors.
    char const* name() const;

    kit::Child<ops::Gel> gel_;
    tints::GradientChild gradient_;  // every parameter forwarded under "grad."
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::CompositeColor> compositeColor_;
};

}  // namespace fxx
