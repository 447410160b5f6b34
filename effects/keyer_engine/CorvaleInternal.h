#pragma once
// What the engine's own files share beyond Corvale.h: the process-wide state, scratch memory, the
// worker shares and the two algorithm classes. Exported only where the engine's tests reach in.
#include <atomic>
#include <cmath>
#include <cstddef>

#include "effects/keyer_engine/Corvale.h"

namespace fxx::corvale {

// ---- Process-wide state ------------------------------------------------------------------------

FXX_EXPORT extern CorvMemoryFuncs gCorvCB;
FXX_EXPORT extern int g_corvRenderThreads;
// Unit directions x (R), y (G), z (B), and the three axes of each triangle; read-only once built.
FXX_EXPORT extern float g_axtable[kAxisCount][3];
FXX_EXPORT extern int g_segtable[kSegmentCount][3];
FXX_EXPORT extern std::atomic<bool> g_axtableBuilt;
// Builds the tables when nobody has yet (under the engine's lock); false when that failed.
bool corvEnsureTables();

// Scratch memory through the allocation callbacks (the system heap when none is set).
FXX_EXPORT void* corvAlloc(size_t bytes);
FXX_EXPORT void corvRelease(void* p);

// `corv_analyze` with the pixel count of every reported colour (0 for an entry no pixel carries).
FXX_EXPORT int corvAnalyzeCounted(pixeli const* image, int width, int height, int nb, int nf, pixeli* backing,
                                  pixeli* foreground, uint32_t* backingCount, uint32_t* foregroundCount);

class CorvaleRT;
class CorvaleRTPlus;
// The process-wide algorithm objects, made on first use and never released.
FXX_EXPORT CorvaleRT* g_corvRt();
FXX_EXPORT CorvaleRTPlus* g_corvRtPlus();

// An image pointer and size a frame operation can work on: both sides at least 1 and the pixel
// count within an int.
inline bool corvValidImage(void const* p, int width, int height) {
    return p && width > 0 && height > 0 && long(width) * long(height) <= 0x7fffffffL;
}

inline int corvTrunc(float v) { return static_cast<int>(v); }
inline uint16_t corvClamp16(float v) {
    if (!(v > 0.0f)) return 0;
    if (v > 65535.0f) return 65535;
    return static_cast<uint16_t>(v);
}
inline uint16_t corvClamp16(int v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

// ---- What the two algorithms share ------------------------------------------------------------

// Chroma coordinates of a colour normalised to 0..1 (the two components across the grey axis).
inline void corvChroma(float r, float g, float b, float& u, float& v) {
    u = -0.81649655f * r + 0.40824828f * g + 0.40824828f * b;
    v = -0.70710677f * g + 0.70710677f * b;
}

// A surface height above a backing, as both algorithms start it: for a coloured backing
// (`bw_mode` 0) the backing's distance from the grey axis; for a dark one (1) (reach - G) x 1.732
// and for a light one (2) (G - (1 - reach)) x 1.732, G normalised, in double; reach 1 at the key's
// centre, 0.5 at the hexagon's outer corners.
inline float corvBackingHeight(fixcoef const* k, int bw_mode, double reach) {
    float const nr = k->center[0] / 65535.0f, ng = k->center[1] / 65535.0f, nb = k->center[2] / 65535.0f;
    if (bw_mode == 0) {
        float u, v;
        corvChroma(nr, ng, nb, u, v);
        return std::sqrt(u * u + v * v);
    }
    if (bw_mode == 1) return float((reach - double(ng)) * 1.732);
    return float((double(ng) - (1.0 - reach)) * 1.732);
}

// The colour of a float key clamped to 0..65535; alpha as keyed.
inline void corvClampColour(pixelf* p) {
    p->r = p->r < 0.0f ? 0.0f : (p->r > 65535.0f ? 65535.0f : p->r);
    p->g = p->g < 0.0f ? 0.0f : (p->g > 65535.0f ? 65535.0f : p->g);
    p->b = p->b < 0.0f ? 0.0f : (p->b > 65535.0f ? 65535.0f : p->b);
}

// ---- Hot-path geometry ---------------------------------------------------------------------
// The per-pixel lookups of the key routines, inline here: the exported functions of the same
// meaning are interposable symbols that the compiler may not inline into the pixel loops.

// `drawtritable` without branches on the data: a colour's direction is effectively random from
// pixel to pixel on a grainy backing, so decisions by jumps would mispredict most of the time.
// The first test that holds picks the branch (0..3), the first of its three second-level tests
// that holds the sub-triangle; the tripled values are compared in float.
template <class T>
inline int corvTriangle(int o, T a1, T b1, T a2, T b2, T a3, T b3) {
    float const fa[3] = {float(a1), float(a2), float(a3)}, fb[3] = {float(b1), float(b2), float(b3)};
    unsigned const first = unsigned(a1 > b1) | unsigned(a2 > b2) << 1 | unsigned(a3 > b3) << 2 | 8u;
    unsigned big = 0, small = 0, reverse = 0;
    for (int j = 0; j < 3; ++j) {
        big |= unsigned(fa[j] > 3.0f * fb[j]) << j;
        small |= unsigned(3.0f * fa[j] > fb[j]) << j;
        reverse |= unsigned(fb[j] > 3.0f * fa[j]) << j;
    }
    unsigned const branch = unsigned(__builtin_ctz(first));
    unsigned const own = (1u << branch) & 7u;
    unsigned const pass = branch == 3 ? reverse : ((small & ~own) | (big & own));
    return o + int(8 * branch + 32 * unsigned(__builtin_ctz(pass | 8u)));
}

// Segment of an offset from the centre: its octant and magnitudes, R and B swapped between the
// even and the odd octants.
template <class T>
inline int corvSegmentOfOffset(T dr, T dg, T db) {
    int const o = int(dr > 0) | int(dg > 0) << 1 | int(db > 0) << 2;
    T const ar = dr < 0 ? -dr : dr, ag = dg < 0 ? -dg : dg, ab = db < 0 ? -db : db;
    bool const odd = (0x96 >> o) & 1;  // octants 1, 2, 4, 7
    T const x = odd ? ab : ar, z = odd ? ar : ab;
    return corvTriangle<T>(o, ag, ar + ab, x, z + ag, z, x + ag);
}

inline int corvSegmentInt(fixcoef const* k, int r, int g, int b) {
    return corvSegmentOfOffset<int>(r - int(k->center[0]), g - int(k->center[1]), b - int(k->center[2]));
}
inline int corvSegmentFloat(fixcoef const* k, float r, float g, float b) {
    return corvSegmentOfOffset<float>(r - k->center[0], g - k->center[1], b - k->center[2]);
}

// Ratio of a colour to one shape over triangle t: 0 for a zero denominator, whose flag `zero` is
// set then.
inline float corvRatio(fixcoef const* k, int shape, int t, float r, float g, float b, bool& zero) {
    float const* n = k->tri_plane[shape][t];
    float const den = n[0] * r + n[1] * g + n[2] * b - k->tri_ncen[shape][t];
    zero = den == 0.0f;
    return zero ? 0.0f : k->tri_span[shape][t] / den;
}

// Ratios inner, outer, middle of a colour over triangle t, and whether it is inside the middle
// shape (a zero middle denominator counts as inside); a zero denominator gives the ratio 0.
inline void corvRatios(fixcoef const* k, int t, float r, float g, float b, float* ratio, int* inMid) {
    static constexpr int kOrder[3] = {kShapeIn, kShapeOut, kShapeMid};
    float den[3];
    for (int i = 0; i < 3; ++i) {
        float const* n = k->tri_plane[kOrder[i]][t];
        den[i] = n[0] * r + n[1] * g + n[2] * b - k->tri_ncen[kOrder[i]][t];
        ratio[i] = den[i] != 0.0f ? k->tri_span[kOrder[i]][t] / den[i] : 0.0f;
    }
    *inMid = den[2] == 0.0f ? 1 : (ratio[2] > 1.0f ? 1 : 0);
}

// ---- Worker shares -----------------------------------------------------------------------------

// One share of a job split over the engine's workers. For n elements and k workers every share
// gets n / k elements but the last, which gets the rest; share i starts at i x (n / k). A job
// makes one subclass object per share (at most 32), sets its fields with every buffer advanced by
// getRasterOffset, and runs them all with runShares.
class FXX_EXPORT CorvThread {
public:
    static constexpr int kMaxWorkers = 32;

    // A flat range of n elements.
    CorvThread(int index, int workers, int n);
    // An image of w x h split into bands of rows (rows true) or of columns.
    CorvThread(int index, int workers, int w, int h, bool rows);
    virtual ~CorvThread();
    virtual void run() = 0;

    pixeli* getRasterOffset(pixeli* p) const { return p ? p + offset() : nullptr; }
    pixelf* getRasterOffset(pixelf* p) const { return p ? p + offset() : nullptr; }
    pixel_bgr8* getRasterOffset(pixel_bgr8* p) const { return p ? p + offset() : nullptr; }
    uint8_t* getRasterOffset(uint8_t* p) const { return p ? p + offset() : nullptr; }

    // Runs the worker's share; an exception leaving run is dropped.
    static void* CorvThreadCallbackFunc(void* worker);
    // A system thread of its own for this share; when none can be made the share runs on the
    // calling thread here, and `thread` stays null.
    void StartThread();
    // Joins the share's thread when one was started.
    void WaitForExit();
    // The engine's way to run a job: every share on the persistent pool, the calling thread
    // taking the last, all done when it returns. Shares run on the calling thread when the pool
    // has no workers.
    static void runShares(CorvThread* const* workers, int count);

    void* thread = nullptr;  // the share's system thread (a std::thread), null when none
    int start = 0;
    int count = 0;
    int width = 1;
    int height = 0;
    bool is_2d = false;
    bool by_rows = false;

private:
    long offset() const { return by_rows ? long(start) * width : long(start); }
};

// `corvcomposite`'s share: foreground composited in place over the background by its alpha.
class FXX_EXPORT corvcompositeLoop_CorvThread : public CorvThread {
public:
    using CorvThread::CorvThread;
    void run() override;
    pixeli const* bg = nullptr;
    pixeli* fg = nullptr;
};

// ---- The RT algorithm --------------------------------------------------------------------------

// Keys along the backing's hue line with the record's three `rt_adjust` radii.
class FXX_EXPORT CorvaleRT : public CorvaleBase {
public:
    void set_center_backing(float r, float g, float b, fixcoef* k) override;
    void csm_dent_key(pixeli* s, int n, fixcoef* k) override;
    void csm_dent_base(pixeli* s, int n, fixcoef* k) override;
    void csm_dent_col(pixeli* s, int n, fixcoef* k) override;
    void csm_jut_out(pixeli* s, int n, fixcoef* k) override;
    void csm_ljut_out(pixeli* s, int n, fixcoef* k) override;
    void csm_jut_base(pixeli* s, int n, fixcoef* k) override;
    void csm_jut_in_out(pixeli* s, int n, fixcoef* k) override;
    void csm_remove_inconsistency(fixcoef* k) override;
    void csm_remove_inconsistency_obey_base(fixcoef* k) override;
    void csm_remove_inconsistency_obey_key(fixcoef* k) override;
    void csm_remove_inconsistency_obey_col(fixcoef* k) override;
    void translate(fixcoef* k) override;
    void pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) override;
    void pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli* out, fixcoef* k) override;
    void super_pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) override;
    void weightave(fixcoef* out, fixcoef const* a, fixcoef const* b, float t) override;
    int spillMinus(pixeli* s, int n, fixcoef* k) override;
    int spillPlus(pixeli* s, int n, fixcoef* k) override;
    int matteMinus(pixeli* s, int n, fixcoef* k) override;
    int mattePlus(pixeli* s, int n, fixcoef* k) override;
    int detailMinus(pixeli* s, int n, fixcoef* k) override;
    int detailPlus(pixeli* s, int n, fixcoef* k) override;
    int registerTuneColor(pixeli c, fixcoef* k) override;
    void modify_col(float x, fixcoef* k) override;
    void modify_key(float x, fixcoef* k) override;
    void modify_base(float x, fixcoef* k) override;
    virtual void regist_offset_shape(fixcoef* k);

    // Counted 16-bit keys over rows of count pixels; the mask form scales the matte by the mask.
    void pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli* out, fixcoef const* k, int count) const;
    void pixelproc_mask(pixeli const* p, pixeli const* q, pixeli const* r, pixeli const* mask, pixeli* out,
                        fixcoef const* k, int count) const;

    float hue_row[3] = {};
    float hue_offset = 0;
    float spill_slope = 0, spill_offset = 0;
    float alpha_slope = 0, alpha_offset = 0;
    float saved_base = 0, saved_key = 0, saved_col = 0;
    bool tune_registered = false;  // the sliders act only after a registration

