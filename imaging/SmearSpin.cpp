// The spin's smear by rings (SmearSpin.h): the layout of the rings and the host form.
#include "imaging/SmearSpin.h"

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Scratch.h"
#include "imaging/SmearSpinLanes.h"
#include "imaging/SmearSpinSource.h"
#include "imaging/Threads.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace fxx {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Source pixels between two rings and between two samples of a ring.
constexpr double kRingStep = 0.5, kArcStep = 0.5;
// Arcs this many source pixels long and more take their ring's samples two pixels apart: the
// photographs' and the test card's distances from the smear's integral stay those of half a pixel
// (rings farther apart than half a pixel move them, samples farther apart along a long arc not).
constexpr double kLongArc = 512, kLongArcStep = 2.0;
// Samples 2 source pixels apart and more along the arc: the rings stand closer to the smear.
constexpr double kRingsPayFrom = 2.0;
// A pixel whose arc is at most 32 source pixels long takes its own samples, 1/16 pixel apart.
constexpr double kDirectArc = 32, kDirectStep = 1.0 / 16;
// The rings a thread keeps: the four about the ring it sums and the group read ahead.
constexpr int kWindow = 20;
// The most rings a thread takes at once.
constexpr int kStretchRings = 64;

double largestAxis(SmearSpin const& s) {
    return std::max(std::abs(double(s.axes.x)), std::abs(double(s.axes.y)));
}

using imaging::spin::advance;
using imaging::spin::fastAtan2;
using imaging::spin::fastAtan2Eight;
using imaging::spin::kSpanRun;
using imaging::spin::meansTwo;
using imaging::spin::Place;
using imaging::spin::placeOf;
using imaging::spin::spanRingsEight;
using imaging::spin::spanRingsOne;
using imaging::spin::splineWeights;
using imaging::spin::splineWeightsFour;

}  // namespace

bool spinRingsPay(SmearSpin const& spin, int steps, Box const& frame) {
    if (steps < 2 || frame.isEmpty()) return false;
    double far = 0;
    for (double x : {double(frame.x0), double(frame.x1)})
        for (double y : {double(frame.y0), double(frame.y1)}) {
            double const ux = (x - spin.centre.x) / spin.inward.x, uy = (y - spin.centre.y) / spin.inward.y;
            far = std::max(far, std::hypot(ux * spin.axes.x, uy * spin.axes.y));
        }
    double const apart = std::abs(spin.phi1 - spin.phi0) * far / (steps - 1);
    return std::isfinite(apart) && apart >= kRingsPayFrom;
}

SpinRings::SpinRings(SmearSpin const& spin, Box const& box) : spin_(spin) {
    du_ = kRingStep / largestAxis(spin);
    lo_ = std::min(spin.phi0, spin.phi1);
    hi_ = std::max(spin.phi0, spin.phi1);
    if (box.isEmpty()) return;
    // The box's pixels in ring units: the nearest and the farthest, and the angles they span.
    auto ringUnits = [&](double x, double y, double& ux, double& uy) {
        ux = (x - spin.centre.x) / spin.inward.x / du_;
        uy = (y - spin.centre.y) / spin.inward.y / du_;
    };
    double const x0 = box.x0, x1 = box.x1 - 1, y0 = box.y0, y1 = box.y1 - 1;
    double near = 0, far = 0;
    {
        double ax, ay, bx, by;
        ringUnits(std::clamp(double(spin.centre.x), x0, x1), std::clamp(double(spin.centre.y), y0, y1), ax, ay);
        near = std::hypot(ax, ay);
        for (double x : {x0, x1})
            for (double y : {y0, y1}) {
                ringUnits(x, y, bx, by);
                far = std::max(far, std::hypot(bx, by));
            }
    }
    k0_ = int(std::max(0.0, std::floor(near) - 1));
    k1_ = int(std::floor(far)) + 2;
    allAngles_ = near < 3;
    if (!allAngles_) {
        double cx, cy;
        ringUnits(0.5 * (x0 + x1), 0.5 * (y0 + y1), cx, cy);
        double const mid = std::atan2(cy, cx);
        mid_ = mid;
        alpha0_ = mid, alpha1_ = mid;
        for (double x : {x0, x1})
            for (double y : {y0, y1}) {
                double ux, uy;
                ringUnits(x, y, ux, uy);
                double const a = mid + std::remainder(std::atan2(uy, ux) - mid, kTwoPi);
                alpha0_ = std::min(alpha0_, a);
                alpha1_ = std::max(alpha1_, a);
            }
    }
}

int SpinRings::count(int k) const {
    if (k <= 0) return 1;
    // A ring whose arcs are long takes its samples two pixels apart: an arc's ends, where the
    // interpolant between samples is what the pixel's mean misses, weigh a sample's spacing over
    // the arc's length, and along the arc the errors of the trapezoid rule fall away. Its length
    // within one turn: further turns read the same samples again, and their errors stay.
    double const arc = k * kRingStep * std::min(hi_ - lo_, kTwoPi);
    double const step = arc >= kLongArc ? kLongArcStep : kArcStep;
    return std::max(8, int(std::ceil(kTwoPi * k * kRingStep / step)));
}

bool SpinRings::whole(int k) const {
    return allAngles_ || k <= 0 || last(k) - first(k) + 1 >= count(k);
}

