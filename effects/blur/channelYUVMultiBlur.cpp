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
#include "effects/blur/channelYUVMultiBlur.h"
#include "framework/Composite.h"
#include "ops/colour/convert.h"
#include "image/ColorConvert.h"
#include "imaging/EdgeMode.h"

namespace fxx::op_channelYUVMultiBlur {
namespace {

using Params = ops::ChannelYUVMultiBlur::Params;

class ChannelYUVMultiBlurOperator : public kit::Composite<ChannelYUVMultiBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::ChannelYUVMultiBlur::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;  // the conversion takes straight colour
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        channelblur::rows<Params>({{"scaleLuma", "Blur Luma (Y)", &Params::scaleLuma},
                                   {"scaleU", "Blur U", &Params::scaleU},
                                   {"scaleV", "Blur V", &Params::scaleV},
                                   {"scaleAlpha", "Blur Alpha", &Params::scaleAlpha}},
                                  500.0f, edgeModeNames()),
    };

    UiDefinition const* uiDef() const override { return &channelblur::uiRules(); }

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        convert_.init(ctx);
        return Composite::init(ctx);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur(in, p).reads(out, roi);
    }
    Box domain(Params const& p, InputContext const& in, Box const& dod, OutputContext const& out) const {
        OutputContext grown = out;
        grown.dod = dod;
        blur(in, p).prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }

    void render(kit::Scene<Params> const& s) const {
        EvalContext& ctx = s.ctx;
        Box const request = ctx.output.roi;
        std::uint32_t const format = ctx.output.format;
        ctx.output.format = Image::kFormat_Float;

        // YUV over what the blur reads.
        ctx.output.roi = reads(s.p, s.in, s.box, ctx.output);
        convert(s, s.src, ColorConversion::RGB2YUV);

        ctx.output.roi = s.box;
        blur(s.in, s.p).input(ctx.image).run(ctx);
        if (!ctx.image) return;

        ctx.output.format = format;
        convert(s, s.engine.straighten(ctx.image), ColorConversion::YUV2RGB);
        ctx.output.roi = request;
    }

private:
    // The channel blur's pass: Y, U and V stand where red, green and blue are.
    kit::Pass blur(InputContext const& in, Params const& p) const {
        return blur_(in, channelblur::channelBlurOf(p, {p.scaleLuma, p.scaleU, p.scaleV, p.scaleAlpha}, p.edgeMode));
    }

    void convert(kit::Scene<Params> const& s, kit::ImagePtr const& image, ColorConversion mode) const {
        convert_(s.in, {.mode = mode}).input(image).run(s.ctx);
    }

    kit::Child<ops::ChannelMultiBlur> blur_;
    kit::Child<ops::Convert> convert_;
};

kit::Registration<ChannelYUVMultiBlurOperator> const registration("Channel Blur YUV",
                                                                  caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_channelYUVMultiBlur
