// "lensDistortion" and "wideAngleLens" on the CPU engine: the lens against its formula evaluated
// in double precision with a bilinear blend of edge-folded taps (every edge mode, curvatures,
// squeeze, a moved centre, render scale and pixel aspect); the identity at distortion 0; the
// centre that never moves; one-channel pictures; the output's box; the Wide Angle Lens's mapping
// at its defaults (u to u (1 - 0.1 u^2)), its corrections and its declarations; the conformance
// tables; the box of taps a request takes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/diffusion_lens/LensModel.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::lensDistortion_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

struct Lens {
    double amount = 0, squeeze = 1, lx = 0, ly = 0;
    Point2D centre{0, 0};
    int mode = 0;
};

// The input position output pixel (x, y) samples, from the definition in double precision.
void lensPosition(Lens const& L, Request const& r, double x, double y, double& px, double& py) {
    double const sx = 1.0 / (double(r.pixelAspect) * r.renderScale.x), sy = 1.0 / double(r.renderScale.y);
    double const W = r.frame.width * sx, H = r.frame.height * sy;
    double const ox = (L.centre.x + 0.5) * W, oy = (L.centre.y + 0.5) * H, R = 0.5 * std::hypot(W, H);
    double const k = L.amount / 10, u = (x * sx - ox) / R, v = (y * sy - oy) / R;
    double const du = u * (1 + k * u * u + k * (1 + L.lx) * v * v);
    double const dv = v * (1 + k / L.squeeze * v * v + k / L.squeeze * (1 + L.ly) * u * u);
    px = (du * R + ox) / sx;
    py = (dv * R + oy) / sy;
}

// The bilinear blend of the four edge-folded taps around (px, py).
std::vector<double> bilinear(Image const& S, int mode, double px, double py) {
    long const i = long(std::floor(px)), j = long(std::floor(py));
    double const ax = px - double(i), ay = py - double(j);
    std::vector<double> out(std::size_t(Image::channelCount(S.channelMask)), 0.0);
    auto add = [&](long x, long y, double w) {
        std::vector<double> const t = test::geo::tap(S, S.dod, x, y, mode);
        for (std::size_t c = 0; c < out.size(); ++c) out[c] += w * t[c];
    };
    add(i, j, (1 - ax) * (1 - ay));
    add(i + 1, j, ax * (1 - ay));
    add(i, j + 1, (1 - ax) * ay);
    add(i + 1, j + 1, ax * ay);
    return out;
}

// The largest difference of the output from the lens's definition over the request.
double againstDefinition(Image const& out, Image const& S, Lens const& L, Request const& r) {
    double worst = 0;
    for (int y = r.roi.y0; y < r.roi.y1; ++y)
        for (int x = r.roi.x0; x < r.roi.x1; ++x) {
            double px, py;
            lensPosition(L, r, x, y, px, py);
            std::vector<double> const want = bilinear(S, L.mode, px, py);
            for (std::size_t c = 0; c < want.size(); ++c)
                worst = std::max(worst, std::fabs(test::geo::at(out, x, y, int(c)) - want[c]));
        }
    return worst;
}

Harness lens(Lens const& L, ImagePtr const& input) {
    Harness h("lensDistortion");
    h.param("amount", Value(L.amount))
        .param("squeeze", Value(L.squeeze))
        .param("asymetricX", Value(L.lx))
        .param("asymetricY", Value(L.ly))
        .param("center", Value(L.centre))
        .param("edgeMode", Value(std::int32_t(L.mode)));
    if (input) h.input("input", input);
    return h;
}

