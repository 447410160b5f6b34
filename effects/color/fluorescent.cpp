// "fluorescent" (the effect "Fluorescent"): the cold cast of fluorescent light. With
// t = temperature / 100 (0 to 0.2) green is lowered and blue raised by t, then every colour
// channel brightened by the fraction t: out = (R, G - t, B + t) (1 + t), alpha kept. At 0 the
// output is the straightened input.
//
// The input is straightened first (in the same pass, StraightPixels.h); the output is straight over the request within the input's
// data box. Without an input there is no output, and the evaluation still succeeds. Engines: the
// CPU rows and the kernel "vyx.fluorescent" take the same steps (within 1e-5 of full scale).
#include "effects/color/StraightPixels.h"
#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"

namespace fxx::op_fluorescent {
namespace {

// How a host may tint a slider; nothing here reads it.
constexpr std::uint32_t kTemperatureSlider = 0x400;

struct Params {
    float temperature = 0;
};

// The CPU rows: each pixel straightened when the source is premultiplied, then lit; eight pixels
// at a time with the same operations in the same order (the same bits), the rest of a row one by
// one.
struct Rows {
    float t;
    bool premultiplied;

    Pixel one(Pixel x) const {
        if (premultiplied) x = color::straightened(x);
        float const g = x.g - t, b = x.b + t;
        return Pixel{x.r + t * x.r, g + t * g, b + t * b, x.a};
    }
    [[gnu::always_inline]] void eight(kit::lanes::Quad const& in, kit::lanes::Quad& o) const {
        kit::lanes::Quad x = in;
        if (premultiplied) kit::lanes::straighten(x);
        kit::lanes::Floats const g = x.g - t, b = x.b + t;
        o.r = x.r + t * x.r;
        o.g = g + t * g;
        o.b = b + t * b;
        o.a = x.a;
    }
};

class FluorescentOperator : public kit::RowFilter<FluorescentOperator, Params> {
public:
    static constexpr char kName[] = "fluorescent";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // straightened in the pass
    static constexpr bool kClipsToInput = true;
    static constexpr bool kNoInputResult = true;
    static constexpr bool kPixelLocal = true;  // each pixel by its own rule
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("temperature",
                   ParamDef(0.0, 0.0, 20.0)
                       .setLabel("Temperature")
                       .setHint("percent of full scale taken from green and added to blue, then every colour "
                                "brightened by the same percent")
                       .addFlags(kTemperatureSlider),
                   &Params::temperature),
    };

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const { return color::straightOutput(src, box); }

    // The CPU rule over runs of a row (framework/ByteRows.h), for whole renders and 8-bit bands.
    Rows rowRule(Params const& p, Image const& src, OutputContext const&) const {
        return Rows{p.temperature / 100.0f, color::premultiplied(src)};
    }

    void render(kit::Frame<Params> const& f) const {
        Rows const rows = rowRule(f.p, *f.src, f.output());
        if (f.ocl())
            return kit::mapPixels(kName, f, "vyx.fluorescent", [&rows](Pixel x) { return rows.one(x); }, rows.t,
                                  rows.premultiplied);
        kit::mapRows(kName, *f.src, *f.out, f.box, rows);
    }
};

kit::Registration<FluorescentOperator> const registration("Fluorescent", caps::kBlock);

}  // namespace
}  // namespace fxx::op_fluorescent
