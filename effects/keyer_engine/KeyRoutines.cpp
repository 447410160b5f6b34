// The routines a record installs in `proc16`: the eight classic ones, specialised for float or
// integer geometry (0x10000), projection only (0x10) and a graded mask (0x4), and the four that
// hand a run to the process-wide RT and RT Plus objects.
#include <cmath>
#include <cstdlib>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// One run of the classic key. Each output pixel depends only on the input pixels of its index.
template <bool FloatGeometry, bool ProjectionOnly, bool GradedMask>
void classicRoutine(pixeli const* fg, pixeli const* gate, pixeli const* repl, pixeli const* mask, pixeli* out,
                    int count, fixcoef const* k) {
    if (!k || !fg || !out || count <= 0) return;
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
    for (int i = 0; i < count; ++i) {
        uint16_t m = mask ? mask[i].g : 0;
        if (mask && m == 65535) {
            zero(out[i]);
            continue;
        }
        if (isBacking(gate[i], true)) {
            zero(out[i]);
            continue;
        }
        int face = triangle(gate[i]);
        float t = innerRatio(gate[i], face);
        if (t >= 1.0f) {
            zero(out[i]);
            continue;
        }
        if (separate) {
            if (isBacking(fg[i], false)) {
                zero(out[i]);
                continue;
            }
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
        if (v <= 1.0f) {
            out[i] = {P.r, P.g, P.b, 65535};
        } else {
            float f = (1.0f - t) / (v - t);
            int const p[3] = {P.r, P.g, P.b};
            int const rp[3] = {ProjectionOnly ? 0 : repl[i].r, ProjectionOnly ? 0 : repl[i].g,
                               ProjectionOnly ? 0 : repl[i].b};
            uint16_t c[3];
            for (int j = 0; j < 3; ++j) {
                if (FloatGeometry) {
                    float projected = (float(p[j]) - B[j]) * v + B[j];
                    if (ProjectionOnly) {
                        c[j] = corvClamp16(projected);
                    } else {
                        float R = float(rp[j]);
                        c[j] = corvClamp16(((projected > 0.0f ? projected : 0.0f) - R) * f + R);
                    }
                } else {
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
            float const w = corvRatio(k, kShapeMid, face, float(P.r), float(P.g), float(P.b), zeroDen);
            if (w > 1.0f) {
                float a = (1.0f - t) / (w - t) * 65535.0f;
                matte = corvClamp16(a);
            }
            out[i] = {c[0], c[1], c[2], matte};
        }
        if (GradedMask && mask) out[i].a = uint16_t(corvTrunc(float(65535 - m) * (1.0f / 65535.0f) * float(out[i].a)));
    }
}

}  // namespace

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
    g_corvRt()->pixelproc(fg, key ? key : fg, repl, out, k, count);
}

void corvproc_rt_extmask(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k) {
    if (!k || !fg || !out || count <= 0) return;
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
    g_corvRtPlus()->pixelproc(fg, key ? key : fg, repl, mask, out, k, count);
}

}  // namespace fxx::corvale
