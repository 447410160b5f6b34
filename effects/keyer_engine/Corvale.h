#pragma once
// The Corvale keyer engine: a colour-difference keyer around one key record.
//
// Shared rules of every function below:
// - Plain functions around the record `fixcoef`; no exception ever leaves one. Results are ints:
//   1 done, -1 cannot start (a null record or a missing array the call needs), and then nothing
//   was written; functions without a result do nothing on such input.
// - Images are caller-owned arrays of pixels, row after row with no gap; colour values are on
//   0..65535 for `pixeli` and `pixelf`, on 0..255 for `pixel_bgr8` (widened by v x 257, narrowed
//   to the high byte). Turning a computed value into a channel clamps and truncates toward zero.
// - Set-up: `gen_axtable` builds the direction tables once per process (the first
//   `corvcoef_begin` builds them when nobody did); `setCorvaleRenderThreads` sets the worker count.
//   A record is made renderable by `corvcoef_begin` and its algorithm object released by
//   `corvcoef_finish`.
// - Threads: keying reads the record and writes only its outputs, so workers may key disjoint
//   pixels of one record at once. Records of the RT and RT Plus algorithms key their 16-bit runs
//   through one process-wide object per algorithm, which `corvcoef_begin` translates: whoever
//   renders such a record holds `corvaleLock()` from its `corvcoef_begin` to the end of its key, and
//   never calls a keying function from a worker while another thread waits for that lock.
#include <cstddef>
#include <cstdint>

#include "core/Export.h"

namespace fxx {
class Mutex;
}

