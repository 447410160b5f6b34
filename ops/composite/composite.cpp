// "composite": lays "foreground" (F) over "background" (B), scaled by "amount" (a = amount / 100,
// not clamped) and, when "matte" gives a picture, by its value M at each pixel. The two flags
// choose the alpha convention the pictures come in ("premultiplied" wins over "straight"):
//
//   premultiplied   s = F.a a        out = F a + B (1 - s)
//     with matte    s = M a          out = F s + B (1 - s F.a)
//   straight        k = F.a a (x M)  o = k + B.a (1 - k); out = (0, 0, 0, 0) when o < 0.00001, else
//                                    rgb = (F.rgb k + B.rgb B.a (1 - k)) / o, alpha o
//   plain           s = F.a a        rgb = F.rgb s + B.rgb (1 - s), alpha s + B.a (1 - s)
//     with matte    s = M a          out = F s + B (1 - s)
//
// Nothing is clamped. An amount of exactly 0 hands on the background itself (whatever its data
// box); a missing foreground or background gives no output. The output takes the background's
// size, format, channels and alpha state.
//
// Regions: the output covers the union of the foreground's and background's data boxes within
// the requested region (and within the matte's data box when there is one); every picture reads as
// transparent black (a matte as 0) outside its data box, so the formula runs on every pixel and a
// tile equals the whole frame. Pictures of other layouts read as a kernel reads them (one channel
// as four equal ones, a four-channel matte by its alpha).
//
// Engines: program "composite" and the CPU rows compute the same formulas (1e-6 of full scale
// apart for float pictures).
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "framework/Layers.h"
#include "image/OclKernel.h"
#include "ops/composite/composite.h"

namespace fxx::op_composite {
namespace {

using kit::ImagePtr;
using namespace kit::pixelmath;

using Params = ops::Composite::Params;

constexpr float kStraightThreshold = 0.00001f;

// F over B in straight colour at coverage k.
inline Pixel straightOver(Pixel const& f, Pixel const& b, float k) {
    float const o = k + b.a * (1.0f - k);
    if (o < kStraightThreshold) return Pixel{};
    float const w = b.a * (1.0f - k);
    return Pixel{(f.r * k + b.r * w) / o, (f.g * k + b.g * w) / o, (f.b * k + b.b * w) / o, o};
}

// straightOver on eight pixels: the same operations, lanes with no cover 0.
[[gnu::always_inline]] inline void straightOverLanes(kit::lanes::Quad const& f, kit::lanes::Quad const& b,
                                                     kit::lanes::Floats const& k, kit::lanes::Quad& o) {
    using kit::lanes::Floats;
    Floats const cover = k + b.a * (1.0f - k);
    Floats const w = b.a * (1.0f - k);
    auto const hidden = cover < kStraightThreshold;  // where the pixel rule returns 0
    Floats const none = Floats{};
    o.r = hidden ? none : (f.r * k + b.r * w) / cover;
    o.g = hidden ? none : (f.g * k + b.g * w) / cover;
    o.b = hidden ? none : (f.b * k + b.b * w) / cover;
    o.a = hidden ? none : cover;
}

enum class Mode { Plain, Premultiplied, Straight };

class CompositeOperator : public kit::Layers<CompositeOperator, Params> {
public:
    static constexpr auto& kName = ops::Composite::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the flags say what the pictures are
    static constexpr kit::LayerForm kForm = kit::LayerForm::AsReady;
    static constexpr bool kAlphaAsItReads = true;  // the CPU rows read the layers through mapLayers alone
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::NoOutput;
    static constexpr bool kMatte = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::input("matte", PortDef::alpha(String("Matte"))),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("premultiplied", ParamDef::boolean(false).setLabel("Premultiplied"), &Params::premultiplied),
        kit::param("straight", ParamDef::boolean(false).setLabel("Straight"), &Params::straight),
    };

    kit::Hand handOn(Params const& p) const { return p.amount / 100.0f == 0.0f ? kit::Hand::Background : kit::Hand::None; }

    // The background's picture: its size, format, channels and alpha state.
    Image::Descriptor output(Params const&, kit::LayerFrame<Params> const& f) const {
        return kit::outputDescriptor(*f.bg, f.box);
    }

