// "radialExposure" on the CPU engine: the known answers (1.0 at -5 stops outside the spot, 0.5 at
// +1 stop inside it), the whole picture against the exposure formula and the spot's definition
// evaluated in double precision (straight and premultiplied inputs, moved and stretched spots), the
// input itself at zero stops, the spot output, a source smaller than the request; the conformance
// table (tiles, margins, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::radialExposure_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

double toLinear(double v) { return v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double toSrgb(double v) { return v < 0.04045 / 12.92 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

struct Spot {
    Point2D position{0, 0};
    double aspect = 100, radius = 100, falloffRadius = 100, falloff = 0;
};

// The spot's value at (x, y) from its definition: 1 within the radius, 1 - B(t) across the band.
double spotAt(Spot const& s, Size frame, double x, double y) {
    double const u = std::min(frame.width, frame.height) / 2.0;
    double const qx = (s.position.x + 0.5) * frame.width, qy = (s.position.y + 0.5) * frame.height;
    double const k = 1.0 / (s.aspect / 100);
    double const d = std::hypot((qx - x) * k / u, (qy - y) / u);
    double const r = s.radius / 100, band = s.falloffRadius / 100;
    if (d < r) return 1;
    if (d >= r + band) return 0;
    double const t = (d - r) / band, f = s.falloff / 100;
    return std::clamp(1 - (t * t * t - 3 * f * t * t + 3 * f * t), 0.0, 1.0);
}

Harness exposure(double edges, double center, Spot const& s, ImagePtr const& input) {
    Harness h("radialExposure");
    h.param("edges", Value(edges)).param("center", Value(center));
    h.param("spot.position", Value(s.position)).param("spot.aspect", Value(s.aspect));
    h.param("spot.radius", Value(s.radius)).param("spot.falloffRadius", Value(s.falloffRadius));
    h.param("spot.falloff", Value(s.falloff));
    if (input) h.input("input", input);
    return h;
}

ImagePtr flat(Size frame, float v) {
    return test::geo::make(frame, Box(0, 0, frame.width, frame.height), Image::kChannelMask_RGBA,
                           [v](int, int, int c) { return c == 3 ? 1.0f : v; }, Image::ALPHA_STRAIGHT);
}

TEST(RadialExposure, KnownAnswersInsideAndOutsideTheSpot) {
    auto cpu = test::cpuEngine();
    Size const frame{200, 80};  // spot unit 40: 1 up to 40 pixels from the centre, 0 from 80 on (the corners)
    struct Case {
        double edges, center;
        float in;
        double inside, outside;  // at the centre, at a corner
    };
    double const dim = 1.055 * std::pow(1.0 / 32, 1 / 2.4) - 0.055;  // about 0.194
    double const bright = 1.055 * std::pow(2 * std::pow((0.5 + 0.055) / 1.055, 2.4), 1 / 2.4) - 0.055;  // about 0.686
    for (Case const& c : {Case{-5, 0, 1.0f, 1.0, dim}, Case{0, 1, 0.5f, bright, 0.5}}) {
        ImagePtr const input = flat(frame, c.in);
        test::Result const res = exposure(c.edges, c.center, Spot{}, input).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(test::geo::at(*res.image, 100, 40, ch), c.inside, 1e-4) << c.edges << " " << c.center;
            EXPECT_NEAR(test::geo::at(*res.image, 0, 0, ch), c.outside, 1e-4) << c.edges << " " << c.center;
            EXPECT_NEAR(test::geo::at(*res.image, 199, 79, ch), c.outside, 1e-4) << c.edges << " " << c.center;
        }
        EXPECT_EQ(test::geo::at(*res.image, 100, 40, 3), 1.0);
    }
    EXPECT_NEAR(dim, 0.194, 1e-3);
    EXPECT_NEAR(bright, 0.686, 1e-3);
}

// Every pixel against c' = srgb(linear(c) 2^(m K) 2^((1 - m) E)) with m the spot's definition, the
// colour straightened first and alpha kept.
TEST(RadialExposure, FollowsTheExposureFormulaOverTheSpot) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 40};
    struct Case {
        double edges, center;
        Spot spot;
        Image::AlphaType alpha;
    };
    Case const cases[] = {
        {-2, 1.5, Spot{}, Image::ALPHA_STRAIGHT},
        {3, -1, Spot{{0.2f, -0.1f}, 180, 40, 60, 50}, Image::ALPHA_PREMULT},
        {0, 2, Spot{{-0.3f, 0.2f}, 50, 20, 150, 100}, Image::ALPHA_STRAIGHT},
        {-4, 0, Spot{{0, 0}, 100, 0, 1, 0}, Image::ALPHA_PREMULT},
    };
    for (Case const& c : cases) {
        ImagePtr const input = test::geo::noise(frame, Box(0, 0, 64, 40), Image::kChannelMask_RGBA, 11);
        input->alphaType = c.alpha;
        test::Result const res = exposure(c.edges, c.center, c.spot, input).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        EXPECT_EQ(res.image->dod, Box(0, 0, 64, 40));
        double worst = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x) {
                double const m = spotAt(c.spot, frame, x, y);
                double const a = test::geo::at(*input, x, y, 3);
                // The engine's straightening: colour over alpha, nothing where alpha is below 1e-4.
                bool const gone = c.alpha == Image::ALPHA_PREMULT && !(a >= 0.0001f);
                double const f = std::pow(2.0, m * c.center + (1 - m) * c.edges);
                for (int ch = 0; ch < 3; ++ch) {
                    double v = test::geo::at(*input, x, y, ch);
                    if (c.alpha == Image::ALPHA_PREMULT) v = gone ? 0 : v / a;
                    double const want = toSrgb(toLinear(v) * f);
                    worst = std::max(worst, std::fabs(test::geo::at(*res.image, x, y, ch) - want) / std::max(1.0, std::fabs(want)));
                }
                worst = std::max(worst, std::fabs(test::geo::at(*res.image, x, y, 3) - (gone ? 0 : a)));
            }
        // Straightening divides by alpha, which may be small: float rounding relative to large values.
        EXPECT_LE(worst, 1e-4) << c.edges << " " << c.center;
    }
}

