// The RT algorithm: every colour measured along one line, the backing's hue line, and keyed with
// the record's three radii on it (`rt_adjust`: base, key, col).
#include <algorithm>
#include <cmath>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {
// Reduces each colour to one distance from the backing, zero at the backing and growing toward
// grey, and derives both matte and spill correction from it. Edits and sliders change three radii
// in the record; translate turns them and the centre into linear ramps held in the object, which
// the keying routines then read. Keying therefore needs a translate after the last edit, and again
// whenever another record is used with the same object. The radii are meant to run base, key, col
// in rising order, and the consistency passes restore that by moving the neighbours of the radius
// being obeyed.
enum RtRadius { RtBase = 0, RtKey = 1, RtCol = 2 };
constexpr float kRtStep = 0.04f;

// The slope and offset of a linear ramp over [base, base + span] of the hue distance.
void rtRamp(float base, float span, float& slope, float& offset) {
    // The radii are normalised while the distance D is in 16-bit units, so only the offset is
    // scaled. Base 0.05 and span 0.75 give slope 1.333 and offset -4369: D = 3276.75 yields 0 and
    // D = 52428 yields 65535.
    if (std::fabs(span) > 1e-7f) {
        slope = 1.0f / span;
        offset = 65535.0f * (-base / span);
        return;
    }
    // A vanishing span: a hard step at D = 65535 in 16.16 fixed point, whatever base is.
    float quotient = -base / span;
    // Base and span both zero make 0/0. Taking it as minus infinity gives the same capped offset
    // as a positive base, so the step stays at 65535.
    if (std::isnan(quotient)) quotient = -INFINITY;
    CorvaleBase::float_to_fix(slope, 1.0f / span, true);
    float fixedQuotient;
    CorvaleBase::float_to_fix(fixedQuotient, quotient, true);
    offset = 65535.0f * fixedQuotient;
}
}  // namespace

void CorvaleRT::translate(fixcoef* k) {
    if (!k) return;
    regist_bw(k);
    float b0 = k->center[0] / 65535.0f, b1 = k->center[1] / 65535.0f, b2 = k->center[2] / 65535.0f;
    float u, v;
    corvChroma(b0, b1, b2, u, v);
    float r = std::sqrt(u * u + v * v);
    float L = 0.57735026f * b0 + 0.57735026f * b1 + 0.57735026f * b2;
    float cu = 0, cv = 0;
    // A centre on the grey axis has no hue direction; the zero vector avoids dividing by a
    // vanishing length.
    if (std::fabs(double(r)) >= 1e-5) {
        cu = -u / r;
        cv = -v / r;
    }
    tr_gain = 0.57735026f;
    tr_offset = -L;
    tr_row2[0] = -0.81649655f * cv;
    tr_row2[1] = 0.40824828f * cv + 0.70710677f * cu;
    tr_row2[2] = 0.40824828f * cv - 0.70710677f * cu;
    tr_row3[0] = -0.81649655f * cu;
    tr_row3[1] = 0.40824828f * cu - 0.70710677f * cv;
    tr_row3[2] = 0.40824828f * cu + 0.70710677f * cv;
    tr_row3_offset = r;
    for (int i = 0; i < 3; ++i) hue_row[i] = tr_row3[i];
    // The row's weights sum to zero, so any grey has D equal to this offset. For pure green that
    // is about 53509, and the backing itself comes out at 0.
    hue_offset = r * 65535.0f;
    float base = k->rt_adjust[RtBase], key = k->rt_adjust[RtKey], col = k->rt_adjust[RtCol];
    // Both ramps start at base: the matte is full at key, and the spill correction runs out at
    // col.
    rtRamp(base, key - base, alpha_slope, alpha_offset);
    rtRamp(base, col - base, spill_slope, spill_offset);
    // A black centre gets flat ramps: the matte is full at any distance and the spill factor
    // shrinks to 1/65535. Only the tolerance tests around the centre can still clear a pixel.
    if (k->center[0] == 0.0f && k->center[1] == 0.0f && k->center[2] == 0.0f) {
        alpha_slope = 0.0f;
        alpha_offset = 65535.0f;
        spill_slope = 0.0f;
        spill_offset = 65535.0f;
    }
}

