#include "imaging/SeparableBlur.h"

#include "core/Parallel.h"
#include "imaging/LineBuffer.h"
#include "imaging/Scratch.h"
#include "imaging/SeparableBlurSteps.h"
#include "imaging/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace fxx::imaging {
// Named rather than anonymous: BlurRows::Impl holds its types, and a class with external linkage
// may not hold types of an anonymous namespace where the file is built inside a unity source.
namespace separable_blur {

float cleanRadius(float r) {
    if (!(r > 0.0f)) return 0.0f;
    return std::min(r, kMaxBlurRadius);
}

Constants constantsFor(Kind kind, float const radius[4]) {
    Constants c;
    if (kind == Kind::Copy) return c;
    alignas(16) float f[4], inv[4], ew[4];
    alignas(16) int mask[4];
    for (int k = 0; k < 4; ++k) {
        float r = cleanRadius(radius[k]);
        int l = int(std::ceil(r));
        c.l[k] = l;
        f[k] = float(l) - r;
        if (kind == Kind::Box) {
            float width = float(2.0 * double(r) + 1.0);
            inv[k] = 1.0f / width;
        } else {
            double sq = double(l + 1) * double(l + 1);
            float norm = float(sq) - float(2 * l + 1) * f[k];
            inv[k] = 1.0f / norm;
        }
        // A zero radius has no inner taps and its two "end" taps are the centre itself.
        ew[k] = l == 0 ? 0.5f : 1.0f - f[k];
        mask[k] = l > 0 ? -1 : 0;
    }
    c.zeroMask = _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<__m128i const*>(mask)), _mm_setzero_si128()));
    c.maxL = std::max(std::max(c.l[0], c.l[1]), std::max(c.l[2], c.l[3]));
    c.uniform = c.l[0] == c.l[1] && c.l[0] == c.l[2] && c.l[0] == c.l[3];
    c.f = _mm_load_ps(f);
    c.inv = _mm_load_ps(inv);
    c.endWeight = _mm_load_ps(ew);
    c.innerMask = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<__m128i const*>(mask)));
    return c;
}

// The horizontal pass: every source row u in [p.y0, p.y1) of `a` is filtered along its samples
// (columns [p.x0, p.x1) written) into row u of `b`. Samples of a row beyond [e0, e1) come from the
// edge mode.
struct Pass {
    Plane a;
    int e0 = 0;
    int e1 = 0;
    Plane b;
    Rect p;
    Kind kind = Kind::Copy;
    float radius[4] = {0, 0, 0, 0};
    EdgeMode mode = EdgeMode::Transparent;
    MadeRows const* made = nullptr;  // a's rows made as they are read (a holds no pixels)
    int ring = 0;                    // b's rows held in a ring of this many (0: every row its own)
};

// Row u of a plane whose rows are held in a ring of `ring` rows (every row its own where 0), at
// the plane's first column.
inline float* ringRow(Plane const& b, int ring, int u) {
    int r = u - b.box.y0;
    if (ring > 0) r %= ring;
    return reinterpret_cast<float*>(b.data + std::ptrdiff_t(r) * b.rowBytes);
}

// Lines filtered together (independent chains that hide each other's latency).
constexpr int kLines = 8;

// Rows per group of the horizontal pass (its lines filtered together), and the groups of a pass.
int groupRowsOf(Pass const& ps) { return kLines * (ps.a.channels == 4 ? 1 : 4); }
int groupsOf(Pass const& ps) {
    int const g = groupRowsOf(ps);
    return (ps.p.height() + g - 1) / g;
}

// fillPixelLine with every sample as the running sums read it (finite): the row's run copied and
// made finite in one go, rather than copied and then read and written again.
void fillFinitePixelLine(float* line, float const* row, int rowX0, IndexMap const& map) {
    if (!row) return fillPixelLine(line, row, rowX0, map);  // (zeros are finite)
    int const ib = map.innerBegin(), ie = map.innerEnd();
    auto edge = [&](int k) {
        int const m = map.at(k);
        __m128 const v = m == kZeroSample ? _mm_setzero_ps() : finite(_mm_loadu_ps(row + std::ptrdiff_t(m - rowX0) * 4));
        _mm_store_ps(line + std::ptrdiff_t(k - map.first) * 4, v);
    };
    for (int k = map.first; k < ib; ++k) edge(k);
    if (ie > ib)
        finiteCopy(line + std::ptrdiff_t(ib - map.first) * 4, row + std::ptrdiff_t(ib - rowX0) * 4,
                   std::size_t(ie - ib) * 4);
    for (int k = ie; k < map.last; ++k) edge(k);
}