long SpinRings::first(int k) const {
    if (allAngles_ || k <= 0) return 0;
    return long(std::floor((alpha0_ + lo_) * count(k) / kTwoPi)) - 1;
}

long SpinRings::last(int k) const {
    if (allAngles_ || k <= 0) return count(k) - 1;
    return long(std::ceil((alpha1_ + hi_) * count(k) / kTwoPi)) + 1;
}

double SpinRings::ringOf(int x, int y) const {
    double const ux = (x - spin_.centre.x) / spin_.inward.x, uy = (y - spin_.centre.y) / spin_.inward.y;
    return std::sqrt(ux * ux + uy * uy) / du_;
}

inline double SpinRings::angleOf(int x, int y) const {
    double const a = fastAtan2((y - spin_.centre.y) / spin_.inward.y, (x - spin_.centre.x) / spin_.inward.x);
    // Within the box's span of angles, which may cross the turn at pi.
    return allAngles_ ? a : mid_ + std::remainder(a - mid_, kTwoPi);
}

int SpinRings::rowWithin(int y, int ka, int kb, Box const& box, int spans[2][2]) const {
    double const cx = spin_.centre.x, ix = std::abs(double(spin_.inward.x)) * du_;
    double const uy = (y - spin_.centre.y) / spin_.inward.y / du_;
    if (std::abs(uy) >= kb + 1) return 0;
    double const outer = std::sqrt(std::max(0.0, double(kb + 1) * (kb + 1) - uy * uy)) * ix + 1;
    double const inner = ka - 1 > std::abs(uy) ? std::sqrt(double(ka - 1) * (ka - 1) - uy * uy) * ix - 1 : 0;
    auto clip = [&](double a, double b, int out[2]) {
        out[0] = int(std::max<double>(box.x0, std::floor(a)));
        out[1] = int(std::min<double>(box.x1 - 1, std::ceil(b)));
        return out[0] <= out[1];
    };
    int parts = 0;
    if (inner <= 0) {
        parts += clip(cx - outer, cx + outer, spans[parts]);
    } else {
        parts += clip(cx - outer, cx - inner, spans[parts]);
        parts += clip(cx + inner, cx + outer, spans[parts]);
    }
    return parts;
}

Box spinReads(SmearSpin const& spin, Box const& box) {
    if (box.isEmpty()) return box;
    SpinRings const rings(spin, box);
    double const r0 = rings.firstRing() * rings.du(), r1 = rings.lastRing() * rings.du();
    // The sector's outline: its two arcs' ends and the points where an arc meets an axis.
    double a0 = HUGE_VAL, a1 = -HUGE_VAL;
    for (int k = std::max(1, rings.firstRing()); k <= rings.lastRing(); ++k) {
        if (rings.whole(k)) {
            a0 = -kTwoPi, a1 = kTwoPi;
            break;
        }
        a0 = std::min(a0, kTwoPi * double(rings.first(k)) / rings.count(k));
        a1 = std::max(a1, kTwoPi * double(rings.last(k)) / rings.count(k));
    }
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    auto take = [&](double r, double a) {
        double const sx = spin.origin.x + spin.axes.x * r * std::cos(a),
                     sy = spin.origin.y + spin.axes.y * r * std::sin(a);
        x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
    };
    for (double r : {r0, r1}) {
        take(r, a0);
        take(r, a1);
        for (double q = std::ceil(a0 / (kTwoPi / 4)); q * (kTwoPi / 4) <= a1; ++q) take(r, q * (kTwoPi / 4));
    }
    constexpr double kFar = 1073741824.0;
    auto edge = [&](double v) { return int(std::clamp(v, -kFar, kFar)); };
    return Box(edge(std::floor(x0)) - 2, edge(std::floor(y0)) - 2, edge(std::ceil(x1)) + 3, edge(std::ceil(y1)) + 3);
}

namespace {

using imaging::spin::RingSource;
using imaging::spin::valuesEight;

// One ring's running sums, float, four channels: sums[i] the sum of its samples first .. first
// + i - 1; a whole ring holds count + 2 of them (samples 0 .. count, the last a full turn on, at
// the first again), a stretch last - first + 3. Floats suffice: a window's difference of two sums
// of a ring's n samples keeps n float epsilons of their size, and a window covers a share of the
// ring that leaves that below 1e-6 of its mean (a window spans at least a tenth of a turn here).
struct RingSums {
    int k = 0;
    long first = 0, samples = 0;  // samples held (a whole ring: its count)
    bool whole = false;
    double per = 0;     // samples a radian
    float inverse = 0;  // 1 / samples
    // The arc's least turn and its length in samples, and the mean's factor 1 / that length.
    float low = 0, length = 0, factor = 0;
    // A whole ring with a long arc: the means over the arc from every `step`-th place of one turn
    // (means[j]: from place low + j step), between which a pixel's mean is lerped.
    float const* means = nullptr;
    int step = 0;
    float inverseStep = 0;  // 1 / step
    long lastPlace = 0;     // the last place a mean is lerped from (the one after it closes the turn)