private:
    // Third `transfer` result of each sample; the minimum (dent) or maximum (jut), at least 0.
    float sampleDistance(pixeli const* s, int n, fixcoef* k, bool dent);
    template <bool Masked>
    void keyRow(pixeli const* p, pixeli const* q, pixeli const* r, pixeli const* mask, pixeli* out, fixcoef const* k,
                int count) const;
};

// ---- The RT Plus algorithm ---------------------------------------------------------------------

// Keys against base, key and col surfaces of seven heights over a hexagon (`rtp_adjust`).
class FXX_EXPORT CorvaleRTPlus : public CorvaleBase {
public:
    void set_center_backing(float r, float g, float b, fixcoef* k) override;
    void csm_dent_key(pixeli* s, int n, fixcoef* k) override;
    void csm_dent_base(pixeli* s, int n, fixcoef* k) override;
    void csm_dent_col(pixeli* s, int n, fixcoef* k) override;
    void csm_jut_out(pixeli* s, int n, fixcoef* k) override;
    void csm_ljut_out(pixeli* s, int n, fixcoef* k) override;
    void csm_jut_base(pixeli* s, int n, fixcoef* k) override;
    void csm_jut_in_out(pixeli* s, int n, fixcoef* k) override;
    void csm_remove_inconsistency(fixcoef* k) override;
    void csm_remove_inconsistency_obey_base(fixcoef* k) override;
    void csm_remove_inconsistency_obey_key(fixcoef* k) override;
    void csm_remove_inconsistency_obey_col(fixcoef* k) override;
    void translate(fixcoef* k) override;
    void pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) override;
    void pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli* out, fixcoef* k) override;
    void super_pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) override;
    void weightave(fixcoef* out, fixcoef const* a, fixcoef const* b, float t) override;
    int spillMinus(pixeli* s, int n, fixcoef* k) override;
    int spillPlus(pixeli* s, int n, fixcoef* k) override;
    int matteMinus(pixeli* s, int n, fixcoef* k) override;
    int mattePlus(pixeli* s, int n, fixcoef* k) override;
    int detailMinus(pixeli* s, int n, fixcoef* k) override;
    int detailPlus(pixeli* s, int n, fixcoef* k) override;
    int registerTuneColor(pixeli c, fixcoef* k) override;
    void modify_col(float x, fixcoef* k) override;
    void modify_key(float x, fixcoef* k) override;
    void modify_base(float x, fixcoef* k) override;
    virtual void regist_offset_shape(fixcoef* k);
    // Sector view of a colour: one of six colours by its keyer sector, alpha 65535.
    virtual void pixelstat(float r, float g, float b, float* o0, float* o1, float* o2, float* o3);

    // Counted 16-bit key over rows of count pixels; mask null or a row of count pixels.
    void pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli const* mask, pixeli* out,
                   fixcoef const* k, int count) const;
    // Corner weights of the samples' mean colour into `tune_w`.
    void get_contribute(pixeli const* s, int n);
    // One corner's height of a surface, stored as given; -1 for a corner outside 0..6.
    int modifyCol(float v, int corner, fixcoef* k);
    int modifyKey(float v, int corner, fixcoef* k);
    int modifyBase(float v, int corner, fixcoef* k);

    // Keyer sector 0..5 of a point of the plane.
    static int sectorOf(float x, float y);

    float pix_gain = 0, pix_offset = 0;
    float pix_row2[3] = {};
    float pix_row3[3] = {};
    float pix_row3_offset = 0;
    float sec_a[6] = {}, sec_b[6] = {}, sec_c[6] = {}, sec_d[6] = {};
    float base_u[6] = {}, base_v[6] = {}, base_z[6] = {}, base_c[6] = {};
    float key_uv[6] = {}, key_u[6] = {}, key_v[6] = {}, key_c[6] = {};
    float colbase_u[6] = {}, colbase_v[6] = {}, colbase_z[6] = {}, colbase_c[6] = {};
    float col_uv[6] = {}, col_u[6] = {}, col_v[6] = {}, col_c[6] = {};
    float tune_w[7] = {};
    float tune_base[7] = {}, tune_key[7] = {}, tune_col[7] = {};
    bool tune_registered = false;  // the sliders act only after a registration

private:
    void editSurface(pixeli const* s, int n, fixcoef* k, int surface, int dir);
    int step(pixeli const* s, int n, fixcoef* k, int surface, double delta);
};

}  // namespace fxx::corvale
