// What the two alternative key algorithms share: the sample-driven edits composed of their virtual
// operations, the grey-backing test, the colour transform and the status view.
#include <cmath>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

// Turns picked samples into changes of a key record, and supplies the colour transform that
// measures them. Each sample edit returns -1 without touching the record when the samples or
// record are missing, and otherwise moves one surface through a virtual operation. Where that move
// can break the order of the surfaces, a second call repairs it in favour of the surface just
// moved. The transform depends on the mode regist_bw derives from the centre, so that must have
// run for the current centre first.
int CorvaleBase::spill_sponge_step_int = 6;

int CorvaleBase::cleanBGColor(pixeli* s, int n, fixcoef* k) {
    if (n < 1 || !s || !k) return -1;
    csm_jut_base(s, n, k);
    csm_remove_inconsistency_obey_base(k);
    return 1;
}

int CorvaleBase::cleanFGColor(pixeli* s, int n, fixcoef* k) {
    if (n < 1 || !s || !k) return -1;
    csm_dent_col(s, n, k);
    csm_remove_inconsistency_obey_col(k);
    return 1;
}

int CorvaleBase::matteSponge(pixeli* s, int n, fixcoef* k) {
    if (n < 1 || !s || !k) return -1;
    csm_dent_key(s, n, k);
    csm_remove_inconsistency_obey_key(k);
    return 1;
}

int CorvaleBase::restoreDetail(pixeli* s, int n, fixcoef* k) {
    if (n < 1 || !s || !k) return -1;
    csm_dent_base(s, n, k);
    return 1;
}

int CorvaleBase::makeFGTrans(pixeli* s, int n, fixcoef* k) {
    if (n < 1 || !s || !k) return -1;
    csm_jut_in_out(s, n, k);
    return 1;
}

int CorvaleBase::popDecolor(pixeli* s, int n, fixcoef* k) {
    if (n < 1 || !s || !k) return -1;
    csm_jut_out(s, n, k);
    return 1;
}

int CorvaleBase::selectBGColor(pixeli* s, int n, fixcoef* k) {
    if (n < 1 || !s || !k) return -1;
    float sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        sum[0] += float(s[i].r);
        sum[1] += float(s[i].g);
        sum[2] += float(s[i].b);
    }
    float count = float(n);
    // The centre goes in first: it resets the surfaces, which would wipe out a base already grown
    // to cover the samples.
    set_center_backing(sum[0] / count, sum[1] / count, sum[2] / count, k);
    csm_jut_base(s, n, k);
    return 1;
}

int CorvaleBase::spillSponge(pixeli* s, int n, fixcoef* k) {
    if (n < 1 || !s || !k) return -1;
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        sum[0] += s[i].r;
        sum[1] += s[i].g;
        sum[2] += s[i].b;
    }
    // The samples collapse to one mean, truncated per channel (10 and 13 give 11), so a stroke
    // counts as one sample whatever its size.
    pixeli mean = {uint16_t(sum[0] / n), uint16_t(sum[1] / n), uint16_t(sum[2] / n), 0};
    csm_ljut_out(&mean, 1, k);
    return 1;
}

void CorvaleBase::initialize(fixcoef* k) {
    if (!k) return;
    set_center_backing(k->center[0], k->center[1], k->center[2], k);
    translate(k);
}

void CorvaleBase::float_to_fix(float& out, float x, bool convert) {
    // Converted values are 16.16 fixed point cut toward zero but held in a float: 0.5 becomes
    // 32768 and -0.5 becomes -32768. The cap at 4096 limits an infinite input to 268435456.
    if (!convert) {
        out = x;
        return;
    }
    float a = std::fabs(x);
    if (!(a < 4096.0f)) a = 4096.0f;  // also for a quotient that is no number
    float v = a * 65536.0f;
    if (x < 0.0f) v = -v;
    out = float(static_cast<int64_t>(v));
}

void CorvaleBase::regist_bw(fixcoef const* k) {
    if (!k) return;
    float nr = k->center[0] / 65535.0f, ng = k->center[1] / 65535.0f, nb = k->center[2] / 65535.0f;
    float u, v;
    corvChroma(nr, ng, nb, u, v);
    float d = std::sqrt(u * u + v * v);
    // Greys have no chroma because the weights cancel, while pure green lies about 0.816 out and
    // counts as coloured.
    if (double(d) > 0.05)
        bw_mode = 0;
    else
        bw_mode = ng < 0.5f ? 1 : 2;
}

void CorvaleBase::transfer(float x, float y, float z, float& o1, float& o2, float& o3) const {
    float g = tr_gain * x + tr_gain * y + tr_gain * z + tr_offset;
    float s = tr_row2[0] * x + tr_row2[1] * y + tr_row2[2] * z;
    float t = tr_row3[0] * x + tr_row3[1] * y + tr_row3[2] * z + tr_row3_offset;
    // The third result is what distances are read from: the position along the hue line for a
    // coloured backing, the brightness relative to the backing for a grey one.
    if (bw_mode == 0) {
        o1 = g * 0.5f;
        o2 = s * 0.5f;
        o3 = t;
    } else {
        o1 = t * 0.5f;
        o2 = s * 0.5f;
        o3 = g;
    }
}

void CorvaleBase::status_pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) {
    if (!p || !out || !k) return;
    pixelproc(p, q ? q : p, r, out, k);
    // Truncation comes before the comparison, so an alpha of 0.9 still shows as black.
    int a = static_cast<int>(out->a);
    if (a == 0) {
        out->r = out->g = out->b = 0.0f;
    } else if (a == 65535) {
        out->r = out->g = out->b = 65535.0f;
    } else {
        out->r = out->g = 0.0f;
        out->b = out->a;
    }
}

}  // namespace fxx::corvale
