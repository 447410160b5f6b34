// The 66 directions and 128 triangles of the key shapes, and the small geometric operations every
// key routine and shape edit uses on them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/Mutex.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

// Unit directions, indexed by axis number. They may be read only after g_axtableBuilt has been
// seen true, which corvEnsureTables takes care of.
float g_axtable[kAxisCount][3];
// Each row holds the three axis numbers at a triangle's corners. getcontrib uses the result of
// getsegment as the row index, so the numbering here and the triangle tests must stay in step.
int g_segtable[kSegmentCount][3];
std::atomic<bool> g_axtableBuilt{false};

namespace {

// Ends a and b are axis numbers. The pass that splits the edge fills in mid, the axis at its
// midpoint, and the indices of its halves in the next edge array: child1 runs a to mid, child2 mid
// to b. Until then they are -1.
struct AxEdge {
    int a, b;
    int mid;
    int child1, child2;
};
// The entries of e index the current edge array, and their order carries meaning for the split.
// number grows with each pass until it is the row in the segment table.
struct AxFace {
    int e[3];
    int number;
};

// Buffers of the build, through the allocation callbacks; released on every way out.
struct AxScratch {
    AxEdge* edges = nullptr;
    AxFace* faces = nullptr;
    ~AxScratch() {
        corvRelease(edges);
        corvRelease(faces);
    }
};

// The twice-subdivided octahedron, into the given tables; false when scratch memory ran out.
bool buildAxisTables(float (*axes)[3], int (*segments)[3]) {
    static float const vertices[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    // The direction of each edge matters. In the first four faces, edges 0 and 2 start at a shared
    // corner and edge 1 runs from the end of edge 0 to the end of edge 2. In the last four, edges
    // 0 and 2 end at the shared corner and edge 1 runs from the start of edge 2 to the start of
    // edge 0.
    static int const firstEdges[12][2] = {{1, 0}, {1, 5}, {1, 3}, {1, 2}, {0, 5}, {5, 3},
                                          {3, 2}, {2, 0}, {0, 4}, {5, 4}, {3, 4}, {2, 4}};
    static int const firstFaces[8][4] = {{0, 4, 1, 3},  {1, 5, 2, 2},   {2, 6, 3, 6},   {3, 7, 0, 7},
                                         {9, 4, 8, 1},  {10, 5, 9, 0},  {11, 6, 10, 4}, {8, 7, 11, 5}};
    int axisCount = 6;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j) axes[i][j] = vertices[i][j];

    AxScratch cur;
    cur.edges = static_cast<AxEdge*>(corvAlloc(sizeof(AxEdge) * 12));
    cur.faces = static_cast<AxFace*>(corvAlloc(sizeof(AxFace) * 8));
    if (!cur.edges || !cur.faces) return false;
    int edgeCount = 12, faceCount = 8;
    for (int i = 0; i < 12; ++i) cur.edges[i] = {firstEdges[i][0], firstEdges[i][1], -1, -1, -1};
    for (int i = 0; i < 8; ++i) cur.faces[i] = {{firstFaces[i][0], firstFaces[i][1], firstFaces[i][2]}, firstFaces[i][3]};

    // Axes grow 6, 18, 66; edges 12, 48, 192; faces 8, 32, 128. The final axis and face counts
    // must equal kAxisCount and kSegmentCount.
    for (int pass = 0; pass < 2; ++pass) {
        // A child's offset is 8, 16 or 24 in the first pass and 32, 64 or 96 in the second, so the
        // numbers never collide and end at 7 + 24 + 96 = 127. Face 5, then its centre child, then
        // the 16 child gives 5 + 24 + 64 = 93.
        int shift = 2 * pass;
        for (int e = 0; e < edgeCount; ++e) {
            AxEdge& edge = cur.edges[e];
            for (int j = 0; j < 3; ++j)
                axes[axisCount][j] = axes[edge.b][j] + (axes[edge.a][j] - axes[edge.b][j]) * 0.5f;
            // Midpoints are made per edge rather than per face, so two faces sharing an edge also
            // share the one new axis.
            edge.mid = axisCount++;
        }
        // Every edge yields two halves, and every face adds three edges joining its midpoints.
        int newEdgeCount = 2 * edgeCount + 3 * faceCount;
        AxScratch next;
        next.edges = static_cast<AxEdge*>(corvAlloc(sizeof(AxEdge) * newEdgeCount));
        next.faces = static_cast<AxFace*>(corvAlloc(sizeof(AxFace) * 4 * faceCount));
        if (!next.edges || !next.faces) return false;
        for (int e = 0; e < edgeCount; ++e) {
            AxEdge& edge = cur.edges[e];
            next.edges[2 * e] = {edge.a, edge.mid, -1, -1, -1};
            next.edges[2 * e + 1] = {edge.mid, edge.b, -1, -1, -1};
            edge.child1 = 2 * e;
            edge.child2 = 2 * e + 1;
        }
        // The inner edges follow the halves, which fill the first 2 * edgeCount places.
        int inner = 2 * edgeCount;
        int faceOut = 0;
        for (int f = 0; f < faceCount; ++f, inner += 3) {
            AxEdge const& D = cur.edges[cur.faces[f].e[0]];
            AxEdge const& E = cur.edges[cur.faces[f].e[1]];
            AxEdge const& F = cur.edges[cur.faces[f].e[2]];
            int N = cur.faces[f].number;
            int K = inner;
            // Tells the two edge layouts apart by whether edges 0 and 2 start at the same corner.
            // The centre child takes the opposite layout to its parent and the three corner
            // children keep it, so the same test works in the next pass.
            if (D.a == F.a) {
                next.edges[K] = {F.mid, E.mid, -1, -1, -1};
                next.edges[K + 1] = {D.mid, F.mid, -1, -1, -1};
                next.edges[K + 2] = {D.mid, E.mid, -1, -1, -1};
                next.faces[faceOut++] = {{K, K + 1, K + 2}, N + (24 << shift)};
                next.faces[faceOut++] = {{D.child1, K + 1, F.child1}, N};
                next.faces[faceOut++] = {{D.child2, E.child1, K + 2}, N + (8 << shift)};
                next.faces[faceOut++] = {{K, E.child2, F.child2}, N + (16 << shift)};
            } else {
                next.edges[K] = {E.mid, F.mid, -1, -1, -1};
                next.edges[K + 1] = {F.mid, D.mid, -1, -1, -1};
                next.edges[K + 2] = {E.mid, D.mid, -1, -1, -1};
                next.faces[faceOut++] = {{K, K + 1, K + 2}, N + (24 << shift)};
                next.faces[faceOut++] = {{D.child2, K + 1, F.child2}, N};
                next.faces[faceOut++] = {{D.child1, E.child2, K + 2}, N + (8 << shift)};
                next.faces[faceOut++] = {{K, E.child1, F.child1}, N + (16 << shift)};
            }
        }
        // After the swap next holds the old arrays, and its destructor frees them as the pass
        // ends.
        std::swap(cur.edges, next.edges);
        std::swap(cur.faces, next.faces);
        edgeCount = newEdgeCount;
        faceCount = faceOut;
    }
    for (int f = 0; f < faceCount; ++f) {
        AxFace const& face = cur.faces[f];
        int* seg = segments[face.number];
        // In either layout these three ends are the three different corners of the face.
        seg[0] = cur.edges[face.e[0]].a;
        seg[1] = cur.edges[face.e[1]].a;
        seg[2] = cur.edges[face.e[2]].b;
    }
    // Lengths are evened out only after both passes. Scaling the first midpoints early would shift
    // the second ones: between (1,0,0) and (0.5,0.5,0) lies (0.75,0.25,0), a different direction
    // from the one found with the scaled midpoint.
    for (int i = 0; i < kAxisCount; ++i) {
        double x = axes[i][0], y = axes[i][1], z = axes[i][2];
        float length = static_cast<float>(std::sqrt(x * x + y * y + z * z));
        for (int j = 0; j < 3; ++j) axes[i][j] /= length;
    }
    return true;
}

}  // namespace

