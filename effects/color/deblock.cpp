// "deblock": takes the seams of an 8 x 8 block grid away in the gradient domain
// (GradientRepair.h). A gradient component that crosses a block boundary (x-gradients at image
// columns that are multiples of 8, y-gradients at such rows, negative ones included) becomes
// g (1 - exp(-|g| / 0.15)): small jumps across a seam almost vanish (0.01 to about 0.00064), large
// ones survive (0.5 to about 0.482). Every other gradient stays. Data cost 0.01. No parameters.
#include <cmath>
#include <optional>

#include "core/Parallel.h"
#include "effects/color/GradientRepair.h"

namespace fxx::op_deblock {
namespace {

struct Params {};

float soften(float g) { return g * (1.0f - std::exp(-std::fabs(g) / 0.15f)); }
bool onGrid(int v) { return v % 8 == 0; }  // also for negative positions

class DeblockShop : public GradientShop {
public:
    void updateGradients(Engine*, Image const&, Image& gx, Image& gy, Box const& tile, EvalData const&) const override {
        if (tile.isEmpty()) return;
        Parallel::forEachRow(tile.y0, tile.y1, [&](int y) {
            float* ox = gx.row<float>(y) + (tile.x0 - gx.dod.x0);
            float* oy = gy.row<float>(y) + (tile.x0 - gy.dod.x0);
            // Only every eighth column is a seam: visit those, and the whole row on a seam row.
            int const firstSeam = tile.x0 + ((8 - tile.x0 % 8) % 8);
            for (int x = firstSeam; x < tile.x1; x += 8) ox[x - tile.x0] = soften(ox[x - tile.x0]);
            if (onGrid(y))
                for (int i = 0; i < tile.width(); ++i) oy[i] = soften(oy[i]);
        });
    }
};

class DeblockOperator : public color::GradientRepair<DeblockOperator, Params, DeblockShop, GradientShop::EvalData> {
public:
    static constexpr char kName[] = "deblock";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
    };

    std::optional<GradientShop::EvalData> data(Params const&) const {
        GradientShop::EvalData d;
        d.dataCost = 0.01f;
        d.kernel = ID("gradientShop.deblock");
        return d;
    }
};

kit::Registration<DeblockOperator> const registration("Deblock", caps::kEngines);

}  // namespace
}  // namespace fxx::op_deblock
