#pragma once
// The smear family: "smearBlur" (the Smear Blur effect, and the child of "radialBlur"),
// "prismBlur" (the Prism effect) and their transition forms "smearBlurTransition" and
// "prismBlurTransition" (the same without the "Transformation" group, for the dissolves).
//
// Every output pixel p is the weighted sum of n samples of the input; sample i is read at
// path(t_i)·p, t_i = i / (n - 1), where the path runs from a start transform to an end transform
// (centre, scale, angle, offset), optionally wound along a spiral. The prism forms tint the samples
// along a ramp of three colours. The smear (fxx::cpuSmear, fxx::oclSmear) is then laid over the
// input by "alphaComposite" with the chosen blend mode and mix; the output is straight colour.
//
// The transform of sample position t, with W x H the frame, (sx, sy) the render scale:
//   q = cp + A Rot(phi) A^-1 ((p + d - cp) / s') - o (W, H)
// with cp the centre in pixels ((centre + 0.5) x (W, H)), s' the scale (at least 0.001 per axis),
// phi = -angle, A the render scale, d the spiral displacement and o the offset, all interpolated
// linearly from start to end. "Global Transform" k scales the path: each scale s becomes
// k (s - 1) + 1 and centres, angles and offsets are multiplied by k (0 % is the identity).
//
// Sample count: "Manual" takes 100 path pixels, "Automatic" the longest path a 16 x 16 grid of
// points travels over 16 steps (at most 200 pixels); n = minimum + clamp(4 smoothness^2 x that, 0,
// 1000), the minimum 1 for the smear forms and 3 for the prism forms.
//
// What the smear stands for: its integral along the path, the limit of n equal samples as n grows
// (the smear tests' reference is the same path with at least 4 n samples). Where the samples lie
// far apart on a path that only turns, it is taken by rings of running sums (imaging/SmearSpin.h,
// ringsOf); otherwise by the n equal samples, or, where they lie closer together than the
// integral needs, by fewer weighted by the trapezoid rule, which stand closer to it than n equal
// shares (whose ends weigh a share too many): as many as keep them 0.4 source pixels apart along
// the longest walk of the path (each point of the grid walked from its own start, as the count's
// grid is not), or the square root of n times that walk where it is short (the ends' error of n
// equal shares falls with the walk there) (samplesTaken). A prism's tinted samples under an
// "Automatic" count: 4 smoothness^2 x (1.25 a pixel of that walk's first 16 pixels, or one every
// 0.9 pixels of the whole walk where that is more; at most 1.25 x 200), made odd, where that is
// fewer than n,
// weighted by the trapezoid rule too, its ramp of colours laid over them and scaled to sum to one
// under those weights (PrismParams::trapezoid); else n equal shares, the ramp summing to one over
// them. Along a path that does not turn, that count M is the frame's longest walk L's: each cell
// of 64 x 16 pixels (fxx::SmearCells) whose corners walk at most w takes 1 + (M - 1) sqrt(w / L)
// samples, made odd (at most M), weighted the same way (a zoom's middle walks a few pixels where
// its corners walk 88); the same cells in a tile as in the frame.
//
// Regions: the domain is the union of the input's domain mapped back through every sample's
// inverse; what it reads is the request's corners through every sample's matrix, plus a pixel for
// the bilinear taps. The chosen edge mode holds only while the input covers all that is read within
// the domain; otherwise outside the input is transparent.
//
// The transition forms take the domain their caller gives as the frame (the picture's extent), and
// the effects do so when the domain is the frame itself (the host's, whose input is the frame):
// the input exists only within it, samples beyond it fold back into it by the edge mode (Repeat,
// Reflect), and they ask for the input where the folded samples land. A tile thus reads exactly
// what the whole frame does, whatever part of the frame its input holds.
#include <cmath>

#include "core/Export.h"
#include "core/Matrix.h"
#include "effects/blur/prismBlur.h"
#include "effects/blur/smearBlur.h"
#include "framework/Composite.h"
#include "framework/Layers.h"
#include "ops/composite/alphaComposite.h"
#include "imaging/Smear.h"
#include "imaging/SmearSpin.h"

#include <optional>

namespace fxx::smear {

using SmoothMode = ops::Smear::SmoothMode;
using EdgeMode = ops::Smear::EdgeMode;
// The smear forms' parameters; the prism forms read ops::PrismBlur::Params, the same fields with the
// weight on by default.
using Params = ops::SmearBlur::Params;

// The path of transforms of one render, a callable from t in [0, 1] to the sample's matrix.
struct Path {
    Point2D centre0, centre1;
    float angle0 = 0, angle1 = 0;
    Point2D scale0, scale1;
    Point2D offset0, offset1;
    float turns = 0;
    Point2D spiral;  // pixels of radius per turn
    int width = 0, height = 0;
    Point2D renderScale{1, 1};

