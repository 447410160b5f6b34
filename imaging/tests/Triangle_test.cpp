// The triangle rasteriser: coverage by the ceil rule, values by the plane through the vertices,
// the screen combine, clipping, and the degenerate cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "core/Exception.h"
#include "imaging/Triangle.h"
#include "tests/support/ImageFixture.h"

namespace fxx::Triangle_test {
namespace {

using V = Triangle::Vertex;

// A one-channel byte image over dod with every pixel preset to fill, so a test can tell drawn
// pixels from untouched ones. The dod may start at negative coordinates; at() takes image
// coordinates, not offsets from the corner.
struct Target {
    explicit Target(Box dod, std::uint8_t fill = 0)
        : image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_A, dod)) {
        // Goes row by row through pixel(), so only the dod's own bytes are set and nothing is
        // assumed about how far apart the rows lie.
        for (int y = dod.y0; y < dod.y1; ++y) std::memset(image->pixel(dod.x0, y), fill, std::size_t(dod.width()));
    }
    std::uint8_t at(int x, int y) const { return *image->pixel(x, y); }
    test::GuardedImage image;
};

// Per pixel: how often the operation ran and the last value it got.
struct Recorder {
    explicit Recorder(Image const& image) : image(&image), hits(std::size_t(image.dodWidth()) * image.dodHeight()),
                                            values(hits.size()) {}
    // The operation gets only a reference to the byte, so the pixel is recovered from its address,
    // which works because a pixel is one byte. With rowBytes 64 and a width of 48, offset 133 is
    // row 2, column 5, index 2 * 48 + 5 = 101. The byte itself is never written.
    void operator()(std::uint8_t& byte, float value) {
        std::ptrdiff_t offset = &byte - image->data;
        int y = int(offset / image->rowBytes), x = int(offset % image->rowBytes);
        std::size_t i = std::size_t(y) * image->dodWidth() + x;
        ++hits[i];
        values[i] = value;
    }
    // Takes image coordinates and subtracts the dod's corner to reach the index operator() used.
    // The caller must stay inside the dod, as nothing checks the range.
    int hitsAt(int x, int y) const { return hits[std::size_t(y - image->dod.y0) * image->dodWidth() + (x - image->dod.x0)]; }
    float valueAt(int x, int y) const {
        return values[std::size_t(y - image->dod.y0) * image->dodWidth() + (x - image->dod.x0)];
    }
    Image const* image;
    // Must stay declared before values, whose initialiser reads hits.size(); members are
    // initialised in the order of declaration.
    std::vector<int> hits;
    std::vector<float> values;
};

// Strict test for either winding: the point must lie on the same side of all three edges. A point
// on an edge counts as outside, which is why callers treat pixels near the edges separately.
bool inside(V const (&t)[3], double x, double y) {
    // Twice the signed area of a, b and the point. For a = (0,0), b = (4,0) and the point (1,2) it
    // is 4 * 2 - 0 * 1 = 8; mirrored to (1,-2) it is -8.
    auto side = [&](V const& a, V const& b) { return (double(b.x) - a.x) * (y - a.y) - (double(b.y) - a.y) * (x - a.x); };
    double s0 = side(t[0], t[1]), s1 = side(t[1], t[2]), s2 = side(t[2], t[0]);
    return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
}