namespace fxx::corvale {

// ---- Pixels ------------------------------------------------------------------------------------

struct pixeli {
    uint16_t r, g, b, a;
};
struct pixelf {
    float r, g, b, a;
};
struct pixel_bgr8 {
    uint8_t b, g, r;
};

// ---- The key record ----------------------------------------------------------------------------

inline constexpr int kAxisCount = 66;
inline constexpr int kSegmentCount = 128;
// First index of the record's plane tables.
inline constexpr int kShapeIn = 0;
inline constexpr int kShapeMid = 1;
inline constexpr int kShapeOut = 2;

// Mode flags (`fixcoef::flags`).
inline constexpr uint32_t CF_SOLIDBG = 0x2;       // background is the solid `bg_color`
inline constexpr uint32_t CF_EXTMASK = 0x4;       // an external mask accompanies the frame
inline constexpr uint32_t CF_NOBG = 0x10;         // no background: spill-suppressed foreground alone
inline constexpr uint32_t CF_ONESHAPE = 0x80;     // every plane set from `shape_mid`
inline constexpr uint32_t CF_TWOSHAPE = 0x100;    // inner planes from `shape_in`, the rest from `shape_mid`
inline constexpr uint32_t CF_RT = 0x800;          // algorithm CorvaleRT
inline constexpr uint32_t CF_RTPLUS = 0x1000;     // algorithm CorvaleRTPlus (wins over CF_RT)
inline constexpr uint32_t CF_MEDIAN = 0x2000;     // shape edits median-filter their samples first
inline constexpr uint32_t CF_GRAIN = 0x4000;      // grain removal before the key decision
inline constexpr uint32_t CF_LIB4 = 0x8000;       // triangles found through table library 4
inline constexpr uint32_t CF_CLASSIC1 = 0x10000;  // float geometry of the classic routines
inline constexpr uint32_t CF_LAYERPASS = 0x20000; // the 16-bit frame key ignores the caller's mask
inline constexpr uint32_t CF_ADJUST = 0x80000;    // Adjust Lighting
inline constexpr uint32_t CF_SIMBG = 0x100000;    // output the simulated background
inline constexpr uint32_t CF_CHANLIMIT = 0x200000;// channel-limit spill suppression after the key

struct fixcoef;
class CorvaleBase;

// The per-pixel routine of 16-bit runs: foreground, key (gate), replacement, mask, output, count,
// record. The mask may be null; the replacement may be null where the routine does not read it.
using corvproc16_t = void (*)(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, fixcoef*);
// The per-pixel routine of 8-bit runs: foreground, key, replacement, mask, output, alpha, count,
// record. The engine never installs one.
using corvproc8_t = void (*)(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int,
                             fixcoef*);

// Everything the engine knows about one key. Fields marked derived are written by
// `corvcoef_begin` and never persisted.
struct fixcoef {
    float center[3];    // key centre (the backing colour) R, G, B
    uint32_t flags;     // CF_* bits
    int32_t aux0;       // stored with the settings file only; default 0
    int32_t aux1;       // same; default 5
    char name0[256];    // text slot
    char name1[256];    // second text slot
    uint16_t bg_color[4];  // solid background R, G, B, A
    float shape_in[kAxisCount];   // inner shape: radius along each axis
    float shape_mid[kAxisCount];  // middle shape
    float shape_out[kAxisCount];  // outer shape
    float tri_span[3][kSegmentCount];      // derived: n . (P0 - center_used) per shape and triangle
    float tri_ncen[3][kSegmentCount];      // derived: n . center_used
    float tri_plane[3][kSegmentCount][4];  // derived: plane nx, ny, nz, d
    float center_used[3];  // derived: the centre when `corvcoef_begin` ran
    float center_tol;      // derived: centre tolerance, 16-bit scale
    int32_t center_tol_i;  // derived: truncated
    float center_tol8;     // derived: centre tolerance, 8-bit scale
    int32_t center_tol8_i; // derived: truncated
    corvproc16_t proc16;   // derived: routine of 16-bit runs
    corvproc8_t proc8;     // routine of 8-bit runs; `corvcoef_begin` clears it
    CorvaleBase* algo;     // derived: the record's own RT or RT Plus object
    float fg_colset[12];   // foreground colour correction: hue, value, saturation, black RGB, white RGB, gamma RGB
    float bg_colset[12];   // background colour correction, same layout
    int32_t garbwipe[12];  // garbage-wipe settings; kept, read by no key
    float rt_adjust[3];    // CorvaleRT: base, key, col
    float rtp_adjust[7][3];// CorvaleRTPlus: per hexagon corner P0..P6, base, key, col
    int32_t grain_level;   // 0 off, 1..3 grain table index
    float grain_tolerance; // widening of the centre tolerance, fraction of full scale
    fixcoef** layers;      // null, or a null-terminated list of further records
    int32_t adjust_grid;   // Adjust Lighting grid size, 0 off
    int32_t adjust_strength;  // Adjust Lighting strength x 255 x 255
};

// ---- Algorithm objects -------------------------------------------------------------------------

// The abstract per-pixel key algorithm: CorvaleRT and CorvaleRTPlus implement it. "samples" are
// `pixeli` colours and their count; every edit takes the record it edits last. The virtual
// operations keep this slot order; the destructor comes after them so that the two algorithms can
// be released through the record's `algo`.
class FXX_EXPORT CorvaleBase {
public:
    virtual void set_center_backing(float r, float g, float b, fixcoef* k) = 0;
    virtual void csm_dent_key(pixeli* s, int n, fixcoef* k) = 0;
    virtual void csm_dent_base(pixeli* s, int n, fixcoef* k) = 0;
    virtual void csm_dent_col(pixeli* s, int n, fixcoef* k) = 0;
    virtual void csm_jut_out(pixeli* s, int n, fixcoef* k) = 0;
    virtual void csm_ljut_out(pixeli* s, int n, fixcoef* k) = 0;
    virtual void csm_jut_base(pixeli* s, int n, fixcoef* k) = 0;
    virtual void csm_jut_in_out(pixeli* s, int n, fixcoef* k) = 0;
    virtual void csm_remove_inconsistency(fixcoef* k) = 0;
    virtual void csm_remove_inconsistency_obey_base(fixcoef* k) = 0;
    virtual void csm_remove_inconsistency_obey_key(fixcoef* k) = 0;
    virtual void csm_remove_inconsistency_obey_col(fixcoef* k) = 0;
    virtual void translate(fixcoef* k) = 0;
    virtual void status_pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k);
    virtual void pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) = 0;
    virtual void pixelproc(pixeli const* p, pixeli const* q, pixeli const* r, pixeli* out, fixcoef* k) = 0;
    virtual void super_pixelproc(pixelf const* p, pixelf const* q, pixelf const* r, pixelf* out, fixcoef* k) = 0;
    virtual void weightave(fixcoef* out, fixcoef const* a, fixcoef const* b, float t) = 0;
    virtual int spillMinus(pixeli* s, int n, fixcoef* k) = 0;
    virtual int spillPlus(pixeli* s, int n, fixcoef* k) = 0;
    virtual int matteMinus(pixeli* s, int n, fixcoef* k) = 0;
    virtual int mattePlus(pixeli* s, int n, fixcoef* k) = 0;
    virtual int detailMinus(pixeli* s, int n, fixcoef* k) = 0;
    virtual int detailPlus(pixeli* s, int n, fixcoef* k) = 0;
    virtual int registerTuneColor(pixeli c, fixcoef* k) = 0;
    virtual void modify_col(float x, fixcoef* k) = 0;
    virtual void modify_key(float x, fixcoef* k) = 0;
    virtual void modify_base(float x, fixcoef* k) = 0;
    virtual ~CorvaleBase() = default;

    // Sample-driven edits: -1 for a count below 1 (nothing changed), else 1.
    int cleanBGColor(pixeli* s, int n, fixcoef* k);
    int cleanFGColor(pixeli* s, int n, fixcoef* k);
    int matteSponge(pixeli* s, int n, fixcoef* k);
    int restoreDetail(pixeli* s, int n, fixcoef* k);
    int makeFGTrans(pixeli* s, int n, fixcoef* k);
    int popDecolor(pixeli* s, int n, fixcoef* k);
    int selectBGColor(pixeli* s, int n, fixcoef* k);
    int spillSponge(pixeli* s, int n, fixcoef* k);
    // `set_center_backing` with the record's centre, then `translate`.
    void initialize(fixcoef* k);
    // A 16.16 fixed-point value held in a float when `convert` is set, else x unchanged.
    static void float_to_fix(float& out, float x, bool convert);
    // Backing class from the record's centre: 0 coloured, 1 dark grey, 2 light grey.
    void regist_bw(fixcoef const* k);
    // A colour normalised to 0..1 into the algorithm's plane coordinates and height.
    void transfer(float x, float y, float z, float& o1, float& o2, float& o3) const;

    static int spill_sponge_step_int;  // the spill sponge's step in hundredths

    int bw_mode = 0;          // 0 coloured backing, 1 dark grey, 2 light grey (RT Plus: 3 black)
    float tr_gain = 0;        // luminance coefficient: gain of the grey row
    float tr_offset = 0;      // luminance offset
    float tr_row2[3] = {};    // perpendicular row
    float tr_row3[3] = {};    // hue row
    float tr_row3_offset = 0; // hue offset
};