    FXX_EXPORT Matrix operator()(float t) const;
};

// The path the parameters describe for this output (either form's Params).
template <class P>
FXX_EXPORT Path pathOf(P const& p, Operator::OutputContext const& out);
// The sample count (at least `minSamples`).
template <class P>
FXX_EXPORT int numSamples(Path const& path, P const& p, int minSamples);
// The weight of sample position t: linear from 1 - f to 1 + f (f the falloff fraction).
inline float weightAt(float falloff, float t) {
    float const f = falloff / 100.0f;
    return (1 - f) + ((1 + f) - (1 - f)) * t;
}
// The position of sample i of n.
inline float positionOf(int i, int n) { return n > 1 ? float(i) / float(n - 1) : 0.0f; }

// The turn the rings take (imaging/SmearSpin.h) for a path of n samples: a path that only turns
// (the same centre, scale and offset all along, no spiral) under equal weights and no prism tint,
// whose samples lie far apart (spinRingsPay at the frame); none otherwise (the samples).
template <class P>
FXX_EXPORT std::optional<SmearSpin> ringsOf(Path const& path, P const& p, int n);

// The domain: `dod` mapped back through every sample's inverse, united.
Box domainOf(Path const& path, int n, Box const& dod);
// What the samples read for the region: its corners through every sample's matrix, plus a pixel.
Box readsOf(Path const& path, int n, Box const& roi);
// Where the pixels `reads` lie once folded into `frame` by the edge mode: within the frame for
// Repeat and Reflect; `reads` itself for Transparent or a frame without bounds.
FXX_EXPORT Box foldedInto(Box const& reads, Box const& frame, SmearEdgeMode mode);
inline Box foldedInto(Box const& reads, Box const& frame, EdgeMode mode) {
    return foldedInto(reads, frame, SmearEdgeMode(int(mode)));
}

// The declarations: the smear forms hide the prism rows; the effects put the transform rows in the
// "Transformation" group, the transition forms declare them without a group.
template <class P>
kit::Decl<P> declaration(bool smear, bool grouped);

// Whether the samples fold at the domain `out` gives: always for the transition forms
// (`foldsAtFrame`), for the effects when the domain is the frame.
inline bool foldsAt(Operator::OutputContext const& out, bool foldsAtFrame) {
    return foldsAtFrame || out.dod == Box(0, 0, out.size.width, out.size.height);
}

// The evaluation every form shares: the smear over the region, laid over the input by `composite`;
// the samples fold at the domain when foldsAt says so; a tinted zoom's count follows each cell's
// own walk when `cells`.
template <class P>
void render(kit::Scene<P> const& s, kit::Child<ops::AlphaComposite> const& composite, int minSamples,
            bool foldsAtFrame, bool cells);

// The UI definition the four share.
UiDefinition const& uiDefinition();

// The operator of each form: Self gives kName, kDecl, kMinSamples, kFoldsAtFrame and kCells; P is its
// header's Params.
template <class Self, class P>
class Common : public kit::Composite<Self, P> {
    using Base = kit::Composite<Self, P>;

public:
    UiDefinition const* uiDef() const override { return &uiDefinition(); }

    bool init(Operator::InitContext& ctx) override {
        composite_.init(ctx);
        return Base::init(ctx);
    }

    Box reads(P const& p, Operator::InputContext const&, Box const& roi, Operator::OutputContext const& out) const {
        Path const path = pathOf(p, out);
        int const n = numSamples(path, p, Self::kMinSamples);
        std::optional<SmearSpin> const spin = ringsOf(path, p, n);
        Box const reads = spin ? spinReads(*spin, roi) : readsOf(path, n, roi);
        return foldsAt(out, Self::kFoldsAtFrame) ? foldedInto(reads, out.dod, p.edgeMode) : reads;
    }
    Box domain(P const& p, Operator::InputContext const&, Box const& dod, Operator::OutputContext const& out) const {
        Path const path = pathOf(p, out);
        return domainOf(path, numSamples(path, p, Self::kMinSamples), dod);
    }

    void render(kit::Scene<P> const& s) const { smear::render(s, composite_, Self::kMinSamples, Self::kFoldsAtFrame, Self::kCells);
    }

private:
    kit::Child<ops::AlphaComposite> composite_;
};

}  // namespace fxx::smear