    // The mean over the arc from x (unwrapped sample units): lerped between the means about it.
    __m128 meanFrom(float x) const {
        float const from = x - low;  // the places start at low
        float const turn = from - std::floor(from * inverse) * float(samples);
        float const u = turn * inverseStep;
        long const j = std::min(long(u), lastPlace);
        float const f = u - float(j);
        __m128 const a = _mm_loadu_ps(means + 4 * j), b = _mm_loadu_ps(means + 4 * j + 4);
        return _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(f), _mm_sub_ps(b, a)));
    }
    float const* sums = nullptr;

    // The integral, up to a constant, of the ring's linear interpolant from its start to x
    // (unwrapped sample units), four channels: the sums before the cell x falls in, then the
    // cell's lerp integrated to x.
    __m128 at(float x) const {
        float turns = 0, r;
        long j;
        if (whole) {
            turns = std::floor(x * inverse);
            r = x - turns * float(samples);
            j = std::min(long(r), samples - 1);
        } else {
            r = x - float(first);
            j = std::clamp(long(r), 0L, samples - 2);  // r is not below 0 but by rounding
        }
        float const f = r - float(j);
        float const* s = sums + 4 * j;
        __m128 const s0 = _mm_loadu_ps(s), s1 = _mm_loadu_ps(s + 4), s2 = _mm_loadu_ps(s + 8);
        __m128 const p0 = _mm_sub_ps(s1, s0), p1 = _mm_sub_ps(s2, s1);
        __m128 v = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(s0, s1));
        v = _mm_add_ps(v, _mm_mul_ps(p0, _mm_set1_ps(f)));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(p1, p0), _mm_set1_ps(0.5f * f * f)));
        if (turns != 0) v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(turns), _mm_loadu_ps(sums + 4 * samples)));
        return v;
    }
    // The integral over [a, b].
    __m128 over(float a, float b) const { return _mm_sub_ps(at(b), at(a)); }
};


// Ring k's layout (what its sums hold) and where its samples lie: read(i) .. the positions of its
// reads (a whole ring's count and its first again a full turn on, a stretch's own).
struct RingPlace {
    long first = 0, reads = 0;
    double ox = 0, oy = 0, rx = 0, ry = 0, step = 0;
    // The angles' cosines and sines: exact every 64 samples of the ring (counted from its sample 0,
    // so that a tile's stretch and the whole ring take them alike), turned on by the step within.
    alignas(32) double turnC[64], turnS[64];
    long anchor = LONG_MIN;
    double c = 0, s = 0;

    void place(SpinRings const& rings, SmearSpin const& spin, int k, RingSums& r) {
        r.k = k;
        r.whole = rings.whole(k);
        r.first = r.whole ? 0 : rings.first(k);
        long const n = r.whole ? rings.count(k) : rings.last(k) - r.first + 1;
        r.samples = n;
        r.per = double(rings.count(k)) / kTwoPi;
        r.inverse = float(1.0 / double(n));
        r.low = float(rings.lowTurn() * r.per);
        r.length = float((rings.highTurn() - rings.lowTurn()) * r.per);
        r.factor = float(1 / ((rings.highTurn() - rings.lowTurn()) * r.per));
        first = r.first;
        reads = r.whole ? n + 1 : n;
        step = kTwoPi / rings.count(k);
        double const cs = std::cos(step), sn = std::sin(step);
        rx = spin.axes.x * k * rings.du(), ry = spin.axes.y * k * rings.du();
        ox = spin.origin.x, oy = spin.origin.y;
        turnC[0] = 1, turnS[0] = 0;
        for (int m = 1; m < 64; ++m) {
            turnC[m] = turnC[m - 1] * cs - turnS[m - 1] * sn;
            turnS[m] = turnS[m - 1] * cs + turnC[m - 1] * sn;
        }
        anchor = LONG_MIN;
    }

    // The positions of reads [from, to) into xs, ys: a stretch within one anchor's 64 four at a
    // time where the processor has AVX2.
    void positions(long from, long to, float* xs, float* ys) {
        static bool const avx2 = __builtin_cpu_supports("avx2");
        for (long i = from; i < to;) {
            long const j = first + i, a = j - (((j % 64) + 64) % 64);
            if (a != anchor) {
                anchor = a;
                c = std::cos(step * double(a)), s = std::sin(step * double(a));
            }
            long const end = std::min(to, i + (a + 64 - j));  // the reads within this anchor's 64
            long m = j - a;
            if (avx2) {
                long const quads = (end - i) / 4 * 4;
                positionsFour(turnC + m, turnS + m, quads, xs, ys);
                xs += quads, ys += quads, i += quads, m += quads;
            }
            for (; i < end; ++i, ++m) {
                *xs++ = float(ox + rx * (c * turnC[m] - s * turnS[m]));
                *ys++ = float(oy + ry * (s * turnC[m] + c * turnS[m]));
            }
        }
    }

    __attribute__((target("avx2"))) void positionsFour(double const* tc, double const* ts, long count, float* xs,
                                                       float* ys) const {
        __m256d const vc = _mm256_set1_pd(c), vs = _mm256_set1_pd(s), vrx = _mm256_set1_pd(rx),
                      vry = _mm256_set1_pd(ry);
        __m256d const vox = _mm256_set1_pd(ox), voy = _mm256_set1_pd(oy);
        for (long q = 0; q < count; q += 4) {
            __m256d const t0 = _mm256_loadu_pd(tc + q), t1 = _mm256_loadu_pd(ts + q);
            __m256d const x =
                _mm256_add_pd(vox, _mm256_mul_pd(vrx, _mm256_sub_pd(_mm256_mul_pd(vc, t0), _mm256_mul_pd(vs, t1))));
            __m256d const y =
                _mm256_add_pd(voy, _mm256_mul_pd(vry, _mm256_add_pd(_mm256_mul_pd(vs, t0), _mm256_mul_pd(vc, t1))));
            _mm_storeu_ps(xs + q, _mm256_cvtpd_ps(x));
            _mm_storeu_ps(ys + q, _mm256_cvtpd_ps(y));
        }
    }
};

