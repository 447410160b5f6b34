// "colorBlend": adds or screens a tinted foreground onto a background. The tint is the "color"
// parameter times amount / 100, in all four channels; S(x, y) = max(max(x, y), x + y - x y).
//
//   a matte foreground (one channel m):  p = m tint.rgb b.rgb;  out.rgb = b.rgb + p (Add) or
//       S(b.rgb, p) (Screen); out.a = b.a.
//   a colour foreground f:  p = f tint (1 - u b.a), u = underSource / 100;  out.rgb = b.rgb +
//       p.rgb (Add) or S(b.rgb, p.rgb) (Screen); out.a = b.a when "channelMask" is 14, otherwise
//       clamp01(b.a + p.a) for Add and clamp01(S(b.a, p.a)) for Screen on the CPU, and
//       clamp01(p.a + (1 - p.a) b.a) for both on OpenCL ("diffusion.glow", which the glow shares).
//
// For alphas within [0, 1] the engines differ only in the Add alpha of a colour foreground whose
// "channelMask" is not 14 (the CPU adds the alphas, the kernel unites them). "mode" is a number or
// a mode's name; anything else is Add. "channelMask" is an integer; another kind of value counts as
// 0. Nothing is clamped but the computed alpha, and nothing is premultiplied or straightened.
//
// Regions: the output covers the requested region within the background's data box, with the
// background's size and channels (alpha state when RGBA, opaque otherwise), in float; the
// foreground reads as transparent black outside its data box on both engines. A missing
// foreground hands on the background, a missing background the foreground, untouched.
//
// A parent that made one of the layers and holds it alone may have the CPU rows written over it
// (blendInto) instead of into a new frame.
//
// Engines: "image.colorBlend" (matte foregrounds) or "diffusion.glow" and the CPU rows compute the
// same formulas to float rounding (1e-6), but for the alpha above.
#include <algorithm>
#include <type_traits>

#include "framework/Filter.h"
#include "framework/Layers.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/composite/BlendSupport.h"
#include "ops/composite/colorBlend.h"

namespace fxx::op_colorBlend {
namespace {

using blending::screen;

using Mode = ops::ColorBlend::Mode;
using enum ops::ColorBlend::Mode;

StringList const& modeList() {
    static StringList const names{String("Add"), String("Screen")};
    return names;
}

using Params = ops::ColorBlend::Params;

inline float clamp01(float v) { return v < 0.0f ? 0.0f : std::min(v, 1.0f); }

// screen and clamp01 for a float or a vector of lanes (vectors by reference only: their calling
// convention differs between instruction sets), with the same operations: std::max(a, b) is
// (a < b) ? b : a, std::min(v, 1) is (1 < v) ? 1 : v.
inline void screenOf(float b, float q, float& o) { o = screen(b, q); }
inline void clampOf(float v, float& o) { o = clamp01(v); }
[[gnu::always_inline]] inline void screenOf(kit::lanes::Floats const& b, kit::lanes::Floats const& q, kit::lanes::Floats& o) {
    kit::lanes::Floats m, t;
    kit::lanes::max(b, q, m);
    kit::lanes::screenTerm(b, q, t);
    kit::lanes::max(m, t, o);
}
[[gnu::always_inline]] inline void clampOf(kit::lanes::Floats const& v, kit::lanes::Floats& o) {
    kit::lanes::Floats const zero{}, one = zero + 1.0f;
    kit::lanes::Floats const low = v < zero ? zero : v;
    o = one < low ? one : low;
}

// The CPU rows of the blend of fg onto bg over box into out, which may be either of them (each
// pixel is read before it is written).
void cpuRows(Params const& p, Image const& fg, Image const& bg, Image& out, Box const& box) {
    int const mode = blending::modeOf(p.mode, modeList());
    float const k = p.amount / 100.0f;
    Pixel const tint{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k};
    unsigned const mask = blending::maskOf(p.channelMask, 14);
    float const u = p.underSource / 100.0f;
    char const* const kName = ops::ColorBlend::kName;
    if (fg.channelMask == Image::kChannelMask_A) {
        auto rows = [&](auto blend) {
            kit::mapLayers(kName, out, box,
                           [=](float m, Pixel const& b) {
                               Pixel const q{m * tint.r * b.r, m * tint.g * b.g, m * tint.b * b.b, 0.0f};
                               return Pixel{blend(b.r, q.r), blend(b.g, q.g), blend(b.b, q.b), b.a};
                           },
                           kit::alphaOf(fg), kit::pixelsOf(bg));
        };
        if (mode == kAdd)
            rows([](float b, float q) { return b + q; });
        else
            rows([](float b, float q) { return screen(b, q); });
        return;
    }
    // A colour foreground: one row body per mode and alpha rule, eight pixels at a time where
    // the rule allows (the same operations in lanes, so the same bits) and one by one for the
    // rest. A blend or alpha rule is written once for a float and for a vector of lanes.
    auto rows = [&](auto blend, auto alpha) {
        auto const one = [=](Pixel const& f, Pixel const& b) {
            float const e = 1.0f - u * b.a;
            Pixel const q{f.r * tint.r * e, f.g * tint.g * e, f.b * tint.b * e, f.a * tint.a * e};
            Pixel o;
            blend(b.r, q.r, o.r), blend(b.g, q.g, o.g), blend(b.b, q.b, o.b), alpha(b.a, q.a, o.a);
            return o;
        };
        auto const four = [=](kit::lanes::Quad const& f, kit::lanes::Quad const& b, kit::lanes::Quad& o) LANES_INLINE {
            kit::lanes::Floats const e = 1.0f - u * b.a;
            kit::lanes::Quad const q{f.r * tint.r * e, f.g * tint.g * e, f.b * tint.b * e, f.a * tint.a * e};
            blend(b.r, q.r, o.r), blend(b.g, q.g, o.g), blend(b.b, q.b, o.b), alpha(b.a, q.a, o.a);
        };
        kit::lanes::mapLayerQuads(kName, out, box, four, one, kit::pixelsOf(fg), kit::pixelsOf(bg));
    };
    auto const keep = [](auto const& b, auto const&, auto& o) LANES_INLINE { o = b; };
    auto const add = [](auto const& b, auto const& q, auto& o) LANES_INLINE { o = b + q; };
    auto const scr = [](auto const& b, auto const& q, auto& o) LANES_INLINE { screenOf(b, q, o); };
    if (mask == 14)
        mode == kAdd ? rows(add, keep) : rows(scr, keep);
    else if (mode == kAdd)
        rows(add, [](auto const& b, auto const& q, auto& o) LANES_INLINE { clampOf(b + q, o); });
    else
        rows(scr, [](auto const& b, auto const& q, auto& o) LANES_INLINE {
            std::remove_cvref_t<decltype(b)> v;
            screenOf(b, q, v);
            clampOf(v, o);
        });
}

class ColorBlendOperator : public kit::Layers<ColorBlendOperator, Params> {
public:
    static constexpr auto& kName = ops::ColorBlend::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // blended as they come
    static constexpr kit::LayerForm kForm = kit::LayerForm::AsReady;
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::HandsOnTheOther;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", PortDef::rgba()),
        kit::input("background", PortDef::rgba()),
        kit::output("output", PortDef::rgba()),
        kit::param("mode", ParamDef(std::uint32_t(kScreen), modeList()).setLabel("Blend"), &Params::mode),
        kit::param("amount", ParamDef(100.0, 0.0, 800.0).setLabel("Amount"), &Params::amount),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("channelMask", ParamDef(std::int32_t(14), 0, 0, ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal),
                   &Params::channelMask),
        kit::param("underSource",
                   ParamDef(0.0, 0.0, 100.0, ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal).setLabel("Under Source"),
                   &Params::underSource),
    };

