// The polygon row's sums eight pixels at a time (flare::rowValuesLanes): each pixel adds the same
// polygons in the same order with the same single-precision operations as pixelValues, lane by
// lane, so the bits are the same; the soft edge's cosine and length as Lanes.h makes them, on the
// lanes inside a soft edge.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "effects/flare/Lanes.h"
#include "effects/flare/PolygonRow.h"
#include "framework/PixelLanes.h"

namespace fxx::flare {
namespace {

std::atomic<bool> gLanes{true};

bool haveAvx2() {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Which of a row's polygons are round (isRound) and share one centre (the first such polygon's),
// when two or more do: their soft edges' cosine and the offset's length are then made once a pixel
// for them all. Gives the centre and its offset from the row, dy, as activeOf makes it.
int sharedCentre(std::vector<ActivePolygon> const& active, std::vector<unsigned char>& about, float& cx, float& cy,
                 float& dy) {
    about.assign(active.size(), 0);
    int members = 0;
    for (std::size_t i = 0; i < active.size(); ++i) {
        PolyInfo const& q = *active[i].poly;
        if (!isRound(q)) continue;
        if (members == 0) cx = q.pos[0], cy = q.pos[1], dy = active[i].dy;
        // Centres equal as floats give the same offsets (NaN centres share nothing).
        if (!(q.pos[0] == cx && q.pos[1] == cy)) continue;
        about[i] = 1;
        ++members;
    }
    return members >= 2 ? members : 0;
}

// The shared centre's cosines and lengths of one row's pixels, eight a group with the lanes made,
// kept on the thread for the next row of polygons about the same centre with the same sides and
// turn over the same pixels: a flare's circle rows draw a band after one another on one thread
// (the lens flare's bands), each about the light where it sits on the pivot. The values are those
// of the offsets alone, so a row that finds them keeps the bits it would make.
struct SharedRow {
    std::uint32_t key[7] = {};  // the bits of the centre, the turn and the sides' angle; x0, x1, y
    bool used = false;
    std::vector<float> cosines, lengths;
    std::vector<unsigned char> made;
};

SharedRow& sharedRowOf(float cx, float cy, float angle, float b, int x0, int x1, int y) {
    // As many slots as a band has rows (flare::kRowsBand, the lens flare's bands): any 32 rows
    // after one another each keep their own.
    thread_local std::vector<SharedRow> rows(32);
    std::uint32_t const key[7] = {std::bit_cast<std::uint32_t>(cx),    std::bit_cast<std::uint32_t>(cy),
                                  std::bit_cast<std::uint32_t>(angle), std::bit_cast<std::uint32_t>(b),
                                  std::uint32_t(x0),                   std::uint32_t(x1),
                                  std::uint32_t(y)};
    SharedRow& r = rows[std::size_t(y) & 31];
    if (!r.used || !std::equal(key, key + 7, r.key)) {
        std::copy(key, key + 7, r.key);
        r.used = true;
        std::size_t const groups = std::size_t(x1 - x0) / 8;
        r.cosines.resize(groups * 8);
        r.lengths.resize(groups * 8);
        r.made.assign(groups, 0);
    }
    return r;
}

FXX_LANES void lanes(PolygonRow const& row, std::vector<ActivePolygon> const& active, bool fade, int y, int x0,
                     int x1, float* out) {
    thread_local std::vector<unsigned char> about;
    float cx = 0.0f, cy = 0.0f, dy = 0.0f;
    bool const shares = sharedCentre(active, about, cx, cy, dy) != 0;
    SharedRow* const kept = shares ? &sharedRowOf(cx, cy, row.angle, row.b, x0, x1, y) : nullptr;
    float const bInverse = 1.0f / row.b;  // for the soft edges' side index (softCosOf)
    __m256 const absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 const step = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    __m256 const half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f),
                 three = _mm256_set1_ps(3.0f), zero = _mm256_setzero_ps();
    int x = x0;
    for (; x + 8 <= x1; x += 8, out += 32) {
        __m256 const fx = _mm256_add_ps(_mm256_set1_ps(float(x)), step);  // exact: |x| < 2^24
        // The four channels' sums, each a variable of its own: a loop over an array of them keeps
        // them in memory, each add waiting on a store and a load.
        __m256 sum0 = zero, sum1 = zero, sum2 = zero, sum3 = zero;
        // The shared centre's cosine and length on the lanes of `made`, made as polygons ask (and
        // kept for the next row about the centre).
        std::size_t const group = std::size_t(x - x0) / 8;
        __m256 sharedCos = zero, sharedLength = zero;
        int made = 0;
        if (kept && kept->made[group]) {
            made = kept->made[group];
            sharedCos = _mm256_loadu_ps(&kept->cosines[group * 8]);
            sharedLength = _mm256_loadu_ps(&kept->lengths[group * 8]);
        }
        int const found = made;
        for (std::size_t i = 0; i < active.size(); ++i) {
            ActivePolygon const& a = active[i];
            PolyInfo const& poly = *a.poly;
            __m256 const dx = _mm256_sub_ps(_mm256_set1_ps(poly.pos[0]), fx);
            // A lane is skipped where |dx| > reachX, or g2 > outer2 (NaN compares keep it).
            int const near =
                _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(dx, absMask), _mm256_set1_ps(a.reachX), _CMP_NGT_UQ));
            if (!near) continue;
            __m256 const gx = _mm256_div_ps(dx, _mm256_set1_ps(poly.size[0]));
            __m256 const g2 = _mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_set1_ps(a.gy2));
            int const kept = near & _mm256_movemask_ps(_mm256_cmp_ps(g2, _mm256_set1_ps(a.outer2), _CMP_NGT_UQ));
            if (!kept) continue;
            int const inner = kept & _mm256_movemask_ps(_mm256_cmp_ps(g2, _mm256_set1_ps(a.inner2), _CMP_LT_OQ));
            int const soft = kept & ~inner;
            __m256 const c0 = _mm256_set1_ps(poly.color[0]), c1 = _mm256_set1_ps(poly.color[1]),
                         c2 = _mm256_set1_ps(poly.color[2]), c3 = _mm256_set1_ps(poly.color[3]);
            if (inner) {
                __m256 const mask = laneMask(inner);
                sum0 = _mm256_blendv_ps(sum0, _mm256_add_ps(sum0, c0), mask);
                sum1 = _mm256_blendv_ps(sum1, _mm256_add_ps(sum1, c1), mask);
                sum2 = _mm256_blendv_ps(sum2, _mm256_add_ps(sum2, c2), mask);
                sum3 = _mm256_blendv_ps(sum3, _mm256_add_ps(sum3, c3), mask);
            }
            if (!soft) continue;
            // The coverage as polygonCoverage makes it, on the soft lanes.
            __m256 cosine, length;
            if (shares && about[i]) {
                if (int const missing = soft & ~made) {
                    __m256 const mask = laneMask(missing);
                    sharedCos = _mm256_blendv_ps(sharedCos, softCosLanes(dx, dy, row.angle, row.b, bInverse, missing), mask);
                    sharedLength = _mm256_blendv_ps(sharedLength, hypotLanes(dx, dy, missing), mask);
                    made |= missing;
                }
                cosine = sharedCos;
                length = _mm256_div_ps(sharedLength, _mm256_set1_ps(poly.size[0]));
            } else if (isRound(poly)) {
                cosine = softCosLanes(dx, a.dy, row.angle, row.b, bInverse, soft);
                length = _mm256_div_ps(hypotLanes(dx, a.dy, soft), _mm256_set1_ps(poly.size[0]));
            } else {
                cosine = softCosLanes(gx, a.gy, row.angle, row.b, bInverse, soft);
                length = hypotLanes(gx, a.gy, soft);
            }
            __m256 const e = _mm256_mul_ps(cosine, length);
            // maxOf(u, 0) gives -0 for u = -0 where max_ps gives +0; t = -0 and +0 give the same m.
            __m256 const u = _mm256_div_ps(_mm256_sub_ps(e, half), _mm256_set1_ps(poly.softness - 0.5f));
            __m256 const t = _mm256_min_ps(_mm256_max_ps(u, zero), one);
            __m256 const m =
                _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(three, _mm256_mul_ps(two, t))));
            __m256 const mask = laneMask(soft);
            sum0 = _mm256_blendv_ps(sum0, _mm256_add_ps(sum0, _mm256_mul_ps(c0, m)), mask);
            sum1 = _mm256_blendv_ps(sum1, _mm256_add_ps(sum1, _mm256_mul_ps(c1, m)), mask);
            sum2 = _mm256_blendv_ps(sum2, _mm256_add_ps(sum2, _mm256_mul_ps(c2, m)), mask);
            sum3 = _mm256_blendv_ps(sum3, _mm256_add_ps(sum3, _mm256_mul_ps(c3, m)), mask);
        }
        if (kept && made != found) {
            kept->made[group] = static_cast<unsigned char>(made);
            _mm256_storeu_ps(&kept->cosines[group * 8], sharedCos);
            _mm256_storeu_ps(&kept->lengths[group * 8], sharedLength);
        }
        if (!fade) {
            // The sums times a fade of exactly 1 are the sums (no sum is a signalling NaN): the
            // channel vectors transposed into the row's pixels.
            kit::lanes::store(out, kit::lanes::Quad{kit::lanes::Floats(sum0), kit::lanes::Floats(sum1),
                                                    kit::lanes::Floats(sum2), kit::lanes::Floats(sum3)});
            continue;
        }
        alignas(32) float s[4][8];
        _mm256_store_ps(s[0], sum0), _mm256_store_ps(s[1], sum1), _mm256_store_ps(s[2], sum2), _mm256_store_ps(s[3], sum3);
        for (int l = 0; l < 8; ++l) {
            float const f = fade ? edgeFadeAt(row, float(x + l), float(y)) : 1.0f;
            for (int c = 0; c < 4; ++c) out[l * 4 + c] = s[c][l] * f;
        }
    }
    for (; x < x1; ++x, out += 4) pixelValues(row, active, fade, x, y, out);
}

