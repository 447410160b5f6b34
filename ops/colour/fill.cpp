// "fill": its input with chosen channels replaced by one colour, over the request within the
// input's data box.
//
// "channelMask" picks the channels: 15 paints the colour, 14 recolours and keeps alpha, 1 sets a
// constant alpha and keeps the colour; any other value copies the input. The output is a new image
// of the input's size and format whose channels are the input's together with the mask (a matte
// filled with 15 becomes RGBA, with 14 an RGBA picture of its value as alpha); it is straight when
// RGBA, opaque otherwise, and a one-channel output holds the alpha of the result. Values move as
// given: nothing is premultiplied, straightened or clamped. A mask outside 0..15 copies the input
// with the input's own channels; a two-channel image takes no other channels (an error by name).
//
// Engines: the CPU rows and the kernel "image.fill" read every layout the same way (a one-channel
// image as its value in all four components) and agree exactly.
#include <cstdint>
#include <string>

#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/fill.h"

namespace fxx::op_fill {
namespace {

using Params = ops::Fill::Params;

// The mask that selects a rule: 1, 14 and 15 write; anything else (0..15 or not) copies.
bool masks(std::int32_t m) { return m >= 0 && m <= 15; }

class FillOperator : public kit::Filter<FillOperator, Params> {
public:
    static constexpr auto& kName = ops::Fill::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("color", ParamDef(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("channelMask",
                   ParamDef(std::int32_t(Image::kChannelMask_RGBA), 0, 15,
                            ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden),
                   &Params::channelMask),
    };

    Image::Descriptor describe(Params const& p, Image const& src, Box const& box) const {
        unsigned const own = unsigned(src.channelMask);
        unsigned const mask = own | (masks(p.channelMask) ? unsigned(p.channelMask) : 0u);
        int const channels = Image::channelCount(Image::ChannelMask(mask));
        if (channels != 4 && channels != Image::channelCount(src.channelMask))
            fail("channel mask " + std::to_string(p.channelMask) + " cannot be added to an image of channels " +
                 std::to_string(own));
        Image::ChannelMask const m = Image::ChannelMask(mask);
        return Image::Descriptor{src.size, src.format, m,
                                 m == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE, box};
    }

    void render(kit::Frame<Params> const& f) const {
        Pixel const c = f.p.color;
        std::int32_t const m = f.p.channelMask;
        auto run = [&](auto const& rule) { kit::mapPixels(kName, f, "image.fill", rule, c, m); };
        // A one-channel output keeps the alpha of the result (only a copy or mask 1 make one).
        bool const one = Image::channelCount(f.out->channelMask) == 1;
        if (m == 15)
            run([c](Pixel) { return c; });
        else if (m == 14)
            run([c](Pixel p) { return Pixel{c.r, c.g, c.b, p.a}; });
        else if (m == 1 && one)
            run([c](Pixel) { return Pixel{c.a, c.a, c.a, c.a}; });
        else if (m == 1)
            run([c](Pixel p) { return Pixel{p.r, p.g, p.b, c.a}; });
        else if (one)
            run([](Pixel p) { return Pixel{p.a, p.a, p.a, p.a}; });
        else
            run([](Pixel p) { return p; });
    }
};

kit::Registration<FillOperator> const registration("Fill", caps::kBlock);

}  // namespace
}  // namespace fxx::op_fill