// Groups [gb, ge) of the horizontal pass: each group's rows are filtered the same whichever
// groups run together, so the pass may be cut anywhere between groups.
template <Kind K, bool PerLane>
void runGroups(Pass const& ps, Constants const& c, int gb, int ge) {
    constexpr int N = kLines;
    bool const eight = hasAvx2Lanes();
    int const ch = ps.a.channels;
    int const laneRows = ch == 4 ? 1 : 4;  // source rows per line
    int const groupRows = N * laneRows;
    int const L = c.maxL;
    int const kmin = ps.p.x0 - L - 1;
    int const kmax = ps.p.x1 + L + 3;
    // Copies read zeros beyond the source's samples whatever the mode.
    IndexMap map(kmin, kmax, ps.e0, ps.e1, K == Kind::Copy ? EdgeMode::Transparent : ps.mode);
    std::size_t const lineFloats = std::size_t(kmax - kmin) * 4;
    // Made rows go through a row of their own per line (slot), then into the lines as read ones.
    std::size_t const madeFloats = ps.made ? std::size_t(ps.a.box.width()) * std::size_t(ch) : 0;
    FloatBuffer made(ps.made ? madeFloats * std::size_t(groupRows) : 0);
    auto rowPointer = [&](int u, int slot) -> float const* {
        if (u < ps.a.box.y0 || u >= ps.a.box.y1 || ps.a.box.empty()) return nullptr;
        if (!ps.made) return ps.a.row<float const>(ps.a.box.x0, u);
        float* const row = made.get() + madeFloats * std::size_t(slot);
        ps.made->row(u, row);
        return row;
    };
    FloatBuffer buffer(lineFloats * N);
    float* lines[N];
    float const* biased[N];
    for (int i = 0; i < N; ++i) {
        lines[i] = buffer.get() + lineFloats * std::size_t(i);
        biased[i] = lines[i] - std::ptrdiff_t(kmin) * 4;
    }
    for (int g = gb; g < ge; ++g) {
        int const u0 = ps.p.y0 + g * groupRows;
        int const valid = std::min(groupRows, ps.p.y1 - u0);
        for (int i = 0; i < N; ++i) {
            if (ch == 4) {
                float const* row = i < valid ? rowPointer(u0 + i, i) : nullptr;
                if constexpr (K != Kind::Copy)
                    fillFinitePixelLine(lines[i], row, ps.a.box.x0, map);
                else
                    fillPixelLine(lines[i], row, ps.a.box.x0, map);
            } else {
                float const* rows4[4];
                for (int lane = 0; lane < 4; ++lane) {
                    int r = 4 * i + lane;
                    rows4[lane] = r < valid ? rowPointer(u0 + r, r) : nullptr;
                }
                fillLaneLine(lines[i], rows4, ps.a.box.x0, map);
                if constexpr (K != Kind::Copy) finiteLine(lines[i], lineFloats);
            }
        }
        // Each line writes its own target row, one element per index.
        if (ch == 4) {
            float* out[N];
            for (int i = 0; i < N; ++i) out[i] = i < valid ? ringRow(ps.b, ps.ring, u0 + i) : nullptr;
            // A whole group of rows one stride apart (not across a ring's wrap) is stored from one
            // pointer and the stride, held in registers rather than reloaded from the row table
            // after each store; the same stores either way.
            std::ptrdiff_t const stride = ps.b.rowBytes / std::ptrdiff_t(sizeof(float));
            bool evenly = valid == N && ps.b.rowBytes % std::ptrdiff_t(sizeof(float)) == 0;
            for (int i = 1; i < N && evenly; ++i) evenly = out[i] == out[0] + std::ptrdiff_t(i) * stride;
            if (evenly) {
                float* const first = out[0] - std::ptrdiff_t(ps.b.box.x0) * 4;
                auto store = [first, stride](int t, __m128 const* o) {
                    float* const p = first + std::ptrdiff_t(t) * 4;
                    for (int i = 0; i < N; ++i) _mm_storeu_ps(p + std::ptrdiff_t(i) * stride, o[i]);
                };
                if (eight)
                    filterGroup8<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
                else
                    filterGroup<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
                continue;
            }
            auto store = [&](int t, __m128 const* o) {
                for (int i = 0; i < N; ++i)
                    if (out[i]) _mm_storeu_ps(out[i] + std::ptrdiff_t(t - ps.b.box.x0) * 4, o[i]);
            };
            if (eight)
                filterGroup8<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
            else
                filterGroup<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
        } else {
            float* out[4 * N];
            for (int r = 0; r < 4 * N; ++r) out[r] = r < valid ? ringRow(ps.b, ps.ring, u0 + r) : nullptr;
            auto store = [&](int t, __m128 const* o) {
                std::ptrdiff_t const at = t - ps.b.box.x0;
                for (int i = 0; i < N; ++i) {
                    alignas(16) float v[4];
                    _mm_store_ps(v, o[i]);
                    for (int lane = 0; lane < 4; ++lane)
                        if (float* row = out[4 * i + lane]) row[at] = v[lane];
                }
            };
            if (eight)
                filterGroup8<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
            else
                filterGroup<K, PerLane, N>(biased, ps.p.x0, ps.p.x1, c, store);
        }
    }
}

// Groups [gb, ge) of a pass of any kind.
void runGroups(Pass const& ps, Constants const& c, int gb, int ge) {
    switch (ps.kind) {
        case Kind::Copy: runGroups<Kind::Copy, false>(ps, c, gb, ge); break;
        case Kind::Box:
            if (c.uniform)
                runGroups<Kind::Box, false>(ps, c, gb, ge);
            else
                runGroups<Kind::Box, true>(ps, c, gb, ge);
            break;
        case Kind::Pyramid:
            if (c.uniform)
                runGroups<Kind::Pyramid, false>(ps, c, gb, ge);
            else
                runGroups<Kind::Pyramid, true>(ps, c, gb, ge);
            break;
    }
}