FXX_LANES void partsLanes(float const* d, float const* gx, float gy, float* cosines, float* lengths) {
    _mm256_storeu_ps(cosines, cosLanes(_mm256_loadu_ps(d), 0xff));
    _mm256_storeu_ps(lengths, hypotLanes(_mm256_loadu_ps(gx), gy, 0xff));
}
FXX_LANES void softLanes(float const* gx, float gy, float angle, float b, float* cosines) {
    _mm256_storeu_ps(cosines, softCosLanes(_mm256_loadu_ps(gx), gy, angle, b, 1.0f / b, 0xff));
}
}  // namespace

bool softEdgeCosLanes(float const* gx, float gy, float angle, float b, float* cosines) {
    if (!haveAvx2()) return false;
    softLanes(gx, gy, angle, b, cosines);
    return true;
}

bool lanesOn() { return gLanes.load(std::memory_order_relaxed) && haveAvx2(); }
bool setLanes(bool on) { return gLanes.exchange(on); }

bool softEdgeLanes(float const* d, float const* gx, float gy, float* cosines, float* lengths) {
    if (!haveAvx2()) return false;
    partsLanes(d, gx, gy, cosines, lengths);
    return true;
}

bool rowValuesLanes(PolygonRow const& row, std::vector<ActivePolygon> const& active, bool fade, int y, int x0, int x1,
                    float* out) {
    // Pixel columns as floats are exact below 2^24.
    if (!lanesOn() || x1 - x0 < 8 || x0 < -(1 << 24) || x1 > (1 << 24))
        return false;
    lanes(row, active, fade, y, x0, x1, out);
    return true;
}

}  // namespace fxx::flare
