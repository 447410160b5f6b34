// The keyer's statistics: the integer histogram, the key-distance analysis that fits the three
// shapes to a set of pixels around a backing colour, and the hue-histogram backing detection.
#include "effects/keyer_engine/Histogram.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

// ---- hgram -------------------------------------------------------------------------------------

hgram::hgram(int n) {
    size = capacity = n > 0 ? n : 0;
    // The extra element gives even an empty histogram real storage, and the trailing parentheses
    // zero all counts.
    entry = new int[size_t(capacity) + 1]();
}

hgram::hgram(hgram const& other) : hgram(other.size) { std::copy(other.entry, other.entry + other.size, entry); }

hgram& hgram::operator=(hgram const& other) {
    if (this == &other) return *this;
    if (other.size != size || other.size > capacity) {
        // The new array is allocated before the old one is freed, so a failed allocation leaves
        // this histogram intact.
        int* fresh = new int[size_t(other.size) + 1]();
        delete[] entry;
        entry = fresh;
        capacity = other.size;
    }
    size = other.size;
    std::copy(other.entry, other.entry + other.size, entry);
    return *this;
}

hgram::~hgram() { delete[] entry; }

void hgram::smooth() {
    if (size < 2) return;
    // Results go to a temporary because each bin needs its neighbours' old values. Integer
    // division drops remainders, so sparse counts fade: a lone 1 becomes 2 / 4 = 0, and a lone 3
    // becomes 1.
    std::vector<int> t(static_cast<size_t>(size));
    t[0] = (entry[1] + 3 * entry[0]) / 4;
    for (int i = 1; i <= size - 2; ++i) t[i] = (entry[i - 1] + 2 * entry[i] + entry[i + 1]) / 4;
    t[size - 1] = (entry[size - 2] + 3 * entry[size - 1]) / 4;
    std::copy(t.begin(), t.end(), entry);
}

void hgram::diff() {
    // Working upwards in place is sound because entry[i + 1] is read before it is overwritten.
    // Entry i then holds the change from bin i to bin i + 1.
    for (int i = 0; i <= size - 3; ++i) entry[i] = entry[i + 1] - entry[i];
    if (size > 0) --size;
}

void hgram::normalize_180x120() {
    int64_t sum = 0;
    for (int i = 0; i < size; ++i) sum += entry[i];
    if (sum == 0) return;
    // Scaling the total to about 21600 lets the fixed limits 7 and -286 in the detectors work for
    // any sample count. With 10000 samples the factor is 2.16, so a bin of 100 becomes 216;
    // truncation can leave the sum slightly lower.
    float const f = 21600.0f / float(sum);
    for (int i = 0; i < size; ++i) entry[i] = int(float(entry[i]) * f);
}

// Returns the first bin that is higher than its left neighbour and not lower than its right one,
// so a plateau reports its left edge: 1, 5, 5, 2 gives index 1. The end bins are never returned,
// and -1 means no peak.
int hgram::search_pinnacle_from(int start) const {
    if (start < 1) start = 1;
    if (start >= size - 1) return -1;
    for (int i = start; i <= size - 2; ++i)
        if (entry[i - 1] < entry[i] && entry[i + 1] <= entry[i]) return i;
    return -1;
}

// Meant for a histogram that diff has processed. Dividing by 7 compares rises in coarse steps, so
// small ripples do not count: values 6, 15, 20 become 0, 2, 2 and the 15 is reported. The search
// starts after index.
int hgram::diff_detect_forward_increase_from(int index) const {
    for (int i = std::max(index + 1, 1); i <= size - 2; ++i)
        if (entry[i] >= 7 && entry[i] / 7 > entry[i - 1] / 7 && entry[i] / 7 >= entry[i + 1] / 7) return i;
    return -1;
}