void gen_axtable() {
    Mutex::ScopedLock lock(corvaleLock());
    // The build takes its scratch memory through these callbacks, so the defaults must be in place
    // before it starts.
    if (!gCorvCB.allocate) {
        gCorvCB.allocate = std::malloc;
        gCorvCB.release = std::free;
    }
    // The tables never change once built: a second call would rebuild exactly the same ones, and
    // must not write them while keys on other threads read them.
    if (g_axtableBuilt.load(std::memory_order_acquire)) return;
    // Built in local arrays and copied only on success, so a failed build leaves the shared tables
    // as they were and a later call can try again.
    float axes[kAxisCount][3];
    int segments[kSegmentCount][3];
    if (!buildAxisTables(axes, segments)) return;  // no memory: the tables stay unbuilt
    std::memcpy(g_axtable, axes, sizeof axes);
    std::memcpy(g_segtable, segments, sizeof segments);
    // Stored last, with release order: a thread that reads true with acquire order also sees both
    // finished tables.
    g_axtableBuilt.store(true, std::memory_order_release);
}

bool corvEnsureTables() {
    // Once the tables exist this costs one atomic load and no lock. The second load is what
    // reports a build that ran out of memory.
    if (!g_axtableBuilt.load(std::memory_order_acquire)) gen_axtable();
    return g_axtableBuilt.load(std::memory_order_acquire);
}

