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

// ---- Defocus -----------------------------------------------------------------------------------
// Two-sided recursive smoothing whose cost per sample does not depend on the radius. The matte
// forms blur A (or an 8-bit matte plane) and then choke (choke not 0) and erode (a fraction of
// full scale, 0..1); the colour forms blur R, G, B with zeros beyond the image. A null image, a
// size below 1 or a negative radius does nothing.
FXX_EXPORT void doDefocusMask(pixeli* image, int width, int height, int radius, int choke, float erode);
FXX_EXPORT void doDefocusMask_float(pixelf* image, int width, int height, int radius, int choke, float maxval,
                                    float erode);
FXX_EXPORT void doDefocusMask_8(unsigned char* matte, int width, int height, int radius, int choke, float erode);
FXX_EXPORT void doDefocus(pixeli* image, int width, int height, int radius);
FXX_EXPORT void doDefocus_float(pixelf* image, int width, int height, int radius);
FXX_EXPORT void doDefocus_8(pixel_bgr8* image, int width, int height, int radius);
// The row and column passes of `doDefocusMask` over its padded work buffer of bufferWidth x
// bufferHeight pixels (width + 2 radius by height + 2 radius).
FXX_EXPORT void doDefocusMaskX(pixeli* buffer, int width, int height, int bufferWidth, int bufferHeight, int radius);
FXX_EXPORT void doDefocusMaskY(pixeli* buffer, int width, int height, int bufferWidth, int bufferHeight, int radius);

// ---- Box blur and grain removal ---------------------------------------------------------------
// Separable clamp-to-edge box blurs of packed three-channel pictures; the radii are
// trunc(((size >> 1) - 1) x fraction). src and dst may be the same buffer. Null buffers, sizes
// below 1 or a fraction outside 0..1 do nothing.
FXX_EXPORT void boxBlurRGB16(float fraction, unsigned short const* src, unsigned short* dst, int width, int height);
FXX_EXPORT void boxBlurRGBF(float fraction, float const* src, float* dst, int width, int height);
FXX_EXPORT void boxBlurRGB8(float fraction, unsigned char const* src, unsigned char* dst, int width, int height);
// Paints the crop margins (left, right, top, bottom; may be null) with the backing colour and
// blurs R, G, B by the record's grain level (1..3; any other level removes nothing).
FXX_EXPORT void remove_grain(pixeli* image, int width, int height, fixcoef* k, int* crop);
FXX_EXPORT void remove_grain_float(pixelf* image, int width, int height, fixcoef* k, int* crop);
FXX_EXPORT void remove_grain_8(pixel_bgr8* image, int width, int height, fixcoef* k, int* crop);
// Empty 8-bit key entries, named by the flag digits of the classic routines.
FXX_EXPORT void corvproc8_0_0_0(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*);
FXX_EXPORT void corvproc8_0_0_1(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*);
FXX_EXPORT void corvproc8_0_1_0(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*);
FXX_EXPORT void corvproc8_0_1_1(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*);
FXX_EXPORT void corvproc8_1_0_0(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*);
FXX_EXPORT void corvproc8_1_0_1(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*);
FXX_EXPORT void corvproc8_1_1_0(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*);
FXX_EXPORT void corvproc8_1_1_1(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*);

// ---- Frame keys --------------------------------------------------------------------------------
// A whole frame keyed with one begun record. Crop margins: left, right, top, bottom, or null.
// A null in, out or record, a size below 1 or (float) a maxval that is not a positive finite
// number does nothing. The caller's in, bg and mask are never changed.
FXX_EXPORT void doCorvProc_Float(pixelf* in, pixelf* out, pixelf* bg, pixelf* mask, int width, int height, float maxval,
                                 fixcoef* k, int* crop);
// The same key against a background plate the caller has softened already: the plate is mixed
// towards as given, where doCorvProc_Float first defocuses its copy of the background.
FXX_EXPORT void doCorvProcOverPlate_Float(pixelf* in, pixelf* out, pixelf* plate, pixelf* mask, int width, int height,
                                          float maxval, fixcoef* k, int* crop);
FXX_EXPORT void doCorvProc(pixeli* in, pixeli* out, pixeli* bg, pixeli* mask, int width, int height, fixcoef* k,
                           int* crop);
FXX_EXPORT void doCorvProcAndDefocus_8bit(pixel_bgr8* in, pixel_bgr8* bg, pixel_bgr8* mask, int width, int height,
                                          fixcoef* k, float erode, int* crop, int radius, int choke, pixel_bgr8* out,
                                          unsigned char* matte);
FXX_EXPORT void doCorvProcLayer(pixeli* in, pixeli* out, pixeli* bg, void* unused, int width, int height, fixcoef* k,
                                int* crop);
