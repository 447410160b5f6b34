// "denoise": against the shrinkage run naively in double precision (decomposition, windows,
// eight-bin estimates, soft shrink), alpha kept to the bit, a flat channel unchanged, the region
// asked of the input, the input handed on at amount 0; the conformance table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::denoise_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// ---- the steps, written out plainly in double precision ----

using Plane = std::vector<double>;

// Holds only the plane size; each plane comes in as one row-major channel of w x h doubles. Its
// edges count as the picture's edges, so w and h must be those of the region filtered, not of the
// whole input.
struct Naive {
    int w, h;
    double& at(Plane& p, int x, int y) const { return p[std::size_t(y) * w + x]; }
    double at(Plane const& p, int x, int y) const { return p[std::size_t(y) * w + x]; }

    // Reads p and writes q, so no pixel sees a neighbour already smoothed. The copy leaves the
    // border of s pixels as it was. If a side is 2s or shorter, the loop has nothing to do there
    // and the plane comes back unchanged.
    Plane filter(Plane const& p, int s) const {
        Plane q = p;
        for (int y = s; y < h - s; ++y)
            for (int x = s; x < w - s; ++x)
                at(q, x, y) =
                    (4 * at(p, x, y) + at(p, x - s, y) + at(p, x + s, y) + at(p, x, y - s) + at(p, x, y + s)) / 8;
        return q;
    }
    // Eight equal bins over [0, 1]: 0.3 gives 2.4 and so bin 2, 1.0 gives 8 and is held at 7,
    // negatives land in 0.
    static int bin(double v) { return std::clamp(int(std::trunc(v * 8)), 0, 7); }

    // Works in place on one channel. The first loop splits it into four detail planes at spacings
    // 1, 2, 4 and 8 plus a smooth rest in cur; the second adds the shrunk details back onto that
    // rest. With no shrinking the sum would be the channel again, up to rounding.
    void denoise(Plane& c, double T) const {
        Plane d[4], cur = c;
        for (int i = 0; i < 4; ++i) {
            Plane const a = filter(cur, 1 << i);
            d[i] = cur;
            for (std::size_t k = 0; k < cur.size(); ++k) d[i][k] -= a[k];
            cur = a;
        }
        // Coarsest first: the bins are taken from cur, which by then holds the rest plus the
        // coarser details already shrunk. Another order would sort the pixels into other bins.
        for (int n = 3; n >= 0; --n) {
            // Only details within ±f count towards the noise estimate, so strong edges do not
            // raise it. The limit is about 0.0625 at the finest spacing (n = 0) and 0.0046 at the
            // coarsest (n = 3).
            double const f = std::exp(-2.6 * std::sqrt(n + 1.0)) * 0.078125 * 0.8002 / 0.074273586;
            std::array<double, 8> sum{}, count{}, t{};
            for (std::size_t k = 0; k < cur.size(); ++k)
                if (-f < d[n][k] && d[n][k] < f) sum[bin(cur[k])] += d[n][k] * d[n][k], count[bin(cur[k])] += 1;
            // The root mean square of the bin's small details, times T. An empty bin gets 0
            // instead of a division by zero, and a detail looked up there passes in full.
            for (int b = 0; b < 8; ++b) t[b] = count[b] > 0 ? std::sqrt(sum[b] / count[b]) * T : 0;
            for (std::size_t k = 0; k < cur.size(); ++k) {
                double const v = d[n][k], th = t[bin(cur[k])];
                // The two branches meet at the threshold. With th = 0.02, a detail of 0.05 becomes
                // 0.037, one of 0.01 becomes 0.0035, and 0.02 gives 0.007 from either side. The
                // threshold is looked up before cur[k] changes.
                cur[k] += v < -th ? v + 0.65 * th : v > th ? v - 0.65 * th : 0.35 * v;
            }
        }
        c = cur;
    }
};

