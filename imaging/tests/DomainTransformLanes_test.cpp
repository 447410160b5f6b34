// The domain transform's eight-lines-at-a-time window (dt::filterLines) against a running sum
// written from its definition: each position's window found by scanning its whole line (the
// positions j with d(i) - r <= d(j) < d(i) + r), the samples that leave it subtracted and those that
// enter added in the order of the line, in float, as the one-line filter keeps its sum. The lanes
// must give those bits exactly, whatever their window ends do: the renders that use them are
// checked byte for byte against the one-line filter's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/DomainTransformLanes.h"

namespace fxx::DomainTransformLanes_test {
namespace {

using imaging::dt::kLines;

// One line's means: its window at each position from the definition, the running sum moved from
// the last window to this one, leaving samples first, each side in the line's order.
std::vector<float> directLine(std::vector<float> const& in, std::vector<float> const& d, float r) {
    int const n = int(in.size());
    std::vector<float> out(std::size_t(n), 0.0f);
    float sum = 0.0f;
    int lo = 0, hi = 0;  // the last window: lo .. hi - 1 (empty before the first)
    for (int i = 0; i < n; ++i) {
        int first = n, end = 0;
        for (int j = 0; j < n; ++j)
            if (d[std::size_t(i)] - d[std::size_t(j)] <= r && d[std::size_t(j)] - d[std::size_t(i)] < r) {
                first = std::min(first, j);
                end = std::max(end, j + 1);
            }
        for (int j = lo; j < std::min(first, hi); ++j) sum -= in[std::size_t(j)];
        for (int j = std::max(hi, first); j < end; ++j) sum += in[std::size_t(j)];
        lo = first, hi = end;
        out[std::size_t(i)] = sum / float(end - first);
    }
    return out;
}

// Distances of a line: 1 a step plus `ratio` times the step of a guide.
std::vector<float> distancesOf(std::vector<float> const& guide, float ratio) {
    std::vector<float> d(guide.size(), 0.0f);
    for (std::size_t i = 1; i < guide.size(); ++i) d[i] = (d[i - 1] + 1.0f) + ratio * std::fabs(guide[i] - guide[i - 1]);
    return d;
}

TEST(DomainTransformLanes, EightLinesAreTheirRunningSumsToTheBit) {
    if (!imaging::dt::linesInLanes()) GTEST_SKIP() << "no AVX2";
    // `alike`: the lines' distances those of one guide up to that position (their window ends
    // together there, where the lanes load them side by side), each line's own after it; the
    // samples differ from line to line throughout.
    struct Case {
        char const* what;
        int n;
        float grain, ratio, r;
        int alike = 0;
    } const cases[] = {
        {"grain on smooth shades, wide windows", 300, 0.01f, 80.0f, 20.0f},
        {"noise, windows of a pixel or two", 200, 1.0f, 30.0f, 1.5f},
        {"flat, every end moving one a step", 150, 0.0f, 10.0f, 6.5f},
        {"windows wider than the line", 40, 0.05f, 4.0f, 500.0f},
        {"edges: long stays, then many moves", 257, 0.0f, 200.0f, 9.0f},
        {"one position", 1, 0.5f, 10.0f, 3.0f},
        {"two positions", 2, 0.5f, 10.0f, 3.0f},
        {"lines stepping alike", 180, 0.02f, 60.0f, 12.0f, 180},
        {"lines alike, then apart", 220, 0.02f, 60.0f, 12.0f, 97},
        {"edges alike across the lines", 130, 0.0f, 200.0f, 5.0f, 130},
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (Case const& c : cases) {
        std::vector<float> in(std::size_t(c.n) * kLines), d(in.size()), out(in.size(), -1.0f);
        std::vector<std::vector<float>> lines(kLines), dists(kLines);
        std::vector<float> shared;
        for (int k = 0; k < kLines; ++k) {
            std::vector<float> guide(std::size_t(c.n));
            for (int i = 0; i < c.n; ++i) {
                float shade = 0.3f + 0.2f * std::sin(0.04f * float(i) + float(k));
                if (c.grain == 0.0f && c.ratio > 100.0f) shade = float((i / (7 + 3 * (c.alike ? 0 : k))) % 2);  // steps
                guide[std::size_t(i)] = shade + c.grain * unit(random);
            }
            if (k == 0) shared = guide;
            std::vector<float> steered = guide;  // what the distances follow
            for (int i = 0; i < c.alike; ++i) steered[std::size_t(i)] = shared[std::size_t(i)];
            lines[std::size_t(k)] = guide;
            dists[std::size_t(k)] = distancesOf(steered, c.ratio);
            for (int i = 0; i < c.n; ++i) {
                in[std::size_t(i) * kLines + std::size_t(k)] = guide[std::size_t(i)];
                d[std::size_t(i) * kLines + std::size_t(k)] = dists[std::size_t(k)][std::size_t(i)];
            }
        }
        imaging::dt::filterLines(in.data(), d.data(), out.data(), c.n, c.r);
        for (int k = 0; k < kLines; ++k) {
            std::vector<float> const want = directLine(lines[std::size_t(k)], dists[std::size_t(k)], c.r);
            for (int i = 0; i < c.n; ++i) {
                float const got = out[std::size_t(i) * kLines + std::size_t(k)];
                ASSERT_EQ(std::memcmp(&got, &want[std::size_t(i)], sizeof got), 0)
                    << c.what << ": line " << k << " position " << i << " got " << got << " want " << want[std::size_t(i)];
            }
        }
    }
}

}  // namespace
}  // namespace fxx::DomainTransformLanes_test
