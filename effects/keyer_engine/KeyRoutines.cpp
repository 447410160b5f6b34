// The routines a record installs in `proc16`: the eight classic ones, specialised for float or
// integer geometry (0x10000), projection only (0x10) and a graded mask (0x4), and the four that
// hand a run to the process-wide RT and RT Plus objects.
#include <smmintrin.h>

#include <cmath>
#include <cstdlib>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// Segments of a block of colours measured from (b0, b1, b2), as `corvTriangle` decides them,
// four pixels at a time with comparison masks in place of jumps: on a grainy backing the
// direction is random from pixel to pixel, and decisions by jumps mispredict. In float
// throughout: for the integer geometry the offsets are whole numbers that float holds exactly,
// so every comparison decides as it does on ints.
void classicSegments(pixeli const* c, int n, float b0, float b1, float b2, int* face) {
    __m128 const zero = _mm_setzero_ps(), three = _mm_set1_ps(3.0f);
    // Negative zero has only the sign bit set, so andnot with it gives the absolute value.
    __m128 const sign = _mm_set1_ps(-0.0f);
    __m128 const B0 = _mm_set1_ps(b0), B1 = _mm_set1_ps(b1), B2 = _mm_set1_ps(b2);
    // Turns a comparison mask into a number: value in lanes where the mask is set, 0 elsewhere.
    auto bits = [](__m128 mask, int value) { return _mm_and_si128(_mm_castps_si128(mask), _mm_set1_epi32(value)); };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i const p01 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(c + i));
        __m128i const p23 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(c + i + 2));
        // Transposes four r, g, b, a pixels into channels. After two rounds of interleaving, rg
        // holds r0..r3 then g0..g3, and ba holds the blues and alphas. Unpacking against zero then
        // widens each to 32 bits.
        __m128i const lo = _mm_unpacklo_epi16(p01, p23), hi = _mm_unpackhi_epi16(p01, p23);
        __m128i const rg = _mm_unpacklo_epi16(lo, hi), ba = _mm_unpackhi_epi16(lo, hi);
        __m128i const z16 = _mm_setzero_si128();
        __m128 const dr = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(rg, z16)), B0);
        __m128 const dg = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(rg, z16)), B1);
        __m128 const db = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(ba, z16)), B2);
        // The comparison is strict, so an offset of exactly 0 counts with the negative side and
        // leaves its octant bit clear.
        __m128 const pr = _mm_cmpgt_ps(dr, zero), pg = _mm_cmpgt_ps(dg, zero), pb = _mm_cmpgt_ps(db, zero);
        __m128 const ar = _mm_andnot_ps(sign, dr), ag = _mm_andnot_ps(sign, dg), ab = _mm_andnot_ps(sign, db);
        // Set when one or all three offsets are positive. In those octants red and blue change
        // places in x and z, so the tests below take them in the other order.
        __m128 const odd = _mm_xor_ps(_mm_xor_ps(pr, pg), pb);
        __m128 const x = _mm_blendv_ps(ar, ab, odd), z = _mm_blendv_ps(ab, ar, odd);
        __m128 const a[3] = {ag, x, z};
        // s[j] is the sum of the two sizes other than a[j], so c1 to c3 ask whether one size
        // outweighs the other two together.
        __m128 const s[3] = {_mm_add_ps(ar, ab), _mm_add_ps(z, ag), _mm_add_ps(x, ag)};
        __m128 const c1 = _mm_cmpgt_ps(a[0], s[0]), c2 = _mm_cmpgt_ps(a[1], s[1]), c3 = _mm_cmpgt_ps(a[2], s[2]);
        __m128 const sel[3] = {c1, _mm_andnot_ps(c1, c2), _mm_andnot_ps(_mm_or_ps(c1, c2), c3)};
        __m128 const none = _mm_andnot_ps(_mm_or_ps(_mm_or_ps(c1, c2), c3), _mm_castsi128_ps(_mm_set1_epi32(-1)));
        __m128 pass[3];
        // The threshold depends on the case. The outweighing size must exceed three times the
        // others' sum; each remaining size passes if three times it exceeds its sum; when no size
        // outweighs, a size passes if its sum is more than three times it.
        for (int j = 0; j < 3; ++j) {
            __m128 const big = _mm_cmpgt_ps(a[j], _mm_mul_ps(three, s[j]));
            __m128 const small = _mm_cmpgt_ps(_mm_mul_ps(three, a[j]), s[j]);
            __m128 const reverse = _mm_cmpgt_ps(s[j], _mm_mul_ps(three, a[j]));
            __m128 const other = _mm_andnot_ps(_mm_or_ps(none, sel[j]), small);
            pass[j] = _mm_or_ps(_mm_or_ps(_mm_and_ps(none, reverse), _mm_and_ps(sel[j], big)), other);
        }
        // Only the first passing test counts, in the order 0, 1, 2, so that the sub number stays
        // unique.
        __m128 const first1 = _mm_andnot_ps(pass[0], pass[1]);
        __m128 const first2 = _mm_andnot_ps(_mm_or_ps(pass[0], pass[1]), pass[2]);
        __m128 const noPass = _mm_andnot_ps(_mm_or_ps(_mm_or_ps(pass[0], pass[1]), pass[2]),
                                            _mm_castsi128_ps(_mm_set1_epi32(-1)));
        // The face is octant (0..7) + branch (0, 8, 16 or 24) + sub (0, 32, 64 or 96), which
        // covers 0..127. Offsets (10, -100, 20) give octant 5; green outweighs with 100 > 30 and
        // passes with 100 > 90, so the face is 5. With green at -80 nothing passes and it is 5 +
        // 96 = 101.
        __m128i const octant = _mm_or_si128(_mm_or_si128(bits(pr, 1), bits(pg, 2)), bits(pb, 4));
        __m128i const branch = _mm_or_si128(_mm_or_si128(bits(sel[1], 8), bits(sel[2], 16)), bits(none, 24));
        __m128i const sub = _mm_or_si128(_mm_or_si128(bits(first1, 32), bits(first2, 64)), bits(noPass, 96));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(face + i),
                         _mm_add_epi32(_mm_add_epi32(octant, branch), sub));
    }
    // The last one to three pixels take the scalar path, which must number segments just as the
    // vector path does, or a colour's key would depend on its position in the run.
    for (; i < n; ++i)
        face[i] = corvSegmentOfOffset<float>(float(c[i].r) - b0, float(c[i].g) - b1, float(c[i].b) - b2);
}