// A picture with fine noise of its seed's own over its smooth pattern.
ImagePtr noisy(Size frame, std::uint32_t seed, Box dod) {
    ImagePtr const p = test::picture(frame, seed, dod);
    std::uint32_t s = seed * 2654435761u + 1;
    for (int y = dod.y0; y < dod.y1; ++y) {
        float* row = p->row<float>(y);
        for (int i = 0; i < dod.width() * 4; ++i) {
            s = s * 1664525u + 1013904223u;
            // The noise lies in [-0.04, 0.04) and skips alpha. It depends on the seed alone, so a
            // failing case can be repeated.
            if (i % 4 != 3) row[i] += (float(s >> 8) / float(1 << 24) - 0.5f) * 0.08f;
        }
    }
    return p;
}

struct Case {
    char const* name;
    double threshold;
    Box inputBox, roi;
    float renderScale;
};
// GoogleTest finds this through the namespace of Case, so it has to stay beside the struct; a
// failure then shows the case's name.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class DenoiseAgainstNaive : public ::testing::TestWithParam<Case> {};

TEST_P(DenoiseAgainstNaive, FollowsTheStepsInDoublePrecision) {
    Case const& c = GetParam();
    Size const frame{120, 90};
    ImagePtr const input = noisy(frame, 11, c.inputBox);
    test::Harness h("denoise");
    h.param("threshold", Value(c.threshold)).input("input", input);
    Request request = Request::tile(frame, c.roi);
    request.renderScale = Point2D{c.renderScale, c.renderScale};
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    Box const R = c.roi.intersect(c.inputBox);
    ASSERT_EQ(r.image->dod, R);  // the region alone, not the input's whole box

    // The reference sees only the pixels of R, in coordinates starting at 0, so that its untouched
    // borders fall on the edges of the region rendered.
    Naive const n{R.width(), R.height()};
    Plane ch[3];
    for (int k = 0; k < 3; ++k) ch[k].resize(std::size_t(n.w) * n.h);
    for (int y = 0; y < n.h; ++y)
        for (int x = 0; x < n.w; ++x) {
            Pixel const p = pixelAt(*input, R.x0 + x, R.y0 + y);
            n.at(ch[0], x, y) = p.r, n.at(ch[1], x, y) = p.g, n.at(ch[2], x, y) = p.b;
        }
    // The operator's threshold of 10 is a factor of 1 at full scale; halfScale gives 40 / 10 x 0.5
    // = 2.
    for (Plane& p : ch) n.denoise(p, c.threshold / 10 * c.renderScale);
    double worst = 0, moved = 0;
    for (int y = 0; y < n.h; ++y)
        for (int x = 0; x < n.w; ++x) {
            Pixel const in = pixelAt(*input, R.x0 + x, R.y0 + y), out = pixelAt(*r.image, R.x0 + x, R.y0 + y);
            ASSERT_EQ(out.a, in.a) << x << "," << y;
            double const got[3] = {out.r, out.g, out.b}, was[3] = {in.r, in.g, in.b};
            for (int k = 0; k < 3; ++k) {
                worst = std::max(worst, std::fabs(got[k] - n.at(ch[k], x, y)));
                moved = std::max(moved, std::fabs(got[k] - was[k]));
            }
        }
    EXPECT_LT(worst, 2e-5);
    EXPECT_GT(moved, 1e-3);  // the case does shrink something
}

// In the last case the region is 12 pixels wide, so at spacing 8 no column has both neighbours:
// that detail plane is zero, while spacing 4 still filters columns 4 to 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, DenoiseAgainstNaive,
    ::testing::Values(Case{"defaults", 10, Box(0, 0, 120, 90), Box(0, 0, 120, 90), 1.0f},
                      Case{"strong", 75, Box(0, 0, 120, 90), Box(0, 0, 120, 90), 1.0f},
                      Case{"regionInsideTheInput", 30, Box(0, 0, 120, 90), Box(17, 9, 101, 77), 1.0f},
                      Case{"regionBeyondTheInput", 30, Box(10, 6, 100, 80), Box(0, 0, 120, 90), 1.0f},
                      Case{"halfScale", 40, Box(0, 0, 120, 90), Box(0, 0, 120, 90), 0.5f},
                      Case{"narrowerThanTheCoarsestSpacing", 30, Box(0, 0, 120, 90), Box(40, 20, 52, 70), 1.0f}));

