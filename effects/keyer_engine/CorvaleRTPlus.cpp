// The RT Plus algorithm's key: a colour's height above the base surface over its hexagon sector,
// against the thickness up to the key surface, is its alpha; against the thickness up to the col
// surface, how much of the backing is taken out of it.
#include <smmintrin.h>

#include <algorithm>
#include <cmath>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// Corners (first, second, third) of each keyer sector, and its local frame u = aX + b, v = cY + d.
struct RtpSector {
    int corner[3];
    float a, b, c, d;
};
constexpr RtpSector kRtpSectors[6] = {
    {{0, 1, 2}, 1, 0, 1, 0},          {{3, 2, 0}, 1, 65535, -1, 131070}, {{0, 4, 3}, -1, 0, 1, 0},
    {{0, 1, 6}, 1, 0, -1, 0},         {{5, 6, 0}, 1, 65535, 1, 131070},  {{0, 4, 5}, -1, 0, -1, 0},
};

constexpr float kThicknessFloor = 0.015625f;

// Reciprocal-thickness terms of one sector's ramp from the heights at its three corners.
void rtpRamp(float b1, float b2, float b3, float k1, float k2, float k3, float& uv, float& u, float& v, float& c) {
    float d1 = std::max(kThicknessFloor, k1 - b1);
    float d2 = std::max(kThicknessFloor, k2 - b2);
    float d3 = std::max(kThicknessFloor, k3 - b3);
    float m = d1 * d2 / ((d1 + d2) * d3) - 0.5f;
    float n = (1.0f / d2 - 1.0f / d1) * 0.5f;
    uv = n * m;
    u = n;
    v = m / d1;
    c = 1.0f / d1;
}

}  // namespace

namespace {
// The sector tests by table, indexed by the five comparisons they use: on a grainy backing a
// colour's place around the centre is random from pixel to pixel, so branches would mispredict.
struct RtpSectorTable {
    uint8_t sector[32];
    constexpr RtpSectorTable() : sector{} {
        for (int i = 0; i < 32; ++i) {
            bool up = i & 16, gt = i & 8, above = i & 4, ge = i & 2, atOrAbove = i & 1;
            sector[i] = uint8_t(up ? (gt ? 0 : (above ? 1 : 2)) : (ge ? (atOrAbove ? 3 : 4) : 5));
        }
    }
};
constexpr RtpSectorTable kRtpSectorTable;

inline int rtpSector(float x, float y) {
    float const twoX = 2.0f * x;
    unsigned const index = unsigned(y > 0.0f) << 4 | unsigned(twoX > y) << 3 | unsigned(y > -twoX) << 2 |
                           unsigned(y <= twoX) << 1 | unsigned(y >= -twoX);
    return kRtpSectorTable.sector[index];
}
}  // namespace

int CorvaleRTPlus::sectorOf(float x, float y) { return rtpSector(x, y); }

void CorvaleRTPlus::translate(fixcoef* k) {
    if (!k) return;
    regist_bw(k);
    float const d = 0.57735026f, e = 0.70710677f, h = -0.81649655f, g = 0.40824828f;
    if (bw_mode == 0) {
        float nr = k->center[0] / 65535.0f, ng = k->center[1] / 65535.0f, nb = k->center[2] / 65535.0f;
        float t = h * nr + g * ng + g * nb;
        float s = -e * ng + e * nb;
        float o = std::sqrt(t * t + s * s);
        float cs = 0, sn = 0;
        if (!(std::fabs(o) < 0.00001f)) {
            cs = -t / o;
            sn = -s / o;
        }
        tr_gain = d;
        tr_offset = -(nr * d + ng * d + nb * d);
        tr_row2[0] = h * sn;
        tr_row2[1] = g * sn + e * cs;
        tr_row2[2] = g * sn - e * cs;
        tr_row3[0] = h * cs;
        tr_row3[1] = g * cs - e * sn;
        tr_row3[2] = g * cs + e * sn;
        tr_row3_offset = o;
    } else {
        tr_gain = bw_mode == 1 ? d : -d;
        tr_offset = bw_mode == 1 ? 0.0f : 1.0f / d;
        tr_row2[0] = h;
        tr_row2[1] = g;
        tr_row2[2] = g;
        tr_row3[0] = 0.0f;
        tr_row3[1] = e;
        tr_row3[2] = -e;
        tr_row3_offset = 0.0f;
    }
    pix_gain = tr_gain;
    pix_offset = tr_offset * 65535.0f;
    for (int i = 0; i < 3; ++i) {
        pix_row2[i] = tr_row2[i];
        pix_row3[i] = tr_row3[i];
    }
    pix_row3_offset = tr_row3_offset * 65535.0f;
    for (int s = 0; s < 6; ++s) {
        RtpSector const& sec = kRtpSectors[s];
        float const* c1 = k->rtp_adjust[sec.corner[0]];
        float const* c2 = k->rtp_adjust[sec.corner[1]];
        float const* c3 = k->rtp_adjust[sec.corner[2]];
        float b1 = c1[0], b2 = c2[0], b3 = c3[0];
        base_u[s] = (b1 - b2) * 0.5f;
        base_v[s] = ((b1 + b2) * -0.5f + b3) * -0.5f;
        base_z[s] = 1.0f;
        base_c[s] = -b1 * 65535.0f;
        rtpRamp(b1, b2, b3, c1[1], c2[1], c3[1], key_uv[s], key_u[s], key_v[s], key_c[s]);
        key_c[s] *= 65535.0f;
        colbase_u[s] = base_u[s];
        colbase_v[s] = base_v[s];
        colbase_z[s] = base_z[s];
        colbase_c[s] = base_c[s];
        rtpRamp(b1, b2, b3, c1[2], c2[2], c3[2], col_uv[s], col_u[s], col_v[s], col_c[s]);
        col_c[s] *= 65535.0f;
        sec_a[s] = sec.a;
        sec_b[s] = sec.b;
        sec_c[s] = sec.c;
        sec_d[s] = sec.d;
    }
    if (k->center[0] == 0.0f && k->center[1] == 0.0f && k->center[2] == 0.0f) bw_mode = 3;
}