// ---- Keying ------------------------------------------------------------------------------------

template <bool Masked>
void CorvaleRT::keyRow(pixeli const* p, pixeli const* q, pixeli const* r, pixeli const* mask, pixeli* out,
                       fixcoef const* k, int count) const {
    if (!p || !out || !k || count <= 0) return;
    if (!q) q = p;
    bool const fixedRepl = (k->flags & (CF_SOLIDBG | CF_NOBG)) != 0;
    // Without a fixed replacement colour the row r is required; when it is null, nothing is
    // written to out.
    if (!fixedRepl && !r) return;
    float const B[3] = {k->center[0], k->center[1], k->center[2]};
    float const eps = k->center_tol;
    bool const separate = p != q;
    auto hueDistance = [this](pixeli const& c) {
        return hue_row[0] * float(c.r) + hue_row[1] * float(c.g) + hue_row[2] * float(c.b) + hue_offset;
    };
    auto near = [&B](pixeli const& c, float tol) {
        return std::fabs(float(c.r) - B[0]) < tol && std::fabs(float(c.g) - B[1]) < tol &&
               std::fabs(float(c.b) - B[2]) < tol;
    };
    auto matteOf = [this](float D) { return std::clamp(alpha_slope * D + alpha_offset, 0.0f, 65535.0f); };
    for (int i = 0; i < count; ++i) {
        // The comparison is strict, so a tolerance of 0 matches nothing, not even the exact
        // centre.
        if (near(q[i], eps)) {
            out[i] = {0, 0, 0, 0};
            continue;
        }
        float D = hueDistance(q[i]);
        float E = matteOf(D);
        // The exact test suffices because the matte is clamped: all distances at or below base
        // land on 0.
        if (E == 0.0f) {
            out[i] = {0, 0, 0, 0};
            continue;
        }
        // A separate q can only veto a pixel. Once it passes, D and E are measured again from p,
        // so the final alpha and spill never carry values from q.
        if (separate) {
            if (near(p[i], 1.0f)) {
                out[i] = {0, 0, 0, 0};
                continue;
            }
            D = hueDistance(p[i]);
            E = matteOf(D);
            if (E == 0.0f) {
                out[i] = {0, 0, 0, 0};
                continue;
            }
        }
        // At base the ramp is 0 and the result is clamped to 65535, full correction; at col it is
        // down to 1, and just beyond it reaches 0.
        float F = std::clamp(65536.0f - (spill_slope * D + spill_offset), 0.0f, 65535.0f);
        // The masked form multiplies in float and the plain one in double, so the two can round
        // differently; merging them could change output values.
        float J = Masked ? F * (1.0f / 65535.0f) : float(double(F) * (1.0 / 65535.0));
        float const R[3] = {fixedRepl ? float(k->bg_color[0]) : float(r[i].r),
                            fixedRepl ? float(k->bg_color[1]) : float(r[i].g),
                            fixedRepl ? float(k->bg_color[2]) : float(r[i].b)};
        float const f[3] = {float(p[i].r), float(p[i].g), float(p[i].b)};
        uint16_t c[3];
        // The backing's share is exchanged for the replacement's, not blended by alpha. With
        // backing 60000, replacement 20000 and J = 0.5, a pixel value of 60000 becomes 40000. The
        // sum can leave the 16-bit range, hence the clamp.
        for (int j = 0; j < 3; ++j) c[j] = corvClamp16(f[j] + (R[j] - B[j]) * J);
        uint16_t a;
        if (Masked) {
            // The XOR inverts the mask, so a full mask value gives alpha 0 and an empty one keeps
            // the matte. Only green is read, and the colour stays unmasked.
            float keep = float(mask[i].g ^ 65535) * (1.0f / 65535.0f);
            a = uint16_t(corvTrunc(E * keep));
        } else {
            a = uint16_t(corvTrunc(E));
        }
        out[i] = {c[0], c[1], c[2], a};
    }
}