// Where both ends of the curve are its power segment the two powers are taken as one exp2 (the
// effect's header): within 1e-6 of max(1, |c'|) of the formula in double precision, as the steps
// are, over a sweep from below 0 to beyond half floats' range, through the segments' joint, at
// every spot value and for stops of both signs.
TEST(RadialExposure, WithinItsStatedToleranceOfTheFormula) {
    auto cpu = test::cpuEngine();
    Size const frame{256, 64};
    std::vector<float> values;
    for (int i = 0; i < 3000; ++i) values.push_back(-0.3f + 4.3f * float(i) / 3000.0f);
    for (float v : {0.04045f, 0.0404f, 0.0405f, 0.0010f, 0.0f, -0.0f, 65504.0f, 70000.0f, 1e6f, 1.0f})
        values.push_back(v), values.push_back(std::nextafter(v, 1e9f)), values.push_back(std::nextafter(v, -1e9f));
    int const n = int(values.size());
    ImagePtr const input = test::geo::make(frame, Box(0, 0, frame.width, frame.height), Image::kChannelMask_RGBA,
                                           [&](int x, int y, int c) {
                                               return c == 3 ? 1.0f : values[std::size_t((x + frame.width * y + 97 * c) % n)];
                                           },
                                           Image::ALPHA_STRAIGHT);
    Spot const spot{{0, 0}, 100, 30, 120, 40};
    for (auto [edges, center] : {std::pair{-2.0, 1.0}, std::pair{5.0, -5.0}, std::pair{0.0, 3.0}, std::pair{-4.5, 0.0}}) {
        Harness const h = exposure(edges, center, spot, input);
        test::Result const res = h.eval(Request::whole(frame), *cpu);
        test::Result const matte = h.eval(Request::whole(frame), *cpu, "spot");  // the matte the rows take
        ASSERT_TRUE(res.ok && res.image && matte.image);
        double worst = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                double const m = test::geo::at(*matte.image, x, y, 0);
                double const f = std::pow(2.0, m * center + (1 - m) * edges);
                for (int c = 0; c < 3; ++c) {
                    double const want = toSrgb(toLinear(test::geo::at(*input, x, y, c)) * f);
                    worst = std::max(worst, std::fabs(test::geo::at(*res.image, x, y, c) - want) / std::max(1.0, std::fabs(want)));
                }
            }
        EXPECT_LE(worst, 1e-6) << edges << " " << center;
    }
}

TEST(RadialExposure, ZeroStopsHandTheInputOnAndTheSpotOutputIsTheMatte) {
    auto cpu = test::cpuEngine();
    Size const frame{50, 30};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 50, 30), Image::kChannelMask_RGBA, 4);
    test::Result const same = exposure(0, 0, Spot{}, input).eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.image.get(), input.get());
    Spot const s{{0.1f, 0.05f}, 120, 30, 50, 25};
    for (double edges : {0.0, 3.0}) {
        test::Result const spot = exposure(edges, 0, s, input).eval(Request::whole(frame), *cpu, "spot");
        ASSERT_TRUE(spot.ok && spot.image);
        EXPECT_EQ(spot.image->channelMask, Image::kChannelMask_A);
        double worst = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 50; ++x) worst = std::max(worst, std::fabs(test::geo::at(*spot.image, x, y, 0) - spotAt(s, frame, x, y)));
        EXPECT_LE(worst, 1e-5);
    }
    // No input: success and no picture.
    test::Result const none = exposure(2, 0, Spot{}, nullptr).eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.image);
}

TEST(RadialExposure, OutsideASmallSourceTheResultIsTransparentBlack) {
    auto cpu = test::cpuEngine();
    Size const frame{40, 30};
    ImagePtr const input = flat(frame, 0.25f);
    ImagePtr const small = test::geo::make(frame, Box(10, 8, 30, 22), Image::kChannelMask_RGBA,
                                           [](int, int, int c) { return c == 3 ? 1.0f : 0.25f; }, Image::ALPHA_STRAIGHT);
    test::Result const res = exposure(-1, 1, Spot{}, small).eval(Request::whole(frame), *cpu);
    test::Result const full = exposure(-1, 1, Spot{}, input).eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(res.image && full.image);
    EXPECT_EQ(res.image->dod, Box(0, 0, 40, 30));
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(test::geo::at(*res.image, 2, 2, c), 0.0);
        EXPECT_EQ(test::geo::at(*res.image, 20, 15, c), test::geo::at(*full.image, 20, 15, c));
    }
}

TEST(RadialExposure, Declarations) {
    boost::intrusive_ptr<Operator> const o(Operator::create("radialExposure"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(o && o->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"edges", "center", "spot.position", "spot.aspect", "spot.radius",
                                             "spot.falloffRadius", "spot.falloff"}));
    EXPECT_EQ(ctx.parameters[4].definition.defaultValue.toString().str(), Value(100.0f).toString().str());
}

int const conformance = test::addConformance(
    {"radialExposure",
     {{"both", {{"edges", Value(-2.0)}, {"center", Value(1.0)}}},
      {"moved", {{"edges", Value(1.5)}, {"spot.position", Value(Point2D{0.2f, -0.1f})}, {"spot.aspect", Value(150.0)},
                 {"spot.radius", Value(30.0)}, {"spot.falloff", Value(40.0)}}},
      {"identity", {}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::radialExposure_test
