// "deband": takes the small steps of colour banding away in the gradient domain (GradientRepair.h).
// With T = "strength" / 1000, every gradient component g (backward differences, mirrored at a
// tile's first column and row) becomes g - T above T, g + T below -T and 0 between (the bounds
// themselves give 0): the steps of a banded ramp vanish and the solve smooths them away, while
// real edges keep all but T of their height. Data cost 0.005. A strength that reads 0 hands the
// input on untouched.
#include <cstring>
#include <optional>

#include "effects/color/GradientRepair.h"
#include "framework/PixelLanes.h"
#include "image/OclKernel.h"

namespace fxx::op_deband {
namespace {

struct Params {
    float strength = 10;
};

struct DebandData : GradientShop::EvalData {
    float threshold = 0;
};

float shrink(float g, float t) { return g > t ? g - t : (g < -t ? g + t : 0.0f); }

// One row of a tile's shrunk gradients, eight at a time with shrink's branches as selections (the
// compiler keeps the branches of the scalar form, and the signs of a grainy picture's gradients
// change from pixel to pixel), the rest one by one: the same operations, the same bits.
FXX_CLONES void shrinkRow(float const* p, float const* above, float* ox, float* oy, int w, float t) {
    using kit::lanes::Floats;
    constexpr int kLanes = kit::lanes::kLanes;
    Floats const zero{}, high = zero + t, low = zero + -t;
    auto shrunk = [&](Floats const& g, float* out) LANES_INLINE {
        Floats const below = g < low ? g + t : zero;
        Floats const v = g > high ? g - t : below;
        std::memcpy(out, &v, sizeof v);
    };
    ox[0] = shrink(p[0] - p[1], t);
    int i = 1;
    for (; i + kLanes <= w; i += kLanes) {
        Floats a, b;
        std::memcpy(&a, p + i, sizeof a);
        std::memcpy(&b, p + i - 1, sizeof b);
        shrunk(a - b, ox + i);
    }
    for (; i < w; ++i) ox[i] = shrink(p[i] - p[i - 1], t);
    for (i = 0; i + kLanes <= w; i += kLanes) {
        Floats a, b;
        std::memcpy(&a, p + i, sizeof a);
        std::memcpy(&b, above + i, sizeof b);
        shrunk(a - b, oy + i);
    }
    for (; i < w; ++i) oy[i] = shrink(p[i] - above[i], t);
}

class DebandShop : public GradientShop {
public:
    // Each row's shrunk gradients made as the solver builds its right-hand side: no gradient planes.
    bool gradientsByRow() const override { return true; }
    void gradientRow(float const* p, float const* above, float* gx, float* gy, Box const& tile, int,
                     EvalData const& data) const override {
        shrinkRow(p, above, gx, gy, tile.width(), static_cast<DebandData const&>(data).threshold);
    }
    void setupKernel(boost::intrusive_ptr<ocl::Kernel> const& kernel, EvalData const& data) const override {
        kernel->setArgument(kFirstKernelArgument, static_cast<DebandData const&>(data).threshold);
    }
};

class DebandOperator : public color::GradientRepair<DebandOperator, Params, DebandShop, DebandData> {
public:
    static constexpr char kName[] = "deband";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("strength",
                   ParamDef(10.0, 1.0, 50.0)
                       .setLabel("Strength")
                       .setHint("thousandths of full scale: colour steps no taller than this are smoothed away, and "
                                "real edges lose this much of their height"),
                   &Params::strength),
    };

    std::optional<DebandData> data(Params const& p) const {
        float const t = p.strength / 1000.0f;
        if (t == 0.0f) return std::nullopt;
        DebandData d;
        d.dataCost = 0.005f;
        d.kernel = ID("gradientShop.deband");
        d.threshold = t;
        return d;
    }
};

kit::Registration<DebandOperator> const registration("Deband", caps::kEngines);

}  // namespace
}  // namespace fxx::op_deband
