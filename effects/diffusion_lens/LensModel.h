#pragma once
// The radial lens of "lensDistortion" (lensDistortion.cpp, which states the model): an output
// pixel to the input position it samples, and the bilinear blend of four taps, shared with the
// Chromatic Aberration, which bends each colour channel of a picture in place by a lens of its own
// and must give exactly the values the lens gives that channel alone.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "framework/Operator.h"
#include "effects/diffusion_lens/lensDistortion.h"

namespace fxx::lens {

// Farther positions are taken as this far: every tap there is far outside any data box.
constexpr float kFar = 268435456.0f;  // 2^28

// The lens for one render: output pixel (x, y) to the input position it samples.
struct LensModel {
    Point2D scale;     // pixels to full-resolution square units
    Point2D centre;    // in those units
    float radius;      // half the frame diagonal, in those units
    float toLens;      // 1 / radius
    Point2D toPixels;  // 1 / scale
    float k, ks;       // the horizontal and vertical coefficients
    float kx, ky;      // the cross terms' coefficients: of v^2 in u', of u^2 in v'

    LensModel(ops::LensDistortion::Params const& p, Operator::OutputContext const& out) {
        float const a = out.pixelAspect > 0.0f ? out.pixelAspect : 1.0f;
        scale = Point2D{1.0f / (a * out.downsample.x), 1.0f / out.downsample.y};
        Point2D const size{float(out.size.width) * scale.x, float(out.size.height) * scale.y};
        centre = Point2D{(p.center.x + 0.5f) * size.x, (p.center.y + 0.5f) * size.y};
        radius = 0.5f * std::hypot(size.x, size.y);
        toLens = 1.0f / radius;
        toPixels = Point2D{1.0f / scale.x, 1.0f / scale.y};
        k = p.amount / 10.0f;
        ks = k / p.squeeze;
        kx = k * (1.0f + p.asymetricX);
        ky = ks * (1.0f + p.asymetricY);
    }

    // What a row y shares: its lens coordinate and the terms that depend on it alone.
    struct Row {
        float v, hx, hy;
    };
    Row row(int y) const {
        float const v = (float(y) * scale.y - centre.y) * toLens;
        float const v2 = v * v;
        return {v, 1.0f + kx * v2, 1.0f + ks * v2};
    }

    // The position pixel x of the row samples; false when it is not a finite number (nothing is
    // read), else clamped to kFar.
    bool at(Row const& r, int x, float& px, float& py) const {
        float const u = (float(x) * scale.x - centre.x) * toLens;
        float const u2 = u * u;
        float const du = u * (k * u2 + r.hx), dv = r.v * (ky * u2 + r.hy);
        px = (du * radius + centre.x) * toPixels.x;
        py = (dv * radius + centre.y) * toPixels.y;
        if (!(std::fabs(px) <= kFar && std::fabs(py) <= kFar)) {
            if (!std::isfinite(px) || !std::isfinite(py)) return false;
            px = px < -kFar ? -kFar : (px > kFar ? kFar : px);
            py = py < -kFar ? -kFar : (py > kFar ? kFar : py);
        }
        return true;
    }

    // A box holding every tap the pixels of `request` take (each position's four, as Taps finds
    // them), before an edge mode folds them, with a pixel to spare for the rounding; infinite when
    // a position is not a finite number. For a column x, px is linear in the row's term hx, itself
    // linear in v^2; for a row, py is linear in u^2: so x's extremes lie on the rows of least and
    // most v^2 (the ends and the two nearest the centre) and y's on such columns, for any lens, one
    // that folds the picture across its centre too. A parent makes only this much of the input
    // where the box lies within the input's data (no tap is then folded).
    Box taps(Box const& request) const {
        if (request.isEmpty() || request.isInfinite()) return request;
        float lx = kFar, ly = kFar, hx = -kFar, hy = -kFar;
        // The ends of [first, end) and the two whole positions about the centre `c`, within it.
        auto extremes = [](int first, int end, float c) {
            int const n = int(std::clamp(std::floor(c), float(first), float(end - 1)));
            return std::array<int, 4>{first, end - 1, n, std::min(n + 1, end - 1)};
        };
        bool finite = true;
        for (int y : extremes(request.y0, request.y1, centre.y * toPixels.y)) {
            Row const r = row(y);
            for (int x = request.x0; x < request.x1; ++x) {
                float px, py;
                finite = finite && at(r, x, px, py);
                lx = std::min(lx, px), hx = std::max(hx, px);
            }
        }
        std::array<int, 4> const columns = extremes(request.x0, request.x1, centre.x * toPixels.x);
        for (int y = request.y0; y < request.y1; ++y) {
            Row const r = row(y);
            for (int x : columns) {
                float px, py;
                finite = finite && at(r, x, px, py);
                ly = std::min(ly, py), hy = std::max(hy, py);
            }
        }
        if (!finite) return Box::infiniteBox();
        return Box(std::int32_t(std::floor(lx)) - 1, std::int32_t(std::floor(ly)) - 1, std::int32_t(std::floor(hx)) + 3,
                   std::int32_t(std::floor(hy)) + 3);
    }
};

// The four taps' weights about a position and its top-left tap (i, j).
struct Taps {
    int i, j;
    float w00, w10, w01, w11;
    Taps(float px, float py) {
        float const ix = std::floor(px), iy = std::floor(py);
        float const ax = px - ix, ay = py - iy;
        i = int(ix), j = int(iy);
        w00 = (1.0f - ax) * (1.0f - ay), w10 = ax * (1.0f - ay), w01 = (1.0f - ax) * ay, w11 = ax * ay;
    }
    Taps(int i_, int j_, float w00_, float w10_, float w01_, float w11_) : i(i_), j(j_), w00(w00_), w10(w10_), w01(w01_), w11(w11_) {}
    // The blend of four tap values, summed in the one order every path sums them.
    float blend(float a0, float a1, float b0, float b1) const { return ((w00 * a0 + w10 * a1) + w01 * b0) + w11 * b1; }
};

}  // namespace fxx::lens