// Elements of running sums per element of a strip.
constexpr int sumsPerElement(Kind k) { return k == Kind::Pyramid ? 3 : (k == Kind::Box ? 1 : 0); }

// The vertical pass's rows: row k's first float of the box's columns for every row the pass reads
// (a row of zeros where it reads zero), the samples beyond [e0, e1) from the edge mode (rows
// outside a's box read zero). a's columns are the box's; its rows may be held in a ring.
struct VerticalRows {
    FloatBuffer zeros;
    std::vector<float const*> rowsOf;
    int kmin = 0;

    VerticalRows(Plane const& a, int e0, int e1, Rect const& box, int floats, Kind kind, Constants const& c, EdgeMode mode,
                 int ring = 0) {
        int const L = c.maxL;
        kmin = box.y0 - L - 1;
        int const kmax = box.y1 + L + 3;
        IndexMap map(kmin, kmax, e0, e1, kind == Kind::Copy ? EdgeMode::Transparent : mode);
        zeros.reset(std::size_t(floats) + 4);
        std::memset(zeros.get(), 0, (std::size_t(floats) + 4) * sizeof(float));
        // (the scratch's rows are padded to 16 floats, so whole elements never leave them)
        rowsOf.resize(std::size_t(kmax - kmin));
        for (int k = kmin; k < kmax; ++k) {
            int const m = map.at(k);
            bool const real = m != kZeroSample && !a.box.empty() && m >= a.box.y0 && m < a.box.y1;
            rowsOf[std::size_t(k - kmin)] = real ? ringRow(a, ring, m) : zeros.get();
        }
    }
    float const* const* rows() const { return rowsOf.data() - kmin; }
};

// The vertical pass: `box` of dst from the rows of `a`, every column filtered along y. Columns
// advance together a strip of at most kBlurStripFloats at a time.
constexpr int kBlurStripFloats = 2304;

// The floats of a strip: the columns cut into a whole number of strips for every thread, each a
// multiple of sixteen floats. A 4K frame's 15360 floats in strips of 2048 were 7.5 strips for
// seven threads: one thread ran a strip and a half while the others waited; they are now seven
// strips of 2208. Columns never depend on their strip, so the bits stay the same.
int stripFloatsFor(int floats) {
    int const threads = parallelThreads();
    int strips = (floats + kBlurStripFloats - 1) / kBlurStripFloats;
    strips = (strips + threads - 1) / threads * threads;
    int const width = (floats + strips - 1) / strips;
    return std::min(kBlurStripFloats, std::max(16, (width + 15) / 16 * 16));
}

// Floats of one strip's running sums (the eight-lane sums keep a whole last pair).
std::size_t sumsFloatsFor(Kind k, int stripFloats) {
    return std::size_t(stripFloats / 4 + 1) * std::size_t(std::max(1, sumsPerElement(k))) * 4;
}

// Rows [t0, t1) of strip s (stripFloats floats of the box's rows from s stripFloats) of `box` of
// dst from the vertical pass's rows. The strip's running sums are at `sums`: set at the box's top
// row and otherwise carried on from the call that ended at t0, so the rows may come in bands, each
// band's pixels those of the whole pass.
template <Kind K, bool PerLane>
void stripRows(float const* const* rows, Plane const& dst, Rect const& box, Constants const& c, int stripFloats, int s,
               int t0, int t1, float* sums) {
    int const floats = box.width() * dst.channels;
    int const f0 = s * stripFloats;
    int const count = std::min(stripFloats, floats - f0);
    int const nv = (count + 3) / 4;
    int const partial = count % 4;  // floats of a last, partial element
    auto rowsOf = [&](auto const& strip) {
        if (t0 == box.y0) strip.start(box.y0);
        for (int t = t0; t < t1; ++t) {
            float* const p = dst.row<float>(box.x0, t) + f0;
            strip.step(t, [&](int v, __m128 o) {
                if (partial == 0 || v < nv - 1) return _mm_storeu_ps(p + 4 * v, o);
                alignas(16) float tail[4];
                _mm_store_ps(tail, o);
                for (int i = 0; i < partial; ++i) p[4 * v + i] = tail[i];
            });
        }
    };
    if (hasAvx2Lanes() && partial == 0 && nv % 2 == 0) {
        // Whole pairs of elements (every strip of a four-channel box): loads and stores without
        // a half to drop, and a store without the test for a partial element (a tenth of the
        // pass's instructions).
        auto const strip = ColumnSums8<K, PerLane, true>{c, rows, f0, nv, sums};
        if (t0 == box.y0) strip.start(box.y0);
        for (int t = t0; t < t1; ++t) {
            float* const p = dst.row<float>(box.x0, t) + f0;
            strip.step(t, [&](int v, __m128 o) { _mm_storeu_ps(p + 4 * v, o); });
        }
    } else if (hasAvx2Lanes()) {
        rowsOf(ColumnSums8<K, PerLane>{c, rows, f0, nv, sums});
    } else {
        rowsOf(ColumnSums<K, PerLane>{c, rows, f0, nv, reinterpret_cast<__m128*>(sums)});
    }
}

