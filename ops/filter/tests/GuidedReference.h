#pragma once
// The guided filter by brute force in double precision, written from its definition: every mean is
// the box kernel's weighted sum over the window (the edge mode at the box's ends), a and b are
// fitted per pixel, q = mean(a) I + mean(b). One-channel and per-channel guides use
// a = cov(I, p) / (var I + eps); the colour guide a = (Sigma + eps Id)^-1 cov(I, p) with the 3 x 3
// inverse from cofactors.
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ops/filter/tests/BlurReference.h"

namespace fxx::test {

// One channel of doubles over a box.
struct Plane {
    Box box;
    std::vector<double> v;
    explicit Plane(Box const& b) : box(b), v(std::size_t(b.width()) * std::size_t(b.height()), 0.0) {}
    double& at(int x, int y) { return v[std::size_t(y - box.y0) * std::size_t(box.width()) + std::size_t(x - box.x0)]; }
    double at(int x, int y) const { return const_cast<Plane*>(this)->at(x, y); }
};

// Where index k of [e0, e1) reads under the edge mode; -1 for zero.
inline int edgeIndex(int k, int e0, int e1, EdgeMode mode) {
    int const n = e1 - e0;
    if (k >= e0 && k < e1) return k;
    switch (mode) {
    case EdgeMode::Repeat: return k < e0 ? e0 : e1 - 1;
    case EdgeMode::Reflect: {
        int m = (k - e0) % (2 * n);
        if (m < 0) m += 2 * n;
        return m < n ? e0 + m : e0 + 2 * n - 1 - m;
    }
    case EdgeMode::Wrap: {
        int m = (k - e0) % n;
        if (m < 0) m += n;
        return e0 + m;
    }
    default: return -1;
    }
}

// The box kernel of radius r: 1 inside, 1 - f at distance ceil(r), over 2r + 1.
inline std::vector<double> boxTaps(double r) {
    if (!(r >= 0.05)) return {1.0};
    int const l = int(std::ceil(r));
    std::vector<double> t(std::size_t(2 * l + 1));
    for (int j = -l; j <= l; ++j) t[std::size_t(j + l)] = (std::abs(j) < l ? 1.0 : 1.0 - (l - r)) / (2 * r + 1);
    return t;
}

inline Plane boxMean(Plane const& x, double rx, double ry, EdgeMode mode) {
    Box const b = x.box;
    std::vector<double> const tx = boxTaps(rx), ty = boxTaps(ry);
    int const lx = int(tx.size()) / 2, ly = int(ty.size()) / 2;
    Plane rows(b), out(b);
    for (int y = b.y0; y < b.y1; ++y)
        for (int px = b.x0; px < b.x1; ++px) {
            double s = 0;
            for (int j = -lx; j <= lx; ++j) {
                int const k = edgeIndex(px + j, b.x0, b.x1, mode);
                if (k >= 0) s += tx[std::size_t(j + lx)] * x.at(k, y);
            }
            rows.at(px, y) = s;
        }
    for (int y = b.y0; y < b.y1; ++y)
        for (int px = b.x0; px < b.x1; ++px) {
            double s = 0;
            for (int j = -ly; j <= ly; ++j) {
                int const k = edgeIndex(y + j, b.y0, b.y1, mode);
                if (k >= 0) s += ty[std::size_t(j + ly)] * rows.at(px, k);
            }
            out.at(px, y) = s;
        }
    return out;
}

inline Plane channel(Picture const& p, int c, Box const& box) {
    Plane out(box);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) out.at(x, y) = p.read(x, y, std::min(c, p.channels - 1));
    return out;
}

template <class F>
Plane map(Box const& box, F const& f) {
    Plane out(box);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) out.at(x, y) = f(x, y);
    return out;
}

struct GuidedSetup {
    Box box;            // where the filter works (every mean's edges)
    double rx, ry;      // radius in pixels
    double eps;
    EdgeMode mode;
};

// Source p guided by the plane I.
inline Plane guidedOneGuide(Plane const& p, Plane const& I, GuidedSetup const& s) {
    auto mean = [&](Plane const& x) { return boxMean(x, s.rx, s.ry, s.mode); };
    Box const b = s.box;
    Plane const mI = mean(I), mP = mean(p);
    Plane const mIp = mean(map(b, [&](int x, int y) { return I.at(x, y) * p.at(x, y); }));
    Plane const mII = mean(map(b, [&](int x, int y) { return I.at(x, y) * I.at(x, y); }));
    Plane const a = map(b, [&](int x, int y) {
        double const cov = mIp.at(x, y) - mI.at(x, y) * mP.at(x, y);
        double const var = mII.at(x, y) - mI.at(x, y) * mI.at(x, y);
        return cov / (var + s.eps);
    });
    Plane const bb = map(b, [&](int x, int y) { return mP.at(x, y) - a.at(x, y) * mI.at(x, y); });
    Plane const ma = mean(a), mb = mean(bb);
    return map(b, [&](int x, int y) { return ma.at(x, y) * I.at(x, y) + mb.at(x, y); });
}