void CorvaleRT::pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli* out, fixcoef const* k,
                          int count) const {
    keyRow<false>(p, q, r, nullptr, out, k, count);
}

void CorvaleRT::pixelproc_mask(pixeli const* p, pixeli const* q, pixeli const* r, pixeli const* mask, pixeli* out,
                               fixcoef const* k, int count) const {
    if (!mask) return;
    keyRow<true>(p, q, r, mask, out, k, count);
}

void CorvaleRT::pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli* out, fixcoef* k) {
    pixelproc(p, q, r, out, static_cast<fixcoef const*>(k), 1);
}

void CorvaleRT::super_pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) {
    if (!p || !out || !k) return;
    if (!q) q = p;
    float const B[3] = {k->center[0], k->center[1], k->center[2]};
    auto near = [&B](pixelf const& c, float tol) {
        return std::fabs(c.r - B[0]) < tol && std::fabs(c.g - B[1]) < tol && std::fabs(c.b - B[2]) < tol;
    };
    auto hueDistance = [this](pixelf const& c) {
        return hue_row[0] * c.r + hue_row[1] * c.g + hue_row[2] * c.b + hue_offset;
    };
    if (near(*q, k->center_tol)) {
        *out = {0, 0, 0, 0};
        return;
    }
    float D = hueDistance(*q);
    // Unlike in keyRow, the matte is not clamped here. A distance below base carries on with a
    // negative alpha, and one beyond key exceeds 65535.
    float E = alpha_slope * D + alpha_offset;
    if (E == 0.0f) {
        *out = {0, 0, 0, 0};
        return;
    }
    if (p != q) {
        if (near(*p, 1.0f)) {
            *out = {0, 0, 0, 0};
            return;
        }
        D = hueDistance(*p);
        E = alpha_slope * D + alpha_offset;
        if (E == 0.0f) {
            *out = {0, 0, 0, 0};
            return;
        }
    }
    float F = std::clamp(65536.0f - (spill_slope * D + spill_offset), 0.0f, 65535.0f);
    float J = float(double(F) * (1.0 / 65535.0));
    // A null r falls back to the record's colour here, where keyRow would refuse the row.
    bool fixedRepl = (k->flags & (CF_SOLIDBG | CF_NOBG)) != 0 || !r;
    float const R[3] = {fixedRepl ? float(k->bg_color[0]) : r->r, fixedRepl ? float(k->bg_color[1]) : r->g,
                        fixedRepl ? float(k->bg_color[2]) : r->b};
    *out = {p->r + (R[0] - B[0]) * J, p->g + (R[1] - B[1]) * J, p->b + (R[2] - B[2]) * J, E};
}

void CorvaleRT::pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) {
    if (!p || !out || !k) return;
    super_pixelproc(p, q, r, out, k);
    corvClampColour(out);
}

// ---- Backing and radii -------------------------------------------------------------------------

void CorvaleRT::set_center_backing(float r, float g, float b, fixcoef* k) {
    if (!k) return;
    k->center[0] = r;
    k->center[1] = g;
    k->center[2] = b;
    // The mode must follow the new centre before the height is taken, since the height formula
    // depends on it.
    regist_bw(k);
    float const radius = corvBackingHeight(k, bw_mode, 1.0);
    // For a centre within 0..65535 the radius is never below this: a coloured backing lies more
    // than 0.05 from grey, and a grey one gets at least 0.866. The radii thus start in order.
    k->rt_adjust[RtBase] = 0.05f;
    k->rt_adjust[RtKey] = radius;
    k->rt_adjust[RtCol] = radius;
}

float CorvaleRT::sampleDistance(pixeli const* s, int n, fixcoef* k, bool dent) {
    // Distances must be measured from this record's centre. The ramps are refreshed too, but from
    // the radii before the edit, so keying needs another translate afterwards.
    translate(k);
    // The start values lie far outside normalised distances. With no samples a dent returns 6400
    // and a jut returns 0, so the caller's min or max leaves a non-negative radius below 6400
    // unchanged.
    float result = dent ? 6400.0f : -6400.0f;
    for (int i = 0; s && i < n; ++i) {
        float o1, o2, o3;
        transfer(s[i].r / 65535.0f, s[i].g / 65535.0f, s[i].b / 65535.0f, o1, o2, o3);
        result = dent ? std::min(result, o3) : std::max(result, o3);
    }
    return std::max(result, 0.0f);
}