template <Kind K, bool PerLane>
void verticalPass(Plane const& a, int e0, int e1, Plane const& dst, Rect const& box, Constants const& c,
                  EdgeMode mode) {
    int const floats = box.width() * dst.channels;
    int const stripFloats = stripFloatsFor(floats);
    int const strips = (floats + stripFloats - 1) / stripFloats;
    VerticalRows const vr(a, e0, e1, box, floats, K, c, mode);
    Parallel::forEachBand(
        0, strips,
        [&](int sb, int se) {
            // (a strip's elements are at most a quarter of kBlurStripFloats, its pairs an eighth)
            alignas(32) float sums[kBlurStripFloats * std::max(1, sumsPerElement(K))];
            for (int s = sb; s < se; ++s) stripRows<K, PerLane>(vr.rows(), dst, box, c, stripFloats, s, box.y0, box.y1, sums);
        },
        parallelWorkers() < 0 ? strips - 1 : parallelWorkers());
}

template <Kind K>
void verticalPass(Plane const& a, int e0, int e1, Plane const& dst, Rect const& box, Constants const& c,
                  EdgeMode mode) {
    if (c.uniform)
        verticalPass<K, false>(a, e0, e1, dst, box, c, mode);
    else
        verticalPass<K, true>(a, e0, e1, dst, box, c, mode);
}

// The bands of a horizontal pass: a few for every thread, each taken by whichever thread comes
// free. One band a thread, fixed beforehand, left the others waiting on the slowest (a guided
// filter's box means at a 4K enlargement's reduced grid: a tenth of each pass's time idle at three
// threads). Groups never depend on their band, so the bits stay the same.
int groupWorkers() { return sharedBandWorkers(4); }

void runPass(Pass const& ps) {
    if (ps.p.empty()) return;
    Constants const c = constantsFor(ps.kind, ps.radius);
    Parallel::forEachBand(0, groupsOf(ps), [&](int gb, int ge) { runGroups(ps, c, gb, ge); }, groupWorkers());
}

float largest(float const r[4]) {
    float m = 0.0f;
    for (int k = 0; k < 4; ++k) m = std::max(m, cleanRadius(r[k]));
    return m;
}

// A blur's horizontal pass done into its scratch, and what the vertical pass needs of it.
struct Prepared {
    std::unique_ptr<Scratch> memory;
    Plane scratch;
    Kind kindY = Kind::Copy;
    Constants c;
    int e0 = 0, e1 = 0;
    Pass first;     // the horizontal pass (already run unless its caller left it)
    Constants cx;   // and its constants
    // Where the scratch is a ring (first.ring rows): the box's rows go in bands of bandRows, and
    // before band j the horizontal pass has made the scratch's first produced[j] rows.
    int bandRows = 0;
    std::vector<int> produced;
};

// The bands of a ring's vertical pass, and the least scratch worth a ring (a smaller one is kept
// for the next blur anyway, and its bands would cost more than they save).
constexpr int kRingBands = 4;
constexpr std::size_t kRingBytes = std::size_t(8) << 20;

// The bands of a vertical pass whose scratch is a ring, and the ring's rows (0 where a ring
// would save too little to be worth the bands). Band j's rows read the scratch's rows through
// the edge mode; before it, the horizontal pass makes the rows it reads, in order, and at least
// up to the band's own last row (so a destination that is the source is written only where the
// source has been read). The ring is the most rows from the first a band reads to the last made
// for it. An edge mode that reads the far side of the frame (Wrap) needs every row: no ring.
int planRing(Rect const& box, int need0, int need1, int L, IndexMap const& map, int bandRows, std::vector<int>& produced) {
    int const total = need1 - need0;
    int made = 0, ring = 0;
    for (int t0 = box.y0; t0 < box.y1; t0 += bandRows) {
        int const t1 = std::min(box.y1, t0 + bandRows);
        int lo = std::numeric_limits<int>::max(), hi = 0;
        for (int k = std::max(map.first, t0 - L - 1); k < std::min(map.last, t1 + L + 3); ++k) {
            int const m = map.at(k);
            if (m == kZeroSample || m < need0 || m >= need1) continue;
            lo = std::min(lo, m - need0);
            hi = std::max(hi, m - need0 + 1);
        }
        int const before = made;
        made = std::max({made, hi, std::min(total, t1 - need0)});
        produced.push_back(made);
        if (hi > 0) ring = std::max(ring, made - lo);
        // The band's horizontal pass makes rows before..made at once, on every thread: two of
        // them in one slot of the ring would be written in either order.
        ring = std::max(ring, made - before);
    }
    if (produced.size() < 2 || 2 * ring > total) {
        produced.clear();
        return 0;
    }
    return ring;
}

// The checks of separableBlur on everything but the destination's pixels (dstBox: its data box,
// ch its channels); false where the blur does nothing.
bool blurs(Plane const& src, int ch, Rect const& dstBox, Rect const& box, EdgeMode mode) {
    if (!isEdgeMode(mode) || box.empty()) return false;
    if ((ch != 1 && ch != 4) || src.channels != ch || src.sample != Sample::F32) return false;
    return dstBox.contains(box);
}