// Channel limit: with a green backing (centre G > B) G becomes min(G, max(R, B)), else B becomes
// min(B, max(R, G)).
FXX_EXPORT void force_supressionF(pixelf* pixels, int count, fixcoef* k);
FXX_EXPORT void force_supression(pixeli* pixels, int count, fixcoef* k);
FXX_EXPORT void force_supression8(pixel_bgr8* pixels, int count, fixcoef* k);
// Compositing by a 16-bit weight; rectangles are x0, y0, x1, y1, inclusive.
FXX_EXPORT void doComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* matte, int width, int height);
FXX_EXPORT void doObeyMaskComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* mask, int width, int height);
FXX_EXPORT void doObeyMaskComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* mask, int width, int height,
                                    int* rect);
FXX_EXPORT void compositeLayers(pixeli* top, pixeli* dst, pixeli* matte, int width, int height, int* rect);
FXX_EXPORT void corvObeyMaskComposite();

// ---- Hybrid key --------------------------------------------------------------------------------
FXX_EXPORT void doHybridCorvProc_Float(pixelf* in, pixelf* out, pixelf* bg, pixelf* mask, int width, int height,
                                       float maxval, float erode, fixcoef* main, fixcoef* hybrid, int* crop, int blur);
FXX_EXPORT void doHybridCorvProc(pixeli* in, pixeli* out, pixeli* bg, pixeli* mask, int width, int height, float erode,
                                 fixcoef* main, fixcoef* hybrid, int* crop, int blur);
FXX_EXPORT void doHybridMatte_Float(pixelf* in, pixelf* out, pixelf* bg, pixelf* mask, int width, int height,
                                    float maxval, float erode, fixcoef* main, fixcoef* hybrid, int* crop, int blur);
FXX_EXPORT void doHybridMatte(pixeli* in, pixeli* out, pixeli* bg, pixeli* mask, int width, int height, float erode,
                              fixcoef* main, fixcoef* hybrid, int* crop, int blur);

// ---- Synthetic foreground colours --------------------------------------------------------------
// Lists of 10000 colours around the hue opposite the record's centre, allocated through the
// engine's callbacks into *list (the caller releases it, also for a count of 0). -1 and no list
// for a null argument.
FXX_EXPORT int generate_fakefg(pixeli** list, fixcoef* k);
FXX_EXPORT int generate_fakefg2(pixeli** list, fixcoef* k, float factor);
FXX_EXPORT int corvfakefg_grid(pixeli* list, fixcoef* k, float factor);

// ---- Shape editing from sampled pixels ---------------------------------------------------------
// Grow (jut) or dent (dnt) a shape over a width x height block of samples; nudge it around one
// colour (ljut, ldnt); restore inner <= middle <= outer (rule 0 keeps the inner shape, 1 the
// middle, 2 the outer). Null records or samples do nothing.
FXX_EXPORT void jut_in(pixeli* samples, int width, int height, fixcoef* k);
FXX_EXPORT void jut_mid(pixeli* samples, int width, int height, fixcoef* k);
FXX_EXPORT void jut_out(pixeli* samples, int width, int height, fixcoef* k);
FXX_EXPORT void dnt_in(pixeli* samples, int width, int height, fixcoef* k);
FXX_EXPORT void dnt_mid(pixeli* samples, int width, int height, fixcoef* k);
FXX_EXPORT void dnt_out(pixeli* samples, int width, int height, fixcoef* k);
FXX_EXPORT void ljut_in(pixeli colour, fixcoef* k, float amount);
FXX_EXPORT void ljut_mid(pixeli colour, fixcoef* k, float amount);
FXX_EXPORT void ljut_out(pixeli colour, fixcoef* k, float amount);
FXX_EXPORT void ldnt_in(pixeli colour, fixcoef* k, float amount);
FXX_EXPORT void ldnt_mid(pixeli colour, fixcoef* k, float amount);
FXX_EXPORT void ldnt_out(pixeli colour, fixcoef* k, float amount);
FXX_EXPORT void remove_inconsistence(int rule, fixcoef* k);
FXX_EXPORT void corvale_select_bg(pixeli* backing, fixcoef* k);
FXX_EXPORT void corvale_select_bg_chromascreen(pixeli* backing, fixcoef* k);
FXX_EXPORT void setcentercolor(pixeli* colour, fixcoef* k);
FXX_EXPORT void makesmallestshape(fixcoef* k);
FXX_EXPORT void makesphereshape(long radius, int shape, fixcoef* k);
// 1, or -1 (slot unchanged) when the colour gives no triangle weights (within 1.0 of the centre).
FXX_EXPORT int corvale_registtuneaxis(pixeli colour, fixcoef* k);
FXX_EXPORT void corvale_modify_color(fixcoef* k, int apply, float value);
FXX_EXPORT void corvale_modify_high(fixcoef* k, int apply, float value);
FXX_EXPORT void corvale_modify_low(fixcoef* k, int apply, float value);
// The luma median of nine pixels (three rows of three); channel 3 of each gets its luma key.
FXX_EXPORT pixeli eval_median_pixel(pixeli* nine);
FXX_EXPORT pixelf eval_median_pixelf(pixelf* nine);

// ---- Adjust Lighting ---------------------------------------------------------------------------
FXX_EXPORT void generateAdjustLightingSimulatedFG_Float(pixelf* in, pixelf* out, int width, int height, fixcoef* k,
                                                        pixeli* grid, float maxval);