TEST(Triangle, QuadCoversEachPixelOnceAndInterpolatesThePlane) {
    // A quad of four vertices on one plane of values: v = 0.01 x - 0.02 y + 0.3.
    auto plane = [](float x, float y) { return 0.01f * x - 0.02f * y + 0.3f; };
    V q[4] = {{3.3f, 2.6f, 0, 0}, {40.2f, 8.1f, 0, 0}, {35.7f, 30.5f, 0, 0}, {6.1f, 27.2f, 0, 0}};
    for (V& v : q) v.value = plane(v.x, v.y);
    Box const dod(0, 0, 48, 36);
    Target target(dod);
    Recorder rec(*target.image);
    // std::ref makes the hits land in this rec even where the operation is passed on by value.
    Triangle(*target.image, dod).quad(q, std::ref(rec));
    // The two halves meet along the diagonal from q[2] to q[0]; they serve only to judge which
    // pixels should be covered.
    V const a[3] = {q[0], q[1], q[2]}, b[3] = {q[2], q[3], q[0]};
    int covered = 0;
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            int h = rec.hitsAt(x, y);
            // Holds along the diagonal too: a pixel drawn twice there would be combined twice with
            // the image.
            ASSERT_LE(h, 1) << x << "," << y;
            covered += h;
            // Pixels clearly inside are drawn, pixels clearly outside are not.
            bool in = inside(a, x, y) || inside(b, x, y);
            // An outside pixel that gets inside when moved by just under one pixel along an axis
            // is undecided here, since the ceil rule may round an edge past it. Such pixels are
            // held to neither expectation below.
            bool near = !in && (inside(a, x + 0.99, y) || inside(a, x, y + 0.99) || inside(a, x - 0.99, y) ||
                                inside(a, x, y - 0.99) || inside(b, x + 0.99, y) || inside(b, x, y + 0.99) ||
                                inside(b, x - 0.99, y) || inside(b, x, y - 0.99));
            // Asking for both horizontal neighbours inside a keeps the must-draw check away from
            // the slanted edges, where strict inside and the ceil rule can disagree.
            if (in && !near && inside(a, x - 1, y) && inside(a, x + 1, y)) {
                EXPECT_EQ(h, 1) << x << "," << y;
            }
            if (!in && !near) {
                EXPECT_EQ(h, 0) << x << "," << y;
            }
            if (h) {
                // The plane is evaluated at whole x and y, so a pixel's sample point is its
                // integer coordinate, with no half-pixel offset.
                EXPECT_NEAR(rec.valueAt(x, y), plane(float(x), float(y)), 2e-5) << x << "," << y;
            }
        }
    // The quad's area is about 785 and its larger half about 426, so losing either half would fall
    // below 700.
    EXPECT_GT(covered, 700);
    EXPECT_TRUE(target.image.guardsIntact());
}

TEST(Triangle, RectangleCoversTheCeilRanges) {
    // Axis-aligned: exactly ceil(x0) <= x < ceil(x1), ceil(y0) <= y < ceil(y1); a vertex row on a
    // pixel centre is in at the top and out at the bottom.
    Box const dod(0, 0, 20, 20);
    // The first box covers x 3 to 9 and y 3 to 10. The last one covers nothing: ceil(4.01) and
    // ceil(4.99) are both 5, so its column range is empty although row 6 is in range.
    for (auto [x0, y0, x1, y1] : {std::array{2.5f, 3.0f, 9.2f, 11.0f}, std::array{0.0f, 0.2f, 7.0f, 6.99f},
                                  std::array{4.01f, 5.5f, 4.99f, 6.5f}}) {
        Target target(dod);
        Recorder rec(*target.image);
        V q[4] = {{x0, y0, 1, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 0}, {x0, y1, 1, 0}};
        Triangle(*target.image, dod).quad(q, std::ref(rec));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                bool in = x >= std::ceil(x0) && x < std::ceil(x1) && y >= std::ceil(y0) && y < std::ceil(y1);
                ASSERT_EQ(rec.hitsAt(x, y), in ? 1 : 0) << x << "," << y << " of " << x0 << "," << y0;
            }
    }
}

TEST(Triangle, ScreenCombineClampsAfterCombining) {
    Box const dod(0, 0, 16, 16);
    V const tri[3] = {{0, 0, 0, 0}, {16, 0, 0, 0}, {0, 16, 0, 0}};
    struct Case {
        float value;
        std::uint8_t before;
    };
    // Each case needs its own target because the result depends on the byte already there.
    for (Case c : {Case{1.0f, 0}, Case{0.0f, 77}, Case{0.25f, 100}, Case{1.7f, 10}, Case{-0.5f, 200}, Case{-3.0f, 10}}) {
        Target target(dod, c.before);
        V t[3] = {tri[0], tri[1], tri[2]};
        for (V& v : t) v.value = c.value;
        Triangle(*target.image, dod).render(t);
        float a = c.value, d = c.before / 255.0f;
        // Within [0, 1] the screen term is at least as large as both operands, so the maxima
        // matter only outside it. For -0.5 over 200 the screen gives about 0.68, but the maximum
        // keeps 200 / 255. For 0.25 over 100 the result is 138.75 / 255, which rounds to 139.
        float r = std::max(std::max(a, d), a + d - a * d);
        std::uint8_t want = r < 0 ? 0 : r > 1 ? 255 : std::uint8_t(r * 255.0f + 0.5f);
        SCOPED_TRACE(testing::Message() << "value " << c.value << " byte " << int(c.before));
        EXPECT_EQ(target.at(2, 2), want);
        EXPECT_EQ(target.at(15, 15), c.before);  // outside
    }
}