// The horizontal pass of the rows the vertical pass reads (the destination's data box is db).
void prepareBlur(LineKernel kernel, Plane const& src, Rect const& db, Rect const& box, LaneRadii const& rx,
                 LaneRadii const& ry, EdgeMode mode, Prepared& out, bool runHorizontal = true, MadeRows const* made = nullptr,
                 bool ringed = false) {
    int const ch = src.channels;
    float radX[4], radY[4];
    for (int k = 0; k < 4; ++k) {
        radX[k] = cleanRadius(ch == 1 ? rx.r[0] : rx.r[k]);
        radY[k] = cleanRadius(ch == 1 ? ry.r[0] : ry.r[k]);
    }
    Kind const blur = kernel == LineKernel::Box ? Kind::Box : Kind::Pyramid;
    Kind const kindX = largest(radX) < kMinBlurRadius ? Kind::Copy : blur;
    Kind const kindY = largest(radY) < kMinBlurRadius ? Kind::Copy : blur;

    // Rows of dst's data box that the vertical pass reads.
    int need0 = box.y0, need1 = box.y1;
    if (kindY != Kind::Copy) {
        int ly = constantsFor(kindY, radY).maxL;
        long long lo = (long long)box.y0 - ly - 1, hi = (long long)box.y1 + ly + 3;
        bool inside = lo >= db.y0 && hi <= db.y1;
        if (inside || mode == EdgeMode::Transparent || mode == EdgeMode::Repeat) {
            need0 = int(std::max<long long>(lo, db.y0));
            need1 = int(std::min<long long>(hi, db.y1));
        } else {
            need0 = db.y0;
            need1 = db.y1;
        }
    }

    // Scratch: the horizontal result of the destination rows [need0, need1), over the box's columns.
    Plane& scratch = out.scratch;
    scratch.channels = ch;
    scratch.pixelBytes = ch * 4;
    scratch.sample = Sample::F32;
    scratch.box = {box.x0, need0, box.x1, need1};
    std::size_t rowFloats = (std::size_t(box.width()) * std::size_t(ch) + 15) & ~std::size_t(15);
    // Rows a whole number of 4 KB apart (a 4K frame's 61440 bytes) put the samples the vertical
    // pass reads together (rows t - l, t + 1, t + l + 1, t + l + 2 of a column) in the same cache
    // sets: one more cache line a row spreads them.
    if (rowFloats % 1024 == 0) rowFloats += 16;
    int ring = 0;
    if (ringed && kindY != Kind::Copy && rowFloats * std::size_t(need1 - need0) * 4 >= kRingBytes) {
        // Each band waits on its slowest thread twice (its rows across, then down), so a few bands
        // only: a quarter of the box each, in whole groups of the horizontal pass. (The same bands
        // whatever the threads: the memory a blur takes does not follow the machine.)
        int const groupRows = kLines * (ch == 4 ? 1 : 4);
        out.bandRows = ((box.height() + kRingBands - 1) / kRingBands + groupRows - 1) / groupRows * groupRows;
        int const ly = constantsFor(kindY, radY).maxL;
        IndexMap const map(box.y0 - ly - 1, box.y1 + ly + 3, db.y0, db.y1, mode);
        ring = planRing(box, need0, need1, ly, map, out.bandRows, out.produced);
    }
    out.memory = std::make_unique<Scratch>(rowFloats * std::size_t(ring > 0 ? ring : need1 - need0) * 4);
    scratch.data = out.memory->bytes();
    scratch.rowBytes = std::ptrdiff_t(rowFloats * 4);

    Pass& first = out.first;
    first.a = src;
    first.e0 = src.box.x0;
    first.e1 = src.box.x1;
    first.b = scratch;
    first.p = scratch.box;
    first.kind = kindX;
    std::copy(radX, radX + 4, first.radius);
    first.mode = mode;
    first.made = made;
    first.ring = ring;
    out.cx = constantsFor(kindX, radX);
    if (runHorizontal) runPass(first);

    // The vertical edge mode acts at dst's data box; a vertical copy reads no neighbours, so its
    // samples are only the scratch rows there are.
    out.kindY = kindY;
    out.c = constantsFor(kindY, radY);
    out.e0 = kindY == Kind::Copy ? need0 : db.y0;
    out.e1 = kindY == Kind::Copy ? need1 : db.y1;
}

// The blur through a ring of scratch rows (Prepared::produced): each band of the box's rows after
// the horizontal pass has made the rows it reads.
template <Kind K, bool PerLane>
void ringPass(Prepared const& p, Plane const& dst, Rect const& box, EdgeMode mode) {
    int const floats = box.width() * dst.channels;
    int const stripFloats = stripFloatsFor(floats);
    int const strips = (floats + stripFloats - 1) / stripFloats;
    VerticalRows const vr(p.scratch, p.e0, p.e1, box, floats, K, p.c, mode, p.first.ring);
    std::size_t const sumsFloats = sumsFloatsFor(K, stripFloats);
    FloatBuffer sums(sumsFloats * std::size_t(strips));
    int const need0 = p.scratch.box.y0;
    int made = 0;
    for (std::size_t j = 0; j < p.produced.size(); ++j) {
        Pass band = p.first;
        band.p.y0 = need0 + made;
        band.p.y1 = need0 + p.produced[j];
        runPass(band);
        made = p.produced[j];
        int const t0 = box.y0 + int(j) * p.bandRows, t1 = std::min(box.y1, t0 + p.bandRows);
        Parallel::forEachBand(
            0, strips,
            [&](int sb, int se) {
                for (int s = sb; s < se; ++s)
                    stripRows<K, PerLane>(vr.rows(), dst, box, p.c, stripFloats, s, t0, t1, sums.get() + std::size_t(s) * sumsFloats);
            },
            parallelWorkers() < 0 ? strips - 1 : parallelWorkers());
    }
}

