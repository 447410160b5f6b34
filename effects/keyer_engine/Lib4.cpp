// Table library 4: the 66 directions and 128 triangles of the octahedron cut 4 x 4 per face,
// built face by face, with a constant-time triangle lookup through a 4 x 4 x 4 cell table.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "effects/keyer_engine/CorvaleInternal.h"
#include "effects/keyer_engine/CorvaleTools.h"

namespace fxx::corvale {

// Sorts colours around a centre into the 128 triangles of a subdivided octahedron, and computes
// the planes those triangles span for a keyer record. lib4Build fills the shared tables once, on
// the first call that needs them, by handing eight faces to makePolygons, which numbers the
// triangles in build order. A lookup turns a colour's offset from the centre into an octant and a
// cell, and the two together give the triangle number. corvcoef_libcorv4 places the same triangles
// at the record's radii and stores their planes.
int g_lib4Divisions = 0;
float g_lib4Vertices[kAxisCount][3] = {};
int g_lib4VertexCount = 0;
int g_lib4Triangles[kSegmentCount][3] = {};
int g_lib4TriCount = 0;
int* g_lib4CellTable = nullptr;
int g_lib4Neighbours[kAxisCount][6] = {};
int g_lib4VertexTriangles[kAxisCount][6] = {};

namespace {

std::once_flag g_lib4Once;
// The cell table's storage: 4 x 4 x 4 cells, never released.
int g_lib4Cells[64];

CorvVec lib4Add(CorvVec a, CorvVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
CorvVec lib4Sub(CorvVec a, CorvVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CorvVec lib4Scale(CorvVec a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// The cell of three non-negative weights.
void lib4Cell(uint64_t wr, uint64_t wg, uint64_t wb, int& cx, int& cy, int& cz) {
    // getThreeNumber can get here before lib4Build has run, while the division count is still 0,
    // hence the fallback to 4.
    int const N = g_lib4Divisions > 0 ? g_lib4Divisions : 4;
    uint64_t const s = wr + wg + wb;
    if (s == 0) {
        cx = cy = cz = 0;
        return;
    }
    // Weights are at most 65535 each from a lookup; wider ones are scaled in 128 bits.
    auto share = [s](uint64_t w) { return uint64_t((unsigned __int128)(65536) * w / s); };
    // Shares are fractions of 65536, so a quarter is 16384 and a cell counts whole quarters.
    // Weights 5000, 2500 and 500 give 40960, 20480 and 4096, which is cell 2, 1, 0. The constant
    // 16384 fits 4 divisions and no other number.
    uint64_t const x = share(wr), y = share(wg), z = share(wb);
    cx = int(x / 16384);
    cy = int(y / 16384);
    cz = int(z / 16384);
    // On a grid corner the quarters add up to 4, while the cells that hold a triangle add up to 2
    // or 3. Stepping x back reaches such a cell: weights 1, 0, 0 give 4, 0, 0 and end as 3, 0, 0.
    if (x % 16384 == 0 && y % 16384 == 0 && z % 16384 == 0 && x > 0) --cx;
    if (cx >= N) cx = N - 1;
    if (cy >= N) cy = N - 1;
    if (cz >= N) cz = N - 1;
}

// Exact comparison is enough to merge shared corners, because neighbouring triangles and mirrored
// faces compute them with the same arithmetic, and -0 equals 0. A new point is appended; with the
// table full, index 0 comes back.
int lib4FindVertex(CorvVec p) {
    for (int i = 0; i < g_lib4VertexCount; ++i)
        if (g_lib4Vertices[i][0] == p.x && g_lib4Vertices[i][1] == p.y && g_lib4Vertices[i][2] == p.z) return i;
    if (g_lib4VertexCount >= kAxisCount) return 0;
    int const i = g_lib4VertexCount++;
    g_lib4Vertices[i][0] = p.x;
    g_lib4Vertices[i][1] = p.y;
    g_lib4Vertices[i][2] = p.z;
    return i;
}

// Swaps q and r when the cross product points towards the origin, so that each stored triangle is
// wound the same way seen from outside. Mirrored faces need this, since negating one axis reverses
// the winding.
void lib4AddTriangle(CorvVec p, CorvVec q, CorvVec r) {
    if (g_lib4TriCount >= kSegmentCount) return;
    CorvVec cr;
    corv_gaiseki(lib4Sub(q, p), lib4Sub(r, p), cr);
    float o;
    corv_naiseki(cr, p, o);
    CorvVec const order[3] = {p, o < 0 ? r : q, o < 0 ? q : r};
    int a[3];
    for (int j = 0; j < 3; ++j) a[j] = lib4FindVertex(order[j]);
    int const T = g_lib4TriCount;
    for (int j = 0; j < 3; ++j) g_lib4Triangles[T][j] = a[j];
    update_globals(a[0], a[1], a[2]);
    update_globals(a[1], a[2], a[0]);
    update_globals(a[2], a[0], a[1]);
    // Six slots suffice: an inner or edge corner touches six triangles, and the six octahedron
    // tips touch four, so their last two slots stay -1.
    for (int j = 0; j < 3; ++j) {
        int* list = g_lib4VertexTriangles[a[j]];
        bool present = false;
        for (int s = 0; s < 6; ++s) present |= list[s] == T;
        if (present) continue;
        for (int s = 0; s < 6; ++s)
            if (list[s] == -1) {
                list[s] = T;
                break;
            }
    }
    g_lib4TriCount = T + 1;
}

void lib4Build() {
    g_lib4TriCount = 0;
    g_lib4VertexCount = 0;
    // The division count and the cell table must be set before the first makePolygons call, which
    // returns without building anything otherwise.
    g_lib4Divisions = 1 + 1 + 2;
    g_lib4CellTable = g_lib4Cells;
    for (int& c : g_lib4Cells) c = -1;
    for (auto& row : g_lib4Neighbours)
        for (int& v : row) v = -1;
    for (auto& row : g_lib4VertexTriangles)
        for (int& v : row) v = -1;
    for (int f = 0; f < 8; ++f) {
        // Bits 1, 2 and 4 of the face number negate x, y and z. With 16 triangles per face these
        // become the offsets 16, 32 and 64 in lib4Lookup, so the face order and the offsets must
        // change together.
        CorvVec const A = {f & 1 ? -1.0f : 1.0f, 0, 0}, B = {0, f & 2 ? -1.0f : 1.0f, 0}, C = {0, 0, f & 4 ? -1.0f : 1.0f};
        makePolygons(A, B, C);
    }
}

void lib4Ensure() { std::call_once(g_lib4Once, lib4Build); }

int lib4Lookup(float r, float g, float b, fixcoef const* k) {
    lib4Ensure();
    float const* c = k->center;
    int o = 0;
    // A channel equal to the centre counts as the negative side.
    if (r <= c[0]) o += 16;
    if (g <= c[1]) o += 32;
    if (b <= c[2]) o += 64;
    auto whole = [](float v) -> uint64_t {
        v = std::fabs(v);
        if (!(v >= 1.0f)) return 0;
        return v >= 65535.0f ? 65535 : uint64_t(v);
    };
    int cx, cy, cz;
    lib4Cell(whole(r - c[0]), whole(g - c[1]), whole(b - c[2]), cx, cy, cz);
    int const N = g_lib4Divisions;
    // The table holds triangle numbers of face 0 only; the octant offset moves them to the right
    // face. A colour 5000 above the centre in red, 2500 below in green and 500 above in blue has
    // offset 32 and cell 2, 1, 0, which holds triangle 1, so the result is 33.
    int const t = o + g_lib4CellTable[(cx * N + cy) * N + cz];
    if (t >= 0 && t < kSegmentCount) return t;
    static char const kMessage[] = "Corvale: internal error at getsegment1\n";
    std::fwrite(kMessage, 1, sizeof kMessage - 1, stderr);
    return 0;
}

}  // namespace

void corv_naiseki(CorvVec const& a, CorvVec const& b, float& out) { out = a.x * b.x + a.y * b.y + a.z * b.z; }

void corv_gaiseki(CorvVec const& a, CorvVec const& b, CorvVec& out) {
    out = {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}

void corv_vecLength(CorvVec const& a, float& out) { out = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// The vector must not be zero, as its length is the divisor. makePolygons passes points on an
// octahedron face, which stays clear of the origin.
void corv_unitVect(CorvVec const& a, CorvVec& out) {
    float l;
    corv_vecLength(a, l);
    out = {a.x / l, a.y / l, a.z / l};
}

// The edges are taken in the opposite order to lib4AddTriangle, so for a stored triangle with
// positive radii the normal points towards the centre.
void corv_getNormal(CorvVec& out, CorvTriangle const& t) { corv_gaiseki(lib4Sub(t.p2, t.p0), lib4Sub(t.p1, t.p0), out); }

void getThreeNumber(uint64_t r, uint64_t g, uint64_t b, int& cx, int& cy, int& cz) { lib4Cell(r, g, b, cx, cy, cz); }

void makePolygons(CorvVec const& A, CorvVec const& B, CorvVec const& C) {
    int const N = g_lib4Divisions;
    if (N < 1 || !g_lib4CellTable) return;
    for (int i = 0; i < N; ++i) {
        float const t = float(i) / float(N), t1 = float(i + 1) / float(N);
        CorvVec const L = lib4Add(A, lib4Scale(lib4Sub(B, A), t)), L1 = lib4Add(A, lib4Scale(lib4Sub(B, A), t1));
        CorvVec const R = lib4Add(A, lib4Scale(lib4Sub(C, A), t)), R1 = lib4Add(A, lib4Scale(lib4Sub(C, A), t1));
        // Row 0 has a single upper corner, and the test avoids dividing 0 by 0.
        auto upper = [&](int j) { return lib4Add(L, lib4Scale(lib4Sub(R, L), i == 0 ? 0.0f : float(j) / float(i))); };
        auto lower = [&](int j) { return lib4Add(L1, lib4Scale(lib4Sub(R1, L1), float(j) / float(i + 1))); };
        // Row i holds 2i + 1 triangles, 1 + 3 + 5 + 7 = 16 in all. Even k has one corner on the
        // upper line and two on the lower, odd k the reverse.
        for (int k = 0; k <= 2 * i; ++k) {
            int const j = k / 2;
            CorvVec p, q, r;
            if (k % 2 == 0) {
                p = upper(j), q = lower(j), r = lower(j + 1);
            } else {
                p = upper(j), q = upper(j + 1), r = lower(j + 1);
            }
            CorvVec const m = lib4Scale(lib4Add(lib4Add(p, q), r), 1.0f / 3.0f);
            // Only the all-positive face fills the cells, 16 of the 64. The centroid is taken on
            // the flat face, before the corners are normalised, because lib4Cell works with flat
            // shares. The number is stored before lib4AddTriangle advances the count.
            if (m.x > 0 && m.y > 0 && m.z > 0) {
                int cx, cy, cz;
                lib4Cell(uint64_t(std::floor(65535.0f * m.x)), uint64_t(std::floor(65535.0f * m.y)),
                         uint64_t(std::floor(65535.0f * m.z)), cx, cy, cz);
                g_lib4CellTable[(cx * N + cy) * N + cz] = g_lib4TriCount;
            }
            CorvVec np, nq, nr;
            corv_unitVect(p, np);
            corv_unitVect(q, nq);
            corv_unitVect(r, nr);
            lib4AddTriangle(np, nq, nr);
        }
    }
}

// Adds b and c to the neighbours of a unless they are there already. Slots fill from the left, so
// the first -1 marks the end of the list.
void update_globals(int a, int b, int c) {
    if (a < 0 || a >= kAxisCount) return;
    int* slots = g_lib4Neighbours[a];
    bool hasB = false, hasC = false;
    for (int s = 0; s < 6; ++s) {
        if (slots[s] == b) hasB = true;
        else if (slots[s] == c) hasC = true;
        else if (slots[s] == -1) {
            if (!hasB) {
                slots[s] = b;
                hasB = true;
            } else if (!hasC) {
                slots[s] = c;
                hasC = true;
            } else {
                break;
            }
        }
    }
}

void gen_axtable_libcorv4() { lib4Ensure(); }

int getsegment_libcorv4(int r, int g, int b, fixcoef const* k) {
    if (!k) return -1;
    return lib4Lookup(float(r), float(g), float(b), k);
}

int getsegment_libcorv4(float r, float g, float b, fixcoef const* k) {
    if (!k) return -1;
    // Truncates towards zero like the integer overload, so 1000.9 is looked up as 1000. The limits
    // keep the conversion to int in range, where it would otherwise be undefined; 2147483520 is
    // the largest float below 2^31.
    auto whole = [](float v) -> float {
        if (!(v == v)) return 0.0f;
        return v >= 2147483520.0f ? 2147483520.0f : (v <= -2147483648.0f ? -2147483648.0f : float(int(v)));
    };
    return lib4Lookup(whole(r), whole(g), whole(b), k);
}

int getsegment_libcorv4(pixeli const* c, fixcoef const* k) {
    if (!c || !k) return -1;
    return getsegment_libcorv4(int(c->r), int(c->g), int(c->b), k);
}

int getsegment_libcorv4(pixelf const* c, fixcoef const* k) {
    if (!c || !k) return -1;
    return getsegment_libcorv4(c->r, c->g, c->b, k);
}

// On a bad argument out is left as it was.
void getcoord_libcorv4(float const* radii, int axis, CorvVec& out, fixcoef const* k) {
    if (!radii || !k || axis < 0 || axis >= kAxisCount) return;
    lib4Ensure();
    float const* a = g_lib4Vertices[axis];
    out = {k->center[0] + a[0] * radii[axis], k->center[1] + a[1] * radii[axis], k->center[2] + a[2] * radii[axis]};
}

int getgroup_libcorv4(int t, int& a0, int& a1, int& a2) {
    if (t < 0 || t >= kSegmentCount) return -1;
    lib4Ensure();
    a0 = g_lib4Triangles[t][0];
    a1 = g_lib4Triangles[t][1];
    a2 = g_lib4Triangles[t][2];
    return a2;
}

int corvcoef_libcorv4(fixcoef* k) {
    if (!k) return -1;
    lib4Ensure();
    float const* sets[3];
    // All three layers are always filled: one shape repeats shape_mid three times, two shapes use
    // shape_mid for the second and third. CF_ONESHAPE wins if both flags are set.
    if (k->flags & CF_ONESHAPE) sets[0] = sets[1] = sets[2] = k->shape_mid;
    else if (k->flags & CF_TWOSHAPE) sets[0] = k->shape_in, sets[1] = sets[2] = k->shape_mid;
    else sets[0] = k->shape_in, sets[1] = k->shape_mid, sets[2] = k->shape_out;
    CorvVec const c = {k->center[0], k->center[1], k->center[2]};
    for (int s = 0; s < 3; ++s)
        for (int t = 0; t < kSegmentCount; ++t) {
            CorvVec P[3];
            for (int j = 0; j < 3; ++j) getcoord_libcorv4(sets[s], g_lib4Triangles[t][j], P[j], k);
            CorvVec n;
            corv_getNormal(n, {P[0], P[1], P[2]});
            float np0, nc;
            corv_naiseki(n, P[0], np0);
            corv_naiseki(n, c, nc);
            float const d = -np0;
            k->tri_plane[s][t][0] = n.x;
            k->tri_plane[s][t][1] = n.y;
            k->tri_plane[s][t][2] = n.z;
            k->tri_plane[s][t][3] = d;
            k->tri_ncen[s][t] = nc;
            // This equals n · (P0 - centre), the plane's offset measured from the centre.
            k->tri_span[s][t] = -(d + nc);
        }
    return 1;
}

// Takes three planes of five floats. With n · centre in p[3] and n · (P0 - centre) in p[4], out[k]
// is the factor that stretches the line from the centre through the colour until it meets the
// plane: 2 for a colour halfway there, 0.5 for one twice as far. Only the third plane decides
// inside, and a zero divisor there counts as inside.
void crosspoint(float r, float g, float b, float* out, int* inside, int, float const* planes) {
    if (!out || !inside || !planes) return;
    float den[3];
    for (int k = 0; k < 3; ++k) {
        float const* p = planes + 5 * k;
        den[k] = (p[2] * b + (p[0] * r + p[1] * g)) - p[3];
        out[k] = den[k] != 0.0f ? p[4] / den[k] : 0.0f;
    }
    *inside = den[2] == 0.0f ? 1 : (out[2] <= 1.0f ? 0 : 1);
}

}  // namespace fxx::corvale
