// "getAlpha": the alpha of its input, as stored, as a new matte (a one-channel, opaque image of the
// input's size and format) over the request within the input's data box. An RGB picture gives what
// its alpha slot holds, a one-channel input its value. The same values as "getChannel" with the
// channel Alpha.
//
// Engines: the CPU rows and the kernel "image.getAlpha" copy the same values.
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/matte/getAlpha.h"

namespace fxx::op_getAlpha {
namespace {

using Params = ops::GetAlpha::Params;

class GetAlphaOperator : public kit::Filter<GetAlphaOperator, Params> {
public:
    static constexpr auto& kName = ops::GetAlpha::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static constexpr bool kNoInputResult = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String())),
        kit::output("output", PortDef::alpha(String())),
    };

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        return Image::Descriptor{src.size, src.format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    }

    void render(kit::Frame<Params> const& f) const {
        kit::mapPixels(kName, f, "image.getAlpha", [](Pixel p) { return Pixel{p.a, p.a, p.a, p.a}; });
    }
};

kit::Registration<GetAlphaOperator> const registration("Get Alpha", caps::kBlock);

}  // namespace
}  // namespace fxx::op_getAlpha