TEST(Triangle, LeftClippingKeepsEveryValue) {
    Box const dod(-10, -4, 60, 40);
    V const tri[3] = {{-8.3f, -2.7f, 0.9f, 0}, {55.1f, 12.4f, 0.05f, 0}, {3.9f, 37.6f, 0.45f, 0}};
    Target whole(dod), clipped(dod);
    Recorder all(*whole.image);
    // The render clipped only to the dod is the reference for every narrower clip below.
    Triangle(*whole.image, dod).render(tri, std::ref(all));
    for (int left : {-3, 0, 7, 21}) {
        Box const clip(left, 5, 50, 30);
        // The recorder must be fresh for each clip, while the image can be reused because
        // recording leaves its bytes alone.
        Recorder rec(*clipped.image);
        Triangle(*clipped.image, clip).render(tri, std::ref(rec));
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x) {
                if (!clip.contains(x, y)) {
                    ASSERT_EQ(rec.hitsAt(x, y), 0);
                    continue;
                }
                ASSERT_EQ(rec.hitsAt(x, y), all.hitsAt(x, y)) << x << "," << y;
                if (rec.hitsAt(x, y)) {
                    // Exact equality, not a tolerance: a value worked out afresh at the clip's
                    // left edge with other rounding than the unclipped row's would fail.
                    ASSERT_EQ(rec.valueAt(x, y), all.valueAt(x, y)) << x << "," << y;
                }
            }
    }
}

TEST(Triangle, DegenerateTrianglesDrawNothing) {
    Box const dod(0, 0, 32, 32);
    // The NaN and infinite corners matter because converting such a coordinate to an integer is
    // undefined in C++; they have to be turned away before any row or column is derived from them.
    std::vector<std::array<V, 3>> cases = {
        {V{1, 5, 1, 0}, V{30, 5, 1, 0}, V{12, 5, 1, 0}},          // one row
        {V{1, 1, 1, 0}, V{10, 10, 1, 0}, V{20, 20, 1, 0}},        // collinear
        {V{3, 3, 1, 0}, V{3, 3, 1, 0}, V{20, 9, 1, 0}},           // two vertices coincide
        {V{100, 100, 1, 0}, V{140, 100, 1, 0}, V{100, 150, 1, 0}},  // outside the clip
        {V{std::nanf(""), 1, 1, 0}, V{20, 3, 1, 0}, V{4, 25, 1, 0}},
        {V{1, 1, 1, 0}, V{INFINITY, 3, 1, 0}, V{4, 25, 1, 0}},
    };
    for (auto const& c : cases) {
        // Every vertex has value 1, which screens to 255 over any byte, so a single touched pixel
        // would no longer read 9.
        Target target(dod, 9);
        V t[3] = {c[0], c[1], c[2]};
        Triangle(*target.image, dod).render(t);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(target.at(x, y), 9) << x << "," << y;
    }
}

TEST(Triangle, FarVerticesStayInsideTheImage) {
    Box const dod(0, 0, 24, 24);
    Target target(dod);
    // These coordinates exceed the 32-bit integer range of about 2.1e9, so the spans must be
    // limited to the clip before they become integers.
    V t[3] = {{-3e9f, -2e9f, 1, 0}, {4e9f, 5.5f, 1, 0}, {10.0f, 3e9f, 1, 0}};
    Triangle(*target.image, Box(2, 2, 20, 20)).render(t);
    EXPECT_TRUE(target.image.guardsIntact());
    EXPECT_EQ(target.at(10, 10), 255);
    // This pixel is in the image but outside the clip, which starts at 2.
    EXPECT_EQ(target.at(1, 1), 0);
}

TEST(Triangle, RefusesTargetsOtherThanOneChannelBytes) {
    Image rgba(8, 8, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    Image floats(8, 8, Image::kFormat_Float, Image::kChannelMask_A);
    // The constructor itself must throw, before anything is rendered. Each image is wrong in one
    // respect only: this one in its channels, the next in its sample type.
    EXPECT_THROW(Triangle(rgba, Box(0, 0, 8, 8)), Exception);
    EXPECT_THROW(Triangle(floats, Box(0, 0, 8, 8)), Exception);
}

}  // namespace
}  // namespace fxx::Triangle_test