// Whether the vertical pass may write the destination while the horizontal one still reads the
// source: they share no memory, or they are the same rows (each row then read before written).
bool mayInterleave(Plane const& src, Plane const& dst) {
    if (src.rowBytes <= 0 || dst.rowBytes <= 0 || src.box.empty() || dst.box.empty()) return false;
    if (src.data == dst.data && src.rowBytes == dst.rowBytes && src.box == dst.box && src.pixelBytes == dst.pixelBytes)
        return true;
    auto end = [](Plane const& q) {
        return q.data + std::ptrdiff_t(q.box.height() - 1) * q.rowBytes + std::ptrdiff_t(q.box.width()) * q.pixelBytes;
    };
    return end(src) <= dst.data || end(dst) <= src.data;
}

}  // namespace separable_blur

using namespace separable_blur;

void separableBlur(LineKernel kernel, Plane const& src, Plane const& dst, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode) {
    if (!blurs(src, dst.channels, dst.box, box, mode) || dst.sample != Sample::F32) return;
    float radY[4];
    for (int k = 0; k < 4; ++k) radY[k] = cleanRadius(src.channels == 1 ? ry.r[0] : ry.r[k]);
    if (largest(radY) < kMinBlurRadius) {
        // A vertical copy reads no neighbours: the horizontal pass writes the box of dst itself
        // (the same rows, the same sums), without a scratch and a copy of it. Each group of rows
        // is read into its lines before it is written, so src may be dst.
        float radX[4];
        for (int k = 0; k < 4; ++k) radX[k] = cleanRadius(src.channels == 1 ? rx.r[0] : rx.r[k]);
        Pass only;
        only.a = src;
        only.e0 = src.box.x0;
        only.e1 = src.box.x1;
        only.b = dst;
        only.p = box;
        only.kind = largest(radX) < kMinBlurRadius ? Kind::Copy : (kernel == LineKernel::Box ? Kind::Box : Kind::Pyramid);
        std::copy(radX, radX + 4, only.radius);
        only.mode = mode;
        runPass(only);
        return;
    }
    // A frame-sized scratch beside a frame-sized source and destination is a third frame: where
    // the rows allow, the scratch is a ring a few bands tall instead.
    Prepared p;
    prepareBlur(kernel, src, dst.box, box, rx, ry, mode, p, false, nullptr, mayInterleave(src, dst));
    if (p.first.ring > 0) {
        bool const uniform = p.c.uniform;
        if (p.kindY == Kind::Box)
            uniform ? ringPass<Kind::Box, false>(p, dst, box, mode) : ringPass<Kind::Box, true>(p, dst, box, mode);
        else
            uniform ? ringPass<Kind::Pyramid, false>(p, dst, box, mode) : ringPass<Kind::Pyramid, true>(p, dst, box, mode);
        return;
    }
    runPass(p.first);
    switch (p.kindY) {
        case Kind::Copy: verticalPass<Kind::Copy, false>(p.scratch, p.e0, p.e1, dst, box, p.c, mode); break;
        case Kind::Box: verticalPass<Kind::Box>(p.scratch, p.e0, p.e1, dst, box, p.c, mode); break;
        case Kind::Pyramid: verticalPass<Kind::Pyramid>(p.scratch, p.e0, p.e1, dst, box, p.c, mode); break;
    }
}

namespace separable_blur {

// The scratches of blurs taken together beyond which they run one by one (each then a ring
// where it would be large).
constexpr std::size_t kTogetherBytes = std::size_t(64) << 20;

template <Kind K, bool PerLane>
void verticalPasses(std::vector<Prepared> const& ps, std::vector<Plane> const& dsts, Rect const& box, EdgeMode mode) {
    int const floats = box.width() * dsts[0].channels;
    int const stripFloats = stripFloatsFor(floats);
    int const strips = (floats + stripFloats - 1) / stripFloats;
    std::vector<std::unique_ptr<VerticalRows>> rows;
    for (Prepared const& p : ps) rows.push_back(std::make_unique<VerticalRows>(p.scratch, p.e0, p.e1, box, floats, K, p.c, mode));
    int const total = strips * int(ps.size());
    Parallel::forEachBand(
        0, total,
        [&](int sb, int se) {
            alignas(32) float sums[kBlurStripFloats * std::max(1, sumsPerElement(K))];
            for (int s = sb; s < se; ++s) {
                std::size_t const i = std::size_t(s / strips);
                stripRows<K, PerLane>(rows[i]->rows(), dsts[i], box, ps[i].c, stripFloats, s % strips, box.y0, box.y1, sums);
            }
        },
        parallelWorkers() < 0 ? total - 1 : parallelWorkers());
}

}  // namespace separable_blur