FXX_EXPORT void generateAdjustLightingSimulatedBG_Float(pixelf* in, pixelf* out, int width, int height, fixcoef* k,
                                                        pixeli* grid, float maxval);
FXX_EXPORT void generateAdjustLightingSimulatedFG(pixeli* in, pixeli* out, int width, int height, fixcoef* k,
                                                  pixeli* grid);
FXX_EXPORT void generateAdjustLightingSimulatedBG(pixeli* in, pixeli* out, int width, int height, fixcoef* k,
                                                  pixeli* grid);
// mode 0 the simulated foreground, 1 the simulated background. With out null the m x m grid cells
// go to grid (column after column) instead.
FXX_EXPORT void generateAdjustLightingSimulated(pixeli* in, pixeli* out, int width, int height, int gridSize,
                                                int strength, fixcoef* k, pixeli* grid, int mode);
FXX_EXPORT void generateDiffKeyBasedAdjustLightingSimulatedFG(pixeli* in, pixeli* plate, pixeli* out, int width,
                                                              int height, float r, float g, float b);
FXX_EXPORT void setCorvaleAdjustLightingOuterGridBoundry(int v);
FXX_EXPORT int getCorvaleAdjustLightingOuterGridBoundry();
// The weight of Adjust Lighting at distance d from the backing's hue and relative chroma.
FXX_EXPORT float adjustLightingWeight(float d);

// ---- Histograms and backing detection ----------------------------------------------------------
// List form: every pixel of width x height. Returns 1 when a sample fell into a range examined.
FXX_EXPORT int histogram_proc(pixeli* backing, pixeli* image, int width, int height, fixcoef* k, bool cleanBackground,
                              float bgRange, float fgWiden, float spill1, float spill2, bool dentOuter, bool growSpill,
                              bool keepBackground, bool dentMiddle);
// Image form: every stepX-th pixel of every stepY-th row (steps below 1 count as 1).
FXX_EXPORT bool histogram_proc(pixeli* backing, pixeli* image, int width, int height, fixcoef* k, bool cleanBackground,
                               bool widenForeground, float range1, float range2, bool keepBackground, bool dentMiddle,
                               int stepX, int stepY, float spill1, float spill2);
FXX_EXPORT void pix_backcolor_proc(pixeli const* backing, float* along, float* across);
FXX_EXPORT void spill_edge_proc(pixeli const* pixel, pixeli const* backing, pixeli* out, float strength, float ratio);
// 1 with the backing colour in out, -1 when none qualifies. type 0 any, 1 green, 2 blue. Bounds
// are three ints each, or null.
FXX_EXPORT int autodetection_bgcolor_common(pixeli const* image, int width, int height, pixeli* out, int* low,
                                            int* high, int type);
FXX_EXPORT int autodetection_bgcolor(pixeli const* image, int width, int height, pixeli* out, int* low, int* high);
FXX_EXPORT int autodetection_bgcolor_green(pixeli const* image, int width, int height, pixeli* out, int* low, int* high);
FXX_EXPORT int autodetection_bgcolor_blue(pixeli const* image, int width, int height, pixeli* out, int* low, int* high);

// ---- Sample statistics and automatic computation -----------------------------------------------
FXX_EXPORT int select_fg_histogram(pixeli* region, int width, int height, fixcoef* k, int flag, float spill1,
                                   float spill2);
FXX_EXPORT void select_fg_histogram(float maxval, pixelf* region, int width, int height, fixcoef* k, bool flag);
FXX_EXPORT int autocompute_pixel_common(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut,
                                        fixcoef* k, float range1, float range2, bool chromaScreen, bool dentMiddle,
                                        float spill1, int* low, int* high, float spill2);
FXX_EXPORT int autocompute_pixel(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut, fixcoef* k,
                                 float range1, float range2, float spill1, float spill2, bool dentMiddle, int* low,
                                 int* high);
FXX_EXPORT int autocompute_pixel_chromascreen(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut,
                                              fixcoef* k, float range1, float range2, bool dentMiddle);
FXX_EXPORT int autocompute_pixel_spill(pixeli* image, int width, int height, pixeli* backing, fixcoef* k, float range1,
                                       float range2, float spill1, float spill2);
FXX_EXPORT int autocompute_pixel_whitescreen(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut,
                                             fixcoef* k);
FXX_EXPORT int autocompute_cleaner(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut,
                                   fixcoef* k, float range1, float range2, float amount, float threshold, int radius,
                                   int mode);

// ---- Colour detection by clustering ------------------------------------------------------------
// nb backing and nf foreground colours of an image, largest backing first. 0, or -1 (nothing
// written) for bad arguments.
FXX_EXPORT int corv_analyze(pixeli const* image, int width, int height, int nb, int nf, pixeli* backing,
                            pixeli* foreground);
FXX_EXPORT int corv_analyze_guide(pixeli const* image, pixeli const* guide, int width, int height, int nb, int nf,
                                  pixeli* backing, pixeli* foreground);

}  // namespace fxx::corvale