TEST(LensDistortion, FollowsTheLensModelInEveryEdgeMode) {
    auto cpu = test::cpuEngine();
    Size const frame{60, 40};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 60, 40), Image::kChannelMask_RGBA, 5);
    Lens const lenses[] = {
        {3, 1, 0, 0, {0, 0}, 0},         {-4, 1, 0, 0, {0, 0}, 1},     {8, 2, 0.5, -1, {0.1f, -0.2f}, 2},
        {-10, 0.5, -2, 3, {-0.3f, 0.25f}, 3}, {100, 1, 0, 0, {0, 0}, 2}, {20, 1, 1, 1, {0.4f, 0.4f}, 0},
    };
    for (Lens const& L : lenses)
        for (int scaleCase = 0; scaleCase < 2; ++scaleCase) {
            Request r = Request::whole(frame);
            if (scaleCase) r.renderScale = Point2D{0.5f, 0.5f}, r.pixelAspect = 1.5f;
            test::Result const res = lens(L, input).eval(r, *cpu);
            ASSERT_TRUE(res.ok && res.image);
            EXPECT_EQ(res.image->dod, r.roi);
            // Float positions against double ones: a few 1e-6 of a pixel on noise of slope 1.
            EXPECT_LE(againstDefinition(*res.image, *input, L, r), 1e-4) << L.amount << " mode " << L.mode << " case " << scaleCase;
        }
}

// The picture's data box is the edge modes' box, wherever it lies in the frame; the output covers
// the request whatever the input's box.
TEST(LensDistortion, FoldsAtTheInputsDataBoxAndCoversTheRequest) {
    auto cpu = test::cpuEngine();
    Size const frame{50, 36};
    ImagePtr const input = test::geo::noise(frame, Box(6, 4, 41, 30), Image::kChannelMask_RGBA, 9);
    for (int mode : {0, 1, 2, 3}) {
        Lens const L{-6, 1, 0, 0, {0, 0}, mode};
        Request const r = Request::tile(frame, Box(-3, -2, 53, 39));
        test::Result const res = lens(L, input).eval(r, *cpu);
        ASSERT_TRUE(res.image);
        EXPECT_EQ(res.image->dod, r.roi);
        EXPECT_LE(againstDefinition(*res.image, *input, L, r), 1e-4) << mode;
    }
}

// The two equations have one form, each axis's own coordinate and then the other's: a square
// frame turned a quarter (its picture transposed) with its curvatures swapped gives the turned
// picture. An independent check of the vertical equation: it holds only while "Curvature Y" scales
// the vertical equation's cross term (u^2), as "Curvature X" scales the horizontal one's (v^2).
TEST(LensDistortion, TheAxesFollowOneEquationTurnedAQuarter) {
    auto cpu = test::cpuEngine();
    Size const frame{48, 48};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 48, 48), Image::kChannelMask_RGBA, 12);
    ImagePtr const turned = test::geo::noise(frame, Box(0, 0, 48, 48), Image::kChannelMask_RGBA, 12);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 4; ++c)
                reinterpret_cast<float*>(turned->pixel(y, x))[c] = test::geo::at(*input, x, y, c);
    for (Lens const& L : {Lens{6, 1, 0.8, -0.5, {0, 0}, 2}, Lens{-9, 1, -1, 2, {0, 0}, 1}}) {
        Request const r = Request::whole(frame);
        test::Result const a = lens(L, input).eval(r, *cpu);
        test::Result const b = lens(Lens{L.amount, 1, L.ly, L.lx, {0, 0}, L.mode}, turned).eval(r, *cpu);
        ASSERT_TRUE(a.image && b.image);
        double worst = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::fabs(test::geo::at(*a.image, x, y, c) - test::geo::at(*b.image, y, x, c)));
        EXPECT_LE(worst, 1e-5) << L.lx << " " << L.ly;
    }
}