// Walks down from index + 1 to the nearest steep fall, which must be below -286 and, in steps of
// 7, lower than its right neighbour and no higher than its left one. A negative index or no match
// gives -1.
int hgram::diff_detect_reverse_increase_from(int index) const {
    if (index < 0) return -1;
    for (int i = std::min(index + 1, size - 2); i >= 1; --i)
        if (entry[i] < -286 && entry[i] / 7 < entry[i + 1] / 7 && entry[i - 1] / 7 >= entry[i] / 7) return i;
    return -1;
}

// Scans from the top bin down for two groups above threshold and returns true once a second one
// starts. Outputs are written only as they are found, so on false secondLow and secondTop keep the
// caller's values.
bool hgram::find(int& secondLow, int& secondTop, int& firstTop, int& firstEnd, int& threshold) const {
    bool inRun = false, closed = false, second = false, result = false;
    for (int i = size - 1; i >= 0; --i) {
        if (entry[i] > threshold) {
            if (!inRun) firstTop = i;
            if (closed && second) {
                secondLow = i;
            } else if (closed && !second) {
                // A short gap does not end the first group. With firstTop 100 and firstEnd 94, bin
                // 87 reopens the group, while bin 86 is 8 below firstEnd and starts the second
                // one.
                if (firstEnd - i > 7 || firstTop - i > 20) {
                    secondTop = i;
                    secondLow = i;
                    second = true;
                    result = true;
                } else {
                    closed = false;
                }
            } else if (!closed) {
                // A group without a gap is cut once it spans more than 20 bins: from firstTop 100
                // it closes at 79, and bin 78, if above threshold, opens the second group.
                if (firstTop - i > 20) {
                    firstEnd = i;
                    closed = true;
                }
            }
            inRun = true;
        } else if (inRun && !closed) {
            firstEnd = i;
            closed = true;
        }
    }
    return result;
}

void hgram::get_info(int& mn, int& mx, int& first, int& last) const {
    // Both extremes start at 0, so mn is never positive and mx never negative. If all entries are
    // zero, first stays at size - 1 and last at 0.
    mn = mx = 0;
    first = size - 1;
    last = 0;
    for (int i = 0; i < size; ++i) {
        if (!entry[i]) continue;
        first = std::min(first, i);
        last = std::max(last, i);
        mx = std::max(mx, entry[i]);
        mn = std::min(mn, entry[i]);
    }
}

void hgram::reverse_entry() { std::reverse(entry, entry + size); }

// ---- Helpers -----------------------------------------------------------------------------------

int corvThinSamples(pixeli* s, int count) {
    if (!s || count <= 10000) return count < 0 ? 0 : count;
    int const step = count / 10000;
    // Thinning in place works because the source index is never below k, so no sample is
    // overwritten before it is read. A count of 25000 gives step 2 and reads up to index 19996.
    for (int k = 0; k < 9999; ++k) s[k] = s[size_t(k) * step];
    return 10000;
}

bool corvBackingDominant(int r, int g, int b, pixeli const& k, float ratio) {
    if (k.b > k.g && k.b > k.r) return float(b) > ratio * float(g) && float(b) > ratio * float(r);
    if (k.g > k.b && k.g > k.r) {
        // A green backing whose blue is under half its green uses the looser test below, which
        // ignores both the pixel's blue and the ratio. With green 40000, blue 20000 still takes
        // the strict test and 19999 does not.
        if (2 * int(k.b) >= int(k.g)) return float(g) > ratio * float(b) && float(g) > ratio * float(r);
        return 1.2 * double(g) > double(r);
    }
    // Reached when red is the largest backing channel, and also when the largest value is shared.
    return r > b && r > g;
}

