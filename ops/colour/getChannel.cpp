// "getChannel": one channel of its input ("channel": red, green, blue or alpha) as a new matte (a
// one-channel, opaque image of the input's size and format) over the request within the input's
// data box. Values move as stored: a channel of a premultiplied picture stays premultiplied. A
// one-channel input gives its value whatever the channel. The setChannel operator puts a channel
// back.
//
// Engines: the CPU rows and the kernel "image.getChannel" copy the same values.
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/getChannel.h"

namespace fxx::op_getChannel {
namespace {

using channels::Channel;

using Params = ops::GetChannel::Params;

class GetChannelOperator : public kit::Filter<GetChannelOperator, Params> {
public:
    static constexpr auto& kName = ops::GetChannel::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static constexpr bool kNoInputResult = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String())),
        kit::output("output", PortDef::alpha(String())),
        kit::param("channel", kit::menu(Channel::Alpha, channels::items()), &Params::channel),
    };

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        return Image::Descriptor{src.size, src.format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    }

    void render(kit::Frame<Params> const& f) const {
        int const k = int(f.p.channel);
        kit::mapPixels(kName, f, "image.getChannel", [k](Pixel p) { return channels::splat(channels::component(p, k)); }, k);
    }
};

kit::Registration<GetChannelOperator> const registration("Get Channel", caps::kBlock);

}  // namespace
}  // namespace fxx::op_getChannel
