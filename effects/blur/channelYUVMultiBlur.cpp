// "channelYUVMultiBlur": the Channel Blur YUV effect: luma, the two chroma components and alpha
// blurred by separate amounts. The straight input is converted to YUV ("convert"), blurred by
// "channelMultiBlur" with the luma, U and V scales in place of red, green and blue, straightened
// and converted back; the output is straight colour. By default the luma is left alone and only
// the colour and the alpha soften. The scales reach 500 % (the channel blur's own stop at 400 %).
//
// Regions: it asks its input for what the channel blur reads (the colour conversions read the
// pixel itself), and its domain grows as the channel blur's does. The YUV pictures between the
// steps are float whatever the output's format, so negative chroma survives.
#include "effects/blur/ChannelBlurFamily.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "image/ColorConvert.h"
#include "imaging/EdgeMode.h"

namespace fxx::op_channelYUVMultiBlur {
namespace {

using channelblur::Quality;
using kit::ImagePtr;

struct Params {
    Quality quality = Quality::Pyramid;
    float blur = 0;  // thousandths of the frame height
    float scaleX = 0, scaleY = 0, scaleLuma = 0, scaleU = 0, scaleV = 0, scaleAlpha = 0;  // percent
    EdgeMode edgeMode = EdgeMode::Reflect;
    bool premultiply = true;
};

ParamDef percent(float value, char const* label) { return ParamDef(value, 0.0f, 500.0f).setLabel(label); }

class ChannelYUVMultiBlurOperator : public kit::Filter<ChannelYUVMultiBlurOperator, Params> {
public:
    static constexpr char kName[] = "channelYUVMultiBlur";
    static constexpr bool kMakesOutput = false;  // the conversion back makes it
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;  // the conversion takes straight colour
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("quality",
                   kit::menu(Quality::Pyramid, channelblur::qualityItems(), ParamDef::kFlag_ReportChanges)
                       .setLabel("Blur Quality"),
                   &Params::quality),
        kit::param("blur", ParamDef(20.0f, 0.0f, 1000.0f).setLabel("Blur"), &Params::blur),
        kit::param("scaleX", percent(100, "Blur X"), &Params::scaleX),
        kit::param("scaleY", percent(100, "Blur Y"), &Params::scaleY),
        kit::param("scaleLuma", percent(0, "Blur Luma (Y)"), &Params::scaleLuma),
        kit::param("scaleU", percent(100, "Blur U"), &Params::scaleU),
        kit::param("scaleV", percent(100, "Blur V"), &Params::scaleV),
        kit::param("scaleAlpha", percent(100, "Blur Alpha"), &Params::scaleAlpha),
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::perHost(kit::param("premultiply", ParamDef::boolean(true).setLabel("Premultiply"), &Params::premultiply),
                     channelblur::premultiplyFor),
    };

    UiDefinition const* uiDef() const override { return &channelblur::uiRules(); }

    bool init(InitContext& ctx) override {
        blur_.init(ID("channelMultiBlur"), ctx);
        convert_.init(ID("convert"), ctx);
        return Filter::init(ctx);
    }

    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        OpAdapter::ExecContext child(blur_);
        configure(child, p);
        return child.computeROI(kit::kInputId, kit::childRequest(out, roi));
    }
    Box domain(Params const& p, Box const& dod, OutputContext const& out) const {
        OpAdapter::ExecContext child(blur_);
        configure(child, p);
        OutputContext grown = out;
        grown.dod = dod;
        child.prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }

    void render(kit::Frame<Params> const& f) const {
        Box const request = f.output().roi;
        std::uint32_t const format = f.output().format;
        f.ctx.output.format = Image::kFormat_Float;

        // YUV over what the blur reads.
        f.ctx.output.roi = reads(f.p, f.box, f.output());
        convert(f, f.src, ColorConversion::RGB2YUV);

        f.ctx.output.roi = f.box;
        OpAdapter::ExecContext child(blur_, f.in);
        configure(child, f.p);
        child.setInput(kit::kInputId, f.ctx.image).setParam(ID("premultiply"), Value(f.p.premultiply));
        child.evalOp(kit::kOutputId, f.ctx);
        if (!f.ctx.image) return;

        f.ctx.output.format = format;
        convert(f, f.engine.straighten(f.ctx.image), ColorConversion::YUV2RGB);
        f.ctx.output.roi = request;
    }

private:
    // The channel blur's parameters: Y, U and V stand where red, green and blue are.
    static void configure(OpAdapter::ExecContext& child, Params const& p) {
        child.setParam(channelblur::kQuality, Value(std::int32_t(p.quality)))
            .setParam(ID("blur"), Value(p.blur))
            .setParam(ID("scaleX"), Value(p.scaleX))
            .setParam(ID("scaleY"), Value(p.scaleY))
            .setParam(ID("scaleR"), Value(p.scaleLuma))
            .setParam(ID("scaleG"), Value(p.scaleU))
            .setParam(ID("scaleB"), Value(p.scaleV))
            .setParam(ID("scaleA"), Value(p.scaleAlpha))
            .setParam(channelblur::kEdgeMode, Value(std::int32_t(p.edgeMode)));
    }

    void convert(kit::Frame<Params> const& f, ImagePtr const& image, ColorConversion mode) const {
        OpAdapter::ExecContext child(convert_, f.in);
        child.setInput(kit::kInputId, image).setParam(ID("mode"), Value(std::int32_t(mode)));
        child.evalOp(kit::kOutputId, f.ctx);
    }

    OpAdapter blur_;
    OpAdapter convert_;
};

kit::Registration<ChannelYUVMultiBlurOperator> const registration("Channel Blur YUV",
                                                                  caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_channelYUVMultiBlur