void pix_backcolor_proc(pixeli const* backing, float* along, float* across) {
    if (!backing || !along || !across) return;
    float const r = backing->r / 65535.0f, g = backing->g / 65535.0f, b = backing->b / 65535.0f;
    float ub, vb;
    corvChroma(r, g, b, ub, vb);
    float const cb = std::sqrt(ub * ub + vb * vb);
    // (du, dv) is the unit direction opposite to the backing's chroma. A nearly neutral backing
    // has no usable direction, so the default stays and a division by almost zero is avoided.
    float du = 0.0f, dv = 1.0f;
    if (!(std::fabs(double(cb)) < 1e-5)) {
        du = -ub / cb;
        dv = -vb / cb;
    }
    along[0] = -0.81649655f * du;
    along[1] = 0.40824828f * du - 0.70710677f * dv;
    along[2] = 0.40824828f * du + 0.70710677f * dv;
    // The three weights sum to about zero, so any grey pixel scores exactly this offset, up to
    // rounding. analyse relies on that to find the bin of neutral colours.
    along[3] = cb * 65535.0f;
    across[0] = -0.81649655f * dv;
    across[1] = 0.40824828f * dv + 0.70710677f * du;
    across[2] = 0.40824828f * dv - 0.70710677f * du;
    across[3] = 0.0f;
}

// Pushes a pixel away from the backing, along the line through both, towards the last point that
// still passes the colour tests, then blends by strength: 0 keeps the pixel and 1 takes that
// point. The output's fourth channel is not written.
void spill_edge_proc(pixeli const* pixel, pixeli const* backing, pixeli* out, float strength, float ratio) {
    if (!pixel || !backing || !out) return;
    float d[3] = {float(pixel->r) - float(backing->r), float(pixel->g) - float(backing->g),
                  float(pixel->b) - float(backing->b)};
    float const len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    int const px[3] = {pixel->r, pixel->g, pixel->b};
    int point[3] = {px[0], px[1], px[2]};
    // A pixel equal to the backing has no direction, so point stays on the pixel and the output
    // equals it.
    if (len > 0.0f) {
        for (float& c : d) c /= len;
        float sign = 1.0f, step = 32768.0f;
        // A bisection with steps of 32768, 16384 and so on down to 2: it moves outwards after a
        // pass and back after a failure. The steps total 65534, enough to cross the whole 16-bit
        // range.
        for (int it = 0; it < 15; ++it) {
            for (int c = 0; c < 3; ++c) point[c] = int(float(point[c]) + sign * step * d[c]);
            bool const inside = point[0] >= 0 && point[0] <= 65535 && point[1] >= 0 && point[1] <= 65535 &&
                                point[2] >= 0 && point[2] <= 65535;
            bool const pass = inside && point[0] + point[1] + point[2] >= 30720 &&
                              corvBackingDominant(point[0], point[1], point[2], *backing, ratio);
            sign = pass ? 1.0f : -1.0f;
            step *= 0.5f;
        }
    }
    auto ch = [&](int c) {
        float const v = strength * float(point[c] - px[c]) + float(px[c]);
        // The negated comparison also sends a value that is not a number to 0, before the
        // conversion to int.
        return uint16_t(!(v > 0.0f) ? 0 : (v >= 65535.0f ? 65535 : int(v)));
    };
    out->r = ch(0);
    out->g = ch(1);
    out->b = ch(2);
}

// ---- The key-distance analysis -----------------------------------------------------------------