// The rings of a group are read together, a stretch of angles of each in turn: their samples at
// one angle lie half a pixel apart and share the source's rows, which then serve them all while
// they are in the cache (a whole ring of a 4K frame touches some 2 MB of rows, more than a core's
// cache holds until the ring beside it comes round). Each ring's running sums go on from stretch
// to stretch.
constexpr int kGroupRings = 16;
// Arcs this many samples long and more take their means lerped between places (RingSums::means).
constexpr double kMeansFrom = 1250;
constexpr long kGroupAngles = 64;  // samples of the largest ring per stretch of angles

// A group's room: two stretches of angles' positions (the one read and the next, whose rows are
// fetched meanwhile) and the values of one, in the order they are read.
struct GroupScratch {
    static constexpr long kFloats = kGroupRings * (kGroupAngles + 2);
    float xs[2][kFloats], ys[2][kFloats];
    alignas(16) float values[4 * kFloats];
    RingPlace places[kGroupRings];
};


// Rings k0 .. k0 + count - 1 (each |k|: ring -1 is ring 1) read and summed, ring g into
// sums[g] (room for its samples and three sums more) and window[g], and where its arc is long its
// means into means[g] (as much room).
void readGroup(SpinRings const& rings, SmearSpin const& spin, RingSource const& src, bool draft, int k0, int count,
               float* const* sums, float* const* means, RingSums* const* window, GroupScratch& scratch) {
    long most = 1;
    __m128 total[kGroupRings];
    long done[kGroupRings];
    for (int g = 0; g < count; ++g) {
        scratch.places[g].place(rings, spin, std::abs(k0 + g), *window[g]);
        window[g]->sums = sums[g];
        most = std::max(most, scratch.places[g].reads);
        _mm_storeu_ps(sums[g], _mm_setzero_ps());
    }
    long const blocks = (most + kGroupAngles - 1) / kGroupAngles;
    static bool const avx2 = __builtin_cpu_supports("avx2");
    // A bad source value, an infinity or a NaN, makes every sum after it one: the taps are read
    // unlooked-at, and a group whose rings' totals are not all finite is read again with every tap
    // looked at (a bad one read as 0).
    for (bool checked : {false, true}) {
        for (int g = 0; g < count; ++g) {
            total[g] = _mm_setzero_ps();
            done[g] = 0;
        }
        // A stretch's positions, each ring's reads [from, to) in turn; their number.
        long bounds[2][2][kGroupRings];
        auto place = [&](long blk, int into) {
            long at = 0;
            for (int g = 0; g < count; ++g) {
                long const reads = scratch.places[g].reads;
                long const a = reads * blk / blocks, b = reads * (blk + 1) / blocks;
                bounds[into][0][g] = a, bounds[into][1][g] = b;
                scratch.places[g].positions(a, b, scratch.xs[into] + at, scratch.ys[into] + at);
                at += b - a;
            }
            return at;
        };
        long at = place(0, 0);
        for (long blk = 0; blk < blocks; ++blk) {
            int const cur = int(blk & 1);
            long const* const from = bounds[cur][0];
            long const* const to = bounds[cur][1];
            // The rows of the next stretch are asked of memory while this one is read: the rings'
            // taps wander across the source where the processor's own prefetch does not follow.
            long const next = blk + 1 < blocks ? place(blk + 1, 1 - cur) : 0;
            if (next) src.prefetch(scratch.xs[1 - cur], scratch.ys[1 - cur], next);
            float const* const xs = scratch.xs[cur];
            float const* const ys = scratch.ys[cur];
            if (avx2 && !draft && src.lanes)
                valuesEight(src, xs, ys, at, scratch.values, checked);
            else
                for (long i = 0; i < at; ++i) _mm_storeu_ps(scratch.values + 4 * i, src.at(xs[i], ys[i], draft));
            at = next;
            float const* v = scratch.values;
            for (int g = 0; g < count; ++g) {
                float* const out = sums[g];
                for (long i = from[g]; i < to[g]; ++i, v += 4) {
                    total[g] = _mm_add_ps(total[g], _mm_loadu_ps(v));
                    _mm_storeu_ps(out + 4 * (++done[g]), total[g]);
                }
            }
        }
        __m128i bad = _mm_setzero_si128();
        for (int g = 0; g < count; ++g) {
            __m128i const e = _mm_and_si128(_mm_castps_si128(total[g]), _mm_set1_epi32(0x7f800000));
            bad = _mm_or_si128(bad, _mm_cmpeq_epi32(e, _mm_set1_epi32(0x7f800000)));
        }
        if (_mm_movemask_epi8(bad) == 0) break;
    }
    // A stretch's last cell reads one sum past its last sample: the same again.
    for (int g = 0; g < count; ++g)
        for (long i = scratch.places[g].reads + 1; i < window[g]->samples + 3; ++i)
            _mm_storeu_ps(sums[g] + 4 * i, total[g]);
    // The means of a whole ring whose arc is long, every step-th place round: between two places
    // the mean bends by at most twice the ring's steepest step over the arc's length, so that a lerp
    // across `step` places misses it by step^2 / (4 length) of full scale at most (2e-4 here).
    for (int g = 0; g < count; ++g) {
        RingSums& r = *window[g];
        r.means = nullptr;
        if (!r.whole || r.length < kMeansFrom) continue;
        int const step = std::max(1, int(std::sqrt(double(r.length) / kMeansFrom)));
        long const places = (r.samples + step - 1) / step + 1;
        float* const out = means[g];
        // Each place's arc starts and ends at the same fractions of a sample (the places lie whole
        // samples apart): the integral to x = m + f is a S_m + b S_m+1 + c S_m+2 (a = (1 - f)^2 / 2,
        // b = 1/2 + f - f^2, c = f^2 / 2) with the same a, b, c at every place.
        long const n = r.samples;
        __m128 const whole = _mm_loadu_ps(r.sums + 4 * n);
        auto weights = [](double x, long& m, __m128 abc[3]) {
            double const fl = std::floor(x);
            float const f = float(x - fl);
            m = long(fl);
            abc[0] = _mm_set1_ps(0.5f * (1 - f) * (1 - f));
            abc[1] = _mm_set1_ps(0.5f + f - f * f);
            abc[2] = _mm_set1_ps(0.5f * f * f);
        };
        long m0, m1;
        __m128 w0[3], w1[3];
        weights(double(r.low), m0, w0);
        weights(double(r.low) + double(r.length), m1, w1);
        __m128 const factor = _mm_set1_ps(r.factor);
        auto integral = [&](Place const& p, __m128 const w[3]) {
            float const* s = r.sums + 4 * p.i;
            __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w[0], _mm_loadu_ps(s)), _mm_mul_ps(w[1], _mm_loadu_ps(s + 4))),
                                  _mm_mul_ps(w[2], _mm_loadu_ps(s + 8)));
            return p.turns ? _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(float(p.turns)), whole)) : v;
        };
        Place end = placeOf(m1, n), start = placeOf(m0, n);
        long j = avx2 ? meansTwo(r.sums, n, step, w1, w0, whole, factor, places, end, start, out) : 0;
        for (; j < places; ++j, advance(end, n, step), advance(start, n, step))
            _mm_storeu_ps(out + 4 * j, _mm_mul_ps(factor, _mm_sub_ps(integral(end, w1), integral(start, w0))));
        r.means = out;
        r.step = step;
        r.inverseStep = 1.0f / float(step);
        r.lastPlace = places - 2;
    }
}