namespace {

struct RtpPass {
    float alpha;
    float spill;
};

// A colour's place in the key space: X, Y in the plane, Z the height (the grey row and the third
// row swap for grey backings).
struct RtpPoint {
    float X, Y, Z;
};
inline RtpPoint rtpPoint(CorvaleRTPlus const& a, float r, float g, float b) {
    float const grey = a.pix_gain * (r + g + b) + a.pix_offset;
    float const second = a.pix_row2[0] * r + a.pix_row2[1] * g + a.pix_row2[2] * b;
    float const third = a.pix_row3[0] * r + a.pix_row3[1] * g + a.pix_row3[2] * b + a.pix_row3_offset;
    return a.bw_mode == 0 ? RtpPoint{grey, second, third} : RtpPoint{third, second, grey};
}

// One sector's terms, widened to double once (the arithmetic of a pass widens them the same way).
struct RtpSectorTerms {
    float a, b, c, d;
    double base[4];     // c, z, u, v
    double key[4];      // c, u, v, uv
    double colbase[4];  // c, z, u, v
    double col[4];      // c, u, v, uv
};
inline RtpSectorTerms rtpTerms(CorvaleRTPlus const& a, int s) {
    return {a.sec_a[s],
            a.sec_b[s],
            a.sec_c[s],
            a.sec_d[s],
            {a.base_c[s], a.base_z[s], a.base_u[s], a.base_v[s]},
            {a.key_c[s], a.key_u[s], a.key_v[s], a.key_uv[s]},
            {a.colbase_c[s], a.colbase_z[s], a.colbase_u[s], a.colbase_v[s]},
            {a.col_c[s], a.col_u[s], a.col_v[s], a.col_uv[s]}};
}

// One pass of the key over a colour's point, with the terms of its sector: alpha and spill.
// Divisions by 65535 as products with its reciprocal: a difference in the last bit of a double,
// which no 16-bit result can show.
// The alpha ramp alone, and the spill ramp alone: the pixel loop takes the spill only of pixels
// that are not backing.
struct RtpLocal {
    double du, dv, Z;
};
inline RtpLocal rtpLocal(RtpSectorTerms const& t, RtpPoint const& p) {
    float const u = t.a * p.X + t.b;
    float const v = t.c * p.Y + t.d;
    return {u, v, p.Z};
}
inline float rtpAlpha(RtpSectorTerms const& t, RtpLocal const& l) {
    double const inv = 1.0 / 65535.0;
    double const D = t.base[0] + t.base[1] * l.Z + t.base[2] * l.du + t.base[3] * l.dv;
    double const alpha = (t.key[0] + t.key[1] * l.du + t.key[2] * l.dv + t.key[3] * l.du * l.dv * inv) * D * inv;
    return float(std::clamp(alpha, 0.0, 65535.0));
}
inline float rtpSpill(RtpSectorTerms const& t, RtpLocal const& l) {
    double const inv = 1.0 / 65535.0;
    double const Dc = t.colbase[0] + t.colbase[1] * l.Z + t.colbase[2] * l.du + t.colbase[3] * l.dv;
    double const spill = (t.col[0] + t.col[1] * l.du + t.col[2] * l.dv + t.col[3] * l.du * l.dv * inv) * Dc * inv;
    return float(std::clamp(spill, 0.0, 65535.0));
}
inline RtpPass rtpRamp(RtpSectorTerms const& t, RtpPoint const& p) {
    RtpLocal const l = rtpLocal(t, p);
    return {rtpAlpha(t, l), rtpSpill(t, l)};
}

// One pass over a colour on its own.
inline RtpPass rtpKeyPass(CorvaleRTPlus const& a, float r, float g, float b) {
    RtpPoint const p = rtpPoint(a, r, g, b);
    return rtpRamp(rtpTerms(a, rtpSector(p.X, p.Y)), p);
}

// The points of four 16-bit colours, with the float arithmetic of `rtpPoint` in the same order.
inline void rtpPoints4(CorvaleRTPlus const& a, pixeli const* c, RtpPoint* out) {
    __m128i const p01 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(c));
    __m128i const p23 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(c + 2));
    __m128i const lo = _mm_unpacklo_epi16(p01, p23), hi = _mm_unpackhi_epi16(p01, p23);
    __m128i const rg = _mm_unpacklo_epi16(lo, hi), ba = _mm_unpackhi_epi16(lo, hi);
    __m128i const z16 = _mm_setzero_si128();
    __m128 const r = _mm_cvtepi32_ps(_mm_unpacklo_epi16(rg, z16));
    __m128 const g = _mm_cvtepi32_ps(_mm_unpackhi_epi16(rg, z16));
    __m128 const b = _mm_cvtepi32_ps(_mm_unpacklo_epi16(ba, z16));
    auto row = [&](float const* w) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(w[0]), r), _mm_mul_ps(_mm_set1_ps(w[1]), g)),
                          _mm_mul_ps(_mm_set1_ps(w[2]), b));
    };
    __m128 const grey =
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a.pix_gain), _mm_add_ps(_mm_add_ps(r, g), b)), _mm_set1_ps(a.pix_offset));
    __m128 const second = row(a.pix_row2);
    __m128 const third = _mm_add_ps(row(a.pix_row3), _mm_set1_ps(a.pix_row3_offset));
    alignas(16) float X[4], Y[4], Z[4];
    _mm_store_ps(X, a.bw_mode == 0 ? grey : third);
    _mm_store_ps(Y, second);
    _mm_store_ps(Z, a.bw_mode == 0 ? third : grey);
    for (int i = 0; i < 4; ++i) out[i] = {X[i], Y[i], Z[i]};
}