void CorvaleRT::csm_dent_key(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    // Samples at 0.6 and 0.7 pull a key of 0.8 down to 0.6, the nearest one. A base of 0.65 is
    // then lowered to 0.6 by the pass.
    k->rt_adjust[RtKey] = std::min(k->rt_adjust[RtKey], sampleDistance(s, n, k, true));
    csm_remove_inconsistency_obey_key(k);
}

void CorvaleRT::csm_dent_base(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    // Lowering the innermost radius cannot break the order, so no pass follows.
    k->rt_adjust[RtBase] = std::min(k->rt_adjust[RtBase], sampleDistance(s, n, k, true));
}

void CorvaleRT::csm_dent_col(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    k->rt_adjust[RtCol] = std::min(k->rt_adjust[RtCol], sampleDistance(s, n, k, true));
    csm_remove_inconsistency_obey_col(k);
}

void CorvaleRT::csm_jut_out(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    k->rt_adjust[RtCol] = std::max(k->rt_adjust[RtCol], sampleDistance(s, n, k, false));
}

void CorvaleRT::csm_ljut_out(pixeli*, int, fixcoef* k) {
    if (!k) return;
    // The step is in hundredths, so 6 adds 0.06 whatever the samples are; 0.97 stops at 1.
    k->rt_adjust[RtCol] =
        std::min(1.0f, float(double(k->rt_adjust[RtCol]) + spill_sponge_step_int / 100.0));
}

void CorvaleRT::csm_jut_base(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    // Base may overtake key here. cleanBGColor follows with the pass that pushes key and col
    // outward.
    k->rt_adjust[RtBase] = std::max(k->rt_adjust[RtBase], sampleDistance(s, n, k, false));
}

void CorvaleRT::csm_jut_in_out(pixeli* s, int n, fixcoef* k) {
    if (!k) return;
    k->rt_adjust[RtKey] = std::max(k->rt_adjust[RtKey], sampleDistance(s, n, k, false));
    csm_remove_inconsistency_obey_key(k);
}

void CorvaleRT::csm_remove_inconsistency(fixcoef* k) { csm_remove_inconsistency_obey_base(k); }

void CorvaleRT::csm_remove_inconsistency_obey_base(fixcoef* k) {
    if (!k) return;
    float* a = k->rt_adjust;
    // Key is settled before col, so a raised base carries through: 0.5, 0.4, 0.45 become 0.5
    // throughout.
    a[RtKey] = std::max(a[RtBase], a[RtKey]);
    a[RtCol] = std::max(a[RtKey], a[RtCol]);
}

void CorvaleRT::csm_remove_inconsistency_obey_key(fixcoef* k) {
    if (!k) return;
    float* a = k->rt_adjust;
    // Key stays put while base is pulled in and col pushed out, so neither depends on the other's
    // result.
    a[RtBase] = std::min(a[RtBase], a[RtKey]);
    a[RtCol] = std::max(a[RtKey], a[RtCol]);
}

void CorvaleRT::csm_remove_inconsistency_obey_col(fixcoef* k) {
    if (!k) return;
    float* a = k->rt_adjust;
    // The inward counterpart: key is capped by col first, then base by the new key.
    a[RtKey] = std::min(a[RtCol], a[RtKey]);
    a[RtBase] = std::min(a[RtBase], a[RtKey]);
}

void CorvaleRT::weightave(fixcoef* out, fixcoef const* a, fixcoef const* b, float t) {
    if (!out || !a || !b) return;
    // Only the radii are mixed; the rest of out keeps its values. t = 0 gives a and t = 1 gives b,
    // and out may be either input because each element is read before it is written.
    for (int i = 0; i < 3; ++i) out->rt_adjust[i] = a->rt_adjust[i] * (1.0f - t) + b->rt_adjust[i] * t;
}