// A pixel's mean over its arc from the four rings about it, weighted across them (ring -1, before
// ring 0, is ring 1 half a turn on).
inline __m128 acrossRings(RingSums const* const four[4], float const w[4], bool mirrored, float angle) {
    __m128 sum = _mm_setzero_ps();
    for (int m = 0; m < 4; ++m) {
        RingSums const& r = *four[m];
        float const a = (mirrored && m == 0 ? angle + float(kTwoPi / 2) : angle) * float(r.per) + r.low;
        if (r.means)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[m]), r.meanFrom(a)));
        else
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[m] * r.factor), r.over(a, a + r.length)));
    }
    return sum;
}

// The four rings about an output ring where each lerps its means (RingSums::meanFrom), their
// places found for the four at once: lane m is ring m's, the same operations in the same order as
// one ring's own, so the same bits.
struct FourMeans {
    __m128 per, low, inverse, samples, inverseStep;
    __m128i lastPlace;
    float const* means[4];
    bool all = true;  // whether every ring of the four lerps its means

    RingSums const* const* four;

    // The same values ring by ring (lane m of the registers above), for eightPixels.
    alignas(16) float f[5][4];
    alignas(16) std::int32_t last[4];

    explicit FourMeans(RingSums const* const rings[4]) : four(rings) {
        for (int m = 0; m < 4; ++m) {
            RingSums const& r = *four[m];
            if (!r.means || r.lastPlace > INT_MAX) {
                all = false;
                return;
            }
            f[0][m] = float(r.per), f[1][m] = r.low, f[2][m] = r.inverse, f[3][m] = float(r.samples);
            f[4][m] = r.inverseStep;
            last[m] = std::int32_t(r.lastPlace);
            means[m] = r.means;
        }
        per = _mm_load_ps(f[0]), low = _mm_load_ps(f[1]), inverse = _mm_load_ps(f[2]);
        samples = _mm_load_ps(f[3]), inverseStep = _mm_load_ps(f[4]);
        lastPlace = _mm_load_si128(reinterpret_cast<__m128i const*>(last));
    }