void separableBlurs(LineKernel kernel, BlurPair const* pairs, int count, Rect const& box, LaneRadii const& rx,
                    LaneRadii const& ry, EdgeMode mode) {
    if (count <= 0) return;
    auto oneByOne = [&] {
        for (int i = 0; i < count; ++i) separableBlur(kernel, pairs[i].src, pairs[i].dst, box, rx, ry, mode);
    };
    // Only blurs that blur both ways, of one layout, go together; anything else goes the usual way.
    int const ch = pairs[0].dst.channels;
    float radY[4];
    for (int k = 0; k < 4; ++k) radY[k] = cleanRadius(ch == 1 ? ry.r[0] : ry.r[k]);
    bool together = count > 1 && largest(radY) >= kMinBlurRadius;
    std::size_t const rowFloats = (std::size_t(std::max(0, box.width())) * std::size_t(std::max(0, ch)) + 15) & ~std::size_t(15);
    std::size_t bytes = 0;
    for (int i = 0; i < count && together; ++i) {
        BlurPair const& b = pairs[i];
        together = blurs(b.src, b.dst.channels, b.dst.box, box, mode) && b.dst.sample == Sample::F32 && b.dst.channels == ch;
        if (together) bytes += rowFloats * std::size_t(b.dst.box.height() + 2 * int(std::ceil(largest(radY))) + 4) * 4;
    }
    if (!together || bytes > kTogetherBytes) return oneByOne();

    std::vector<Prepared> ps(static_cast<std::size_t>(count));
    std::vector<Plane> dsts;
    for (int i = 0; i < count; ++i) {
        prepareBlur(kernel, pairs[i].src, pairs[i].dst.box, box, rx, ry, mode, ps[std::size_t(i)], false);
        dsts.push_back(pairs[i].dst);
    }
    // Every blur's rows across, in groups that are each filtered the same whatever band holds them.
    std::vector<int> first(std::size_t(count) + 1, 0);
    for (int i = 0; i < count; ++i)
        first[std::size_t(i) + 1] = first[std::size_t(i)] + (ps[std::size_t(i)].first.p.empty() ? 0 : groupsOf(ps[std::size_t(i)].first));
    Parallel::forEachBand(
        0, first.back(),
        [&](int gb, int ge) {
            for (int i = 0; i < count; ++i) {
                int const b = std::max(gb, first[std::size_t(i)]), e = std::min(ge, first[std::size_t(i) + 1]);
                if (b < e) runGroups(ps[std::size_t(i)].first, ps[std::size_t(i)].cx, b - first[std::size_t(i)], e - first[std::size_t(i)]);
            }
        },
        groupWorkers());
    // Then every blur's columns down.
    Prepared const& p0 = ps[0];
    bool const uniform = p0.c.uniform;
    if (p0.kindY == Kind::Box)
        uniform ? verticalPasses<Kind::Box, false>(ps, dsts, box, mode) : verticalPasses<Kind::Box, true>(ps, dsts, box, mode);
    else
        uniform ? verticalPasses<Kind::Pyramid, false>(ps, dsts, box, mode)
                : verticalPasses<Kind::Pyramid, true>(ps, dsts, box, mode);
}

struct BlurRows::Impl {
    Prepared p;
    Rect box;
    int channels = 4;
    EdgeMode mode = EdgeMode::Transparent;
    std::unique_ptr<VerticalRows> rows;
    int slices = 0;           // of the horizontal pass left to the caller
    std::vector<int> needed;  // the slices row y - box.y0 waits on (empty: none left)
};

// Groups of the horizontal pass a slice of a deferred one holds.
constexpr int kSliceGroups = 4;

BlurRows::BlurRows(LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode)
    : BlurRows(kernel, src, dstBox, box, rx, ry, mode, false) {}

BlurRows::BlurRows(Deferred, LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode)
    : BlurRows(kernel, src, dstBox, box, rx, ry, mode, true) {}

// A plane standing for made rows: their box and channels, no pixels.
static Plane madePlane(MadeRows const& made) {
    Plane p;
    p.channels = made.channels;
    p.pixelBytes = made.channels * 4;
    p.sample = Sample::F32;
    p.box = made.box;
    return p;
}

BlurRows::BlurRows(MadeRows const& src, LineKernel kernel, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode)
    : BlurRows(kernel, madePlane(src), dstBox, box, rx, ry, mode, false, &src) {}