// With both curvatures -1 each axis is pulled by its own coordinate alone, whatever the squeeze:
// horizontal stripes (a picture constant along its rows) stay constant along every row, vertical
// ones along every column.
TEST(LensDistortion, CurvaturesOfMinusOneLeaveEachAxisToItself) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 40};
    for (bool rows : {true, false}) {
        ImagePtr const input = test::geo::noise(frame, Box(0, 0, 64, 40), Image::kChannelMask_RGBA, 6);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 4; ++c)
                    reinterpret_cast<float*>(input->pixel(x, y))[c] = float(rows ? y : x) / 64.0f + 0.05f * float(c);
        test::Result const res = lens(Lens{7, 2.5, -1, -1, {0, 0}, 2}, input).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(res.image);
        double worst = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::fabs(test::geo::at(*res.image, x, y, c) -
                                                      test::geo::at(*res.image, rows ? 0 : x, rows ? y : 0, c)));
        EXPECT_LE(worst, 1e-6) << (rows ? "rows" : "columns");
    }
}

TEST(LensDistortion, DistortionZeroHandsTheInputBack) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::geo::noise({30, 20}, Box(2, 2, 28, 18), Image::kChannelMask_RGBA, 1);
    input->alphaType = Image::ALPHA_STRAIGHT;
    Lens L;
    L.squeeze = 3, L.lx = 2, L.centre = Point2D{0.2f, 0.1f};
    test::Result const res = lens(L, input).eval(Request::whole({30, 20}), *cpu);
    EXPECT_TRUE(res.ok);
    EXPECT_EQ(res.image.get(), input.get());
    // No input: nothing.
    EXPECT_FALSE(lens(Lens{5}, nullptr).eval(Request::whole({30, 20}), *cpu).ok);
}

// The pixel at the lens centre samples itself for every setting.
// The box a parent makes of the input for a request (LensModel::taps) holds every tap of every
// pixel, found by a loop over each pixel, and spares at most a few pixels: lenses that pull the
// picture in, push it out and fold it across its centre (a request beside the centre, as a canvas
// longer than the frame asks), with cross terms, squeeze, a moved centre, render scale and aspect.
TEST(LensModel, TapsHoldEveryTapOfTheRequest) {
    struct Case {
        ops::LensDistortion::Params lens;
        Size frame;
        Box request;
        Point2D scale;
        float aspect;
    };
    using P = ops::LensDistortion::Params;
    Case const cases[] = {
        {P{.amount = -4}, {96, 54}, {47, 0, 144, 54}, {1, 1}, 1},  // folds back across the centre
        {P{.amount = -1, .asymetricX = -1, .asymetricY = -1}, {96, 54}, {0, 0, 96, 54}, {1, 1}, 1},
        {P{.amount = 3, .squeeze = 2, .asymetricX = 0.5f}, {80, 60}, {10, 5, 70, 40}, {1, 1}, 1},
        {P{.amount = -30, .asymetricY = 2, .center = {0.3f, -0.2f}}, {64, 48}, {-20, -10, 90, 70}, {0.5f, 0.5f}, 1},
        {P{.amount = -2.5f, .asymetricX = -0.5f}, {90, 40}, {30, 3, 31, 39}, {1, 1}, 2},  // one column
        {P{.amount = 6}, {50, 50}, {0, 25, 50, 26}, {1, 0.5f}, 0.9f},                       // one row
    };
    for (Case const& c : cases) {
        Operator::OutputContext out;
        out.size = c.frame;
        out.downsample = c.scale;
        out.pixelAspect = c.aspect;
        lens::LensModel const m(c.lens, out);
        Box const got = m.taps(c.request);
        Box want;
        for (int y = c.request.y0; y < c.request.y1; ++y)
            for (int x = c.request.x0; x < c.request.x1; ++x) {
                float px, py;
                ASSERT_TRUE(m.at(m.row(y), x, px, py));
                lens::Taps const t(px, py);
                Box const four(t.i, t.j, t.i + 2, t.j + 2);
                want = want.isEmpty() ? four : want.unite(four);
            }
        SCOPED_TRACE(testing::Message() << "amount " << c.lens.amount << " request " << c.request.x0 << "," << c.request.y0);
        EXPECT_TRUE(got.contains(want));
        EXPECT_LE(want.x0 - got.x0, 2);
        EXPECT_LE(want.y0 - got.y0, 2);
        EXPECT_LE(got.x1 - want.x1, 2);
        EXPECT_LE(got.y1 - want.y1, 2);
    }
    // A position that is no number: the whole input.
    Operator::OutputContext out;
    out.size = {10, 10};
    EXPECT_TRUE(lens::LensModel(P{.amount = -4, .squeeze = 0}, out).taps(Box(0, 0, 10, 10)).isInfinite());
}

