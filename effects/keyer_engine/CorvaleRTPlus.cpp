// The RT Plus algorithm's key: a colour's height above the base surface over its hexagon sector,
// against the thickness up to the key surface, is its alpha; against the thickness up to the col
// surface, how much of the backing is taken out of it.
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

// One pass of the key over a colour: its alpha and spill. Free functions of this file, so that
// the pixel loops inline them (the class's own members are exported, hence interposable).
inline RtpPass rtpKeyPass(CorvaleRTPlus const& a, float r, float g, float b) {
    float const* pix_row2 = a.pix_row2;
    float const* pix_row3 = a.pix_row3;
    float const pix_gain = a.pix_gain, pix_offset = a.pix_offset, pix_row3_offset = a.pix_row3_offset;
    int const bw_mode = a.bw_mode;
    float const *sec_a = a.sec_a, *sec_b = a.sec_b, *sec_c = a.sec_c, *sec_d = a.sec_d;
    float const *base_c = a.base_c, *base_z = a.base_z, *base_u = a.base_u, *base_v = a.base_v;
    float const *key_c = a.key_c, *key_u = a.key_u, *key_v = a.key_v, *key_uv = a.key_uv;
    float const *colbase_c = a.colbase_c, *colbase_z = a.colbase_z, *colbase_u = a.colbase_u,
                *colbase_v = a.colbase_v;
    float const *col_c = a.col_c, *col_u = a.col_u, *col_v = a.col_v, *col_uv = a.col_uv;
    float grey = pix_gain * (r + g + b) + pix_offset;
    float second = pix_row2[0] * r + pix_row2[1] * g + pix_row2[2] * b;
    float third = pix_row3[0] * r + pix_row3[1] * g + pix_row3[2] * b + pix_row3_offset;
    float X = bw_mode == 0 ? grey : third;
    float Y = second;
    float Z = bw_mode == 0 ? third : grey;
    int s = rtpSector(X, Y);
    float u = sec_a[s] * X + sec_b[s];
    float v = sec_c[s] * Y + sec_d[s];
    // Divisions by 65535 as products with its reciprocal: a difference in the last bit of a double,
    // which no 16-bit result can show.
    double const inv = 1.0 / 65535.0;
    double du = u, dv = v;
    double D = double(base_c[s]) + double(base_z[s]) * Z + double(base_u[s]) * du + double(base_v[s]) * dv;
    double alpha = (double(key_c[s]) + key_u[s] * du + key_v[s] * dv + key_uv[s] * du * dv * inv) * D * inv;
    alpha = std::clamp(alpha, 0.0, 65535.0);
    double Dc = double(colbase_c[s]) + double(colbase_z[s]) * Z + double(colbase_u[s]) * du + double(colbase_v[s]) * dv;
    double spill = (double(col_c[s]) + col_u[s] * du + col_v[s] * dv + col_uv[s] * du * dv * inv) * Dc * inv;
    return {float(alpha), float(std::clamp(spill, 0.0, 65535.0))};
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
    out->r = std::clamp(out->r, 0.0f, 65535.0f);
    out->g = std::clamp(out->g, 0.0f, 65535.0f);
    out->b = std::clamp(out->b, 0.0f, 65535.0f);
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
    constexpr int kBlock = 256;
    RtpPass passes[kBlock];
    for (int block = 0; block < count; block += kBlock) {
        int const n = count - block < kBlock ? count - block : kBlock;
        for (int j = 0; j < n; ++j) {
            pixeli const& c = q[block + j];
            passes[j] = rtpKeyPass(*this, float(c.r), float(c.g), float(c.b));
        }
        for (int j = 0; j < n; ++j) {
            int const i = block + j;
            RtpPass pass = passes[j];
            if (near(q[i], tol) || pass.alpha == 0.0f) {
                out[i] = {0, 0, 0, 0};
                continue;
            }
            if (distinct) {
                if (near(p[i], 1.0f)) {
                    out[i] = {0, 0, 0, 0};
                    continue;
                }
                pass = rtpKeyPass(*this, float(p[i].r), float(p[i].g), float(p[i].b));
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