// ---- Steps and fine tuning ---------------------------------------------------------------------

namespace {
void rtStep(float& value, double delta) { value = float(double(value) + delta); }
}  // namespace

int CorvaleRT::spillMinus(pixeli*, int n, fixcoef* k) {
    if (n < 1 || !k) return -1;
    // Moving col outward keeps the order, so no pass is needed.
    rtStep(k->rt_adjust[RtCol], kRtStep);
    return 1;
}

int CorvaleRT::spillPlus(pixeli*, int n, fixcoef* k) {
    if (n < 1 || !k) return -1;
    rtStep(k->rt_adjust[RtCol], -double(kRtStep));
    // Obeying key makes it a floor for col: with key 0.80, a col of 0.82 steps to 0.78 and returns
    // to 0.80.
    csm_remove_inconsistency_obey_key(k);
    return 1;
}

int CorvaleRT::matteMinus(pixeli*, int n, fixcoef* k) {
    if (n < 1 || !k) return -1;
    rtStep(k->rt_adjust[RtKey], kRtStep);
    csm_remove_inconsistency_obey_key(k);
    return 1;
}

int CorvaleRT::mattePlus(pixeli*, int n, fixcoef* k) {
    if (n < 1 || !k) return -1;
    rtStep(k->rt_adjust[RtKey], -double(kRtStep));
    // Obeying base stops key at base; obeying key would drag base inward with it.
    csm_remove_inconsistency_obey_base(k);
    return 1;
}

int CorvaleRT::detailMinus(pixeli*, int n, fixcoef* k) {
    if (n < 1 || !k) return -1;
    rtStep(k->rt_adjust[RtBase], kRtStep);
    // Here base wins, so repeated steps push key and then col outward.
    csm_remove_inconsistency_obey_base(k);
    return 1;
}

int CorvaleRT::detailPlus(pixeli*, int n, fixcoef* k) {
    if (n < 1 || !k) return -1;
    rtStep(k->rt_adjust[RtBase], -double(kRtStep));
    k->rt_adjust[RtBase] = std::max(k->rt_adjust[RtBase], 0.0f);
    return 1;
}

void CorvaleRT::regist_offset_shape(fixcoef* k) {
    if (!k) return;
    // The sliders work from this snapshot rather than from the current radii, so repeated moves do
    // not add up.
    saved_base = k->rt_adjust[RtBase];
    saved_key = k->rt_adjust[RtKey];
    saved_col = k->rt_adjust[RtCol];
    tune_registered = true;
}

int CorvaleRT::registerTuneColor(pixeli, fixcoef* k) {
    if (!k) return -1;
    regist_offset_shape(k);
    return 1;
}

void CorvaleRT::modify_col(float x, fixcoef* k) {
    if (!k || !tune_registered) return;
    // A slider at 0.5 is neutral. With 0.8 saved, 0.7 gives 1.0 and 0.2 gives 0.5, which the pass
    // then lifts to key if key is larger.
    k->rt_adjust[RtCol] = float(std::max(0.0, double(saved_col) + (double(x) - 0.5)));
    csm_remove_inconsistency_obey_key(k);
}

void CorvaleRT::modify_key(float x, fixcoef* k) {
    if (!k || !tune_registered) return;
    // A key raised past col takes col along. Moving the slider back recomputes key alone, so col
    // stays where it was pushed.
    k->rt_adjust[RtKey] = float(std::max(0.0, double(saved_key) + (double(x) - 0.5)));
    csm_remove_inconsistency_obey_base(k);
}

void CorvaleRT::modify_base(float x, fixcoef* k) {
    if (!k || !tune_registered) return;
    k->rt_adjust[RtBase] = float(std::max(0.0, double(saved_base) + (double(x) - 0.5)));
    // Key limits base here, unlike in detailMinus: a base slid to 0.45 with key at 0.4 ends at
    // 0.4.
    csm_remove_inconsistency_obey_key(k);
}

}  // namespace fxx::corvale