    // Within the background only: the foreground never widens the output.
    Box region(Params const&, kit::LayerFrame<Params> const& f) const { return f.ctx.output.roi.intersect(f.bg->dod); }

    Image::Descriptor output(Params const&, kit::LayerFrame<Params> const& f) const {
        Image const& b = *f.bg;
        return Image::Descriptor{b.size, Image::kFormat_Float, b.channelMask, Image::alphaFor(b.channelMask, b.alphaType),
                                 f.box};
    }

    void render(kit::LayerFrame<Params> const& f) const {
        Params const& p = f.p;
        if (f.ocl()) {
            int const mode = blending::modeOf(p.mode, modeList());
            float const k = p.amount / 100.0f;
            Pixel const tint{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k};
            if (f.fg->channelMask == Image::kChannelMask_A)
                ocl::Kernel::Runner(kit::kernel(kName, f.engine, "image.colorBlend"))
                    .args(f.fg, f.bg, f.out, mode, tint)
                    .execute(f.box);
            else
                ocl::Kernel::Runner(kit::kernel(kName, f.engine, "diffusion.glow"))
                    .args(f.bg, f.fg, f.out, mode, tint, blending::maskOf(p.channelMask, 14), p.underSource / 100.0f)
                    .execute(f.box);
            return;
        }
        cpuRows(p, *f.fg, *f.bg, *f.out, f.box);
    }
};

kit::Registration<ColorBlendOperator> const registration("Color Blend", caps::kBlock);

}  // namespace
bool blendInto(Engine& engine, Params const& p, Box const& roi, Image const& foreground, Image const& background,
               boost::intrusive_ptr<Image> const& into) {
    auto const hostFloat = [](Image const& i) {
        return i.type == Image::kType_Host && i.data && !i.clMem && i.format == Image::kFormat_Float &&
               dynamic_cast<kit::StraightView const*>(&i) == nullptr;
    };
    Box const box = roi.intersect(background.dod);
    if (!into || into->referenceCount() != 1 || (into.get() != &foreground && into.get() != &background)) return false;
    // The filters' rule for writing over a picture: CPU host memory of its own, of the float RGBA
    // layout of the output over the region (its alpha state is set below).
    Image::Descriptor const made{background.size, Image::kFormat_Float, Image::kChannelMask_RGBA, into->alphaType, box};
    bool const fits = kit::detail::writableOver(engine, *into, made) && hostFloat(background) &&
                      background.channelMask == Image::kChannelMask_RGBA && hostFloat(foreground);
    if (!fits) return false;
    cpuRows(p, foreground, background, *into, box);
    into->alphaType = Image::alphaFor(background.channelMask, background.alphaType);
    return true;
}

}  // namespace fxx::op_colorBlend
