// "deblock": takes the seams of an 8 x 8 block grid away in the gradient domain
// (GradientRepair.h). A gradient component that crosses a block boundary (x-gradients at image
// columns that are multiples of 8, y-gradients at such rows, negative ones included) becomes
// g (1 - exp(-|g| / 0.15)): small jumps across a seam almost vanish (0.01 to about 0.00064), large
// ones survive (0.5 to about 0.482). Every other gradient stays. Data cost 0.01. No parameters.
#include <algorithm>
#include <cstring>
#include <optional>

#include "effects/color/GradientRepair.h"
#include "framework/PixelLanes.h"

namespace fxx::op_deblock {
namespace {

struct Params {};

bool onGrid(int v) { return v % 8 == 0; }  // also for negative positions

using kit::lanes::Floats;
using Ints = kit::lanes::Width<kit::lanes::kLanes>::Ints;

// g (1 - e^(-|g| / 0.15)) in lanes, the exponential as Cephes' single-precision polynomial
// (within 2 units in the last place of std::exp; the solve takes the seams' gradients in sums,
// where that is far below a picture's last bits): the scalar exponential was a fifth of the
// repair's processor time, yet only one gradient in eight crosses a seam.
[[gnu::always_inline]] inline void soften(Floats& g) {
    Floats const zero{};
    Floats const magnitude = g < zero ? -g : g;
    Floats x = -magnitude / 0.15f;
    x = x < -87.0f ? zero - 87.0f : x;  // e^x stays a normal float (2^-126 and above)
    // x = n ln 2 + r, |r| about ln 2 / 2 at most: n the nearest whole number (x is never positive).
    Ints const n = __builtin_convertvector(x * 1.44269504088896341f - 0.5f, Ints);
    Floats const fn = __builtin_convertvector(n, Floats);
    Floats r = x - fn * 0.693359375f;
    r = r - fn * -2.12194440e-4f;
    Floats p = zero + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    Floats const e = p * r * r + r + 1.0f;
    Ints const bits = (n + 127) << 23;
    Floats scale;
    std::memcpy(&scale, &bits, sizeof scale);
    g = g * (1.0f - e * scale);
}

// soften of count values `step` floats apart from g on, a vector of them at a time (the last one
// padded), so each value gets the same arithmetic wherever it lies. The vectors are loaded and
// stored whole where the values are neighbours and lane by lane where they are not (a vector read
// from scalars just stored stalls the store's forwarding).
FXX_CLONES void softenEvery(float* g, int count, int step) {
    constexpr int kLanes = kit::lanes::kLanes;
    static_assert(kLanes == 8, "the lanes below are written out for eight");
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        float* const at = g + std::ptrdiff_t(i) * step;
        Floats f;
        if (step == 1) {
            std::memcpy(&f, at, sizeof f);
        } else {
            f = Floats{at[0], at[step], at[2 * step], at[3 * step], at[4 * step], at[5 * step], at[6 * step], at[7 * step]};
        }
        soften(f);
        if (step == 1) {
            std::memcpy(at, &f, sizeof f);
        } else {
            for (int j = 0; j < kLanes; ++j) at[std::ptrdiff_t(j) * step] = f[j];
        }
    }
    if (i == count) return;
    float v[kLanes] = {};
    int const k = count - i;
    for (int j = 0; j < k; ++j) v[j] = g[std::ptrdiff_t(i + j) * step];
    Floats f;
    std::memcpy(&f, v, sizeof f);
    soften(f);
    for (int j = 0; j < k; ++j) g[std::ptrdiff_t(i + j) * step] = f[j];
}

class DeblockShop : public GradientShop {
public:
    // Each row's gradients made as the solver builds its right-hand side: no gradient planes.
    bool gradientsByRow() const override { return true; }
    void gradientRow(float const* p, float const* above, float* gx, float* gy, Box const& tile, int y,
                     EvalData const& data) const override {
        GradientShop::gradientRow(p, above, gx, gy, tile, y, data);
        // Only every eighth column is a seam: visit those, and the whole row on a seam row.
        int const firstSeam = tile.x0 + ((8 - tile.x0 % 8) % 8);
        if (firstSeam < tile.x1) softenEvery(gx + (firstSeam - tile.x0), (tile.x1 - firstSeam + 7) / 8, 8);
        if (onGrid(y)) softenEvery(gy, tile.width(), 1);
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