// The key of one pixel after the black-backing case; false when it is backing (written as zero
// by the caller).
inline bool rtpKeyPixel(CorvaleRTPlus const& a, pixelf const& p, pixelf const& q, bool distinct, pixelf const& repl,
                        fixcoef const* k, pixelf& out) {
    auto near = [k](pixelf const& c, float tol) {
        return std::fabs(c.r - k->center[0]) < tol && std::fabs(c.g - k->center[1]) < tol &&
               std::fabs(c.b - k->center[2]) < tol;
    };
    if (near(q, k->center_tol)) return false;
    RtpPass pass = rtpKeyPass(a, q.r, q.g, q.b);
    if (pass.alpha == 0.0f) return false;
    if (distinct) {
        if (near(p, 1.0f)) return false;
        pass = rtpKeyPass(a, p.r, p.g, p.b);
        if (pass.alpha == 0.0f) return false;
    }
    float f = 1.0f - pass.spill * (1.0f / 65535.0f);
    if (a.bw_mode == 1) {
        out = {p.r + f * repl.r, p.g + f * repl.g, p.b + f * repl.b, pass.alpha};
    } else {
        out = {p.r + f * (repl.r - k->center[0]), p.g + f * (repl.g - k->center[1]), p.b + f * (repl.b - k->center[2]),
               pass.alpha};
    }
    return true;
}

}  // namespace

void CorvaleRTPlus::super_pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) {
    if (!p || !out || !k) return;
    if (!q) q = p;
    if (bw_mode == 3) {
        *out = {p->r, p->g, p->b, 65535.0f};
        return;
    }
    pixelf repl{0, 0, 0, 0};
    if ((k->flags & (CF_SOLIDBG | CF_NOBG)) || !r)
        repl = {float(k->bg_color[0]), float(k->bg_color[1]), float(k->bg_color[2]), 0.0f};
    else
        repl = *r;
    if (!rtpKeyPixel(*this, *p, *q, p != q, repl, k, *out)) *out = {0, 0, 0, 0};
}

void CorvaleRTPlus::pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) {
    if (!p || !out || !k) return;
    super_pixelproc(p, q, r, out, k);
    corvClampColour(out);
}