TEST(LensDistortion, TheCentreNeverMoves) {
    auto cpu = test::cpuEngine();
    Size const frame{40, 30};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 3);
    for (Lens const& L : {Lens{7, 1, 0, 0, {0, 0}, 0}, Lens{-9, 3, 2, -2, {0.25f, -0.1f}, 2}}) {
        test::Result const res = lens(L, input).eval(Request::whole(frame), *cpu);
        int const cx = int((L.centre.x + 0.5f) * 40), cy = int((L.centre.y + 0.5f) * 30);
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(test::geo::at(*res.image, cx, cy, c), test::geo::at(*input, cx, cy, c), 1e-6);
    }
}

TEST(LensDistortion, OneChannelPicturesStayOneChannel) {
    auto cpu = test::cpuEngine();
    Size const frame{36, 24};
    ImagePtr const matte = test::geo::noise(frame, Box(0, 0, 36, 24), Image::kChannelMask_A, 4);
    Lens const L{5, 1, 0.5, 0, {0, 0}, 2};
    Request const r = Request::whole(frame);
    test::Result const res = lens(L, matte).eval(r, *cpu);
    ASSERT_TRUE(res.image);
    EXPECT_EQ(res.image->channelMask, Image::kChannelMask_A);
    EXPECT_LE(againstDefinition(*res.image, *matte, L, r), 1e-4);
}

// The Wide Angle Lens at its defaults: k = -0.1 on both axes and no cross terms, so each axis is
// pulled in by its own coordinate, u' = u (1 - 0.1 u^2), with "Reflect" at the edges.
TEST(WideAngleLens, DefaultsMapEachAxisByItsOwnCoordinate) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 36};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 64, 36), Image::kChannelMask_RGBA, 8);
    Harness h("wideAngleLens");
    h.input("input", input);
    Request const r = Request::whole(frame);
    test::Result const res = h.eval(r, *cpu);
    ASSERT_TRUE(res.ok && res.image);
    double const R = 0.5 * std::hypot(64.0, 36.0), worst = [&] {
        double w = 0;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 64; ++x) {
                double const u = (x - 32.0) / R, v = (y - 18.0) / R;
                double const px = u * (1 - 0.1 * u * u) * R + 32, py = v * (1 - 0.1 * v * v) * R + 18;
                std::vector<double> const want = bilinear(*input, 2, px, py);
                for (int c = 0; c < 4; ++c) w = std::max(w, std::fabs(test::geo::at(*res.image, x, y, c) - want[std::size_t(c)]));
            }
        return w;
    }();
    EXPECT_LE(worst, 1e-4);
}

// "Distortion" A, "X Correction" X and "Y Correction" Y reach the lens as -A/2, -X/2, -Y/2: at 0
// the full cross terms apply, at 10 their factors are -4; "Distortion" 0 passes the input through.
TEST(WideAngleLens, HandsTheLensMinusHalfOfItsValues) {
    auto cpu = test::cpuEngine();
    Size const frame{48, 30};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 48, 30), Image::kChannelMask_RGBA, 2);
    struct Case {
        double A, X, Y;
        int mode;
    };
    for (Case const& c : {Case{4, 0, 0, 2}, Case{6, 10, 3, 1}, Case{10, 2, 10, 0}}) {
        Harness h("wideAngleLens");
        h.param("amount", Value(c.A)).param("asymetricX", Value(c.X)).param("asymetricY", Value(c.Y));
        h.param("edgeMode", Value(std::int32_t(c.mode))).input("input", input);
        Request const r = Request::whole(frame);
        test::Result const res = h.eval(r, *cpu);
        ASSERT_TRUE(res.image);
        EXPECT_LE(againstDefinition(*res.image, *input, Lens{-c.A / 2, 1, -c.X / 2, -c.Y / 2, {0, 0}, c.mode}, r), 1e-4) << c.A;
    }
    Harness zero("wideAngleLens");
    zero.param("amount", Value(0.0)).input("input", input);
    test::Result const res = zero.eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(res.ok);
    EXPECT_EQ(res.image.get(), input.get());
    // With no input the effect still answers true, with no picture.
    Harness none("wideAngleLens");
    test::Result const nothing = none.eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(nothing.ok);
    EXPECT_FALSE(nothing.image);
}