namespace {

// Settings shared by both histogram_proc forms. The widen factors are fractions of the width of
// the range found, and negative ones narrow it; strength and ratio are passed to spill_edge_proc.
struct Analysis {
    bool adjustInner = false, keepInner = false, dentMiddle = false;
    bool imageForm = false, adjustOuter = false;  // image form
    bool dentOuter = false, spillOuter = false;   // list form
    float innerWiden = 0, outerWiden = 0, strength = 0, ratio = 0;
};

// A bin bound moved by a widening factor from outside (a stored setting): however large the
// factor, the bound stays a whole number, far past the 256 bins at most.
int widenedBound(float bound) { return int(std::clamp(bound, -65536.0f, 65536.0f)); }

// The samples are pointers into the caller's pixels.
int analyse(pixeli const* backing, std::vector<pixeli*> const& samples, fixcoef* k, Analysis a) {
    size_t const n = samples.size();
    if (!backing || !k || n == 0) return 0;
    // A widening that is not a number, or infinite, widens nothing.
    if (!std::isfinite(a.innerWiden)) a.innerWiden = 0.0f;
    if (!std::isfinite(a.outerWiden)) a.outerWiden = 0.0f;
    float along[4], across[4];
    pix_backcolor_proc(backing, along, across);
    std::vector<int> A(n), C(n);
    float sumA = 0.0f, sumC = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        pixeli const& p = *samples[i];
        A[i] = corvTrunc(float(p.r) * along[0] + float(p.g) * along[1] + float(p.b) * along[2] + along[3]);
        C[i] = corvTrunc(float(p.r) * across[0] + float(p.g) * across[1] + float(p.b) * across[2]);
        sumA += float(A[i]);
        sumC += float(C[i]);
    }
    int const ma = corvTrunc(sumA / float(n)), me = corvTrunc(sumC / float(n));
    // The 64-bit products prevent overflow when the means are squared.
    double const m = std::sqrt(double(int64_t(ma) * ma + int64_t(me) * me));
    float K = 1.0f, Bk = 0.0f;
    // Turns the axis towards the samples' mean, with K and Bk as cosine and sine. Below this
    // length the mean's direction is too unsteady, so the plain backing axis is kept.
    if (std::fabs(m) >= 9268.0) {
        K = float(ma / m);
        Bk = float(me / m);
    }
    std::vector<int> bin(n);
    hgram h(256);
    for (size_t i = 0; i < n; ++i) {
        float const t = float(A[i]) * K + float(C[i]) * Bk;
        // The projection is limited before the cast because converting an out-of-range float to
        // int is undefined. Negative bins stay out of the histogram.
        bin[i] = corvDistanceBin(t > 2e9f ? 2000000000 : (t < -2e9f ? -2000000000 : int(t)));
        if (bin[i] >= 0) ++h.entry[bin[i]];
    }
    h.normalize_180x120();
    for (int i = 0; i < 4; ++i) h.smooth();
    int nFirst = 255;
    for (int i = 0; i < 256; ++i)
        if (h.entry[i]) {
            nFirst = i;
            break;
        }
    hgram d(256);
    d = h;
    d.diff();
    // along[3] is the score of a grey pixel, so M is the neutral bin on the turned axis.
    int M = corvDistanceBin(int(float(corvTrunc(along[3])) * K));
    if (M < 0) M = 0;
    // Q lies midway between M and 132 and is the starting point for both edge searches. M = 60
    // gives P = 36 and Q = 96.
    int const P = (132 - M) >> 1, Q = 132 - P;
    // u, the lower end of the inner range, is the first clear rise above Q; w, the upper end of
    // the outer range, is the nearest steep fall going down from Q + 1. Either falls back to Q.
    int u = d.diff_detect_forward_increase_from(Q);
    if (u < 0) u = Q;
    int w = d.diff_detect_reverse_increase_from(Q);
    if (w < 0) w = Q;
    int nStart = nFirst;
    if (nFirst <= 252) {
        int const rise = d.diff_detect_forward_increase_from(nFirst);
        if (rise >= 0) nStart = rise;
    }
    // Inner range.
    bool innerValid = false;
    int v = 131;
    if (a.adjustInner) {
        if (a.innerWiden == 0.0f || u > 131) {
            innerValid = true;
        } else {
            int const width = (131 - u) + 1;
            // Both ends move by the same share of the width. With u = 101 the width is 31, and a
            // factor of 0.5 gives 85 to 146. A factor of -0.6 gives 119 to 112, a crossed range
            // that is then ignored.
            u = widenedBound(float(u) - a.innerWiden * float(width));
            v = widenedBound(131.0f + a.innerWiden * float(width));
            innerValid = u <= v;
        }
    }
    // Outer range.
    bool outerValid = a.imageForm ? a.adjustOuter : (a.dentOuter || a.spillOuter);
    bool dentOuter = a.dentOuter, spillOuter = a.spillOuter;
    if (outerValid && a.outerWiden != 0.0f && w >= nStart) {
        // Same widening for the outer range: 20 to 59 has width 40, so a factor of 0.25 gives 10
        // to 69. If the ends cross, both outer edits are switched off.
        int const width = (w - nStart) + 1;
        nStart = widenedBound(float(nStart) - a.outerWiden * float(width));
        w = widenedBound(float(w) + a.outerWiden * float(width));
        if (nStart > w) {
            outerValid = false;
            dentOuter = spillOuter = false;
        }
    }
    long counted = 0;
    // keepInner skips only these edits; the inner range still takes part in the overlap test
    // below.
    if (innerValid && !a.keepInner) {
        for (size_t i = 0; i < n; ++i)
            if (bin[i] >= u && bin[i] <= v) {
                ++counted;
                // Inner samples go in singly, straight from the caller's pixels, with
                // remove_inconsistence after each. The outer edits instead pass a whole list and
                // call it once per list.
                jut_in(samples[i], 1, 1, k);
                remove_inconsistence(0, k);
            }
    }
    bool const overlap = innerValid && w >= u;
    bool runDent, runSpill;
    if (a.imageForm) {
        runDent = runSpill = outerValid && !overlap;
    } else {
        runDent = dentOuter && !overlap;
        // In the list form an overlap always stops the dent, but stops the spill only when a dent
        // was requested too. In the image form it stops both.
        runSpill = spillOuter && !(dentOuter && overlap);
    }
    std::vector<pixeli> list;
    // The list holds copies, so thinning it in apply cannot reorder or overwrite the caller's
    // image. A sample in several ranges is counted each time, which is harmless since only a total
    // above zero matters.
    auto collect = [&](int lo, int hi) {
        list.clear();
        for (size_t i = 0; i < n; ++i)
            if (bin[i] >= lo && bin[i] <= hi) list.push_back(*samples[i]);
        counted += long(list.size());
    };
    auto apply = [&](void (*edit)(pixeli*, int, int, fixcoef*)) {
        if (list.empty()) return;
        int const c = corvThinSamples(list.data(), int(std::min(list.size(), size_t(0x7fffffff))));
        edit(list.data(), c, 1, k);
        remove_inconsistence(2, k);
    };
    if (runDent && a.dentMiddle) {
        collect(nStart, w);
        apply(dnt_mid);
    }
    if (runDent || runSpill) {
        // The upper end is capped at the neutral bin, so dnt_out gets no samples beyond it, unlike
        // dnt_mid above.
        collect(nStart, std::min(w, M));
        if (runDent) apply(dnt_out);
    }
    if (runSpill) {
        // Spill samples come from the band between the outer range and halfway from M to Q: M = 60
        // and Q = 96 give S = 78.
        int const S = (Q + M) / 2;
        int const lo = std::min(w, M);
        list.clear();
        for (size_t i = 0; i < n; ++i) {
            pixeli const& p = *samples[i];
            if (bin[i] < lo || bin[i] > S) continue;
            // These two tests match those in spill_edge_proc, so its search starts from a point
            // that already passes.
            if (int(p.r) + p.g + p.b < 30720) continue;
            if (!corvBackingDominant(p.r, p.g, p.b, *backing, a.ratio)) continue;
            // Starting from a copy keeps the fourth channel, which spill_edge_proc leaves alone.
            pixeli e = p;
            spill_edge_proc(&p, backing, &e, a.strength, a.ratio);
            list.push_back(e);
        }
        counted += long(list.size());
        apply(jut_out);
    }
    return counted > 0 ? 1 : 0;
}

}  // namespace

