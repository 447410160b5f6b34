// The engine's process-wide state and the key record's bracket: defaults, `corvcoef_begin`,
// `corvcoef_finish`.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "core/Mutex.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

// Keeps the state that all key records share (memory callbacks, thread count, a lock and one
// object per model) and prepares single records for rendering. `initialize_data` fills a record
// with defaults, `corvcoef_begin` derives tolerances, routine, planes and a private model object
// from it, and `corvcoef_finish` frees that object. The shared models are built on first use, and
// the functions here that call into them hold `corvaleLock()` meanwhile. Begin and finish must
// come in pairs, because begin overwrites `algo` without freeing it.
CorvMemoryFuncs gCorvCB = {nullptr, nullptr};
int g_corvRenderThreads = 1;

Mutex& corvaleLock() {
    // Never destroyed: a render may still hold it while static destructors run.
    static Mutex* lock = new Mutex();
    return *lock;
}

CorvaleRT* g_corvRt() {
    static CorvaleRT* object = new CorvaleRT();
    return object;
}

CorvaleRTPlus* g_corvRtPlus() {
    static CorvaleRTPlus* object = new CorvaleRTPlus();
    return object;
}

void* corvAlloc(size_t bytes) {
    void* (*allocate)(size_t) = gCorvCB.allocate;
    return allocate ? allocate(bytes) : std::malloc(bytes);
}

void corvRelease(void* p) {
    if (!p) return;
    // The test is on `allocate`, not `release`: a block from a custom allocator must not reach
    // `std::free`. The choice is made at release time, so the callbacks must not change while
    // blocks are outstanding.
    if (gCorvCB.allocate) {
        if (gCorvCB.release) gCorvCB.release(p);
    } else {
        std::free(p);
    }
}

void corvale_memory_funcs_callback(CorvMemoryFuncs const* funcs) {
    if (!funcs) return;
    gCorvCB = *funcs;
}

void setCorvaleRenderThreads(int n) { g_corvRenderThreads = n < 32 ? n : 32; }

CorvaleVersion const* corvale_version_info() {
    static CorvaleVersion const version = [] {
        CorvaleVersion v{};
        // `v` starts zeroed and the last byte is left out of the copy, so the string stays
        // terminated even if it is cut.
        std::strncpy(v.date, __DATE__, sizeof v.date - 1);
        std::strncpy(v.time, __TIME__, sizeof v.time - 1);
        return v;
    }();
    return &version;
}

namespace {

corvproc16_t classicRoutine(uint32_t flags) {
    static corvproc16_t const table[8] = {corvproc_0_0_0, corvproc_0_0_1, corvproc_0_1_0, corvproc_0_1_1,
                                          corvproc_1_0_0, corvproc_1_0_1, corvproc_1_1_0, corvproc_1_1_1};
    // The three flags form a binary index matching the digits in the routine names: `CF_CLASSIC1`
    // with `CF_EXTMASK` gives 4 + 1 = 5, which is `corvproc_1_0_1`.
    int index = ((flags & CF_CLASSIC1) ? 4 : 0) | ((flags & CF_NOBG) ? 2 : 0) | ((flags & CF_EXTMASK) ? 1 : 0);
    return table[index];
}

// The planes of one shape: for each triangle the plane through the three points at the shape's
// radii, oriented as (P2 - P0) x (P1 - P0).
void buildPlanes(fixcoef* k, int set, float const* radii) {
    float const* c = k->center_used;
    for (int t = 0; t < kSegmentCount; ++t) {
        float p[3][3];
        for (int j = 0; j < 3; ++j) {
            int axis = g_segtable[t][j];
            for (int i = 0; i < 3; ++i) p[j][i] = c[i] + radii[axis] * g_axtable[axis][i];
        }
        float n[3];
        getnormal(n, p[0], p[1], p[2]);
        float d = -(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2]);
        float ncen = n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
        float* plane = k->tri_plane[set][t];
        plane[0] = n[0];
        plane[1] = n[1];
        plane[2] = n[2];
        plane[3] = d;
        k->tri_ncen[set][t] = ncen;
        // This equals n · (P0 - centre), the centre's offset from the plane scaled by the normal's
        // length. With n = (0, 0, 1), centre z 100 and P0 z 300, d is -300, `ncen` 100 and the
        // span 200.
        k->tri_span[set][t] = -(d + ncen);
    }
}

}  // namespace