    void render(kit::LayerFrame<Params> const& f) const {
        float const a = f.p.amount / 100.0f;
        Mode const mode = f.p.premultiplied ? Mode::Premultiplied : f.p.straight ? Mode::Straight : Mode::Plain;
        if (f.ocl()) {
            static char const* const names[2][3] = {
                {"composite.composite", "composite.premul_composite", "composite.straight_composite"},
                {"composite.composite_matte", "composite.premul_composite_matte", "composite.straight_composite_matte"}};
            auto const kernel = kit::kernel(kName, f.engine, names[f.matte ? 1 : 0][int(mode)]);
            ocl::Kernel::Runner run(kernel);
            run.args(f.fg, f.bg);
            if (f.matte) run.args(f.matte);
            run.args(f.out, a).execute(f.box);
        } else if (f.matte) {
            cpuWithMatte(mode, *f.out, f.box, a, f.fg, f.bg, f.matte);
        } else {
            cpu(mode, *f.out, f.box, a, f.fg, f.bg);
        }
    }

private:
    // Eight pixels a register beside the one-pixel rules: each lane takes its pixel's operations
    // in their order, so the bits are the same.
    static void cpu(Mode mode, Image& out, Box const& region, float a, ImagePtr const& fg, ImagePtr const& bg) {
        using kit::lanes::Floats;
        using kit::lanes::Quad;
        auto const f = kit::pixelsOf(fg), b = kit::pixelsOf(bg);
        switch (mode) {
        case Mode::Premultiplied:
            kit::lanes::mapLayerQuads(
                kName, out, region,
                [a](Quad const& F, Quad const& B, Quad& o) LANES_INLINE {
                    Floats const k = 1.0f - F.a * a;
                    o.r = F.r * a + B.r * k, o.g = F.g * a + B.g * k, o.b = F.b * a + B.b * k, o.a = F.a * a + B.a * k;
                },
                [a](Pixel const& F, Pixel const& B) { return F * a + B * (1.0f - F.a * a); }, f, b);
            break;
        case Mode::Straight:
            kit::lanes::mapLayerQuads(
                kName, out, region,
                [a](Quad const& F, Quad const& B, Quad& o) LANES_INLINE {
                    Floats const k = F.a * a;
                    straightOverLanes(F, B, k, o);
                },
                [a](Pixel const& F, Pixel const& B) { return straightOver(F, B, F.a * a); }, f, b);
            break;
        case Mode::Plain:
            kit::lanes::mapLayerQuads(
                kName, out, region,
                [a](Quad const& F, Quad const& B, Quad& o) LANES_INLINE {
                    Floats const s = F.a * a;
                    Floats const k = 1.0f - s;
                    o.r = F.r * s + B.r * k, o.g = F.g * s + B.g * k, o.b = F.b * s + B.b * k, o.a = s + B.a * k;
                },
                [a](Pixel const& F, Pixel const& B) {
                    float const s = F.a * a;
                    Pixel o = F * s + B * (1.0f - s);
                    o.a = s + B.a * (1.0f - s);
                    return o;
                },
                f, b);
            break;
        }
    }

    // The same with a matte, eight pixels a register beside the one-pixel rules.
    static void cpuWithMatte(Mode mode, Image& out, Box const& region, float a, ImagePtr const& fg, ImagePtr const& bg,
                             ImagePtr const& matte) {
        using kit::lanes::Floats;
        using kit::lanes::Quad;
        auto const f = kit::pixelsOf(fg), b = kit::pixelsOf(bg);
        auto const m = kit::alphaOf(matte);
        switch (mode) {
        case Mode::Premultiplied:
            kit::lanes::mapLayerLanes(
                kName, out, region,
                [a](Quad const& F, Quad const& B, Floats const& M, Quad& o) LANES_INLINE {
                    Floats const s = M * a;
                    Floats const k = 1.0f - s * F.a;
                    o.r = F.r * s + B.r * k, o.g = F.g * s + B.g * k, o.b = F.b * s + B.b * k, o.a = F.a * s + B.a * k;
                },
                [a](Pixel const& F, Pixel const& B, float M) {
                    float const s = M * a;
                    return F * s + B * (1.0f - s * F.a);
                },
                f, b, m);
            break;
        case Mode::Straight:
            kit::lanes::mapLayerLanes(
                kName, out, region,
                [a](Quad const& F, Quad const& B, Floats const& M, Quad& o) LANES_INLINE {
                    Floats const k = F.a * M * a;
                    straightOverLanes(F, B, k, o);
                },
                [a](Pixel const& F, Pixel const& B, float M) { return straightOver(F, B, F.a * M * a); }, f, b, m);
            break;
        case Mode::Plain:
            kit::lanes::mapLayerLanes(
                kName, out, region,
                [a](Quad const& F, Quad const& B, Floats const& M, Quad& o) LANES_INLINE {
                    Floats const s = M * a;
                    Floats const k = 1.0f - s;
                    o.r = F.r * s + B.r * k, o.g = F.g * s + B.g * k, o.b = F.b * s + B.b * k, o.a = F.a * s + B.a * k;
                },
                [a](Pixel const& F, Pixel const& B, float M) {
                    float const s = M * a;
                    return F * s + B * (1.0f - s);
                },
                f, b, m);
            break;
        }
    }
};

kit::Registration<CompositeOperator> const registration("Composite", caps::kBlock);

}  // namespace
}  // namespace fxx::op_composite