// ---- Triangle of a direction -------------------------------------------------------------------

int drawtritable(int o, int a1, int b1, int a2, int b2, int a3, int b3) {
    return corvTriangle<int>(o, a1, b1, a2, b2, a3, b3);
}

int drawtritable(int o, float a1, float b1, float a2, float b2, float a3, float b3) {
    return corvTriangle<float>(o, a1, b1, a2, b2, a3, b3);
}

int getsegment(int r, int g, int b, fixcoef const* k) {
    if (!k) return -1;
    return corvSegmentInt(k, r, g, b);
}

int getsegment(float r, float g, float b, fixcoef const* k) {
    if (!k) return -1;
    return corvSegmentFloat(k, r, g, b);
}

int getsegment(pixeli const* c, fixcoef const* k) {
    if (!c || !k) return -1;
    // CF_LIB4 is tested in the two colour-pointer forms. The component forms above go straight to
    // the corvSegment functions without this test.
    if (k->flags & CF_LIB4) return getsegment_libcorv4(c, k);
    return getsegment(int(c->r), int(c->g), int(c->b), k);
}

int getsegment(pixelf const* c, fixcoef const* k) {
    if (!c || !k) return -1;
    if (k->flags & CF_LIB4) return getsegment_libcorv4(c, k);
    return getsegment(c->r, c->g, c->b, k);
}

// ---- Position against the shapes --------------------------------------------------------------

void crosspoint(float r, float g, float b, float* ratio, int* inMid, int t, fixcoef const* k) {
    // A triangle of -1, as getsegment returns for a null record, is dropped here. The outputs then
    // keep their old contents, so callers must not read them as results.
    if (!ratio || !inMid || !k || t < 0 || t >= kSegmentCount) return;
    corvRatios(k, t, r, g, b, ratio, inMid);
}

void crosspoint(int r, int g, int b, float* ratio, int* inMid, int t, fixcoef const* k) {
    crosspoint(float(r), float(g), float(b), ratio, inMid, t, k);
}

void crosspoint(pixeli const* c, float* ratio, int* inMid, int t, fixcoef const* k) {
    if (c) crosspoint(float(c->r), float(c->g), float(c->b), ratio, inMid, t, k);
}

void crosspoint(pixelf const* c, float* ratio, int* inMid, int t, fixcoef const* k) {
    if (c) crosspoint(c->r, c->g, c->b, ratio, inMid, t, k);
}

