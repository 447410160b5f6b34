// "turbDistort": the input displaced by an animated turbulence. Pixel (x, y) is carried into the
// noise plane by M = scale(sx, sy) then rotate(angle): u = sx (x cos a - y sin a),
// v = sy (x sin a + y cos a), with sx = pa / "scale" (pa the pixel aspect) and
// sy = 1 / ("stretch" x "scale"). Two samples of 3-D gradient noise (fxx::Noise::gradientNoise3D)
// at the noise time z = "speed" / 100 x frame + "time" / 100 give the offset
//
//     g1 = noise(u + 0.5, v, z),  g2 = noise(g1, v + 0.5, z),  (dx, dy) = (g1 / 2 - 0.5, g2 / 2 - 0.5) x A
//
// with A = "amount" / 100 pixels; the output is the input read bilinearly there, transparent black
// outside the input's data box. Amount 0 returns the input image itself.
//
// Engines: each keeps its own sample placement. The CPU blends the four pixels around
// (x + dx, y + dy); the kernel "noise.swim" places pixel centres at half-integers as a device's
// linear filter does, so it blends those around (x + dx - 0.5, y + dy - 0.5): the engines differ by
// half a pixel. Inputs are read by their channel count on both (one channel as its value in all
// four components, two as (r, g, 0, 1), RGB with alpha 1 on the CPU) and written the same way.
//
// Regions: the output is the request within the input's data box; the input is read up to
// ceil(1.5 A) + 2 pixels around the request (the noise stays within about [-1, 1], so no offset
// reaches that far).
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "imaging/Noise.h"
#include "framework/Filter.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_turbDistort {
namespace {

struct Params {
    float scale = 32;
    float stretch = 1;
    float angle = 0;
    float amount = 500;
    float speed = 100;
    float time = 0;
};

// The noise-plane matrix of the parameters and pixel aspect.
Matrix noisePlane(Params const& p, float aspect) {
    Matrix m;
    m.scale(Point4D{1.0f / (p.scale / aspect), 1.0f / (p.stretch * p.scale), 1.0f, 1.0f})
        .rotate(p.angle * 3.1415927f / 180.0f);
    return m;
}

// A floored sample position as an int; NaN and values past the int range become a position far
// outside any picture, so they read transparent black.
int cellOf(float f) { return f > -1e9f && f < 1e9f ? int(f) : INT_MIN / 2; }

class TurbDistortOperator : public kit::Filter<TurbDistortOperator, Params> {
public:
    static constexpr char kName[] = "turbDistort";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("scale", ParamDef(32.0f, 5.0f, 300.0f).setLabel("Scale"), &Params::scale),
        kit::param("stretch", ParamDef(1.0f, 0.1f, 50.0f).setLabel("Stretch"), &Params::stretch),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("amount", ParamDef(500.0f, 0.0f, 1000.0f).setLabel("Amount"), &Params::amount),
        kit::param("speed", ParamDef(100.0f, 0.0f, 1000.0f).setLabel("Speed"), &Params::speed),
        kit::param("time", ParamDef(0.0f, 0.0f, 1000.0f).setLabel("Time"), &Params::time),
    };

    kit::Reach margin(Params const& p, OutputContext const&) const {
        float const a = std::fabs(p.amount / 100.0f);
        int const r = a < 1e6f ? int(std::ceil(1.5f * a)) + 2 : 0;  // NaN reads nothing around
        return {r, r};
    }
    bool identity(Params const& p, OutputContext const&) const { return p.amount / 100.0f == 0.0f; }

    void render(kit::Frame<Params> const& f) const {
        Params const& p = f.p;
        float const amount = p.amount / 100.0f;
        float const z = float(double(p.speed / 100.0f) * f.output().time + double(p.time / 100.0f));
        Matrix const m = noisePlane(p, f.output().pixelAspect);
        if (f.ocl()) {
            geometry::launch(kName, f.engine, "noise.swim", f.box, f.src, f.out, m, z, amount);
            return;
        }
        Image const& src = *f.src;
        Image& out = *f.out;
        int const channels = Image::channelCount(out.channelMask);
        bool const rgb = src.channelMask == Image::kChannelMask_RGB;
        Parallel::forEachRow(f.box.y0, f.box.y1, [&](int y) {
            float* row = reinterpret_cast<float*>(out.pixel(f.box.x0, y));
            for (int x = f.box.x0; x < f.box.x1; ++x, row += channels) {
                float const fx = float(x), fy = float(y);
                float const u = m[0] * fx + m[4] * fy + m[8] * 0.0f + m[12];
                float const v = m[1] * fx + m[5] * fy + m[9] * 0.0f + m[13];
                float const g1 = Noise::gradientNoise3D(u + 0.5f, v, z);
                float const g2 = Noise::gradientNoise3D(g1, v + 0.5f, z);
                float const qx = fx + (g1 * 0.5f - 0.5f) * amount, qy = fy + (g2 * 0.5f - 0.5f) * amount;
                float const fi = std::floor(qx), fj = std::floor(qy);
                float const wx = qx - fi, wy = qy - fj;
                int const i = cellOf(fi), j = cellOf(fj);
                float c[4][4];
                int const taps[4][2] = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}};
                for (int t = 0; t < 4; ++t) {
                    geometry::readAsFour(src, taps[t][0], taps[t][1], c[t]);
                    if (rgb && src.dod.contains(taps[t][0], taps[t][1])) c[t][3] = 1.0f;
                }
                float const w[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
                float px[4];
                for (int k = 0; k < 4; ++k) px[k] = c[0][k] * w[0] + c[1][k] * w[1] + c[2][k] * w[2] + c[3][k] * w[3];
                std::copy(px, px + std::min(channels, 4), row);
            }
        });
    }
};

kit::Registration<TurbDistortOperator> const registration("Turb Distort", caps::kBlock | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_turbDistort
