// "channelMultiBlur": the Channel Blur effect (and the blur that "channelYUVMultiBlur",
// "directionalBlur" and the dissolves drive). One amount ("blur", thousandths of the frame height)
// times a horizontal and a vertical scale times a scale per channel gives each of red, green, blue
// and alpha its own radius; "channelBoxBlur" blurs for the box and pyramid qualities,
// "channelBlur" for the Gaussian. The effect does no pixel arithmetic of its own.
//
// Alpha: the input is premultiplied when "premultiply" is on, straightened when it is off, and the
// result keeps that state.
//
// Regions: it reads what the chosen child reads (asked through the child's execution context); the
// domain grows by the largest radius in pixels, rounded up. The edge mode reaches "channelBoxBlur"
// only while the input covers the output's domain wherever the child reads; otherwise outside the
// input is transparent.
#include <algorithm>

#include "effects/blur/BlurRegions.h"
#include "effects/blur/ChannelBlurFamily.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "imaging/EdgeMode.h"
#include "ops/filter/BlurSupport.h"

namespace fxx::op_channelMultiBlur {
namespace {

using channelblur::Quality;
using kit::ImagePtr;

struct Params {
    Quality quality = Quality::Pyramid;
    float blur = 0;  // thousandths of the frame height
    float scaleX = 0, scaleY = 0;
    float scaleR = 0, scaleG = 0, scaleB = 0, scaleA = 0;  // percent
    EdgeMode edgeMode = EdgeMode::Reflect;
    bool premultiply = true;

    // One channel's radius pair in thousandths of the frame height.
    Point2D radius(float channelScale) const {
        float const c = channelScale * 0.01f;
        return Point2D{blur * (scaleX * 0.01f) * c, blur * (scaleY * 0.01f) * c};
    }
};

class ChannelMultiBlurOperator : public kit::Filter<ChannelMultiBlurOperator, Params> {
public:
    static constexpr char kName[] = "channelMultiBlur";
    static constexpr bool kMakesOutput = false;  // the child makes it
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // "premultiply" decides
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("quality",
                   kit::menu(Quality::Pyramid, channelblur::qualityItems(), ParamDef::kFlag_ReportChanges)
                       .setLabel("Blur Quality"),
                   &Params::quality),
        kit::param("blur", ParamDef(20.0f, 0.0f, 1000.0f).setLabel("Blur"), &Params::blur),
        kit::param("scaleX", ParamDef(100.0f, 0.0f, 400.0f).setLabel("Blur X"), &Params::scaleX),
        kit::param("scaleY", ParamDef(100.0f, 0.0f, 400.0f).setLabel("Blur Y"), &Params::scaleY),
        kit::param("scaleR", ParamDef(50.0f, 0.0f, 400.0f).setLabel("Blur Red"), &Params::scaleR),
        kit::param("scaleG", ParamDef(100.0f, 0.0f, 400.0f).setLabel("Blur Green"), &Params::scaleG),
        kit::param("scaleB", ParamDef(150.0f, 0.0f, 400.0f).setLabel("Blur Blue"), &Params::scaleB),
        kit::param("scaleA", ParamDef(100.0f, 0.0f, 400.0f).setLabel("Blur Alpha"), &Params::scaleA),
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::perHost(kit::param("premultiply", ParamDef::boolean(true).setLabel("Premultiply"), &Params::premultiply),
                     channelblur::premultiplyFor),
    };

    UiDefinition const* uiDef() const override { return &channelblur::uiRules(); }

    bool init(InitContext& ctx) override {
        boxBlur_.init(ID("channelBoxBlur"), ctx);
        gaussian_.init(ID("channelBlur"), ctx);
        return Filter::init(ctx);
    }

    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        OpAdapter::ExecContext child(adapterFor(p));
        configure(child, p, p.edgeMode);
        return child.computeROI(kit::kInputId, kit::childRequest(out, roi));
    }
    kit::Reach spread(Params const& p, OutputContext const& out) const {
        Point2D largest;
        for (float c : {p.scaleR, p.scaleG, p.scaleB, p.scaleA}) {
            Point2D const px = blursize::toPixels(p.radius(c), out, 1.0f);
            largest = Point2D{std::max(largest.x, px.x), std::max(largest.y, px.y)};
        }
        return {blursize::reachOf(largest.x), blursize::reachOf(largest.y)};
    }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr const image = f.engine.convertAlphaType(f.src, f.p.premultiply);
        Box const domain = f.output().dod;
        Box const read = reads(f.p, f.output().roi, f.output()).intersect(domain);
        EdgeMode const edgeMode =
            blurregions::edgeModeHolds(image->dod, domain, read) ? f.p.edgeMode : EdgeMode::Transparent;
        OpAdapter::ExecContext child(adapterFor(f.p), f.in);
        configure(child, f.p, edgeMode);
        child.setInput(kit::kInputId, image);
        child.evalOp(kit::kOutputId, f.ctx);
    }

private:
    OpAdapter const& adapterFor(Params const& p) const { return p.quality == Quality::Gaussian ? gaussian_ : boxBlur_; }

    // The chosen child's parameters: each channel's radius pair, unconverted (the children turn
    // thousandths of the frame height into pixels themselves).
    static void configure(OpAdapter::ExecContext& child, Params const& p, EdgeMode edgeMode) {
        child.setParam(ID("red"), Value(p.radius(p.scaleR)))
            .setParam(ID("green"), Value(p.radius(p.scaleG)))
            .setParam(ID("blue"), Value(p.radius(p.scaleB)))
            .setParam(ID("alpha"), Value(p.radius(p.scaleA)));
        if (p.quality != Quality::Gaussian)
            child.setParam(channelblur::kQuality, Value(std::int32_t(p.quality)))
                .setParam(channelblur::kEdgeMode, Value(std::int32_t(edgeMode)));
    }

    OpAdapter boxBlur_;
    OpAdapter gaussian_;
};

kit::Registration<ChannelMultiBlurOperator> const registration("Channel Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_channelMultiBlur