void Ecrosspoint(pixeli const* c, CorvPoint* out, int t, fixcoef const* k) {
    // These checks repeat those of crosspoint, which could otherwise return early and leave ratio
    // to be read unset.
    if (!c || !out || !k || t < 0 || t >= kSegmentCount) return;
    float ratio[3];
    int inMid;
    crosspoint(c, ratio, &inMid, t, k);
    *out = {ratio[0], ratio[1], ratio[2]};
}

int iscenter(pixelf const* c, fixcoef const* k) {
    if (!c || !k) return 0;
    float tol = k->center_tol;
    // The comparison is strict, so a tolerance of 0 matches nothing, not even the centre itself.
    return tol > std::fabs(c->r - k->center[0]) && tol > std::fabs(c->g - k->center[1]) &&
                   tol > std::fabs(c->b - k->center[2])
               ? 1
               : 0;
}

int iscenter(pixeli const* c, fixcoef const* k) {
    if (!c || !k) return 0;
    float tol = k->center_tol;
    // The centre loses its fraction first, so this form can differ from the float one. If 100.9
    // becomes 100, a value of 101 with tolerance 1 is 1 away and fails, while the float form
    // measures about 0.1 and accepts it.
    return tol > float(std::abs(int(c->r) - corvTrunc(k->center[0]))) &&
                   tol > float(std::abs(int(c->g) - corvTrunc(k->center[1]))) &&
                   tol > float(std::abs(int(c->b) - corvTrunc(k->center[2])))
               ? 1
               : 0;
}

// ---- Accessors ---------------------------------------------------------------------------------

int getsegmentbyaxis(int axis, int* segments) {
    if (!segments || !corvEnsureTables()) return 0;
    int found = 0;
    // Six is the most triangles that meet at one direction; the six original octahedron corners
    // have four. The caller's array needs room for six, and entries past the returned count are
    // not written.
    for (int t = 0; t < kSegmentCount && found < 6; ++t) {
        if (g_segtable[t][0] == axis || g_segtable[t][1] == axis || g_segtable[t][2] == axis) segments[found++] = t;
    }
    return found;
}

int getgroup(int segment, int* axes) {
    if (!axes || segment < 0 || segment >= kSegmentCount || !corvEnsureTables()) return -1;
    for (int j = 0; j < 3; ++j) axes[j] = g_segtable[segment][j];
    // On success the result is the third axis number, not a status, so 0 is a valid answer and
    // only -1 means failure.
    return axes[2];
}

void getcoord(float const* radii, int axis, float* out, float const* centre) {
    if (!radii || !out || !centre || axis < 0 || axis >= kAxisCount || !corvEnsureTables()) return;
    for (int j = 0; j < 3; ++j) out[j] = centre[j] + g_axtable[axis][j] * radii[axis];
}

// Writes nine floats, three for each corner in table order. A null radii or centre is caught in
// getcoord and leaves out untouched.
void gettripoint(float* out, int segment, float const* radii, float const* centre) {
    if (!out || segment < 0 || segment >= kSegmentCount || !corvEnsureTables()) return;
    for (int j = 0; j < 3; ++j) getcoord(radii, g_segtable[segment][j], out + 3 * j, centre);
}

