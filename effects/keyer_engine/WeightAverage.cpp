// Two key records blended into a third by a weight.
#include <cstring>

#include "effects/keyer_engine/CorvaleInternal.h"
#include "effects/keyer_engine/CorvaleTools.h"
#include "core/Mutex.h"

namespace fxx::corvale {

// Blends two key records field by field into a third, with t as the share of b: t = 0 gives the
// values of a. Plain fields are done here and the adjustments by the RT Plus and RT objects, while
// names, aux values and the grain level are taken from a. A null record, or an out that is also an
// input, returns before anything is written.
void weightave(fixcoef* out, fixcoef const* a, fixcoef const* b, float t) {
    if (!out || !a || !b || out == a || out == b) return;
    float const u = 1.0f - t;
    auto blend = [&](float x, float y) { return x * u + y * t; };
    auto trunc32 = [](float v) -> int32_t {
        if (!(v == v)) return 0;
        // Converting a float outside the int32 range is undefined, so the ends are pinned;
        // 2147483520 is the largest float below 2^31. In between the fraction is dropped: 10 and
        // 13 at t = 0.25 give 10.75, stored as 10.
        if (v >= 2147483520.0f) return 2147483647;
        if (v <= -2147483648.0f) return -2147483647 - 1;
        return int32_t(v);
    };
    for (int c = 0; c < 3; ++c) out->center[c] = blend(a->center[c], b->center[c]);
    out->flags = 0;
    out->aux0 = a->aux0;
    out->aux1 = a->aux1;
    std::memcpy(out->name0, a->name0, sizeof out->name0);
    std::memcpy(out->name1, a->name1, sizeof out->name1);
    // A name that fills its array gives up its last character to the terminator.
    out->name0[sizeof out->name0 - 1] = out->name1[sizeof out->name1 - 1] = 0;
    for (int c = 0; c < 3; ++c) out->bg_color[c] = corvClamp16(blend(float(a->bg_color[c]), float(b->bg_color[c])));
    for (int i = 0; i < kAxisCount; ++i) {
        out->shape_in[i] = blend(a->shape_in[i], b->shape_in[i]);
        out->shape_mid[i] = blend(a->shape_mid[i], b->shape_mid[i]);
        out->shape_out[i] = blend(a->shape_out[i], b->shape_out[i]);
    }
    for (int i = 0; i < 12; ++i) {
        out->fg_colset[i] = blend(a->fg_colset[i], b->fg_colset[i]);
        out->bg_colset[i] = blend(a->bg_colset[i], b->bg_colset[i]);
        out->garbwipe[i] = trunc32(blend(float(a->garbwipe[i]), float(b->garbwipe[i])));
    }
    try {
        CorvaleRTPlus* plus;
        CorvaleRT* rt;
        {
            // Both objects are fetched before either blends, so a failure to get one leaves both
            // sets of adjustments untouched. The lock covers the fetch, not the blending.
            Mutex::ScopedLock lock(corvaleLock());
            plus = g_corvRtPlus();
            rt = g_corvRt();
        }
        plus->weightave(out, a, b, t);
        rt->weightave(out, a, b, t);
    } catch (std::exception const&) {
        // Without the algorithm objects the adjustments keep what they held.
    }
    // Placed after the handler, so the grain fields are set even when the objects fail.
    out->grain_level = a->grain_level;
    out->grain_tolerance = blend(a->grain_tolerance, b->grain_tolerance);
}

}  // namespace fxx::corvale