int corvcoef_begin(fixcoef* k) {
    if (!k) return -1;
    corvEnsureTables();
    k->algo = nullptr;
    k->center_tol = 1.0f;
    k->center_tol_i = 1;
    k->center_tol8 = 1.0f;
    k->center_tol8_i = 1;
    if (k->grain_level != 0) {
        // The tolerance is a fraction of full range plus one step: 0.01 gives 656.35 (integer 656)
        // at 16 bits and 3.55 (integer 3) at 8 bits.
        k->center_tol = 65535.0f * k->grain_tolerance + 1.0f;
        k->center_tol_i = static_cast<int32_t>(k->center_tol);
        k->center_tol8 = 255.0f * k->grain_tolerance + 1.0f;
        k->center_tol8_i = static_cast<int32_t>(k->center_tol8);
    }
    uint32_t flags = k->flags;
    if (flags & CF_RTPLUS) {
        k->proc16 = (flags & CF_EXTMASK) ? corvproc_rtplus_extmask : corvproc_rtplus;
    } else if (flags & CF_RT) {
        k->proc16 = (flags & CF_EXTMASK) ? corvproc_rt_extmask : corvproc_rt;
    } else {
        k->proc16 = classicRoutine(flags);
    }
    k->proc8 = nullptr;
    // `buildPlanes` reads `center_used`, so this copy has to come before the planes are built.
    for (int i = 0; i < 3; ++i) k->center_used[i] = k->center[i];

    float const* inner = k->shape_in;
    float const* middle = k->shape_mid;
    float const* outer = k->shape_out;
    // All three plane sets are built even when fewer shapes are wanted; the unwanted ones repeat
    // the middle radii. `CF_ONESHAPE` takes precedence over `CF_TWOSHAPE`.
    if (flags & CF_ONESHAPE) {
        inner = outer = k->shape_mid;
    } else if (flags & CF_TWOSHAPE) {
        outer = k->shape_mid;
    }
    buildPlanes(k, kShapeIn, inner);
    buildPlanes(k, kShapeMid, middle);
    buildPlanes(k, kShapeOut, outer);

    if (flags & (CF_RTPLUS | CF_RT)) {
        try {
            Mutex::ScopedLock lock(corvaleLock());
            if (flags & CF_RTPLUS) {
                g_corvRtPlus()->translate(k);
                // The record gets its own translated object besides the shared one. It stays in
                // the `unique_ptr` until `translate` returns, so an exception frees it.
                auto own = std::make_unique<CorvaleRTPlus>();
                own->translate(k);
                k->algo = own.release();
            }
            if (flags & CF_RT) {
                g_corvRt()->translate(k);
                auto own = std::make_unique<CorvaleRT>();
                own->translate(k);
                delete k->algo;  // the RT object wins when both bits are set
                k->algo = own.release();
            }
        } catch (std::exception const&) {
            // The record keeps what was stored so far; with no `algo` the single-pixel keys
            // leave their outputs alone.
        }
    }
    // The result is 1 even after a caught exception, so callers that need the model object must
    // check `algo`.
    return 1;
}

int corvcoef_finish(fixcoef* k) {
    if (!k) return -1;
    // The flags must still carry the model bit they had in `corvcoef_begin`, or the object is not
    // deleted. Clearing `algo` afterwards makes a second call harmless.
    if (k->flags & (CF_RTPLUS | CF_RT)) delete k->algo;
    k->algo = nullptr;
    return 1;
}

void copyKEYp(fixcoef* dst, fixcoef const* src) {
    if (!dst || !src || dst == src) return;
    // A byte copy shares `algo` and `layers` between both records. If `algo` is set, only one of
    // them may go through `corvcoef_finish`.
    std::memcpy(static_cast<void*>(dst), src, sizeof(fixcoef));
}

void init_KEYp(fixcoef* k) {
    if (!k) return;
    for (float& c : k->center) c = 0.0f;
    k->flags = 0;
    k->aux0 = 0;
    k->aux1 = 5;
    k->bg_color[0] = k->bg_color[1] = k->bg_color[2] = 0;
    for (int i = 0; i < kAxisCount; ++i) k->shape_in[i] = k->shape_mid[i] = k->shape_out[i] = 0.0f;
    try {
        Mutex::ScopedLock lock(corvaleLock());
        g_corvRtPlus()->initialize(k);
        g_corvRt()->initialize(k);
    } catch (std::exception const&) {
        // Without the algorithm objects the adjustments keep what they held.
    }
    // Set without a delete, since the record may hold uninitialised memory; a record still in use
    // needs `corvcoef_finish` first.
    k->algo = nullptr;
    k->grain_level = 0;
    k->grain_tolerance = 0.0f;
    k->layers = nullptr;
    k->adjust_grid = 12;
    k->adjust_strength = 2550;
}

void init_garbwipe(fixcoef* k) {
    if (!k) return;
    static int32_t const defaults[12] = {-1, -1, -1, -1, -1, -1, 999999, 999999, -1, -1, -1, -1};
    std::memcpy(k->garbwipe, defaults, sizeof defaults);
}

namespace {
void defaultColourSettings(float* settings) {
    static float const defaults[12] = {0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    std::memcpy(settings, defaults, sizeof defaults);
}
}  // namespace

void init_fg_col(fixcoef* k) {
    if (k) defaultColourSettings(k->fg_colset);
}

void init_bg_col(fixcoef* k) {
    if (k) defaultColourSettings(k->bg_colset);
}

void initialize_data(fixcoef* k) {
    if (!k) return;
    // Runs first so that the wipe and colour defaults below are written after the models'
    // `initialize`.
    init_KEYp(k);
    init_garbwipe(k);
    init_fg_col(k);
    init_bg_col(k);
}

}  // namespace fxx::corvale