    // A pixel's mean over its arc, weighted across the four: acrossRings's.
    __m128 at(float const w[4], bool mirrored, float angle) const {
        if (!all) return acrossRings(four, w, mirrored, angle);
        __m128 angles = _mm_set1_ps(angle);
        if (mirrored) angles = _mm_insert_ps(angles, _mm_set_ss(angle + float(kTwoPi / 2)), 0);
        __m128 const x = _mm_add_ps(_mm_mul_ps(angles, per), low);
        __m128 const from = _mm_sub_ps(x, low);
        __m128 const turn = _mm_sub_ps(from, _mm_mul_ps(_mm_floor_ps(_mm_mul_ps(from, inverse)), samples));
        __m128 const u = _mm_mul_ps(turn, inverseStep);
        __m128i const j = _mm_min_epi32(_mm_cvttps_epi32(u), lastPlace);
        __m128 const f = _mm_sub_ps(u, _mm_cvtepi32_ps(j));
        alignas(16) std::int32_t js[4];
        alignas(16) float fs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(js), j);
        _mm_store_ps(fs, f);
        __m128 sum = _mm_setzero_ps();
        for (int m = 0; m < 4; ++m) {
            float const* const at = means[m] + 4 * long(js[m]);
            __m128 const a = _mm_loadu_ps(at), b = _mm_loadu_ps(at + 4);
            __m128 const mean = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(fs[m]), _mm_sub_ps(b, a)));
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[m]), mean));
        }
        return sum;
    }
};

// The pixels of a stretch (by ring and quarter) and their ring coordinates, side by side.
struct RingPixels {
    std::int32_t* x;
    std::int32_t* y;
    float* ring;
};


// Eight pixels of ring k (none of them near enough the centre to take their own samples) where
// each of the four rings about it lerps its means: their angles (SpinRings::angleOf), weights
// across the rings (splineWeights) and places on each ring (FourMeans::at) in the lanes of AVX2
// registers, by the same operations as one pixel's own, so the same bits; then each pixel's lerps.
__attribute__((target("avx2"))) void eightPixels(FourMeans const& four, SpinRings const& rings, SmearSpin const& spin,
                                                 int k, std::int32_t const* xs, std::int32_t const* ys,
                                                 float const* ringAt, Image& destination) {
    __m256 const ux = _mm256_div_ps(
        _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(xs))),
                      _mm256_set1_ps(spin.centre.x)),
        _mm256_set1_ps(spin.inward.x));
    __m256 const uy = _mm256_div_ps(
        _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(ys))),
                      _mm256_set1_ps(spin.centre.y)),
        _mm256_set1_ps(spin.inward.y));
    __m256 angle = fastAtan2Eight(uy, ux);
    if (!rings.allAngles()) {
        // Within the box's span of angles, which may cross the turn at pi.
        alignas(32) float a[8];
        _mm256_store_ps(a, angle);
        double const mid = rings.middle();
        for (float& v : a) v = float(mid + std::remainder(double(v) - mid, kTwoPi));
        angle = _mm256_load_ps(a);
    }
    alignas(32) float weights[4][8];
    float* const w[4] = {weights[0], weights[1], weights[2], weights[3]};
    splineWeightsFour(_mm_loadu_ps(ringAt), k, w, 0);
    splineWeightsFour(_mm_loadu_ps(ringAt + 4), k, w, 4);
    alignas(32) std::int32_t js[4][8];
    __m256 fs[4];
    for (int m = 0; m < 4; ++m) {
        // (Ring k is not 0 here: ring -1, half a turn on, is not among the four.)
        __m256 const angles = angle;
        __m256 const low = _mm256_set1_ps(four.f[1][m]);
        __m256 const x = _mm256_add_ps(_mm256_mul_ps(angles, _mm256_set1_ps(four.f[0][m])), low);
        __m256 const from = _mm256_sub_ps(x, low);
        __m256 const turn = _mm256_sub_ps(
            from, _mm256_mul_ps(_mm256_floor_ps(_mm256_mul_ps(from, _mm256_set1_ps(four.f[2][m]))),
                                _mm256_set1_ps(four.f[3][m])));
        __m256 const u = _mm256_mul_ps(turn, _mm256_set1_ps(four.f[4][m]));
        __m256i const j = _mm256_min_epi32(_mm256_cvttps_epi32(u), _mm256_set1_epi32(four.last[m]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(js[m]), j);
        fs[m] = _mm256_sub_ps(u, _mm256_cvtepi32_ps(j));
    }
    __m256 const ws[4] = {_mm256_load_ps(weights[0]), _mm256_load_ps(weights[1]), _mm256_load_ps(weights[2]),
                          _mm256_load_ps(weights[3])};
    // Two pixels a register, each one's lerps in its half.
    for (int l = 0; l < 8; l += 2) {
        __m256i const lanes = _mm256_setr_epi32(l, l, l, l, l + 1, l + 1, l + 1, l + 1);
        __m256 sum = _mm256_setzero_ps();
        for (int m = 0; m < 4; ++m) {
            float const* const at = four.means[m] + 4 * long(js[m][l]);
            float const* const next = four.means[m] + 4 * long(js[m][l + 1]);
            __m256 const a = _mm256_loadu2_m128(next, at), b = _mm256_loadu2_m128(next + 4, at + 4);
            __m256 const mean = _mm256_add_ps(a, _mm256_mul_ps(_mm256_permutevar8x32_ps(fs[m], lanes), _mm256_sub_ps(b, a)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permutevar8x32_ps(ws[m], lanes), mean));
        }
        _mm_storeu_ps(reinterpret_cast<float*>(destination.pixel(xs[l], ys[l])), _mm256_castps256_ps128(sum));
        _mm_storeu_ps(reinterpret_cast<float*>(destination.pixel(xs[l + 1], ys[l + 1])), _mm256_extractf128_ps(sum, 1));
    }
}

}  // namespace

