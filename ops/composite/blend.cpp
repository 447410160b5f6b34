// "blend": lays "foreground" (F) over "background" (B) in one of six modes, mixes the result back
// toward the background by a = amount / 100 and keeps the background's alpha or merges the two.
// Per colour channel, with S(x, y) = max(max(x, y), x + y - x y) and D / E the sRGB decoding and
// encoding of IEC 61966-2-1 (D(v) = v / 12.92 below 0.04045, else ((v + 0.055) / 1.055)^2.4;
// E(v) = 12.92 v below 0.003130805, else 1.055 v^(1/2.4) - 0.055):
//
//   0 Add      f + b              3 Darken         min(f, b)
//   1 Screen   S(f, b)            4 Linear Add     E(D(f) + D(b))
//   2 Lighten  max(f, b)          5 Linear Screen  E(S(D(f), D(b)))
//
//   out.rgb = a p + (1 - a) b.rgb;  out.a = f.a + b.a (1 - f.a) when "channelMask" has the alpha
//   bit (1), else b.a.
//
// "mode" is a number or a mode's name; anything outside the six (a name of no mode included) is Add.
// "channelMask" is an integer; a value of another kind counts as 0. Nothing is clamped,
// premultiplied or straightened: pictures blend as they come, values outside [0, 1] included.
// An amount of exactly 0 hands on the background itself (the foreground is not prepared); a
// missing foreground hands on the background, a missing background the foreground.
//
// Regions: the output covers the requested region within both pictures' data boxes; it takes the
// background's size, the channels of both pictures together and the background's alpha state when
// those are RGBA (opaque otherwise), in float. Pictures of other layouts read as a kernel reads
// them (one channel as four equal ones).
//
// Engines: "blend.blend" and the CPU rows compute the same formulas (1e-5 apart: the kernels' pow).
#include <cmath>

#include "framework/Layers.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/composite/BlendSupport.h"
#include "ops/composite/blend.h"

namespace fxx::op_blend {
namespace {

using blending::screen;

using Mode = ops::Blend::Mode;
using enum ops::Blend::Mode;

StringList const& modeList() {
    static StringList const names{String("Add"),    String("Screen"),     String("Lighten"),
                                  String("Darken"), String("Linear Add"), String("Linear Screen")};
    return names;
}

using Params = ops::Blend::Params;

// Gamma-encoded to linear light and back (sRGB).
inline float decode(float v) { return v < 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
inline float encode(float v) { return v < 0.003130805f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f; }

class BlendOperator : public kit::Layers<BlendOperator, Params> {
public:
    static constexpr auto& kName = ops::Blend::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // blended as they come
    static constexpr kit::LayerForm kForm = kit::LayerForm::AsReady;
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::HandsOnTheOther;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", PortDef::rgba()),
        kit::input("background", PortDef::rgba()),
        kit::output("output", PortDef::rgba()),
        kit::param("mode", ParamDef(std::uint32_t(kScreen), modeList()).setLabel("Blend"), &Params::mode),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("channelMask", ParamDef(std::int32_t(14), 0, 0, ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal),
                   &Params::channelMask),
    };

    kit::Hand handOn(Params const& p) const { return p.amount / 100.0f == 0.0f ? kit::Hand::Background : kit::Hand::None; }

    // Where both pictures have pixels.
    Box region(Params const&, kit::LayerFrame<Params> const& f) const {
        return f.ctx.output.roi.intersect(f.fg->dod).intersect(f.bg->dod);
    }

    Image::Descriptor output(Params const&, kit::LayerFrame<Params> const& f) const {
        auto const mask = Image::ChannelMask(unsigned(f.bg->channelMask) | unsigned(f.fg->channelMask));
        return Image::Descriptor{f.bg->size, Image::kFormat_Float, mask, Image::alphaFor(mask, f.bg->alphaType), f.box};
    }

    void render(kit::LayerFrame<Params> const& f) const {
        int const mode = blending::modeOf(f.p.mode, modeList());
        float const a = f.p.amount / 100.0f;
        unsigned const mask = blending::maskOf(f.p.channelMask, 14);
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "blend.blend"))
                .args(f.fg, f.bg, f.out, mode, a, mask)
                .execute(f.box);
            return;
        }
        switch (mode) {
        case kAdd: rows(f, a, mask, [](float x, float y) { return x + y; }); break;
        case kScreen: rows(f, a, mask, [](float x, float y) { return screen(x, y); }); break;
        case kLighten: rows(f, a, mask, [](float x, float y) { return std::max(x, y); }); break;
        case kDarken: rows(f, a, mask, [](float x, float y) { return std::min(x, y); }); break;
        case kLinearAdd: rows(f, a, mask, [](float x, float y) { return encode(decode(x) + decode(y)); }); break;
        default: rows(f, a, mask, [](float x, float y) { return encode(screen(decode(x), decode(y))); }); break;
        }
    }

private:
    // One row body per mode; the mix and the alpha rule are fixed for the whole render.
    template <class Op>
    static void rows(kit::LayerFrame<Params> const& f, float a, unsigned mask, Op op) {
        bool const mergeAlpha = (mask & 1u) != 0;
        auto body = [&](auto mixed) {
            kit::mapLayers(kName, *f.out, f.box,
                           [=](Pixel const& fg, Pixel const& bg) {
                               Pixel o{op(fg.r, bg.r), op(fg.g, bg.g), op(fg.b, bg.b), 0.0f};
                               if constexpr (decltype(mixed)::value) {
                                   o.r = a * o.r + (1.0f - a) * bg.r;
                                   o.g = a * o.g + (1.0f - a) * bg.g;
                                   o.b = a * o.b + (1.0f - a) * bg.b;
                               }
                               o.a = mergeAlpha ? fg.a + bg.a * (1.0f - fg.a) : bg.a;
                               return o;
                           },
                           kit::pixelsOf(f.fg), kit::pixelsOf(f.bg));
        };
        if (a == 1.0f)
            body(std::false_type{});
        else
            body(std::true_type{});
    }
};

kit::Registration<BlendOperator> const registration("Blend", caps::kBlock);

}  // namespace
}  // namespace fxx::op_blend