// List form: every pixel is a sample, and dent and spill are switched separately.
int histogram_proc(pixeli* backing, pixeli* image, int width, int height, fixcoef* k, bool cleanBackground,
                   float bgRange, float fgWiden, float spill1, float spill2, bool dentOuter, bool growSpill,
                   bool keepBackground, bool dentMiddle) {
    if (!backing || !image || !k || width < 1 || height < 1 || long(width) * height > 0x7fffffffL) return 0;
    std::vector<pixeli*> samples(size_t(width) * height);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = image + i;
    Analysis a;
    a.adjustInner = cleanBackground;
    a.innerWiden = bgRange;
    a.outerWiden = fgWiden;
    a.strength = spill1;
    a.ratio = spill2;
    a.dentOuter = dentOuter;
    a.spillOuter = growSpill;
    a.keepInner = keepBackground;
    a.dentMiddle = dentMiddle;
    return analyse(backing, samples, k, a);
}

// Image form: samples lie on a grid, and widenForeground switches dent and spill together.
bool histogram_proc(pixeli* backing, pixeli* image, int width, int height, fixcoef* k, bool cleanBackground,
                    bool widenForeground, float range1, float range2, bool keepBackground, bool dentMiddle, int stepX,
                    int stepY, float spill1, float spill2) {
    if (!backing || !image || !k || width < 1 || height < 1 || long(width) * height > 0x7fffffffL) return false;
    // A step of 0 would keep the loops below from ever advancing.
    stepX = std::max(stepX, 1);
    stepY = std::max(stepY, 1);
    std::vector<pixeli*> samples;
    // Rounds up, as the loops do: width 1920 with step 7 visits columns 0 to 1918, which is 275
    // samples.
    samples.reserve(size_t((width + stepX - 1) / stepX) * size_t((height + stepY - 1) / stepY));
    for (int y = 0; y < height; y += stepY)
        for (int x = 0; x < width; x += stepX) samples.push_back(image + size_t(y) * width + x);
    Analysis a;
    a.imageForm = true;
    a.adjustInner = cleanBackground;
    a.adjustOuter = widenForeground;
    a.innerWiden = range1;
    a.outerWiden = range2;
    a.keepInner = keepBackground;
    a.dentMiddle = dentMiddle;
    a.strength = spill1;
    a.ratio = spill2;
    return analyse(backing, samples, k, a) != 0;
}

