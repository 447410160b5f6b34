// "colorBars": the documented values, a whole frame against a reference written from the layout's
// table (edges as column and row bounds), the intensity, the IRE switch, the frame's scaling, the
// row order and the regions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/OpAdapter.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorBars_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The bars, row bands from the top of the 1920 x 1080 grid: each band's first grid row (counted
// from the bottom, as the layout counts), then its columns as (first grid column, levels).
struct Column {
    int from;
    double r, g, b;
};
struct Band {
    int fromRow;
    std::vector<Column> columns;
};
std::vector<Band> const& layout() {
    static std::vector<Band> const bands = {
        {450,
         {{-100000, 40, 40, 40}, {240, 75, 75, 75}, {446, 75, 75, 0}, {652, 0, 75, 75}, {858, 0, 75, 0},
          {1062, 75, 0, 75}, {1268, 75, 0, 0}, {1474, 0, 0, 75}, {1680, 40, 40, 40}}},
        {360, {{-100000, 0, 100, 100}, {240, 100, 100, 100}, {446, 75, 75, 75}, {1680, 0, 0, 100}}},
        {270, {{-100000, 100, 100, 0}, {240, 0, 0, 0}, {446, -1, -1, -1}, {1474, 100, 100, 100}, {1680, 100, 0, 0}}},
        {-100000,
         {{-100000, 15, 15, 15}, {240, 0, 0, 0}, {548, 100, 100, 100}, {960, 0, 0, 0}, {1130, -2, -2, -2},
          {1198, 0, 0, 0}, {1268, 2, 2, 2}, {1336, 0, 0, 0}, {1406, 4, 4, 4}, {1474, 0, 0, 0}, {1680, 15, 15, 15}}},
    };
    return bands;
}

// The pixel (x, y) of a W x H frame, rows from the top (the host's order).
Pixel expected(int x, int y, int W, int H, double intensity, bool ire, bool alpha) {
    long long const u = (long long)x * 1920 / W, v = (long long)(H - 1 - y) * 1080 / H;
    for (Band const& band : layout()) {
        if (v < band.fromRow) continue;
        Column const* c = &band.columns.front();
        for (Column const& col : band.columns)
            if (u >= col.from) c = &col;
        double lv[3] = {c->r, c->g, c->b};
        if (c->r == -1) lv[0] = lv[1] = lv[2] = double(float(double(u - 446) * 100.0 / 1028.0));
        if (band.fromRow == 450 && intensity != 75)
            for (double& l : lv) l *= intensity / 75;
        Pixel p{0, 0, 0, alpha ? 1.0f : 0.0f};
        float* out[3] = {&p.r, &p.g, &p.b};
        for (int i = 0; i < 3; ++i) *out[i] = float(ire ? lv[i] / 100 : lv[i] / 100 * 219 / 256 + 16.0 / 256);
        return p;
    }
    return Pixel{};
}

// Within the rounding of the single-precision steps.
bool near(Pixel const& a, Pixel const& b) {
    return std::fabs(a.r - b.r) <= 2e-7 && std::fabs(a.g - b.g) <= 2e-7 && std::fabs(a.b - b.b) <= 2e-7 && a.a == b.a;
}

Pixel pixelAt(Image const& image, int x, int y) {
    return Pixel{test::at(image, x, y, 0), test::at(image, x, y, 1), test::at(image, x, y, 2), test::at(image, x, y, 3)};
}