namespace fxx::Triangle_test {
namespace {

// The coverage of the ceiling rule written out per pixel: (x, y) is covered when it lies on a row
// from ceil(top y) to ceil(bottom y) (exclusive) and from ceil of the left edge's x to ceil of the
// right edge's x (exclusive) on that row; only clockwise corners (y down) cover anything.
bool ceilingRuleCovers(Triangle::Vertex const (&t)[3], int x, int y) {
    // Twice the signed area, with y down: (0,0), (4,0), (0,4) gives 16, and swapping the last two
    // gives -16. The negated comparison below turns away zero and NaN as well.
    double const cross = (double(t[1].x) - t[0].x) * (double(t[2].y) - t[0].y) - (double(t[2].x) - t[0].x) * (double(t[1].y) - t[0].y);
    if (!(cross > 0)) return false;
    double top = t[0].y, bottom = t[0].y;
    for (auto const& v : t) top = std::min(top, double(v.y)), bottom = std::max(bottom, double(v.y));
    // A top of 3.2 and a bottom of 35.6 give rows 4 to 35. A row that passes lies strictly above
    // the bottom, so at least two edges cross it and lo and hi end up finite.
    if (y < std::ceil(top) || y >= std::ceil(bottom)) return false;
    // Where the row crosses the edges: the lowest and highest x of the crossings.
    double lo = INFINITY, hi = -INFINITY;
    for (int e = 0; e < 3; ++e) {
        auto const& a = t[e];
        auto const& b = t[(e + 1) % 3];
        double const ya = a.y, yb = b.y;
        // A horizontal edge would divide by zero, and its ends belong to the other two edges
        // anyway. A row through a vertex meets two edges at the same x, which does no harm to a
        // minimum and maximum.
        if (ya == yb || y < std::min(ya, yb) || y > std::max(ya, yb)) continue;
        double const xr = a.x + (y - ya) * (double(b.x) - a.x) / (yb - ya);
        lo = std::min(lo, xr), hi = std::max(hi, xr);
    }
    return x >= std::ceil(lo) && x < std::ceil(hi);
}

// An RGBA float image cleared to zero, 16 bytes a pixel. The tests use the channels as notes: the
// first counts visits, the others hold attributes.
struct FloatTarget {
    explicit FloatTarget(Box dod) : image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, dod)) {
        for (int y = dod.y0; y < dod.y1; ++y) std::memset(image->pixel(dod.x0, y), 0, std::size_t(dod.width()) * 16);
    }
    float* at(int x, int y) const { return reinterpret_cast<float*>(image->pixel(x, y)); }
    test::GuardedImage image;
};

TEST(RenderTriangle, CoversThePixelsOfTheCeilingRuleWithBothAttributes) {
    Box const dod(-6, -5, 70, 60);
    // The fixed seed repeats the same triangles on every run with a given standard library, so the
    // traced n identifies a failing one.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-4.0f, 66.0f);
    for (int n = 0; n < 60; ++n) {
        V t[3];
        for (V& v : t) v = V{pos(rng), pos(rng), 0, 0};
        // The corners are not sorted by winding, so counter-clockwise triangles occur too, and for
        // those the expected coverage is empty.
        for (V& v : t) v.value = 0.02f * v.x - 0.01f * v.y, v.value2 = 0.5f - 0.03f * v.y;
        Box const clip = n % 3 == 0 ? Box(3, 2, 50, 41) : dod;
        FloatTarget target(dod);
        renderTriangle(*target.image, clip, t, [&](int x, int y, float u, float v) {
            float* p = target.at(x, y);
            // Adding rather than setting makes a second visit show up as 2.
            p[0] += 1, p[1] = u, p[2] = v;
        });
        SCOPED_TRACE(n);
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x) {
                float const* p = target.at(x, y);
                bool const want = clip.contains(x, y) && ceilingRuleCovers(t, x, y);
                ASSERT_EQ(p[0], want ? 1.0f : 0.0f) << x << "," << y;
                if (want) {
                    ASSERT_NEAR(p[1], 0.02f * x - 0.01f * y, 2e-4) << x << "," << y;
                    ASSERT_NEAR(p[2], 0.5f - 0.03f * y, 2e-4) << x << "," << y;
                }
            }
    }
}

TEST(RenderTriangle, SharedEdgesOnceAndCounterClockwiseNothing) {
    Box const dod(0, 0, 40, 40);
    FloatTarget target(dod);
    auto count = [&](int x, int y, float, float) { target.at(x, y)[0] += 1; };
    // A square split along its diagonal into two clockwise triangles.
    V const a{2.5f, 3.2f, 0, 0}, b{33.7f, 4.1f, 0, 0}, c{31.2f, 35.6f, 0, 0}, d{3.3f, 30.9f, 0, 0};
    renderTriangle(*target.image, dod, {a, b, c}, count);
    renderTriangle(*target.image, dod, {a, c, d}, count);
    // The same corners counter-clockwise draw nothing.
    renderTriangle(*target.image, dod, {a, c, b}, count);
    renderTriangle(*target.image, dod, {a, d, c}, count);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // The expectation is the union of both halves, yet the count must be exactly 1, so a
            // pixel of the diagonal claimed by both triangles would fail with 2.
            bool const in = ceilingRuleCovers({a, b, c}, x, y) || ceilingRuleCovers({a, c, d}, x, y);
            ASSERT_EQ(target.at(x, y)[0], in ? 1.0f : 0.0f) << x << "," << y;
        }
}