// ---- Backing detection -------------------------------------------------------------------------

int autodetection_bgcolor_common(pixeli const* image, int width, int height, pixeli* out, int* low, int* high,
                                 int type) {
    if (!image || !out || width < 1 || height < 1 || long(width) * height > 0x7fffffffL) return -1;
    size_t const N = size_t(width) * height;
    // -1 marks pixels too weak in colour to have a dependable hue; they join no peak but still
    // count in N.
    std::vector<int16_t> bins(N, -1);
    std::vector<float> U(N), V(N);
    hgram h(256);
    for (size_t i = 0; i < N; ++i) {
        float u, v;
        corvChroma(float(image[i].r), float(image[i].g), float(image[i].b), u, v);
        U[i] = u;
        V[i] = v;
        if (!(std::sqrt(u * u + v * v) > 3000.0f)) continue;
        float theta = float(double(std::atan2(u, v)) + 1.5708);
        if (theta < 0.0f) theta = float(double(theta) + 6.2832);
        // A full turn maps to 128 bins, so about half of the 256 are used. An angle of 3.1416
        // lands in bin 64.
        int const b = std::clamp(int(std::floor(double(theta) / 6.2832 * 128.0)), 0, 255);
        bins[i] = int16_t(b);
        ++h.entry[b];
    }
    for (int i = 0; i < 4; ++i) h.smooth();
    struct Peak {
        float fraction, saturation, compactness;
        int bin;
    };
    std::vector<Peak> peaks;
    // Collects up to 20 hue peaks between bins 24 and 100. The peaks come from the smoothed
    // histogram, but their members are chosen by unsmoothed bins within 3 of the peak, about 20
    // degrees of hue in all.
    for (int start = 24; peaks.size() < 20;) {
        int const p = h.search_pinnacle_from(start);
        if (p < 0 || p > 100) break;
        double su = 0, sv = 0;
        long count = 0;
        for (size_t i = 0; i < N; ++i)
            if (bins[i] >= p - 3 && bins[i] <= p + 3) {
                su += U[i];
                sv += V[i];
                ++count;
            }
        // A peak without members keeps zero scores and so can never pass the 5 percent test below.
        Peak pk{0, 0, 0, p};
        if (count > 0) {
            float const mu = float(su / count), mv = float(sv / count);
            double dist = 0;
            for (size_t i = 0; i < N; ++i)
                if (bins[i] >= p - 3 && bins[i] <= p + 3) dist += std::hypot(U[i] - mu, V[i] - mv);
            pk.fraction = float(count) / float(N);
            pk.saturation = std::sqrt(mu * mu + mv * mv) / 65535.0f;
            // Near 1 when the members' chroma lies close to its mean, lower the more it scatters.
            pk.compactness = (65535.0f - float(dist / count)) / 65535.0f;
        }
        peaks.push_back(pk);
        start = p + 1;
    }
    // Tries peaks from the best score down. Each rejected peak has its fraction set to 0, so it is
    // not picked again and the loop must end, with -1 once none qualifies.
    for (;;) {
        int best = -1;
        float bestScore = -FLT_MAX;
        for (size_t i = 0; i < peaks.size(); ++i) {
            if (!(double(peaks[i].fraction) > 0.05)) continue;
            float const score = peaks[i].fraction * peaks[i].compactness * peaks[i].saturation;
            if (score > bestScore) {
                bestScore = score;
                best = int(i);
            }
        }
        if (best < 0) return -1;
        Peak& pk = peaks[size_t(best)];
        float sum[3] = {0, 0, 0};
        long count = 0;
        for (size_t i = 0; i < N; ++i)
            if (bins[i] >= pk.bin - 3 && bins[i] <= pk.bin + 3) {
                sum[0] += float(image[i].r);
                sum[1] += float(image[i].g);
                sum[2] += float(image[i].b);
                ++count;
            }
        // count cannot be zero here, because the chosen peak holds more than 5 percent of the
        // pixels.
        int const c[3] = {corvClamp16(sum[0] / float(count)), corvClamp16(sum[1] / float(count)),
                          corvClamp16(sum[2] / float(count))};
        // Type 1 wants green and type 2 blue, with equal channels accepted by both. The optional
        // low and high arrays hold three inclusive limits in red, green, blue order.
        bool reject = (type == 2 && c[1] > c[2]) || (type == 1 && c[1] < c[2]);
        for (int j = 0; j < 3; ++j) {
            if (low && c[j] < low[j]) reject = true;
            if (high && c[j] > high[j]) reject = true;
        }
        if (!reject) {
            // Only a colour that is found is written; a failed detection leaves out as it was.
            out->r = uint16_t(c[0]);
            out->g = uint16_t(c[1]);
            out->b = uint16_t(c[2]);
            return 1;
        }
        pk.fraction = 0.0f;
    }
}

// The three wrappers differ only in type: 0 accepts any hue within the searched bins, 1 rejects
// colours with more blue than green, and 2 the reverse.
int autodetection_bgcolor(pixeli const* image, int width, int height, pixeli* out, int* low, int* high) {
    return autodetection_bgcolor_common(image, width, height, out, low, high, 0);
}
int autodetection_bgcolor_green(pixeli const* image, int width, int height, pixeli* out, int* low, int* high) {
    return autodetection_bgcolor_common(image, width, height, out, low, high, 1);
}
int autodetection_bgcolor_blue(pixeli const* image, int width, int height, pixeli* out, int* low, int* high) {
    return autodetection_bgcolor_common(image, width, height, out, low, high, 2);
}

}  // namespace fxx::corvale
