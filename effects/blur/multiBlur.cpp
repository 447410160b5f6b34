// "multiBlur": the Blur effect (transitions create it too). Box, pyramid and smoother pyramid come
// from the building block "pyramidBlur", the Gaussian from "blur"; the effect turns its amount
// ("blur", thousandths of the frame height) and per-axis scale ("blurScale", percent) into the
// child's radius and does no pixel arithmetic of its own.
//
// Regions: it reads what the chosen child reads (asked through the child's pass).
// The edge mode reaches "pyramidBlur" only while the input covers the output's domain wherever the
// child reads (as in a whole frame or a tile cut from it); otherwise outside the input is
// transparent, and the Gaussian, which has no edge handling, gets its input widened with
// transparent black over the part of the domain it reads.
//
// Memory: the source goes to the child alone (kHandsSourceOn, kit::Pass::handOver), so the Gaussian
// may blur it where it lies when nothing else holds it (a frame the host made for this render).
#include <utility>

#include "effects/blur/BlurRegions.h"
#include "effects/blur/multiBlur.h"
#include "framework/Composite.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "imaging/EdgeMode.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/blur.h"
#include "ops/filter/pyramidBlur.h"

namespace fxx::op_multiBlur {
namespace {

using Params = ops::MultiBlur::Params;
using Quality = ops::MultiBlur::Quality;

// The notice a host gives when it lets the output grow beyond the input: no parameter here.
ID const kExpand("expand", -1, true);

// The Gaussian child's size per unit of radius: its sizes are diameters scaled by 1.25, so this
// makes its sigma about 0.4 of the radius.
constexpr float kGaussianSize = 0.65f;

// The radius in blur units: the amount times the scale, per axis.
Point2D radius(Params const& p) { return Point2D{p.blur * (p.scale.x * 0.01f), p.blur * (p.scale.y * 0.01f)}; }

class MultiBlurOperator : public kit::Composite<MultiBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::MultiBlur::kName;
    static constexpr bool kHandsSourceOn = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("quality",
                   kit::menu(Quality::Pyramid, {"Box", "Pyramid", "Pyramid Smoother", "Gaussian"},
                             ParamDef::kFlag_ReportChanges)
                       .setLabel("Blur Quality"),
                   &Params::quality),
        kit::param("blur",
                   ParamDef(50.0f, 0.0f, 1000.0f)
                       .setLabel("Blur")
                       .setHint("the radius in thousandths of the frame height, so it follows the frame: blur 20 "
                                "spreads an edge by a standard deviation of about 9 px at 1080 lines, 4.8 px at 540"),
                   &Params::blur),
        kit::param("blurScale",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{500, 500})
                       .setLabel("Blur")
                       .setHint("percent of the blur across and down"),
                   &Params::scale),
        // The edge modes this effect offers: no "Wrap".
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, {"Transparent", "Repeat", "Reflect"}).setLabel("Edge Mode"),
                   &Params::edgeMode),
    };

    // "Edge Mode" is greyed out for the Gaussian, which has no edge handling, and wherever the host
    // lets the output grow beyond the input ("expand" is no parameter here; its notice counts too).
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<MultiBlurOperator>;
        static kit::UiRules const ui{{F::id(&Params::edgeMode), {F::id(&Params::quality), kExpand},
                                      [](UiDefinition::UpdateContext const& c) {
                                          return !c.outputDodResizingEnabled() &&
                                                 F::get(c, &Params::quality) != Quality::Gaussian;
                                      }}};
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, pyramidBlur_, blur_);
        return Composite::init(ctx);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (p.quality == Quality::Gaussian) return gaussian(in, p).reads(out, roi);
        return pyramid(in, p, p.edgeMode).reads(out, roi);
    }
    Box domain(Params const& p, InputContext const&, Box const& dod, OutputContext const& out) const {
        Point2D const pixels = blursize::toPixels(radius(p), out, 1.0f);
        return dod.grown(blursize::reachOf(pixels.x), blursize::reachOf(pixels.y));
    }

    void render(kit::Scene<Params> const& s) const {
        // The part of the domain the blur reads for the region; the edge mode holds while the
        // input lies inside the domain and covers that part.
        kit::ImagePtr image = std::move(s.src);
        EdgeMode edgeMode = s.p.edgeMode;
        Box const domain = s.request().dod;
        Box const read = reads(s.p, s.in, s.request().roi, s.request()).intersect(domain);
        if (!blurregions::edgeModeHolds(image->dod, domain, read)) {
            edgeMode = EdgeMode::Transparent;
            // An unbounded part has no pixels to widen into; the child then pads its own region.
            if (s.p.quality == Quality::Gaussian && !read.isInfinite()) image = s.engine.copyPadded(image, read);
        }
        if (s.p.quality == Quality::Gaussian) {
            gaussian(s.in, s.p).handOver(std::move(image)).run(s.ctx);
            return;
        }
        pyramid(s.in, s.p, edgeMode).handOver(std::move(image)).run(s.ctx);
    }

private:
    kit::Pass gaussian(InputContext const& in, Params const& p) const {
        Point2D const r = radius(p);
        return blur_(in, {.size = Point2D{r.x * kGaussianSize, r.y * kGaussianSize}});
    }

    // Box, Pyramid and Pyramid Smoother are the pyramid's own qualities, in its menu's order.
    kit::Pass pyramid(InputContext const& in, Params const& p, EdgeMode edgeMode) const {
        return pyramidBlur_(in, {.quality = ops::PyramidBlur::Quality(p.quality), .radius = radius(p), .edgeMode = edgeMode});
    }

    kit::Child<ops::PyramidBlur> pyramidBlur_;
    kit::Child<ops::Blur> blur_;
};

kit::Registration<MultiBlurOperator> const registration("MultiBlur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_multiBlur