TEST(RenderTriangle, SliversAndZeroAreaDrawNothing) {
    Box const dod(0, 0, 32, 32);
    FloatTarget target(dod);
    int calls = 0;
    auto count = [&](int, int, float, float) { ++calls; };
    renderTriangle(*target.image, dod, {V{4, 4, 1, 1}, V{20, 20, 0, 0}, V{12, 12, 5, 5}}, count);  // collinear
    renderTriangle(*target.image, dod, {V{4, 4, 1, 1}, V{4, 4, 0, 0}, V{4, 4, 5, 5}}, count);     // a point
    // So thin that the slopes overflow a float: no NaN or infinite attribute reaches a pixel.
    renderTriangle(*target.image, dod, {V{1, 1, 0, 0}, V{30, 30.0000019f, 3e38f, 0}, V{1.0000001f, 1, -3e38f, 0}}, count);
    // One total for all three calls. In the last, the values differ by 6e38, beyond the float
    // maximum of about 3.4e38, so their difference is already infinite in float.
    EXPECT_EQ(calls, 0);
}

// The run form hands each covered row once, as one run of the pixels renderTriangle visits there
// (the ceiling rule's), with each pixel's value of the same bits: triangles anywhere over the
// image, clipped on any side (left clips step the values across the cut), values of steep and flat
// planes, and large coordinates.
TEST(RenderTriangle, RunsHandThePixelFormsValuesRowByRow) {
    Box const dod(-6, -5, 90, 70);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-30.0f, 110.0f), slope(-3.0f, 3.0f);
    for (int n = 0; n < 80; ++n) {
        V t[3];
        for (V& v : t) v = V{pos(rng), pos(rng), 0, 0};
        if (n % 4 == 1) std::swap(t[1], t[2]);  // either winding
        float const a = slope(rng), b = slope(rng) * 0.01f, c = slope(rng);
        // The offset reaches 3000, where neighbouring floats are about 0.00024 apart, so a
        // different order of additions shows in the low bits. value2 stays zero because the run
        // form hands over one attribute.
        for (V& v : t) v.value = a * v.x + b * v.y + c * 1e3f, v.value2 = 0;
        // The second clip reaches past the image on the left, top and bottom, so the renderers
        // must also limit themselves to the image; seen below is that intersection.
        Box const clip = n % 3 == 0 ? Box(7, 3, 61, 44) : n % 3 == 1 ? Box(-100, -100, 40, 200) : dod;
        FloatTarget pixels(dod), runs(dod);
        renderTriangle(*pixels.image, clip, t, [&](int x, int y, float u, float) {
            float* p = pixels.at(x, y);
            p[0] += 1, p[1] = u;
        });
        // x1 is exclusive and u[0] belongs to x0, the run's first pixel after clipping.
        renderTriangleRuns(*runs.image, clip, t, [&](int y, int x0, int x1, float const* u) {
            for (int x = x0; x < x1; ++x) {
                float* p = runs.at(x, y);
                p[0] += 1, p[1] = u[x - x0];
            }
            runs.at(x0, y)[2] += 1;  // runs a row
        });
        SCOPED_TRACE(n);
        Box const seen = clip.intersect(dod);
        for (int y = dod.y0; y < dod.y1; ++y) {
            int starts = 0;
            for (int x = dod.x0; x < dod.x1; ++x) {
                float const* want = pixels.at(x, y);
                float const* got = runs.at(x, y);
                bool const covered = seen.contains(x, y) && ceilingRuleCovers(t, x, y);
                ASSERT_EQ(want[0], covered ? 1.0f : 0.0f) << x << "," << y;
                ASSERT_EQ(got[0], want[0]) << x << "," << y;
                // Compares bits, so +0 and -0 count as different. Pixels neither form visits still
                // hold the zeros from construction and match.
                ASSERT_EQ(std::memcmp(&got[1], &want[1], sizeof(float)), 0)
                    << x << "," << y << ": " << got[1] << " against " << want[1];
                starts += int(got[2]);
            }
            // Rows without coverage have no run, hence at most one. Together with the visit counts
            // above, a covered row must have exactly one.
            ASSERT_LE(starts, 1) << "row " << y;
        }
    }
}

}  // namespace
}  // namespace fxx::Triangle_test