// ---- Process-wide set-up -----------------------------------------------------------------------

struct CorvMemoryFuncs {
    void* (*allocate)(size_t bytes);
    void (*release)(void* p);
};

FXX_EXPORT void corvale_memory_funcs_callback(CorvMemoryFuncs const* funcs);
FXX_EXPORT void setCorvaleRenderThreads(int n);
FXX_EXPORT void gen_axtable();
// The one process-wide lock of the engine's singletons and of RT renders (recursive).
FXX_EXPORT Mutex& corvaleLock();

struct CorvaleVersion {
    char date[16];  // "Mmm dd yyyy"
    char time[16];  // "hh:mm:ss"
};
FXX_EXPORT CorvaleVersion const* corvale_version_info();

// ---- Record set-up -----------------------------------------------------------------------------

FXX_EXPORT int corvcoef_begin(fixcoef* k);
FXX_EXPORT int corvcoef_finish(fixcoef* k);
FXX_EXPORT void copyKEYp(fixcoef* dst, fixcoef const* src);
FXX_EXPORT void init_KEYp(fixcoef* k);
FXX_EXPORT void init_garbwipe(fixcoef* k);
FXX_EXPORT void init_fg_col(fixcoef* k);
FXX_EXPORT void init_bg_col(fixcoef* k);
FXX_EXPORT void initialize_data(fixcoef* k);

// ---- Direction geometry ------------------------------------------------------------------------