TEST(ColorBars, DocumentedValues) {
    auto const cpu = test::cpuEngine();
    test::Result const r = Harness("colorBars").eval(Request::whole(Size{1920, 1080}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_OPAQUE);
    EXPECT_EQ(pixelAt(*r.image, 300, 0), (Pixel{0.7041015625f, 0.7041015625f, 0.7041015625f, 1}));
    EXPECT_EQ(pixelAt(*r.image, 300, 1079), (Pixel{0.0625f, 0.0625f, 0.0625f, 1}));
    float const grey15 = 0.15f * 0.85546875f + 0.0625f;
    EXPECT_NEAR(test::at(*r.image, 1700, 1079, 0), grey15, 1e-7);
    EXPECT_NEAR(test::at(*r.image, 0, 1079, 2), grey15, 1e-7);

    Harness ire("colorBars");
    ire.param("outputIRE", Value(true));
    test::Result const i = ire.eval(Request::whole(Size{1920, 1080}), *cpu);
    EXPECT_EQ(test::at(*i.image, 700, 1079, 0), 1.0f);     // the 100 % white of the black-level row
    EXPECT_FLOAT_EQ(test::at(*i.image, 1150, 1079, 1), -0.02f);  // the -2 % column, not clamped

    Harness full("colorBars");
    full.param("outputIRE", Value(true)).param("intensity", Value(100.0));
    test::Result const f = full.eval(Request::whole(Size{1920, 1080}), *cpu);
    EXPECT_TRUE(near(pixelAt(*f.image, 500, 10), Pixel{1, 1, 0, 1}));  // yellow at 100 %
    EXPECT_FLOAT_EQ(test::at(*f.image, 10, 10, 0), 40.0f * 100.0f / 75.0f / 100.0f);
}

TEST(ColorBars, WholeFramesFollowTheLayout) {
    auto const cpu = test::cpuEngine();
    struct Case {
        Size frame;
        double intensity;
        bool ire, alpha;
    };
    for (Case const& c : {Case{{1920, 1080}, 75, false, true}, Case{{1280, 720}, 60, true, false},
                          Case{{333, 97}, 100, false, true}, Case{{7, 3}, 75, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.frame.width << "x" << c.frame.height);
        Harness h("colorBars");
        h.param("intensity", Value(c.intensity)).param("outputIRE", Value(c.ire));
        h.param("channels", Value(String(c.alpha ? "RGBA" : "RGB")));
        test::Result const r = h.eval(Request::whole(c.frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        for (int y = 0; y < c.frame.height; ++y)
            for (int x = 0; x < c.frame.width; ++x)
                ASSERT_TRUE(near(pixelAt(*r.image, x, y),
                                 expected(x, y, c.frame.width, c.frame.height, c.intensity, c.ire, c.alpha)))
                    << x << "," << y;
    }
    // 1280 x 720: column 160 starts the 75 % white bar (160 x 1920 / 1280 = 240).
    test::Result const r = Harness("colorBars").eval(Request::whole(Size{1280, 720}), *cpu);
    EXPECT_NE(test::at(*r.image, 159, 0, 0), test::at(*r.image, 160, 0, 0));
}

// The row order 1 (rows counted from the bottom) mirrors the pattern vertically; pixels left of
// the frame take the left column's level.
TEST(ColorBars, RowOrderAndRegions) {
    auto const cpu = test::cpuEngine();
    OpAdapter bars;
    ASSERT_TRUE(bars.init(ID("colorBars"), static_cast<Host const*>(nullptr)));
    auto render = [&](int rowOrder, Box const& roi) {
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::tile(Size{192, 108}, roi), cpu.get());
        ctx.output.rowOrder = rowOrder;
        EXPECT_TRUE(OpAdapter::ExecContext(bars).evalOp(ID("output"), ctx));
        EXPECT_EQ(ctx.output.dod, Box(0, 0, 192, 108));
        return ctx.image;
    };
    ImagePtr const top = render(0, Box(-5, 0, 192, 108));
    ImagePtr const bottom = render(1, Box(0, 0, 192, 108));
    EXPECT_EQ(top->dod, Box(-5, 0, 192, 108));
    for (int y = 0; y < 108; ++y)
        for (int x = 0; x < 192; ++x) ASSERT_EQ(pixelAt(*bottom, x, y), pixelAt(*top, x, 107 - y)) << x << "," << y;
    EXPECT_EQ(pixelAt(*top, -5, 0), pixelAt(*top, 0, 0));
    EXPECT_EQ(render(0, Box::infiniteBox())->dod, Box(0, 0, 192, 108));
}

TEST(ColorBars, PreparesTheFrame) {
    auto [ok, out] = Harness("colorBars").prepare(Request::tile(Size{40, 30}, Box(5, 5, 9, 9)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.dod, Box(0, 0, 40, 30));
    auto [none, empty] = Harness("colorBars").prepare(Request::whole(Size{0, 30}));
    EXPECT_FALSE(none);
}

int const conformance = [] {
    test::Conformance c{"colorBars",
                        {{"defaults", {}},
                         {"ireFull", {{"outputIRE", Value(true)}, {"intensity", Value(100.0)}}},
                         {"rgb", {{"channels", Value(std::int32_t(0))}, {"intensity", Value(40.0)}}}}};
    c.needsInput = false;
    c.frame = Size{420, 240};
    c.tolerance = 1e-6;  // the grey ramp's quotient
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::colorBars_test