BlurRows::BlurRows(LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode, bool deferred, MadeRows const* made) {
    if (!blurs(src, src.channels, dstBox, box, mode)) return;
    if (made && !made->row) return;  // made rows without a way to make them
    auto impl = std::make_unique<Impl>();
    prepareBlur(kernel, src, dstBox, box, rx, ry, mode, impl->p, !deferred, made);
    impl->box = box;
    impl->channels = src.channels;
    impl->mode = mode;
    impl->rows = std::make_unique<VerticalRows>(impl->p.scratch, impl->p.e0, impl->p.e1, box, box.width() * src.channels,
                                                impl->p.kindY, impl->p.c, mode);
    if (deferred && !impl->p.first.p.empty()) {
        // Slice i is groups [i P, (i + 1) P) of the horizontal pass. Row y of the vertical pass
        // reads the pass's rows k <= y + L + 2 (its sums start on rows up to y0 + L + 1), each
        // through the edge mode: it waits on the slices holding the rows those k read.
        Pass const& first = impl->p.first;
        int const rowsPerSlice = groupRowsOf(first) * kSliceGroups;
        impl->slices = (groupsOf(first) + kSliceGroups - 1) / kSliceGroups;
        Plane const& a = impl->p.scratch;
        int const L = impl->p.c.maxL;
        int const kmin = box.y0 - L - 1, kmax = box.y1 + L + 3;
        IndexMap const map(kmin, kmax, impl->p.e0, impl->p.e1, impl->p.kindY == Kind::Copy ? EdgeMode::Transparent : mode);
        std::vector<int> upTo(std::size_t(kmax - kmin));  // slices needed by the rows k' <= k
        int most = 0;
        for (int k = kmin; k < kmax; ++k) {
            int const m = map.at(k);
            if (m != kZeroSample && !a.box.empty() && m >= a.box.y0 && m < a.box.y1)
                most = std::max(most, (m - first.p.y0) / rowsPerSlice + 1);
            upTo[std::size_t(k - kmin)] = most;
        }
        impl->needed.resize(std::size_t(box.height()));
        for (int y = box.y0; y < box.y1; ++y) impl->needed[std::size_t(y - box.y0)] = upTo[std::size_t(std::min(y + L + 2, kmax - 1) - kmin)];
    }
    impl_ = std::move(impl);
}

int BlurRows::slices() const { return impl_ ? impl_->slices : 0; }

void BlurRows::runSlice(int i) const {
    if (!impl_ || i < 0 || i >= impl_->slices) return;
    Pass const& first = impl_->p.first;
    int const groups = groupsOf(first);
    runGroups(first, impl_->p.cx, i * kSliceGroups, std::min(groups, (i + 1) * kSliceGroups));
}

int BlurRows::slicesFor(int y) const {
    if (!impl_ || impl_->needed.empty()) return 0;
    Rect const& b = impl_->box;
    return impl_->needed[std::size_t(std::clamp(y, b.y0, b.y1 - 1) - b.y0)];
}

BlurRows::~BlurRows() = default;

Rect BlurRows::box() const { return impl_ ? impl_->box : Rect{}; }

struct BlurRows::Columns::State {
    Impl const* blur = nullptr;
    int f0 = 0, count = 0, nv = 0;
    int next = 0;  // the row the sums stand before
    FloatBuffer sums;
};

BlurRows::Columns::Columns(BlurRows const& blur, int x0, int x1) : s_(std::make_unique<State>()) {
    Impl const* const b = blur.impl_.get();
    if (!b || x0 < b->box.x0 || x1 > b->box.x1 || x1 <= x0) return;
    s_->blur = b;
    s_->f0 = (x0 - b->box.x0) * b->channels;
    s_->count = (x1 - x0) * b->channels;
    s_->nv = (s_->count + 3) / 4;
    s_->next = b->box.y0;
    // (room for a whole last pair of elements: the eight-lane sums keep one)
    s_->sums.reset(std::size_t(s_->nv + 1) * std::size_t(std::max(1, sumsPerElement(b->p.kindY))) * 4);
}

BlurRows::Columns::~Columns() = default;

namespace {
// Rows of a strip's sums up to `y` (discarded before it), row y into out.
template <Kind K, bool PerLane>
void walkTo(Constants const& c, float const* const* rows, int f0, int count, int nv, float* sums, int& next, int y, int y0,
            float* out) {
    auto walk = [&](auto const& strip) {
        if (next == y0) strip.start(y0);
        for (; next < y; ++next) strip.step(next, [](int, __m128) {});
        int const partial = count % 4;
        strip.step(y, [&](int v, __m128 o) {
            if (partial == 0 || v < nv - 1) return _mm_storeu_ps(out + 4 * v, o);
            alignas(16) float tail[4];
            _mm_store_ps(tail, o);
            for (int i = 0; i < partial; ++i) out[4 * v + i] = tail[i];
        });
        ++next;
    };
    // (the same lanes on every call: the sums' layout is theirs)
    if (hasAvx2Lanes())
        walk(ColumnSums8<K, PerLane>{c, rows, f0, nv, sums});
    else
        walk(ColumnSums<K, PerLane>{c, rows, f0, nv, reinterpret_cast<__m128*>(sums)});
}
}  // namespace

void BlurRows::Columns::row(int y, float* out) {
    State& s = *s_;
    Impl const* const b = s.blur;
    if (!b || y < s.next || y >= b->box.y1) return;
    Constants const& c = b->p.c;
    float const* const* rows = b->rows->rows();
    int const y0 = b->box.y0;
    float* const sums = s.sums.get();
    switch (b->p.kindY) {
        case Kind::Copy: walkTo<Kind::Copy, false>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out); break;
        case Kind::Box:
            if (c.uniform)
                walkTo<Kind::Box, false>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out);
            else
                walkTo<Kind::Box, true>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out);
            break;
        case Kind::Pyramid:
            if (c.uniform)
                walkTo<Kind::Pyramid, false>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out);
            else
                walkTo<Kind::Pyramid, true>(c, rows, s.f0, s.count, s.nv, sums, s.next, y, y0, out);
            break;
    }
}

}  // namespace fxx::imaging
