#pragma once
// The keyer engine's offered tools around the key record that no key of the engine needs: colour
// correction, the settings text file, record interpolation, the second direction geometry (table
// library 4) with its two-by-two block key, the backing-mask clean-up and median, and the manual
// opener. The shared rules of Corvale.h hold: results 1 done, -1 cannot start (nothing written),
// -2 a file line missing or a write failed; no exception leaves a function.
#include <cstdint>
#include <cstdio>

#include "effects/keyer_engine/Clustering.h"
#include "effects/keyer_engine/Corvale.h"

namespace fxx::corvale {

// ---- Colour correction -------------------------------------------------------------------------
// Settings (`fg_colset`, `bg_colset`): hue (radians), value gain, saturation gain, black R G B,
// white R G B (fractions of full scale), gamma R G B. dst may equal src. A null pointer or a count
// below 1 does nothing.
FXX_EXPORT void makehsvmatrix(float* out9, float hue, float saturation, float value);
FXX_EXPORT void fg_colcor(pixeli* dst, pixeli const* src, int count, fixcoef* k);
FXX_EXPORT void bg_colcor(pixeli* dst, pixeli const* src, int count, fixcoef* k);
FXX_EXPORT void colcor16(pixeli* dst, pixeli const* src, int count, int blackR, int blackG, int blackB, float hue,
                         float saturation, float value, float gammaR, float gammaG, float gammaB, int whiteR,
                         int whiteG, int whiteB);
// 8-bit pixels of four bytes: alpha, B, G, R.
FXX_EXPORT void guifg_colcor(unsigned long* dst, unsigned long* src, int count, fixcoef* k);
FXX_EXPORT void guibg_colcor(unsigned long* dst, unsigned long* src, int count, fixcoef* k);
FXX_EXPORT void guicolcor(uint8_t* dst, uint8_t const* src, int count, int blackR, int blackG, int blackB, float hue,
                          float saturation, float value, float gammaR, float gammaG, float gammaB, int whiteR,
                          int whiteG, int whiteB);
// Each pixel pushed out along its ray from the backing colour; channel 3 of dst is never written.
FXX_EXPORT void make_sup_color(pixeli* dst, pixeli const* src, int count, fixcoef* k);

// ---- Settings text file ------------------------------------------------------------------------
FXX_EXPORT int writeKEYp(FILE* f, fixcoef* k);
FXX_EXPORT int readKEYp(FILE* f, fixcoef* k);
FXX_EXPORT int saveKEYp(char const* path, fixcoef* k);
FXX_EXPORT int loadKEYp(char const* path, fixcoef* k);
// Lists end with a null pointer.
FXX_EXPORT int saveMultipleKEYp(char const* path, fixcoef** list);
FXX_EXPORT int loadMultipleKEYp(char const* path, fixcoef** list);
FXX_EXPORT int loadGetNumCorvaleLayers(char const* path, int* count);

// ---- Record interpolation ----------------------------------------------------------------------
// out = a x (1 - t) + b x t over the key's describing fields; flags cleared, text from a.
FXX_EXPORT void weightave(fixcoef* out, fixcoef const* a, fixcoef const* b, float t);

// ---- Table library 4 ---------------------------------------------------------------------------
struct CorvVec {
    float x, y, z;
};
struct CorvTriangle {
    CorvVec p0, p1, p2;
};
FXX_EXPORT extern int g_lib4Divisions;
FXX_EXPORT extern float g_lib4Vertices[kAxisCount][3];
FXX_EXPORT extern int g_lib4VertexCount;
FXX_EXPORT extern int g_lib4Triangles[kSegmentCount][3];
FXX_EXPORT extern int g_lib4TriCount;
FXX_EXPORT extern int* g_lib4CellTable;
FXX_EXPORT extern int g_lib4Neighbours[kAxisCount][6];
FXX_EXPORT extern int g_lib4VertexTriangles[kAxisCount][6];

FXX_EXPORT void corv_naiseki(CorvVec const& a, CorvVec const& b, float& out);
FXX_EXPORT void corv_gaiseki(CorvVec const& a, CorvVec const& b, CorvVec& out);
FXX_EXPORT void corv_vecLength(CorvVec const& a, float& out);
FXX_EXPORT void corv_unitVect(CorvVec const& a, CorvVec& out);
FXX_EXPORT void corv_getNormal(CorvVec& out, CorvTriangle const& t);
FXX_EXPORT void getThreeNumber(uint64_t r, uint64_t g, uint64_t b, int& cx, int& cy, int& cz);
FXX_EXPORT void makePolygons(CorvVec const& a, CorvVec const& b, CorvVec const& c);
FXX_EXPORT void update_globals(int a, int b, int c);
// Builds the tables once per process; later calls do nothing. Every lookup builds them first.
FXX_EXPORT void gen_axtable_libcorv4();
// Triangle 0..127; -1 for a null record.
FXX_EXPORT int getsegment_libcorv4(int r, int g, int b, fixcoef const* k);
FXX_EXPORT int getsegment_libcorv4(float r, float g, float b, fixcoef const* k);
FXX_EXPORT void getcoord_libcorv4(float const* radii, int axis, CorvVec& out, fixcoef const* k);
// The triangle's axes; returns the third (-1 and nothing written for a triangle outside 0..127).
FXX_EXPORT int getgroup_libcorv4(int t, int& a0, int& a1, int& a2);
// The record's plane tables in this geometry; 1, or -1 for a null record.
FXX_EXPORT int corvcoef_libcorv4(fixcoef* k);
// Ratios of three planes (5 floats each: nx, ny, nz, n . centre, span) and the inside flag.
FXX_EXPORT void crosspoint(float r, float g, float b, float* out, int* inside, int unused, float const* planes);

// ---- Two-by-two block key ----------------------------------------------------------------------
// Four corner records (top-left, top-right, bottom-left, bottom-right) interpolated per pixel.
// `stride` in pixels. A frame under 2 wide (high) gives axis 0 all the weight along it. Null fg,
// key, out or corners, a missing corner, a size below 1 or a stride below the width do nothing.
using corvproc2x2_t = void (*)(pixeli* fg, pixeli* key, pixeli* repl, pixeli* mask, pixeli* out, int width, int height,
                               int stride, int unused, fixcoef** corners);
FXX_EXPORT void corvproc2x2_0_0_0(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, int, int, int, fixcoef**);
FXX_EXPORT void corvproc2x2_0_0_1(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, int, int, int, fixcoef**);
FXX_EXPORT void corvproc2x2_0_1_0(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, int, int, int, fixcoef**);
FXX_EXPORT void corvproc2x2_0_1_1(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, int, int, int, fixcoef**);
FXX_EXPORT void corvproc2x2_1_0_0(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, int, int, int, fixcoef**);
FXX_EXPORT void corvproc2x2_1_0_1(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, int, int, int, fixcoef**);
FXX_EXPORT void corvproc2x2_1_1_0(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, int, int, int, fixcoef**);
FXX_EXPORT void corvproc2x2_1_1_1(pixeli*, pixeli*, pixeli*, pixeli*, pixeli*, int, int, int, int, fixcoef**);

// ---- Backing mask clean-up and median ---------------------------------------------------------
// Packed B, G, R images. A colour index outside 0..count - 1 (or no colours) only fills holes.
FXX_EXPORT void FilterMask(unsigned char const* source, unsigned char* mask, int width, int height, int index,
                           RGBVal const* colours, int count);
FXX_EXPORT bool ExistNeibourhood(unsigned char const* mask, int width, int height, int x, int y);
// In place; windows of odd sizes (an even size gathers the odd size above it), at least 1.
FXX_EXPORT void Median_linear_rect(unsigned char* image, int16_t width, int16_t height, int16_t windowWidth,
                                   int16_t windowHeight);
FXX_EXPORT int compareByte(void const* a, void const* b);

// ---- Manual opener -----------------------------------------------------------------------------
// Opens the manual at a topic's section (topics 0..14; any other opens it without an anchor) in
// the background through the system's document opener. 1 when the opener was started, else 0;
// `getCorvaleHelpError` then names why ("Browser not Found", "Manual not found").
FXX_EXPORT int openCorvaleHelp(char const* host, int topic);
FXX_EXPORT char const* getCorvaleHelpError();

}  // namespace fxx::corvale
