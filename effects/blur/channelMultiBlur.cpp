// "channelMultiBlur": the Channel Blur effect (and the blur that "channelYUVMultiBlur",
// "directionalBlur" and the dissolves drive). One amount ("blur", thousandths of the frame height)
// times a horizontal and a vertical scale times a scale per channel gives each of red, green, blue
// and alpha its own radius; "channelBoxBlur" blurs for the box and pyramid qualities,
// "channelBlur" for the Gaussian. The effect does no pixel arithmetic of its own.
//
// Alpha: the input is premultiplied when "premultiply" is on, straightened when it is off, and the
// result keeps that state.
//
// Regions: it reads what the chosen child reads (asked through the child's pass); the domain grows
// by the largest radius in pixels, rounded up. The edge mode reaches "channelBoxBlur" only while the
// input covers the output's domain wherever the child reads; otherwise outside the input is
// transparent.
#include <algorithm>

#include "effects/blur/BlurRegions.h"
#include "effects/blur/ChannelBlurFamily.h"
#include "framework/Composite.h"
#include "ops/filter/channelBoxBlur.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/channelBlur.h"

namespace fxx::op_channelMultiBlur {
namespace {

using channelblur::Quality;
using Params = ops::ChannelMultiBlur::Params;

// One channel's radius pair in thousandths of the frame height.
Point2D radius(Params const& p, float channelScale) {
    float const c = channelScale * 0.01f;
    return Point2D{p.blur * (p.scaleX * 0.01f) * c, p.blur * (p.scaleY * 0.01f) * c};
}

class ChannelMultiBlurOperator : public kit::Composite<ChannelMultiBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::ChannelMultiBlur::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // "premultiply" decides
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        channelblur::rows<Params>({{"scaleR", "Blur Red", &Params::scaleR},
                                   {"scaleG", "Blur Green", &Params::scaleG},
                                   {"scaleB", "Blur Blue", &Params::scaleB},
                                   {"scaleA", "Blur Alpha", &Params::scaleA}},
                                  400.0f, edgeModeNames()),
    };

    UiDefinition const* uiDef() const override { return &channelblur::uiRules(); }

    bool init(InitContext& ctx) override {
        kit::create(ctx, boxBlur_, gaussian_);
        return Composite::init(ctx);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (p.quality == Quality::Gaussian) return gaussian(in, p).reads(out, roi);
        return box(in, p, p.edgeMode).reads(out, roi);
    }
    Box domain(Params const& p, InputContext const&, Box const& dod, OutputContext const& out) const {
        Point2D largest;
        for (float c : {p.scaleR, p.scaleG, p.scaleB, p.scaleA}) {
            Point2D const px = blursize::toPixels(radius(p, c), out, 1.0f);
            largest = Point2D{std::max(largest.x, px.x), std::max(largest.y, px.y)};
        }
        return dod.grown(blursize::reachOf(largest.x), blursize::reachOf(largest.y));
    }

    void render(kit::Scene<Params> const& s) const {
        kit::ImagePtr const image = s.engine.convertAlphaType(s.src, s.p.premultiply);
        Box const domain = s.request().dod;
        Box const read = reads(s.p, s.in, s.request().roi, s.request()).intersect(domain);
        EdgeMode const edgeMode =
            blurregions::edgeModeHolds(image->dod, domain, read) ? s.p.edgeMode : EdgeMode::Transparent;
        if (s.p.quality == Quality::Gaussian) {
            gaussian(s.in, s.p).input(image).run(s.ctx);
            return;
        }
        box(s.in, s.p, edgeMode).input(image).run(s.ctx);
    }

private:
    // Each channel's radius pair, unconverted (the children turn thousandths of the frame height
    // into pixels themselves).
    kit::Pass gaussian(InputContext const& in, Params const& p) const {
        return gaussian_(in, {.red = radius(p, p.scaleR),
                              .green = radius(p, p.scaleG),
                              .blue = radius(p, p.scaleB),
                              .alpha = radius(p, p.scaleA)});
    }
    // Box, Pyramid and Pyramid Smoother are the box blur's own qualities, in its menu's order.
    kit::Pass box(InputContext const& in, Params const& p, EdgeMode edgeMode) const {
        return boxBlur_(in, {.quality = Value(std::int32_t(p.quality)),
                             .red = radius(p, p.scaleR),
                             .green = radius(p, p.scaleG),
                             .blue = radius(p, p.scaleB),
                             .alpha = radius(p, p.scaleA),
                             .edgeMode = Value(std::int32_t(edgeMode))});
    }

    kit::Child<ops::ChannelBoxBlur> boxBlur_;
    kit::Child<ops::ChannelBlur> gaussian_;
};

kit::Registration<ChannelMultiBlurOperator> const registration("Channel Blur",
                                                               caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_channelMultiBlur