// Source p guided by the colour planes I[0..2] through their covariance.
inline Plane guidedColourGuide(Plane const& p, std::array<Plane, 3> const& I, GuidedSetup const& s) {
    auto mean = [&](Plane const& x) { return boxMean(x, s.rx, s.ry, s.mode); };
    Box const b = s.box;
    std::array<Plane, 3> const mI{mean(I[0]), mean(I[1]), mean(I[2])};
    Plane const mP = mean(p);
    std::array<std::array<Plane, 3>, 3> mII{{{Plane(b), Plane(b), Plane(b)}, {Plane(b), Plane(b), Plane(b)},
                                             {Plane(b), Plane(b), Plane(b)}}};
    std::array<Plane, 3> mIp{Plane(b), Plane(b), Plane(b)};
    for (int i = 0; i < 3; ++i) {
        mIp[i] = mean(map(b, [&](int x, int y) { return I[i].at(x, y) * p.at(x, y); }));
        for (int j = 0; j < 3; ++j) mII[i][j] = mean(map(b, [&](int x, int y) { return I[i].at(x, y) * I[j].at(x, y); }));
    }
    std::array<Plane, 3> a{Plane(b), Plane(b), Plane(b)};
    Plane bb(b);
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            double S[3][3], c[3];
            for (int i = 0; i < 3; ++i) {
                c[i] = mIp[i].at(x, y) - mI[i].at(x, y) * mP.at(x, y);
                for (int j = 0; j < 3; ++j)
                    S[i][j] = mII[i][j].at(x, y) - mI[i].at(x, y) * mI[j].at(x, y) + (i == j ? s.eps : 0.0);
            }
            double const C[3][3] = {
                {S[1][1] * S[2][2] - S[1][2] * S[2][1], S[0][2] * S[2][1] - S[0][1] * S[2][2], S[0][1] * S[1][2] - S[0][2] * S[1][1]},
                {S[1][2] * S[2][0] - S[1][0] * S[2][2], S[0][0] * S[2][2] - S[0][2] * S[2][0], S[0][2] * S[1][0] - S[0][0] * S[1][2]},
                {S[1][0] * S[2][1] - S[1][1] * S[2][0], S[0][1] * S[2][0] - S[0][0] * S[2][1], S[0][0] * S[1][1] - S[0][1] * S[1][0]}};
            double const det = S[0][0] * C[0][0] + S[0][1] * C[1][0] + S[0][2] * C[2][0];
            double m = mP.at(x, y);
            for (int i = 0; i < 3; ++i) {
                double ai = 0;
                for (int j = 0; j < 3; ++j) ai += C[i][j] / det * c[j];
                a[i].at(x, y) = ai;
                m -= ai * mI[i].at(x, y);
            }
            bb.at(x, y) = m;
        }
    std::array<Plane, 3> const ma{mean(a[0]), mean(a[1]), mean(a[2])};
    Plane const mb = mean(bb);
    return map(b, [&](int x, int y) {
        return mb.at(x, y) + ma[0].at(x, y) * I[0].at(x, y) + ma[1].at(x, y) * I[1].at(x, y) +
               ma[2].at(x, y) * I[2].at(x, y);
    });
}

// Which model the filter uses for a guide and a source of these channel counts at a quality
// (0 Faster, 1 Normal, 2 Smoother).
enum class GuidedModel { OneGuide, Luma, PerChannel, Colour };
inline GuidedModel guidedModel(int guideChannels, int sourceChannels, int quality) {
    if (guideChannels == 1) return GuidedModel::OneGuide;
    if (quality == 0) return GuidedModel::Luma;
    if (quality == 1 && sourceChannels == 4) return GuidedModel::PerChannel;
    return GuidedModel::Colour;
}

// The guided filter of the source by the guide (both pictures covering the box) over the box.
inline Picture guidedReference(Picture const& source, Picture const& guide, int quality, GuidedSetup const& s) {
    Box const b = s.box;
    Picture out(b, source.channels);
    GuidedModel const model = guidedModel(guide.channels, source.channels, quality);
    std::array<Plane, 3> const colour{channel(guide, 0, b), channel(guide, 1, b), channel(guide, 2, b)};
    Plane const luma = map(b, [&](int x, int y) {
        return 0.299 * colour[0].at(x, y) + 0.587 * colour[1].at(x, y) + 0.114 * colour[2].at(x, y);
    });
    for (int c = 0; c < source.channels; ++c) {
        Plane const p = channel(source, c, b);
        Plane q(b);
        switch (model) {
        case GuidedModel::OneGuide: q = guidedOneGuide(p, channel(guide, 0, b), s); break;
        case GuidedModel::Luma: q = guidedOneGuide(p, luma, s); break;
        case GuidedModel::PerChannel: q = guidedOneGuide(p, channel(guide, c, b), s); break;
        case GuidedModel::Colour: q = guidedColourGuide(p, colour, s); break;
        }
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) out.at(x, y, c) = q.at(x, y);
    }
    return out;
}

}  // namespace fxx::test