// The lens shows its six parameters; the Wide Angle Lens shows four of them under its own labels
// and ranges, "Reflect" by default, and keeps the squeeze and centre inside.
TEST(WideAngleLens, Declarations) {
    struct Row {
        char const* id;
        char const* label;
        std::string value, min, max;
    };
    auto check = [](char const* op, std::vector<Row> const& rows) {
        boost::intrusive_ptr<Operator> const o(Operator::create(op));
        test::RecordingInitContext ctx;
        ASSERT_TRUE(o && o->init(ctx));
        ASSERT_EQ(ctx.parameters.size(), rows.size()) << op;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ParamDef const& d = ctx.parameters[i].definition;
            EXPECT_EQ(ctx.parameters[i].id, rows[i].id) << op;
            EXPECT_EQ(d.label, rows[i].label) << op;
            EXPECT_EQ(d.defaultValue.toString().str(), rows[i].value) << op << " " << rows[i].id;
            if (!rows[i].min.empty()) {
                EXPECT_EQ(d.sliderMin.toString().str(), rows[i].min) << op << " " << rows[i].id;
                EXPECT_EQ(d.sliderMax.toString().str(), rows[i].max) << op << " " << rows[i].id;
            }
        }
    };
    auto n = [](double v) { return Value(v).toString().str(); };
    check("lensDistortion", {{"amount", "Distortion", n(0), n(-10), n(100)},
                             {"squeeze", "Anamorphic Squeeze", n(1), n(0.1), n(10)},
                             {"asymetricX", "Curvature X", n(0), n(-5), n(5)},
                             {"asymetricY", "Curvature Y", n(0), n(-5), n(5)},
                             {"center", "Center", Value(Point2D{0, 0}).toString().str(), "", ""},
                             {"edgeMode", "Edge Mode", Value(0u).toString().str(), "", ""}});
    check("wideAngleLens", {{"amount", "Distortion", n(2), n(0), n(10)},
                            {"asymetricX", "X Correction", n(2), n(0), n(10)},
                            {"asymetricY", "Y Correction", n(2), n(0), n(10)},
                            {"edgeMode", "Edge Mode", Value(2u).toString().str(), "", ""}});
}

int const lensConformance = test::addConformance(
    {"lensDistortion",
     {{"bulge", {{"amount", Value(6.0)}}},
      {"pinch_reflect", {{"amount", Value(-8.0)}, {"edgeMode", Value(std::int32_t(2))}, {"squeeze", Value(2.0)}}},
      {"moved_wrap", {{"amount", Value(12.0)}, {"edgeMode", Value(std::int32_t(3))}, {"center", Value(Point2D{0.2f, -0.1f})},
                      {"asymetricX", Value(1.5)}, {"asymetricY", Value(-0.5)}}},
      {"repeat", {{"amount", Value(-3.0)}, {"edgeMode", Value(std::int32_t(1))}}},
      {"identity", {}}},
     {{"input"}},
     1e-4});

int const wideConformance = test::addConformance(
    {"wideAngleLens",
     {{"defaults", {}}, {"strong", {{"amount", Value(9.0)}, {"asymetricX", Value(0.0)}, {"edgeMode", Value(std::int32_t(0))}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::lensDistortion_test