void CorvaleRTPlus::pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli* out, fixcoef* k) {
    pixelproc(p, q, r, nullptr, out, k, 1);
}

void CorvaleRTPlus::pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli const* mask, pixeli* out,
                              fixcoef const* k, int count) const {
    if (!p || !out || !k || count <= 0) return;
    if (!q) q = p;
    if (bw_mode == 3) {
        for (int i = 0; i < count; ++i) out[i] = {p[i].r, p[i].g, p[i].b, 65535};
        return;
    }
    bool const fixedRepl = (k->flags & (CF_SOLIDBG | CF_NOBG)) != 0;
    if (!fixedRepl && !r) return;
    float const B[3] = {k->center[0], k->center[1], k->center[2]};
    float const tol = k->center_tol;
    bool const distinct = p != q;
    auto near = [&B](pixeli const& c, float t) {
        return std::fabs(float(c.r) - B[0]) < t && std::fabs(float(c.g) - B[1]) < t && std::fabs(float(c.b) - B[2]) < t;
    };
    // Blocks of pixels: the passes over the pre-test colours first, with no decisions, so that the
    // work of many pixels overlaps; then each pixel's exits and output.
    RtpSectorTerms terms[6];
    for (int sector = 0; sector < 6; ++sector) terms[sector] = rtpTerms(*this, sector);
    constexpr int kBlock = 256;
    RtpPoint points[kBlock];
    RtpLocal local[kBlock];
    uint8_t sectors[kBlock];
    float alphas[kBlock];
    for (int block = 0; block < count; block += kBlock) {
        int const n = count - block < kBlock ? count - block : kBlock;
        int j = 0;
        for (; j + 4 <= n; j += 4) rtpPoints4(*this, q + block + j, points + j);
        for (; j < n; ++j) {
            pixeli const& c = q[block + j];
            points[j] = rtpPoint(*this, float(c.r), float(c.g), float(c.b));
        }
        for (j = 0; j < n; ++j) {
            int const sector = rtpSector(points[j].X, points[j].Y);
            sectors[j] = uint8_t(sector);
            local[j] = rtpLocal(terms[sector], points[j]);
            alphas[j] = rtpAlpha(terms[sector], local[j]);
        }
        for (int j = 0; j < n; ++j) {
            int const i = block + j;
            if (near(q[i], tol) || alphas[j] == 0.0f) {
                out[i] = {0, 0, 0, 0};
                continue;
            }
            RtpPass pass;
            if (!distinct) {
                pass = {alphas[j], rtpSpill(terms[sectors[j]], local[j])};
            } else {
                if (near(p[i], 1.0f)) {
                    out[i] = {0, 0, 0, 0};
                    continue;
                }
                RtpPoint const at = rtpPoint(*this, float(p[i].r), float(p[i].g), float(p[i].b));
                pass = rtpRamp(terms[rtpSector(at.X, at.Y)], at);
                if (pass.alpha == 0.0f) {
                    out[i] = {0, 0, 0, 0};
                    continue;
                }
            }
            float const f = 1.0f - pass.spill * (1.0f / 65535.0f);
            float const R[3] = {fixedRepl ? float(k->bg_color[0]) : float(r[i].r),
                                fixedRepl ? float(k->bg_color[1]) : float(r[i].g),
                                fixedRepl ? float(k->bg_color[2]) : float(r[i].b)};
            float const P[3] = {float(p[i].r), float(p[i].g), float(p[i].b)};
            uint16_t c[3];
            for (int ch = 0; ch < 3; ++ch) c[ch] = corvClamp16(P[ch] + f * (bw_mode == 1 ? R[ch] : R[ch] - B[ch]));
            float alpha = pass.alpha;
            if (mask) alpha = alpha * float(65535 - mask[i].g) * (1.0f / 65535.0f);
            out[i] = {c[0], c[1], c[2], uint16_t(corvTrunc(alpha))};
        }
    }
}

void CorvaleRTPlus::pixelstat(float r, float g, float b, float* o0, float* o1, float* o2, float* o3) {
    if (!o0 || !o1 || !o2 || !o3) return;
    float X = pix_gain * (r + g + b) + pix_offset;
    float Y = pix_row2[0] * r + pix_row2[1] * g + pix_row2[2] * b;
    static float const colours[6][3] = {{65535, 0, 0},     {0, 65535, 0},     {0, 0, 65535},
                                        {65535, 65535, 0}, {65535, 0, 65535}, {0, 65535, 65535}};
    int s = rtpSector(X, Y);
    *o0 = colours[s][0];
    *o1 = colours[s][1];
    *o2 = colours[s][2];
    *o3 = 65535.0f;
}

}  // namespace fxx::corvale