void getnormal(float* out, float const* p0, float const* p1, float const* p2) {
    if (!out || !p0 || !p1 || !p2) return;
    // The normal is (p2 - p0) x (p1 - p0) and is not scaled to length 1. For p0 at the origin, p1
    // = (1,0,0) and p2 = (0,1,0) it is (0,0,-1); points in a line give zero.
    float a[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    float b[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// ---- Moving a triangle of a shape through a colour ---------------------------------------------

namespace {

struct Vec3d {
    double x, y, z;
};
Vec3d axisVec(int a) { return {g_axtable[a][0], g_axtable[a][1], g_axtable[a][2]}; }
Vec3d sub3(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d cross3(Vec3d a, Vec3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot3(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len3(Vec3d a) { return std::sqrt(dot3(a, a)); }

void axisError(int which) {
    // The text with a one-digit code is exactly 32 characters, plus the terminator. The fixed
    // count of 32 written below depends on that, so a longer code or wording needs both sizes
    // changed.
    char line[33];
    std::snprintf(line, sizeof line, "Error : Axis mis-definision (%d)\n", which);
    std::fwrite(line, 1, 32, stderr);
}

// Length of a colour's offset from the centre, in float as the shape edits measure it.
float colourDistance(pixeli const* x, fixcoef const* k) {
    float d[3] = {x->r - k->center[0], x->g - k->center[1], x->b - k->center[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

// Finds the colour's triangle and where the ray from the centre through the colour crosses the
// flat triangle of its three unit directions. The weights are the shares of the corners at that
// point and add up to 1. Only a result of 1 means they were written; codes -2 to -5 leave axes
// filled but weights untouched.
int getcontrib(pixeli const* x, int* axes, float* weights, fixcoef const* k) {
    if (!x || !axes || !weights || !k || !corvEnsureTables()) return -1;
    Vec3d d = {double(float(x->r) - k->center[0]), double(float(x->g) - k->center[1]),
               double(float(x->b) - k->center[2])};
    double e = len3(d);
    // Less than one step from the centre, the offset is too short to give a usable direction.
    if (e < 1.0) return -1;
    int t = getsegment(x, k);
    if (t < 0 || t >= kSegmentCount) return -1;
    for (int j = 0; j < 3; ++j) axes[j] = g_segtable[t][j];
    Vec3d u = {d.x / e, d.y / e, d.z / e};
    Vec3d A0 = axisVec(axes[0]), A1 = axisVec(axes[1]), A2 = axisVec(axes[2]);
    auto set = [weights](float w0, float w1, float w2) {
        weights[0] = w0;
        weights[1] = w1;
        weights[2] = w2;
    };
    // The cross product of two unit vectors has the sine of their angle as its length, so a tiny
    // one means the colour lies along a corner, which takes the whole weight. The A0 case must be
    // settled before na is formed, since na would shrink to nearly zero.
    if (len3(cross3(A1, u)) < 0.0001) {
        set(0, 1, 0);
        return 1;
    }
    if (len3(cross3(A2, u)) < 0.0001) {
        set(0, 0, 1);
        return 1;
    }
    if (len3(cross3(A0, u)) < 0.0001) {
        set(1, 0, 0);
        return 1;
    }
    Vec3d na = cross3(A0, u);
    double D = dot3(na, sub3(A1, A2));
    if (std::fabs(D) < 0.0001) {
        axisError(1);
        return -2;
    }
    // Q is where the plane through A0 and the ray cuts the line from A1 to A2, with M the fraction
    // of the way. Outside 0 to 1 the cut misses the edge and the triangle does not fit the colour.
    double M = dot3(na, A1) / D;
    if (M > 1.0 || M < 0.0) return -3;
    Vec3d Q = {A1.x + M * (A2.x - A1.x), A1.y + M * (A2.y - A1.y), A1.z + M * (A2.z - A1.z)};
    Vec3d nb = cross3(u, na);
    if (len3(nb) < 0.00001) {
        axisError(2);
        return -4;
    }
    double D2 = dot3(nb, sub3(A0, Q));
    if (std::fabs(D2) < 0.00001) {
        axisError(3);
        return -5;
    }
    double s = dot3(nb, A0) / D2;
    // s is the fraction of the way from A0 to Q, and rounding past either end is pulled back. With
    // M = 0.25 and s = 0.8 the weights are 0.2, 0.6 and 0.2.
    s = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    set(float(1.0 - s), float(s * (1.0 - M)), float(s * M));
    return 1;
}

int planeside(float const* radii, int const* axes, pixeli const* p, fixcoef const* k) {
    if (!radii || !axes || !p || !k || !corvEnsureTables()) return 1;
    for (int j = 0; j < 3; ++j)
        if (axes[j] < 0 || axes[j] >= kAxisCount) return 1;
    Vec3d o = {k->center[0], k->center[1], k->center[2]};
    Vec3d P[3];
    for (int j = 0; j < 3; ++j) {
        Vec3d a = axisVec(axes[j]);
        double r = radii[j];
        P[j] = {o.x + r * a.x, o.y + r * a.y, o.z + r * a.z};
    }
    Vec3d n = cross3(sub3(P[2], P[0]), sub3(P[1], P[0]));
    double den = dot3(n, Vec3d{p->r - o.x, p->g - o.y, p->b - o.z});
    if (den == 0.0) return 1;
    // t is the multiple of the colour's offset at which the ray meets the plane. A plane 200 out
    // with the colour at 100 gives t = 2 and the answer -1, colour inside; with the colour at 250,
    // t is 0.8 and the answer 1. The normal is in both products, so corner order does not affect
    // the sign.
    double t = dot3(n, sub3(P[0], o)) / den;
    if (std::isnan(t)) return 1;
    return t > 1.0 ? -1 : 1;
}

// Enlarges the three radii, in proportion to the weights, until the triangle's plane reaches the
// colour. Radii change only when the result is 1.
int swell_plane(pixeli const* x, int const* axes, float const* weights, float* radii, fixcoef const* k) {
    if (!x || !axes || !weights || !radii || !k) return -1;
    for (int j = 0; j < 3; ++j) {
        if (double(weights[j]) > 0.999) {
            // One axis carries practically everything, so no search is needed: the radius goes 1%
            // beyond the colour, 1000 becoming 1010.
            radii[j] = float(double(colourDistance(x, k)) * 1.01);
            return 1;
        }
    }
    double const top = 196605.0;
    double L = top, h = top;
    float candidate[3];
    do {
        for (int j = 0; j < 3; ++j) candidate[j] = std::max(float(L * weights[j]), radii[j]);
        // The answer 1 asks for a larger L and -1 for a smaller one, halving the step each time.
        // If the colour is still outside at the starting L, the first step goes over top and the
        // search gives up.
        int side = planeside(candidate, axes, x, k);
        h *= 0.5;
        L += side > 0 ? h : -h;
        if (L > top || L < 0.0) return -1;
    } while (h > 1.0);
    for (int j = 0; j < 3; ++j) radii[j] = std::max(float(weights[j] * L), radii[j]);
    return 1;
}

// The counterpart of swell_plane: radii shrink until the plane comes in to the colour, and the min
// keeps any of them from growing.
int push_plane(pixeli const* x, int const* axes, float const* weights, float* radii, fixcoef const* k) {
    if (!x || !axes || !weights || !radii || !k) return -1;
    for (int j = 0; j < 3; ++j) {
        if (double(weights[j]) > 0.999) {
            radii[j] = float(double(colourDistance(x, k)) * 0.99);
            return 1;
        }
    }
    double const top = 196605.0;
    double L = top, step = top;
    float candidate[3];
    do {
        // L works inversely here: with weight 0.5, L = 2 gives radius 65535 and L = 4 gives
        // 32767.5. Hence the step signs are the reverse of those in swell_plane. An axis of weight
        // 0 keeps its radius, which also avoids a division by zero.
        for (int j = 0; j < 3; ++j)
            candidate[j] = weights[j] > 0.0f ? std::min(float(65535.0 / (L * weights[j])), radii[j]) : radii[j];
        int side = planeside(candidate, axes, x, k);
        step *= 0.5;
        L += side <= 0 ? step : -step;
        if (L > top || L < 0.0) return -1;
    } while (step > 0.1);
    for (int j = 0; j < 3; ++j)
        if (weights[j] > 0.0f) radii[j] = std::min(float(65535.0 / (weights[j] * L)), radii[j]);
    return 1;
}

}  // namespace fxx::corvale
