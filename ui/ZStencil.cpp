/*
 * Finds the colours of a row of pixels. SetPosition computes the gradient parameter at one pixel
 * and its change to the next; GetPixel then looks up the ramp and adds that change. The mapping is
 * affine, so the step is constant along a row, but a new row needs a new SetPosition. Bounds and
 * matrices must be set before that call, which reads them.
 */
#include "ui/ZStencil.h"

#include <cmath>

namespace fxx {

namespace {

constexpr float kFar = 1073741824.0f;  // 2^30

// trunc(1024 v), saturated well beyond the ramp so that huge or non-finite values stay defined.
std::int64_t scaled(double v) {
    double const s = v * 1024;
    // The negated test also catches NaN. Clamping must precede the cast, which is undefined for
    // values out of range, and it keeps the radial sum of squares within 64 bits.
    if (!(s > -4194304.0)) return s != s ? 0 : -4194304;  // NaN reads as the ramp's start
    if (s > 4194304.0) return 4194304;
    return std::int64_t(s);
}

}  // namespace

// The squares are taken in 64 bits because for v = 4294967295 the second loop tests 65536 squared,
// which would wrap to 0 in 32 bits.
std::uint32_t isqrt32(std::uint32_t v) noexcept {
    std::uint32_t r = std::uint32_t(std::sqrt(double(v)));
    // The double square root of a 32-bit value is within one of the floor; settle it exactly.
    while (std::uint64_t(r) * r > v) --r;
    while (std::uint64_t(r + 1) * (r + 1) <= v) ++r;
    return r;
}

// The bounds start inverted, so their extent is negative rather than zero until SetBounds is
// called.
ZStencil::ZStencil() : x0_(kFar), x1_(-kFar), y0_(kFar), y1_(-kFar) {}
ZStencil::~ZStencil() = default;

void ZStencil::GetRow(Pixel32* out, int count) const {
    for (int k = 0; k < count; ++k) out[k] = GetPixel();
}

std::uint64_t ZStencil::GetPixel64() const {
    Pixel32 const p = GetPixel();
    return std::uint64_t(p.r) * 257 | std::uint64_t(p.g) * 257 << 16 | std::uint64_t(p.b) * 257 << 32 |
           std::uint64_t(p.a) * 257 << 48;
}

void ZStencil::SetBounds(float x0, float y0, float x1, float y1) {
    x0_ = x0;
    y0_ = y0;
    x1_ = x1;
    y1_ = y1;
    BoundsChanged();
}

void ZStencil::normalised(double x, double y, double& nx, double& ny) const {
    float const* m = pixelToPath_.m;
    double const px = m[0] * x + m[1] * y + m[2], py = m[3] * x + m[4] * y + m[5];
    double const w = double(x1_) - x0_, h = double(y1_) - y0_;
    // With bounds from 100 to 300, px = 150 gives 50 / 200 - 0.5 = -0.25.
    nx = w != 0 ? (px - x0_) / w - 0.5 : 0;
    ny = h != 0 ? (py - y0_) / h - 0.5 : 0;
}

std::unique_ptr<ZStencil> ZColorStencil::Clone() const { return std::make_unique<ZColorStencil>(color_); }

// --- linear ---

std::unique_ptr<ZStencil> ZLinearGradientStencil::Clone() const {
    auto copy = std::make_unique<ZLinearGradientStencil>();
    for (Stop const& s : stops_) copy->SetColor(s);
    return copy;
}

double ZLinearGradientStencil::parameter(double x, double y) const {
    double nx, ny;
    normalised(x, y, nx, ny);
    float const* g = gradient_.m;
    return g[0] * nx + g[1] * ny + g[2] + 0.5;
}

void ZLinearGradientStencil::SetPosition(int x, int y) const {
    t_ = parameter(x, y);
    // Adding 1 as a double cannot overflow, even at the largest int.
    dt_ = parameter(double(x) + 1, y) - t_;
}

Pixel32 ZLinearGradientStencil::GetPixel() const {
    std::int64_t index = scaled(t_);
    index = index < 0 ? 0 : (index > kEntries - 1 ? kEntries - 1 : index);
    t_ += dt_;
    return table_[index];
}

// --- radial ---

std::unique_ptr<ZStencil> ZRadialGradientStencil::Clone() const {
    auto copy = std::make_unique<ZRadialGradientStencil>();
    for (Stop const& s : stops_) copy->SetColor(s);
    return copy;
}

void ZRadialGradientStencil::parameters(double x, double y, double& u, double& v) const {
    double nx, ny;
    normalised(x, y, nx, ny);
    float const* g = gradient_.m;
    // Doubling makes the edge of the bounds, 0.5 from the centre, land on 1.
    u = 2 * (g[0] * nx + g[1] * ny + g[2]);
    v = 2 * (g[3] * nx + g[4] * ny + g[5]);
}

void ZRadialGradientStencil::SetPosition(int x, int y) const {
    parameters(x, y, u_, v_);
    double u1, v1;
    parameters(double(x) + 1, y, u1, v1);
    du_ = u1 - u_;
    dv_ = v1 - v_;
}

Pixel32 ZRadialGradientStencil::GetPixel() const {
    std::int64_t const a = scaled(u_), b = scaled(v_);
    std::int64_t const sum = a * a + b * b;
    // 0xFFFE0000 is one below 65535 squared, so larger sums give 65535 without being cut to 32
    // bits. For u = 0.6 and v = 0.8, 614 and 819 give 1047757, whose root is 1023.
    std::int64_t index = sum > 0xFFFE0000LL ? 65535 : isqrt32(std::uint32_t(sum));
    if (index > kEntries - 1) index = kEntries - 1;
    u_ += du_;
    v_ += dv_;
    return table_[index];
}

}  // namespace fxx