namespace {

// Pixel (x, y) of ring k at ring coordinate `ring`, one at a time.
void onePixel(RingSource const& src, SpinRings const& rings, SmearSpin const& spin, FourMeans const& lerped, int k, int x,
              int y, double ring, bool draft, Image& destination) {
    double const lo = rings.lowTurn(), span = rings.highTurn() - lo, angle = rings.angleOf(x, y);
    float* const out = reinterpret_cast<float*>(destination.pixel(x, y));
    double const arc = ring * kRingStep * span;
    if (arc <= kDirectArc) {
        // A short arc near the centre, where the rings are few samples round and bend sharply: its
        // own samples, 1/16 pixel apart, by the trapezoid rule.
        int const m = int(std::ceil(arc / kDirectStep)) + 1;
        double const r = ring * rings.du();
        double sum[4] = {0, 0, 0, 0};
        alignas(16) float v[4];
        for (int j = 0; j < m; ++j) {
            double const a = angle + lo + span * (m > 1 ? double(j) / (m - 1) : 0.0);
            _mm_store_ps(v, src.at(float(spin.origin.x + spin.axes.x * r * std::cos(a)),
                                   float(spin.origin.y + spin.axes.y * r * std::sin(a)), draft));
            double const wt = m == 1 ? 1.0 : (j == 0 || j == m - 1 ? 0.5 : 1.0) / (m - 1);
            for (int c = 0; c < 4; ++c) sum[c] += wt * double(v[c]);
        }
        for (int c = 0; c < 4; ++c) out[c] = float(sum[c]);
        return;
    }
    float wf[4];
    splineWeights(ring - k, wf);
    _mm_storeu_ps(out, lerped.at(wf, k == 0, float(angle)));
}

}  // namespace

void cpuSpinSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
                  SmearSpin const& spin, SmearEdgeMode edgeMode, bool draft) {
    if (int(edgeMode) < 0 || int(edgeMode) > 2) return;
    auto floatRgba = [](Image const& image) {
        return (image.data || image.dod.isEmpty()) && image.format == Image::kFormat_Float &&
               Image::channelCount(image.channelMask) == 4;
    };
    if (!floatRgba(source) || !floatRgba(destination) || !destination.data) return;
    Box const b = box.intersect(destination.dod);
    if (b.isEmpty()) return;
    alignas(16) static float const kNothing[4] = {};
    RingSource src{source.data, source.rowBytes, source.dod.x0, source.dod.y0, source.dod.x1, source.dod.y1, edgeMode};
    // Rows may run either way in memory (a host's bottom-up rows: negative row bytes).
    src.lanes = std::int64_t(source.dod.height()) * std::abs(std::int64_t(source.rowBytes)) +
                    std::int64_t(source.dod.width()) * 16 <
                (std::int64_t(1) << 31) - 64;
    if (source.dod.isEmpty()) {
        src = RingSource{reinterpret_cast<unsigned char const*>(kNothing), 0, 0, 0, 0, 0, SmearEdgeMode::Transparent};
    }
    SpinRings const rings(spin, b);
    double const lo = rings.lowTurn(), hi = rings.highTurn(), span = hi - lo;

    // Stretches of output rings, taken by the threads one at a time: each reads its rings in turn,
    // keeping the four about the ring whose pixels it sums (one before, two after), and sums the
    // pixels ring by ring: each ring read once (but the three about a stretch's ends) and used while
    // it is in the cache.
    int const ringCount = rings.lastRing() - 1 - rings.firstRing();
    int const workers = imaging::parallelWorkers();
    int const threads = workers < 0 ? Parallel::hardwareThreads() : workers + 1;
    int const length = std::clamp(ringCount / (8 * threads), 16, kStretchRings);
    int const count = std::max(1, (ringCount + length - 1) / length);
    auto stretch = [&](int s, int& ka, int& kb) {
        ka = rings.firstRing() + s * length;
        kb = s + 1 == count ? rings.lastRing() - 1 : std::min(rings.lastRing() - 1, ka + length);
    };
    // Each thread's room, in one block kept for the next frame (imaging::Scratch): the longest
    // ring's sums four times, its positions and values, and the most pixels a stretch may hold (its
    // annulus's area and rim, at most the box).
    long longest = 1;
    for (int k = rings.firstRing(); k <= rings.lastRing(); ++k)
        longest = std::max(longest, rings.whole(k) ? long(rings.count(k)) : rings.last(k) - rings.first(k) + 1);
    long most = 0;
    double const pixelArea = std::abs(double(spin.inward.x) * spin.inward.y) * rings.du() * rings.du();
    double const rim = (std::abs(double(spin.inward.x)) + std::abs(double(spin.inward.y))) * rings.du();
    for (int s = 0; s < count; ++s) {
        int ka, kb;
        stretch(s, ka, kb);
        double const ring0 = std::max(0, ka - 1), ring1 = kb + 1;
        double const area = kTwoPi / 2 * (ring1 * ring1 - ring0 * ring0) * pixelArea + kTwoPi * ring1 * rim + 64;
        most = std::max(most, long(std::min(area, double(b.width()) * b.height())));
    }
    std::size_t const ringFloats = std::size_t(4 * (longest + 3));
    std::size_t const bytes = sizeof(float) * 2 * kWindow * ringFloats + sizeof(GroupScratch) +
                              3 * sizeof(float) * std::size_t(most + 8) + sizeof(int) * std::size_t(4 * length + 8) +
                              256;
    static bool const avx2 = __builtin_cpu_supports("avx2");
    std::atomic<bool> stopped{false};
    Parallel::forEachClaim(threads, count, 1, [&](auto claim) {
        imaging::Scratch room(bytes);
        float* const sums = room.floats();
        float* const meanRoom = sums + kWindow * ringFloats;
        GroupScratch& scratch = *new (meanRoom + kWindow * ringFloats) GroupScratch;
        std::int32_t* const pixelRoom = reinterpret_cast<std::int32_t*>(&scratch + 1);
        RingPixels const pixels{pixelRoom, pixelRoom + (most + 8),
                                reinterpret_cast<float*>(pixelRoom + 2 * (most + 8))};
        int* const starts = pixelRoom + 3 * (most + 8);  // 4 (length + 1) + 2 of them
        RingSums window[kWindow];
        for (int s0, s1; claim(s0, s1);) {
            if (stopped.load(std::memory_order_relaxed)) break;
            // The farthest stretches first: their rings are the longest, so that the last ones taken
            // are the shortest and the threads finish together.
            int ka, kb;
            stretch(count - 1 - s0, ka, kb);
            // The stretch's pixels, by ring and by quarter about the centre: counted, then placed. A
            // quarter's pixels in row order run round their ring one way, so that the pixels of a
            // ring read its sums from one place on to the next.
            int const buckets = 4 * (kb - ka);
            std::fill(starts, starts + buckets + 2, 0);
            float const cx = spin.centre.x, cy = spin.centre.y;
            float const rx = float(1 / (double(spin.inward.x) * rings.du())),
                        ry = float(1 / (double(spin.inward.y) * rings.du()));
            alignas(32) std::int32_t bucketOf[kSpanRun];
            alignas(32) float ringOf[kSpanRun];
            for (int pass = 0; pass < 2; ++pass)
                for (int y = b.y0; y < b.y1; ++y) {
                    int spans[2][2];
                    int const parts = rings.rowWithin(y, ka, kb, b, spans);
                    float const uy = (float(y) - cy) * ry, uy2 = uy * uy;
                    int const below = float(y) >= cy ? 2 : 0;
                    for (int part = 0; part < parts; ++part)
                        for (int x0 = spans[part][0]; x0 <= spans[part][1]; x0 += kSpanRun) {
                            int const n = std::min(kSpanRun, spans[part][1] - x0 + 1);
                            (avx2 ? spanRingsEight : spanRingsOne)(x0, n, cx, rx, uy2, ka, kb, below, bucketOf,
                                                                   ringOf);
                            for (int i = 0; i < n; ++i) {
                                int const bucket = bucketOf[i];
                                if (bucket < 0) continue;
                                if (pass == 0) {
                                    ++starts[bucket + 2];
                                } else {
                                    int const at = starts[bucket + 1]++;
                                    pixels.x[at] = x0 + i, pixels.y[at] = y, pixels.ring[at] = ringOf[i];
                                }
                            }
                        }
                    if (pass == 0 && y + 1 == b.y1)
                        for (int i = 2; i <= buckets + 1; ++i) starts[i] += starts[i - 1];
                }
            // Now starts[4 i + q] .. starts[4 i + q + 1] hold ring ka + i's pixels of quarter q.
            // The window: slot (k + 1) % 8 holds ring k (ring -1 is ring 1 half a turn on); rings
            // are read four at a time, as the ring before the one summed needs them.
            auto slot = [](int k) { return std::size_t((k + 1 + kWindow) % kWindow); };
            int readTo = ka - 2;  // the last ring read
            auto readFrom = [&](int k0) {
                int const count = std::min(kGroupRings, rings.lastRing() - k0 + 1);
                float* to[kGroupRings];
                float* meansTo[kGroupRings];
                RingSums* held[kGroupRings];
                for (int g = 0; g < count; ++g) {
                    to[g] = sums + slot(k0 + g) * ringFloats;
                    meansTo[g] = meanRoom + slot(k0 + g) * ringFloats;
                    held[g] = &window[slot(k0 + g)];
                }
                readGroup(rings, spin, src, draft, k0, count, to, meansTo, held, scratch);
                readTo = k0 + count - 1;
            };
            for (int k = ka; k < kb; ++k) {
                while (readTo < k + 2) readFrom(readTo + 1);
                RingSums const* const four[4] = {&window[slot(k - 1)], &window[slot(k)], &window[slot(k + 1)],
                                                 &window[slot(k + 2)]};
                FourMeans const lerped(four);
                int i = starts[4 * (k - ka)];
                int const end = starts[4 * (k - ka + 1)];
                // Eight pixels at a time where every ring of the four lerps its means and no pixel of
                // the ring is near enough the centre to take its own samples (its arc is the least
                // of the ring's own).
                if (avx2 && lerped.all && double(k) * kRingStep * span > kDirectArc)
                    for (; i + 8 <= end; i += 8)
                        eightPixels(lerped, rings, spin, k, pixels.x + i, pixels.y + i, pixels.ring + i, destination);
                for (; i < end; ++i)
                    onePixel(src, rings, spin, lerped, k, pixels.x[i], pixels.y[i], pixels.ring[i], draft, destination);
            }
            if (context.aborted()) stopped.store(true, std::memory_order_relaxed);
        }
    });
}

}  // namespace fxx