// In the steps above a flat plane has zero detail at every spacing, hence zero thresholds and
// nothing added back. Equality is asked to the bit, while red and blue still carry noise.
TEST(Denoise, AFlatChannelComesBackUnchanged) {
    Size const frame{64, 48};
    ImagePtr const input = noisy(frame, 5, Box(0, 0, 64, 48));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) input->row<float>(y)[x * 4 + 1] = 0.3f;  // green flat
    test::Harness h("denoise");
    h.param("threshold", Value(60.0)).input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(r.image);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(pixelAt(*r.image, x, y).g, 0.3f) << x << "," << y;
}

// Values far outside [0, 1] and NaN fall into the end bins instead of indexing past them.
TEST(Denoise, ValuesOutsideTheRangeStayInTheEndBins) {
    Size const frame{40, 30};
    ImagePtr const input = noisy(frame, 8, Box(0, 0, 40, 30));
    input->row<float>(3)[4 * 5] = 1e30f;
    input->row<float>(7)[4 * 9 + 1] = -1e30f;
    input->row<float>(12)[4 * 20 + 2] = std::nanf("");
    test::Harness h("denoise");
    h.param("threshold", Value(40.0)).input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(r.image);
    // Four passes carry a value at most 1 + 2 + 4 + 8 = 15 pixels, and this one is 25 columns and
    // 22 rows from the 1e30 in red. It could only turn non-finite through the estimates shared by
    // the channel.
    EXPECT_TRUE(std::isfinite(pixelAt(*r.image, 30, 25).r));
}

TEST(Denoise, AmountZeroHandsTheInputOnAndNoInputGivesNothing) {
    Size const frame{40, 30};
    ImagePtr const input = test::picture(frame, 2);
    test::Harness h("denoise");
    h.input("input", input).param("threshold", Value(0.0));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(r.ok);
    // Compares the pointers: the very same image is expected back, not a copy with equal pixels.
    EXPECT_EQ(r.image, input);
    EXPECT_FALSE(test::Harness("denoise").eval(Request::whole(frame), *cpu).ok);
}

// What prepare asks of the input: max(16, amount x scale) more on every side, nothing at amount 0
// or for an unbounded request.
TEST(Denoise, AsksTheInputForItsReach) {
    struct Row {
        double threshold;
        float scale;
        Box roi, want;
    };
    Box const roi(100, 100, 200, 160);
    for (Row const& row : {Row{0, 1, roi, roi}, Row{1, 1, roi, roi.grown(16, 16)}, Row{75, 1, roi, roi.grown(75, 75)},
                           Row{40, 0.5f, roi, roi.grown(20, 20)}, Row{20, 0.5f, roi, roi.grown(16, 16)},
                           Row{50, 1, Box::infiniteBox(), Box::infiniteBox()}}) {
        // No input is set, so the region has to follow from the threshold and the request alone.
        // For 20 at half scale the product is 10, and the minimum of 16 decides.
        test::Harness h("denoise");
        h.param("threshold", Value(row.threshold));
        Request r = Request::tile(Size{1920, 1080}, row.roi);
        r.renderScale = Point2D{row.scale, row.scale};
        EXPECT_EQ(h.computeROI(r), row.want) << row.threshold << " at " << row.scale;
    }
}

// Each region's noise estimate is its own, so tiles are not compared with the whole frame.
int const conformance = test::addConformance({"denoise",
                                              {{"defaults", {}}, {"strong", {{"threshold", Value(75.0)}}}},
                                              {{"input"}},
                                              2e-5,
                                              1e-5,
                                              Size{80, 56},
                                              true,
                                              true,
                                              false});

}  // namespace
}  // namespace fxx::denoise_test