// One run of the classic key. Each output pixel depends only on the input pixels of its index.
template <bool FloatGeometry, bool ProjectionOnly, bool GradedMask>
void classicRoutine(pixeli const* fg, pixeli const* gate, pixeli const* repl, pixeli const* mask, pixeli* out,
                    int count, fixcoef const* k) {
    if (!k || !fg || !out || count <= 0) return;
    // The gate colour decides first whether a pixel is backing. Without a separate gate the
    // foreground is its own gate, and the second test in the loop is skipped.
    if (!gate) gate = fg;
    if (!ProjectionOnly && !repl) return;  // the blend reads a replacement per pixel
    float const B[3] = {k->center[0], k->center[1], k->center[2]};
    int const Bi[3] = {corvTrunc(B[0]), corvTrunc(B[1]), corvTrunc(B[2])};
    float const eps = k->center_tol;
    int const epsi = k->center_tol_i;
    bool const separate = fg != gate;
    auto zero = [](pixeli& p) { p = {0, 0, 0, 0}; };
    // Ratios are taken as the decisions need them: the inner one decides backing, the outer one
    // foreground, and only a colour between them needs the middle one.
    auto triangle = [k](pixeli const& c) {
        return FloatGeometry ? corvSegmentFloat(k, float(c.r), float(c.g), float(c.b))
                             : corvSegmentInt(k, int(c.r), int(c.g), int(c.b));
    };
    auto innerRatio = [k](pixeli const& c, int t) {
        bool zero;
        return corvRatio(k, kShapeIn, t, float(c.r), float(c.g), float(c.b), zero);
    };
    // Every channel has to lie near the centre. The gate test uses the record's tolerance,
    // strictly: with centre 100 and tolerance 2, 101 passes and 102 does not. The foreground test
    // is tighter: less than 1 away in float geometry, equal to the truncated centre in integer
    // geometry.
    auto isBacking = [&](pixeli const& c, bool gateTest) {
        int const v[3] = {c.r, c.g, c.b};
        for (int i = 0; i < 3; ++i) {
            if (FloatGeometry) {
                if (!(std::fabs(float(v[i]) - B[i]) < (gateTest ? eps : 1.0f))) return false;
            } else if (gateTest) {
                if (!(std::abs(v[i] - Bi[i]) < epsi)) return false;
            } else if (v[i] != Bi[i]) {
                return false;
            }
        }
        return true;
    };
    // Blocks of pixels: the gate colours' segments and inner ratios first, for the whole block
    // (no decisions, so the work of many pixels overlaps), then each pixel's decisions.
    constexpr int kBlock = 256;
    int faces[kBlock];
    float inner[kBlock];
    // Integer geometry measures from the truncated centre, so the offsets are whole numbers.
    float const Bs[3] = {FloatGeometry ? B[0] : float(Bi[0]), FloatGeometry ? B[1] : float(Bi[1]),
                         FloatGeometry ? B[2] : float(Bi[2])};
    for (int block = 0; block < count; block += kBlock) {
    int const n = count - block < kBlock ? count - block : kBlock;
    classicSegments(gate + block, n, Bs[0], Bs[1], Bs[2], faces);
    for (int j = 0; j < n; ++j) {
        pixeli const& c = gate[block + j];
        bool unused;
        inner[j] = corvRatio(k, kShapeIn, faces[j], float(c.r), float(c.g), float(c.b), unused);
    }
    for (int j = 0; j < n; ++j) {
        int const i = block + j;
        uint16_t m = mask ? mask[i].g : 0;
        // A full mask value clears the pixel in all eight variants. Lower values matter only to
        // the graded ones, at the end of the loop.
        if (mask && m == 65535) {
            zero(out[i]);
            continue;
        }
        if (isBacking(gate[i], true)) {
            zero(out[i]);
            continue;
        }
        int face = faces[j];
        float t = inner[j];
        // An inner ratio of 1 or more means the colour is still within the backing shape. Past
        // this point t is below 1, which the divisions further down rely on.
        if (t >= 1.0f) {
            zero(out[i]);
            continue;
        }
        if (separate) {
            if (isBacking(fg[i], false)) {
                zero(out[i]);
                continue;
            }
            // The gate has let the pixel through, but the foreground colour must pass on its own
            // too. face and t are replaced because the outer and middle ratios below are taken
            // from the foreground colour and need its segment.
            face = triangle(fg[i]);
            t = innerRatio(fg[i], face);
            if (t >= 1.0f) {
                zero(out[i]);
                continue;
            }
        }
        pixeli const& P = fg[i];
        bool zeroDen;
        float const v = corvRatio(k, kShapeOut, face, float(P.r), float(P.g), float(P.b), zeroDen);
        uint16_t matte = 65535;
        // At or inside the outer limit the colour is full foreground and is copied unchanged and
        // opaque.
        if (v <= 1.0f) {
            out[i] = {P.r, P.g, P.b, 65535};
        } else {
            // Here t < 1 < v, so the divisor is positive and f lies between 0 and 1: t = 0.5 and v
            // = 1.5 give f = 0.5.
            float f = (1.0f - t) / (v - t);
            int const p[3] = {P.r, P.g, P.b};
            int const rp[3] = {ProjectionOnly ? 0 : repl[i].r, ProjectionOnly ? 0 : repl[i].g,
                               ProjectionOnly ? 0 : repl[i].b};
            uint16_t c[3];
            for (int j = 0; j < 3; ++j) {
                if (FloatGeometry) {
                    // Moves the colour away from the centre by the factor v, then mixes it with
                    // the replacement. With centre 100, p = 140 and v = 1.5 it becomes 160; a
                    // replacement of 20 and f = 0.5 then give 90. Negative projections are raised
                    // to 0 before the mix.
                    float projected = (float(p[j]) - B[j]) * v + B[j];
                    if (ProjectionOnly) {
                        c[j] = corvClamp16(projected);
                    } else {
                        float R = float(rp[j]);
                        c[j] = corvClamp16(((projected > 0.0f ? projected : 0.0f) - R) * f + R);
                    }
                } else {
                    // Integer geometry truncates after the projection and again after the mix, so
                    // its results can differ slightly from the float branch.
                    int projected = corvTrunc(float(p[j] - Bi[j]) * v + float(Bi[j]));
                    if (ProjectionOnly) {
                        c[j] = corvClamp16(projected);
                    } else {
                        int R = rp[j];
                        int diff = (projected > 0 ? projected : 0) - R;
                        c[j] = corvClamp16(corvTrunc(float(diff) * f + float(R)));
                    }
                }
            }
            // The matte has its own ramp, ending at the middle shape, so it can be solid while the
            // colour is still being mixed. With t = 0.5 and w = 1.25 the alpha is 0.5 / 0.75 of
            // 65535, about 43690; with w at or below 1 it stays 65535.
            float const w = corvRatio(k, kShapeMid, face, float(P.r), float(P.g), float(P.b), zeroDen);
            if (w > 1.0f) {
                float a = (1.0f - t) / (w - t) * 65535.0f;
                matte = corvClamp16(a);
            }
            out[i] = {c[0], c[1], c[2], matte};
        }
        // Scales only the alpha by the unmasked share and leaves the colours alone, for solid
        // foreground pixels as well. A mask of 16384 over an opaque pixel leaves about 49151.
        if (GradedMask && mask) out[i].a = uint16_t(corvTrunc(float(65535 - m) * (1.0f / 65535.0f) * float(out[i].a)));
    }
    }
}

}  // namespace