// Segment (triangle) 0..127 of a colour's direction from the record's centre; -1 for a null record.
FXX_EXPORT int getsegment(pixeli const* c, fixcoef const* k);
FXX_EXPORT int getsegment(pixelf const* c, fixcoef const* k);
FXX_EXPORT int getsegment(int r, int g, int b, fixcoef const* k);
FXX_EXPORT int getsegment(float r, float g, float b, fixcoef const* k);
FXX_EXPORT int drawtritable(int o, int a1, int b1, int a2, int b2, int a3, int b3);
FXX_EXPORT int drawtritable(int o, float a1, float b1, float a2, float b2, float a3, float b3);
// Ratios (inner, outer, middle) of a colour over segment t and the inside-middle flag.
FXX_EXPORT void crosspoint(pixeli const* c, float* ratio, int* inMid, int t, fixcoef const* k);
FXX_EXPORT void crosspoint(pixelf const* c, float* ratio, int* inMid, int t, fixcoef const* k);
FXX_EXPORT void crosspoint(int r, int g, int b, float* ratio, int* inMid, int t, fixcoef const* k);
FXX_EXPORT void crosspoint(float r, float g, float b, float* ratio, int* inMid, int t, fixcoef const* k);
struct CorvPoint {
    float x, y, z;
};
FXX_EXPORT void Ecrosspoint(pixeli const* c, CorvPoint* out, int t, fixcoef const* k);
FXX_EXPORT int iscenter(pixeli const* c, fixcoef const* k);
FXX_EXPORT int iscenter(pixelf const* c, fixcoef const* k);
FXX_EXPORT int getsegmentbyaxis(int axis, int* segments);
FXX_EXPORT int getgroup(int segment, int* axes);
FXX_EXPORT void getcoord(float const* radii, int axis, float* out, float const* centre);
FXX_EXPORT void gettripoint(float* out, int segment, float const* radii, float const* centre);
FXX_EXPORT void getnormal(float* out, float const* p0, float const* p1, float const* p2);
FXX_EXPORT int getcontrib(pixeli const* x, int* axes, float* weights, fixcoef const* k);
FXX_EXPORT int planeside(float const* radii, int const* axes, pixeli const* p, fixcoef const* k);
FXX_EXPORT int swell_plane(pixeli const* x, int const* axes, float const* weights, float* radii, fixcoef const* k);
FXX_EXPORT int push_plane(pixeli const* x, int const* axes, float const* weights, float* radii, fixcoef const* k);
// Table library 4's lookup, which `getsegment` of pixels consults for CF_LIB4 records.
FXX_EXPORT int getsegment_libcorv4(pixeli const* c, fixcoef const* k);
FXX_EXPORT int getsegment_libcorv4(pixelf const* c, fixcoef const* k);

// ---- Classic per-pixel key ---------------------------------------------------------------------

FXX_EXPORT void key_npm_pixel(pixeli const* fg, pixeli const* key, pixeli const* repl, pixeli* out, fixcoef const* k);
FXX_EXPORT void key_npm_procd(pixeli const* p, pixeli* out, fixcoef const* k);
FXX_EXPORT void key_npm_procd_nm(pixeli const* p, pixeli* out, fixcoef const* k);
FXX_EXPORT void key_npm3(pixeli const* x, pixeli* out, pixeli* status, fixcoef const* k);
FXX_EXPORT void key_npm_status(pixeli const* x, pixeli* status, fixcoef const* k);
FXX_EXPORT void super_key_npm(pixelf const* fg, pixelf const* key, pixelf const* repl, pixelf* out, fixcoef const* k);

FXX_EXPORT int corvproc(pixeli* fg, pixeli* unused, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count,
                        fixcoef* k);
FXX_EXPORT int corvproc_8(pixel_bgr8* fg, pixel_bgr8* unused, pixel_bgr8* key, pixel_bgr8* repl, pixel_bgr8* mask,
                          pixel_bgr8* out, uint8_t* alpha, int count, fixcoef* k);
FXX_EXPORT int super_corvproc(pixelf* fg, pixelf* unused, pixelf* key, pixelf* repl, pixelf* mask, pixelf* out,
                              int count, fixcoef* k);
FXX_EXPORT int corvproc_procd(pixeli* pixels, pixeli* out, int count, fixcoef* k);
FXX_EXPORT int corvproc_procd_nm(pixeli* pixels, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvstatproc(pixeli* first, pixeli* key, pixeli* repl, pixeli* mask, pixeli* status, int count,
                             fixcoef* k);
FXX_EXPORT int corvcomposite(pixeli* fg, pixeli const* bg, int count);

// ---- Key routines (the `proc16` a record installs) ---------------------------------------------

FXX_EXPORT void corvproc_rt(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvproc_rt_extmask(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count,
                                    fixcoef* k);
FXX_EXPORT void corvproc_rtplus(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count,
                                fixcoef* k);
FXX_EXPORT void corvproc_rtplus_extmask(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count,
                                        fixcoef* k);
FXX_EXPORT void corvproc_0_0_0(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvproc_0_0_1(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvproc_0_1_0(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvproc_0_1_1(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvproc_1_0_0(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvproc_1_0_1(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvproc_1_1_0(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);
FXX_EXPORT void corvproc_1_1_1(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int count, fixcoef* k);

}  // namespace fxx::corvale
