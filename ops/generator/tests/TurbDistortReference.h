#pragma once
// An independent reference for "turbDistort": improved 3-D gradient noise written from its
// definition in double precision over the reference permutation, the noise-plane mapping in closed
// form, and the bilinear read of a host picture by its channel count.
#include <cmath>

#include "core/Geometry.h"
#include "image/Image.h"
#include "imaging/PerlinNoise.h"

namespace fxx::test::turb {

inline int perm(int i) { return PerlinNoise::permutation()[i & 255]; }

// The gradient of a hash, as the published improved noise selects it from its low four bits.
inline double grad(int hash, double x, double y, double z) {
    switch (hash & 15) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: return -y + z;
    case 10: return y - z;
    case 11: return -y - z;
    case 12: return x + y;
    case 13: return -x + y;
    case 14: return -y + z;
    default: return -y - z;
    }
}

inline double noise3(double x, double y, double z) {
    double const fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    int const X = int(fx) & 255, Y = int(fy) & 255, Z = int(fz) & 255;
    double const a = x - fx, b = y - fy, c = z - fz;
    auto fade = [](double t) { return ((6 * t - 15) * t + 10) * t * t * t; };
    auto lerp = [](double t, double p, double q) { return p + t * (q - p); };
    auto at = [&](int i, int j, int k) { return grad(perm(X + i + perm(Y + j + perm(Z + k))), a - i, b - j, c - k); };
    double const u = fade(a), v = fade(b), w = fade(c);
    double const n0 = lerp(v, lerp(u, at(0, 0, 0), at(1, 0, 0)), lerp(u, at(0, 1, 0), at(1, 1, 0)));
    double const n1 = lerp(v, lerp(u, at(0, 0, 1), at(1, 0, 1)), lerp(u, at(0, 1, 1), at(1, 1, 1)));
    return lerp(w, n0, n1) / 0.7;
}

// Pixel (x, y) of a float host picture as four values by channel count: one channel in all four,
// two as (r, g, 0, 1), RGB with alpha 1; zero outside the data box.
inline void read4(Image const& im, int x, int y, double out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!im.dod.contains(x, y)) return;
    float const* p = reinterpret_cast<float const*>(im.pixel(x, y));
    if (im.channelMask == Image::kChannelMask_RGBA || im.channelMask == Image::kChannelMask_RGB) {
        for (int k = 0; k < 4; ++k) out[k] = p[k];
        if (im.channelMask == Image::kChannelMask_RGB) out[3] = 1;
    } else if (im.channelMask == Image::kChannelMask_Dual) {
        out[0] = p[0], out[1] = p[1], out[3] = 1;
    } else {
        out[0] = out[1] = out[2] = out[3] = p[0];
    }
}

struct Setting {
    double scale = 32, stretch = 1, angle = 0, amount = 500, speed = 100, time = 0, aspect = 1, frame = 0;
};

// The displaced position of pixel (x, y); `shift` is subtracted from both coordinates (0.5 for the
// kernel's half-integer pixel centres).
inline void displaced(Setting const& s, int x, int y, double shift, double& qx, double& qy) {
    double const sx = s.aspect / s.scale, sy = 1 / (s.stretch * s.scale), t = s.angle * M_PI / 180;
    double const u = sx * (x * std::cos(t) - y * std::sin(t)), v = sy * (x * std::sin(t) + y * std::cos(t));
    double const z = s.speed / 100 * s.frame + s.time / 100;
    double const g1 = noise3(u + 0.5, v, z), g2 = noise3(g1, v + 0.5, z);
    double const a = s.amount / 100;
    qx = x + (g1 / 2 - 0.5) * a - shift;
    qy = y + (g2 / 2 - 0.5) * a - shift;
}

// The bilinear blend of the four pixels around (qx, qy).
inline void bilinear(Image const& im, double qx, double qy, double out[4]) {
    int const i = int(std::floor(qx)), j = int(std::floor(qy));
    double const fx = qx - i, fy = qy - j;
    double c[4][4];
    read4(im, i, j, c[0]);
    read4(im, i + 1, j, c[1]);
    read4(im, i, j + 1, c[2]);
    read4(im, i + 1, j + 1, c[3]);
    for (int k = 0; k < 4; ++k)
        out[k] = c[0][k] * (1 - fx) * (1 - fy) + c[1][k] * fx * (1 - fy) + c[2][k] * (1 - fx) * fy + c[3][k] * fx * fy;
}

}  // namespace fxx::test::turb