// The digits in each name follow the template arguments: float geometry, projection only, graded
// mask. All eight share one parameter list, with key passed on as the gate.
#define FXX_CORV_CLASSIC(name, fl, proj, graded)                                                             \
    void name(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k) {    \
        classicRoutine<fl, proj, graded>(fg, key, repl, mask, out, count, k);                               \
    }
FXX_CORV_CLASSIC(corvproc_0_0_0, false, false, false)
FXX_CORV_CLASSIC(corvproc_0_0_1, false, false, true)
FXX_CORV_CLASSIC(corvproc_0_1_0, false, true, false)
FXX_CORV_CLASSIC(corvproc_0_1_1, false, true, true)
FXX_CORV_CLASSIC(corvproc_1_0_0, true, false, false)
FXX_CORV_CLASSIC(corvproc_1_0_1, true, false, true)
FXX_CORV_CLASSIC(corvproc_1_1_0, true, true, false)
FXX_CORV_CLASSIC(corvproc_1_1_1, true, true, true)
#undef FXX_CORV_CLASSIC

void corvproc_rt(pixeli* fg, pixeli* key, pixeli* repl, pixeli*, pixeli* out, int count, fixcoef* k) {
    if (!k || !fg || !out || count <= 0) return;
    // The mask parameter is unnamed and ignored. A missing key is replaced by the foreground, as
    // in the classic routines.
    g_corvRt()->pixelproc(fg, key ? key : fg, repl, out, k, count);
}

void corvproc_rt_extmask(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k) {
    if (!k || !fg || !out || count <= 0) return;
    // The RT object has a separate entry for masked runs, so a null mask is sent to the plain one.
    if (mask)
        g_corvRt()->pixelproc_mask(fg, key ? key : fg, repl, mask, out, k, count);
    else
        g_corvRt()->pixelproc(fg, key ? key : fg, repl, out, k, count);
}

void corvproc_rtplus(pixeli* fg, pixeli* key, pixeli* repl, pixeli*, pixeli* out, int count, fixcoef* k) {
    if (!k || !fg || !out || count <= 0) return;
    g_corvRtPlus()->pixelproc(fg, key ? key : fg, repl, nullptr, out, k, count);
}

void corvproc_rtplus_extmask(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count,
                             fixcoef* k) {
    if (!k || !fg || !out || count <= 0) return;
    // RT Plus has one entry for both cases; the mask goes through as it is, null included, and
    // corvproc_rtplus passes null there itself.
    g_corvRtPlus()->pixelproc(fg, key ? key : fg, repl, mask, out, k, count);
}

}  // namespace fxx::corvale
