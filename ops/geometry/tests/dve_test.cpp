// "dve" and "dveV2": the transform model against its definition (moves, anchor, order, zero scale,
// tracking, the corner pin against OpenCV), the renderer against a double-precision naive loop for
// every filter and edge mode, the operator's scales, motion blur, layouts and domains, the region
// it reads (DVE::calcROI), the values off its menus, and the conformance table (tiles equal the
// whole frame for crops, rotations and every edge mode).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <tuple>

#include "core/Exception.h"
#include "ops/geometry/tests/DveOracle.h"
#include "ops/geometry/DVE.h"
#include "ops/geometry/TextureDveOverlay.h"
#include "ops/geometry/dve.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::dve_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{40, 24};

float at(Image const& image, int x, int y, int c) {
    return image.dod.contains(x, y) ? reinterpret_cast<float const*>(image.pixel(x, y))[c] : 0.0f;
}

struct FlagsHost : Host {
    explicit FlagsHost(std::uint32_t f) : word(f) {}
    ID name() const override { return ID("test"); }
    std::uint32_t flags() const override { return word; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }
    std::uint32_t word;
};

// Parameter values by identifier, some of them functions of time; the input's box.
class Values : public Operator::InputContext {
public:
    std::map<std::string, std::function<Value(double)>> values;
    Box box = Box(0, 0, kFrame.width, kFrame.height);

    Values& set(char const* id, Value v) {
        values[id] = [v](double) { return v; };
        return *this;
    }
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext& ctx) const override { ctx.image = nullptr; }
    Value getParam(ID const& id, double time) const override {
        auto const it = values.find(id.c_str());
        return it == values.end() ? Value() : it->second(time);
    }
    Box getDOD(ID const&, double) const override { return box; }
    bool outputDodResizingEnabled() const override { return false; }
};

DVE::TransformContext contextOf(Values const& v, int layout = 1) {
    DVE::TransformContext c;
    c.input = &v;
    c.width = float(kFrame.width);
    c.height = float(kFrame.height);
    c.scaleLayout = layout;
    return c;
}

// A point of the layer through T.
Point2D forward(DVE::Transform const& t, double x, double y) {
    double q[4];
    t.T.apply(x, y, 0, q);
    return Point2D{float(q[0] / q[3]), float(q[1] / q[3])};
}

Values defaults() {
    Values v;
    v.set("scale", Value(Point2D{100, 100})).set("cameraZ", Value(200.0));
    for (int k = 0; k < 4; ++k) v.set((std::string("cp") + char('1' + k)).c_str(), Value(ops::Dve::kDefaultPins[k]));
    return v;
}

// ---- the model ----

TEST(DveModel, DefaultsAreTheIdentity) {
    Values const v = defaults();
    Point4D normal{0, 0, 1, 0};
    Matrix forwardM, warp;
    Matrix const back = DVE::buildTransform(contextOf(v), nullptr, normal, forwardM, &warp, 0);
    EXPECT_EQ(back, Matrix::kIdentity);
    EXPECT_EQ(forwardM, Matrix::kIdentity);
    EXPECT_EQ(warp, Matrix::kIdentity);
    EXPECT_EQ(normal.z, 1.0f);
    Operator::OutputContext out;
    out.size = kFrame;
    out.roi = Box(3, 5, 17, 20);
    EXPECT_EQ(DVE::calcROI(v, out, 1), out.roi);
    Values unbounded = v;  // an unbounded input: the identity whatever the parameters
    unbounded.box = Box::infiniteBox();
    unbounded.set("rotate", Value(30.0f));
    EXPECT_EQ(DVE::buildTransform(contextOf(unbounded), nullptr, normal, forwardM, &warp, 0), Matrix::kIdentity);
}

// Where the layer's centre lands: position moves it, the anchor moves it the other way, rotate 90
// turns the position in order 1 only.
TEST(DveModel, MovesAnchorsAndOrders) {
    double const W = kFrame.width, H = kFrame.height;
    struct Case {
        char const* name;
        std::function<void(Values&)> set;
        double dx, dy;
    };
    for (Case const& c : {Case{"position", [](Values& v) { v.set("position", Value(Point2D{0.1f, 0})); }, W / 10, 0},
                          Case{"anchor", [](Values& v) { v.set("anchor", Value(Point2D{10, 0})); }, -W / 10, 0},
                          Case{"order0", [](Values& v) {
                                   v.set("rotate", Value(90.0f)).set("position", Value(Point2D{0.25f, 0}));
                               }, 0.25 * W, 0},
                          Case{"order1", [](Values& v) {
                                   v.set("rotate", Value(90.0f)).set("position", Value(Point2D{0.25f, 0}));
                                   v.set("transform.order", Value(std::int32_t(1)));
                               }, 0, W / 4}}) {
        SCOPED_TRACE(c.name);
        Values v = defaults();
        c.set(v);
        DVE::Transform const t = DVE::build(contextOf(v), nullptr);
        Point2D const centre = forward(t, W / 2, H / 2);
        EXPECT_NEAR(centre.x, W / 2 + c.dx, 1e-4);
        EXPECT_NEAR(centre.y, H / 2 + c.dy, 1e-4);
    }
}

// Scale 0 is the float epsilon, not a singular T; "dveV2" multiplies "scale" by "scaleXY".
TEST(DveModel, ScalesByLayout) {
    Values v = defaults();
    v.set("scale", Value(Point2D{0, 50}));
    DVE::Transform const t = DVE::build(contextOf(v), nullptr);
    EXPECT_FLOAT_EQ(float(t.T.a[0][0]), 1.1920929e-7f);
    EXPECT_DOUBLE_EQ(t.T.a[1][1], 0.5);
    Values v2 = defaults();
    v2.set("scale", Value(50.0)).set("scaleXY", Value(Point2D{100, 200}));
    DVE::Transform const t2 = DVE::build(contextOf(v2, 2), nullptr);
    EXPECT_DOUBLE_EQ(t2.T.a[0][0], 0.5);
    EXPECT_DOUBLE_EQ(t2.T.a[1][1], 1.0);
}

// Hosts that track: "Stabilize" undoes what "Match Move" does; other hosts read no tracking.
TEST(DveModel, StabilizeInvertsTheTrackingMatrix) {
    Matrix track;
    track.translate(Point4D{0.1f, -0.05f, 0, 0});
    track.rotate(0.2f);
    FlagsHost const tracking(0x2000001u), plain(1u);
    Values v = defaults();
    v.set("transform", Value(track));
    DVE::Transform const none = DVE::build(contextOf(v), &plain);
    EXPECT_TRUE(none.T.isIdentity());
    v.set("mode", Value(std::uint32_t(0)));
    DVE::Transform const match = DVE::build(contextOf(v), &tracking);
    v.set("mode", Value(std::uint32_t(1)));
    DVE::Transform const stabilize = DVE::build(contextOf(v), &tracking);
    EXPECT_FALSE(match.T.isIdentity());
    DVE::detail::M4 const both = match.T * stabilize.T;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(both.a[i][j], i == j ? 1.0 : 0.0, 1e-4) << i << j;
}

// The corner pin is OpenCV's perspective transform from the box's corners to the pins.
TEST(DveModel, TheCornerPinIsThePerspectiveTransformOfThePins) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    Values v = defaults();
    v.box = Box(3, 2, 35, 22);
    for (int round = 0; round < 10; ++round) {
        cv::Point2f src[4], dst[4];
        double const w = v.box.width(), h = v.box.height();
        for (int k = 0; k < 4; ++k) {
            Point2D const pin{ops::Dve::kDefaultPins[k].x + jitter(rng), ops::Dve::kDefaultPins[k].y + jitter(rng)};
            v.set((std::string("cp") + char('1' + k)).c_str(), Value(pin));
            src[k] = cv::Point2f(float(v.box.x0 + (k == 1 || k == 2 ? w : 0)), float(v.box.y0 + (k >= 2 ? h : 0)));
            dst[k] = cv::Point2f(float((pin.x + 0.5) * w + v.box.x0), float((pin.y + 0.5) * h + v.box.y0));
        }
        cv::Mat const H = cv::getPerspectiveTransform(src, dst);
        DVE::Transform const t = DVE::build(contextOf(v), nullptr);
        for (int i : {0, 1, 3})
            for (int j : {0, 1, 3}) {
                int const r = i == 3 ? 2 : i, c = j == 3 ? 2 : j;
                EXPECT_NEAR(t.W.a[i][j], H.at<double>(r, c), 1e-6 * (1 + std::fabs(H.at<double>(r, c)))) << i << j;
            }
    }
}

// ---- the renderer ----

// A view that tilts, turns, scales and moves the layer in front of the default camera.
DVE::View tilted(Values& v) {
    v.set("tumble", Value(12.0f)).set("spin", Value(-9.0f)).set("rotate", Value(23.0f));
    v.set("scale", Value(Point2D{80, 115})).set("position", Value(Point2D{0.04f, -0.03f}));
    DVE::TransformContext const c = contextOf(v);
    return DVE::viewOf(c, DVE::build(c, nullptr));
}

// Every filter and edge mode on the CPU against the naive loop, over a crop of the input and a
// region reaching past it, at minification and at rest.
TEST(DveRenderer, TheCpuIsTheNaiveLoop) {
    auto const cpu = test::cpuEngine();
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_A, Image::kChannelMask_RGB}) {
        ImagePtr const input = test::picture(kFrame, 11, Box(2, 1, 37, 22), mask);
        Values v = defaults();
        DVE::RenderPlan plan;
        plan.view = tilted(v);
        plan.edgeBox = Box(4, 3, 33, 20);
        for (int filter = 0; filter < DVE::kFilterCount; ++filter)
            for (int mode = 0; mode < 4; ++mode)
                for (double scale : {1.0, 1.7}) {
                    SCOPED_TRACE(testing::Message() << "mask " << mask << " filter " << filter << " mode " << mode << " scale " << scale);
                    plan.mode = EdgeMode(mode);
                    plan.sampling.filter = filter;
                    double const support = filt_find(DVE::kFilterNames[filter])->support;
                    for (int a = 0; a < 2; ++a) {
                        plan.sampling.scale[a] = scale;
                        plan.sampling.taps[a] = 2 * std::clamp(int(std::ceil(support * scale)), 1, 10);
                    }
                    Box const region(-3, -2, kFrame.width + 3, kFrame.height + 2);
                    Image::Descriptor d{kFrame, Image::kFormat_Float,
                                        mask == Image::kChannelMask_A ? Image::kChannelMask_A : Image::kChannelMask_RGBA,
                                        Image::ALPHA_PREMULT, region};
                    ImagePtr const out = cpu->create(d, Image::kType_Engine);
                    DVE::render(*cpu, *input, *out, region, plan);
                    int const n = Image::channelCount(out->channelMask);
                    for (int y = region.y0; y < region.y1; ++y)
                        for (int x = region.x0; x < region.x1; ++x) {
                            double want[4];
                            dve_oracle::pixel(*input, plan, x, y, false, want);
                            for (int c = 0; c < n; ++c) ASSERT_NEAR(at(*out, x, y, c), want[c], 2e-5) << x << "," << y << " c" << c;
                        }
                }
    }
}

// Reflect over a box four pixels wide: columns -1, -2, 4, 5 read 0, 1, 3, 2; a whole-pixel move
// reads whole pixels.
TEST(DveRenderer, ReflectMirrorsWithThePeriodOfTwiceTheBox) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(Size{4, 1}, 3, Box(0, 0, 4, 1));
    DVE::RenderPlan plan;
    plan.edgeBox = Box(0, 0, 4, 1);
    plan.mode = EdgeMode::Reflect;
    plan.view.eye[0] = 2, plan.view.eye[2] = -8;
    plan.view.flat = true;
    plan.view.c = 8;
    Box const region(-2, 0, 6, 1);
    ImagePtr const out = cpu->create(Image::Descriptor{Size{4, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                       Image::ALPHA_PREMULT, region},
                                     Image::kType_Engine);
    DVE::render(*cpu, *input, *out, region, plan);
    for (auto [column, source] : {std::pair{-1, 0}, {-2, 1}, {4, 3}, {5, 2}, {1, 1}})
        for (int c = 0; c < 4; ++c) EXPECT_EQ(at(*out, column, 0, c), at(*input, source, 0, c)) << column;
}

// With no weight at all (a filter narrowed to a tenth between pixels) the CPU takes the tap at
// trunc(p); an empty crop leaves nothing inside.
TEST(DveRenderer, AZeroWeightSumTakesTheTapAtTheTruncatedPoint) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 5);
    Values v = defaults();
    v.set("position", Value(Point2D{0.5f / kFrame.width, 0.5f / kFrame.height}));  // half a pixel
    DVE::TransformContext const c = contextOf(v);
    DVE::RenderPlan plan;
    plan.view = DVE::viewOf(c, DVE::build(c, nullptr));
    plan.edgeBox = Box(0, 0, kFrame.width, kFrame.height);
    plan.sampling.scale[0] = plan.sampling.scale[1] = 0.1;
    Box const region(4, 4, 12, 10);
    ImagePtr const out =
        cpu->create(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, region},
                    Image::kType_Engine);
    DVE::render(*cpu, *input, *out, region, plan);
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_EQ(at(*out, x, y, k), at(*input, x - 1, y - 1, k)) << x << "," << y;
    plan.edgeBox = Box();
    DVE::render(*cpu, *input, *out, region, plan);
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_EQ(at(*out, x, y, k), 0.0f) << x << "," << y;
}

// ---- the operator ----

// Output (x, y) is input (x - dx, y - dy), premultiplied, for every layout's channels.
TEST(Dve, AWholePixelMoveIsTheInputMoved) {
    struct Case {
        Point2D position;
        int dx, dy;
        Image::ChannelMask mask;
    };
    for (Case c : {Case{{0.25f, 0.0f}, 10, 0, Image::kChannelMask_RGBA}, Case{{-0.1f, 0.5f}, -4, 12, Image::kChannelMask_RGBA},
                   Case{{0.0f, 0.0f}, 0, 0, Image::kChannelMask_RGBA}, Case{{0.5f, -0.25f}, 20, -6, Image::kChannelMask_A}}) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " mask " << c.mask);
        ImagePtr const input = test::picture(kFrame, 4, Box(), c.mask);
        test::Harness h("dve");
        h.input("input", input).param("position", Value(c.position));
        auto const cpu = test::cpuEngine();
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->channelMask, c.mask);
        int const channels = Image::channelCount(c.mask);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x)
                for (int k = 0; k < channels; ++k)
                    ASSERT_EQ(at(*r.image, x, y, k), at(*input, x - c.dx, y - c.dy, k)) << x << "," << y;
    }
}

// The same over tiles of an input that covers part of the frame, with a pixel that is not a
// number and one that is infinite: every output pixel is its input pixel to the bit (or zero where
// it came from outside the input), for both filters that interpolate at whole pixels.
TEST(Dve, AWholePixelMoveCopiesEveryPixelToTheBit) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 5, Box(3, 2, 31, 19));
    reinterpret_cast<float*>(input->pixel(10, 8))[1] = std::numeric_limits<float>::quiet_NaN();
    reinterpret_cast<float*>(input->pixel(11, 8))[0] = std::numeric_limits<float>::infinity();
    for (char const* filter : {"Catmull-Rom", "Triangle"})
        for (auto [position, dx, dy] : {std::tuple{Point2D{0.25f, 0.0f}, 10, 0}, std::tuple{Point2D{-0.1f, 0.5f}, -4, 12}}) {
            SCOPED_TRACE(testing::Message() << filter << " " << dx << "," << dy);
            test::Harness h("dve");
            h.input("input", input).param("position", Value(position));
            int const item = int(filter[0] == 'C' ? ops::Dve::Filter::CatmullRom : ops::Dve::Filter::Triangle);
            h.param("filter", Value(std::int32_t(item)));
            for (Box const tile : {Box(0, 0, kFrame.width, kFrame.height), Box(5, 3, 23, 17), Box(-2, -1, 9, 30)}) {
                test::Result const r = h.eval(Request::tile(kFrame, tile), *cpu);
                ASSERT_TRUE(r.ok && r.image);
                for (int y = tile.y0; y < tile.y1; ++y)
                    for (int x = tile.x0; x < tile.x1; ++x)
                        for (int k = 0; k < 4; ++k) {
                            float const want = input->dod.contains(x - dx, y - dy) ? at(*input, x - dx, y - dy, k) : 0.0f;
                            float const got = at(*r.image, x, y, k);
                            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << x << "," << y << " c" << k << ": " << got;
                        }
            }
        }
}

// At rest the output is the premultiplied input itself, handed on when it covers the request.
TEST(Dve, DefaultsHandTheInputOnPremultiplied) {
    auto const cpu = test::cpuEngine();
    ImagePtr const straight = test::picture(kFrame, 9);
    straight->alphaType = Image::ALPHA_STRAIGHT;
    test::Harness h("dve");
    h.input("input", straight);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const a = at(*straight, x, y, 3);
            for (int k = 0; k < 3; ++k) ASSERT_FLOAT_EQ(at(*r.image, x, y, k), at(*straight, x, y, k) * a);
            ASSERT_EQ(at(*r.image, x, y, 3), a);
        }
}

// Transform tells the service it hands its input on (so the service copies its source tile
// without evaluating) only where its evaluation gives the input: at rest, whole or in a tile; not
// for a move, a rotation or an edge mode that repeats.
TEST(Dve, SaysItHandsItsInputOnOnlyAtRest) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 6);
    struct Case {
        char const* name;
        char const* param;
        Value value;
        bool handsOn;
    };
    for (Case const& c : {Case{"defaults", nullptr, Value(), true}, Case{"move", "position", Value(Point2D{0.25f, 0.0f}), false},
                          Case{"rotate", "rotate", Value(17.0f), false}, Case{"repeat", "edgeMode", Value(std::uint32_t(1)), false}})
        for (Request const& r : {Request::whole(kFrame), Request::tile(kFrame, Box(5, 3, 23, 17))}) {
            SCOPED_TRACE(c.name);
            test::Harness h("dve");
            h.input("input", input);
            if (c.param) h.param(c.param, c.value);
            EXPECT_EQ(h.handsInputOn(r), c.handsOn);
            if (!c.handsOn) continue;
            test::Result const out = h.eval(r, *cpu);
            ASSERT_TRUE(out.ok && out.image);
            EXPECT_EQ(test::maxDifference(*out.image, *input, r.roi), 0.0);
        }
}

// "dve" scale (50, 100) halves the width about the centre; "dveV2" 50 % of (100, 200) the same.
TEST(Dve, ScaleHalvesTheWidthOnly) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 6);
    test::Harness v1("dve"), v2("dveV2");
    v1.input("input", input).param("scale", Value(Point2D{50, 100})).param("filter", Value(std::uint32_t(1)));
    v2.input("input", input).param("scale", Value(50.0)).param("scaleXY", Value(Point2D{100, 200})).param("filter", Value(std::uint32_t(1)));
    test::Result const a = v1.eval(Request::whole(kFrame), *cpu), b = v2.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_LE(test::maxDifference(*a.image, *b.image, Box(0, 0, kFrame.width, kFrame.height)), 1e-6);
    // Output column x reads input column 2 (x - 20) + 20 of the same row; a narrowed layer's edges are empty.
    for (int y = 0; y < kFrame.height; ++y) {
        EXPECT_EQ(at(*a.image, 5, y, 3), 0.0f);
        for (int x = 11; x < 29; ++x) {
            int const sx = 2 * (x - 20) + 20;
            ASSERT_GT(at(*a.image, x, y, 3), 0.0f);
            // The triangle filter scaled by sqrt 2 around a whole pixel: neighbours weigh 1 - 1/sqrt 2.
            double const side = 1 - 1 / std::sqrt(2.0);
            double const want = (at(*input, sx, y, 0) + side * (at(*input, sx - 1, y, 0) + at(*input, sx + 1, y, 0))) / (1 + 2 * side);
            ASSERT_NEAR(at(*a.image, x, y, 0), want, 1e-5) << x << "," << y;
        }
    }
}

// Motion blur, 3 samples over a half frame from frame 10: the mean of renders at 10, 10.25, 10.5.
TEST(Dve, MotionBlurAveragesTheSampleTimes) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 8);
    auto position = [](double t) { return Point2D{float((t - 10) * 0.2), float((t - 10) * -0.1)}; };
    Values parent;
    parent.values["position"] = [&](double t) { return Value(position(t == kCurrentTime ? 10.0 : t)); };
    parent.set("motionBlur.enable", Value(true)).set("motionBlur.samples", Value(std::int32_t(3)));
    parent.set("motionBlur.shutterAngle", Value(180.0f)).set("motionBlur.shutterPhase", Value(0.0f));
    OpAdapter dve;  // every parameter forwarded: the parent answers for all, at their defaults but these
    test::RecordingInitContext declared;
    dve.params().init(ID("dve"), declared);
    for (auto const& declaration : declared.parameters)
        if (!parent.values.count(declaration.id.str())) parent.set(declaration.id.c_str(), declaration.definition.defaultValue);
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
    ctx.output.time = 10;
    ASSERT_TRUE(OpAdapter::ExecContext(dve, parent).setInput(ID("input"), input).evalOp(ID("output"), ctx));
    ASSERT_TRUE(ctx.image);
    std::vector<ImagePtr> renders;
    for (double t : {10.0, 10.25, 10.5}) {
        test::Harness one("dve");
        one.input("input", input).param("position", Value(position(t)));
        renders.push_back(one.eval(Request::whole(kFrame), *cpu).image);
    }
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            for (int k = 0; k < 4; ++k) {
                double const want = (double(at(*renders[0], x, y, k)) + at(*renders[1], x, y, k) + at(*renders[2], x, y, k)) / 3;
                ASSERT_NEAR(at(*ctx.image, x, y, k), want, 1e-6) << x << "," << y;
            }
    // A tile given only what the operator says it reads (every sample's reach, not the render
    // time's alone) equals the whole frame there.
    Box const tile(22, 3, 37, 15);
    Operator::EvalContext part;
    part.output = test::outputContext(Request::tile(kFrame, tile), cpu.get());
    part.output.time = 10;
    OpAdapter::ExecContext asked(dve, parent);
    Box const reads = dve.op()->computeROI(ID("input"), asked, part.output).intersect(Box(0, 0, kFrame.width, kFrame.height));
    ASSERT_TRUE(OpAdapter::ExecContext(dve, parent).setInput(ID("input"), test::picture(kFrame, 8, reads)).evalOp(ID("output"), part));
    ASSERT_TRUE(part.image);
    EXPECT_LE(test::maxDifference(*part.image, *ctx.image, tile), 1e-6);
}

// What the operator reads: the request moved back, exactly its taps for whole-pixel moves, the
// filter's reach beyond otherwise; the region itself at rest.
TEST(Dve, ReadsTheRequestMovedBack) {
    test::Harness h("dve");
    h.param("position", Value(Point2D{0.1f, -0.25f}));  // 4 and -6 pixels of a 40 x 24 frame
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, Box(10, 10, 20, 16))), Box(6, 16, 16, 22));
    h.param("position", Value(Point2D{0.0125f, 0.0f}));  // half a pixel: Catmull-Rom reads both sides
    Box const half = h.computeROI(Request::tile(kFrame, Box(10, 10, 20, 16)));
    EXPECT_TRUE(half.contains(Box(9, 10, 20, 16))) << half.x0 << "," << half.x1;
    Operator::OutputContext out;
    out.size = kFrame;
    out.roi = Box(10, 10, 20, 16);
    EXPECT_EQ(DVE::calcROI(OpAdapter::ExecContext(h.adapter()), out, 1), Box(10, 10, 20, 16));  // its own default: no move
}

// Values off the menus: a filter index past the list renders Catmull-Rom, an edge mode past Wrap
// renders Wrap; neither fails.
TEST(Dve, ValuesOffTheMenusFallBack) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 2);
    auto render = [&](Value filter, Value mode) {
        test::Harness h("dve");
        h.input("input", input).param("rotate", Value(17.0f)).param("filter", filter).param("edgeMode", mode);
        test::Result r = h.eval(Request::whole(kFrame), *cpu);
        EXPECT_TRUE(r.ok && r.image);
        return r.image;
    };
    Box const all(0, 0, kFrame.width, kFrame.height);
    EXPECT_EQ(test::maxDifference(*render(Value(std::uint32_t(99)), Value(std::uint32_t(0))),
                                  *render(Value(std::uint32_t(4)), Value(std::uint32_t(0))), all),
              0.0);
    EXPECT_EQ(test::maxDifference(*render(Value(std::int32_t(-3)), Value(std::uint32_t(9))),
                                  *render(Value(std::uint32_t(4)), Value(std::uint32_t(3))), all),
              0.0);
}

// A layer turned edge-on or scaled to nothing has an empty transformed box: the filter stays at
// its own scale (no division by zero), the render stays finite; growing layers keep it too.
TEST(Dve, EmptyOrGrowingDomainsKeepTheFilterScale) {
    DVE::Sampling const s = DVE::samplingOf(DVE::kCatmullRom, Box(0, 0, 40, 24), Box(20, 0, 20, 24));
    EXPECT_EQ(s.scale[0], 1.0);
    EXPECT_EQ(s.taps[0], 4);
    DVE::Sampling const grown = DVE::samplingOf(DVE::kCatmullRom, Box(0, 0, 40, 24), Box(-40, -24, 80, 48));
    EXPECT_EQ(grown.scale[0], 1.0);
    DVE::Sampling const shrunk = DVE::samplingOf(DVE::kCatmullRom, Box(0, 0, 40, 24), Box(10, 6, 30, 18));
    EXPECT_DOUBLE_EQ(shrunk.scale[0], std::sqrt(2.0));
    EXPECT_EQ(shrunk.taps[0], 6);
    auto const cpu = test::cpuEngine();
    for (auto [id, value] : {std::pair{"spin", Value(90.0f)}, {"scale", Value(Point2D{0, 0})}}) {
        test::Harness h("dve");
        h.input("input", test::picture(kFrame, 1)).param(id, value);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image) << id;
        EXPECT_TRUE(test::allFinite(*r.image, Box(0, 0, kFrame.width, kFrame.height))) << id;
    }
}

// The prepared domain: every corner behind the camera's near plane gives nothing; a projection far
// past the input is held to one box size beyond each edge; Repeat covers the request.
TEST(Dve, PreparedDomains) {
    test::Harness behind("dve");
    behind.param("positionZ", Value(-300.0)).param("cameraZ", Value(100.0));
    auto const [ok, out] = behind.prepare(Request::whole(kFrame));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.dod.isEmpty());
    test::Harness near("dve");
    near.param("positionZ", Value(-195.0));
    auto const [nearOk, nearOut] = near.prepare(Request::whole(kFrame));
    EXPECT_TRUE(nearOk);
    EXPECT_TRUE(Box(0, 0, kFrame.width, kFrame.height).grown(kFrame.width, kFrame.height).contains(nearOut.dod));
    EXPECT_FALSE(Box(0, 0, kFrame.width, kFrame.height).contains(nearOut.dod));
    test::Harness repeat("dve");
    repeat.param("scale", Value(Point2D{50, 50})).param("edgeMode", Value(std::uint32_t(1)));
    Request tile = Request::tile(kFrame, Box(-5, 2, 30, 20));
    EXPECT_EQ(repeat.prepare(tile).second.dod, tile.roi);
    repeat.param("edgeMode", Value(std::uint32_t(0)));
    EXPECT_EQ(repeat.prepare(tile).second.dod, Box(10, 6, 30, 18));  // the layer halved about the centre
}

// The parameters by host, the tracking group first for hosts that track; "dveV2" declares a
// number and a pair for its scale and a nearer camera.
TEST(Dve, DeclaresTheTrackingGroupForHostsThatTrack) {
    struct Case {
        std::uint32_t word;
        bool child;
        std::vector<std::string> first;
        std::size_t modes;
        float scaleMin;
    };
    for (Case const& c : {Case{1u, false, {"top", "bottom"}, 0, 0.0f},
                          Case{0x2000001u, false, {"transform", "surface", "mode", "wrap", "order", "top"}, 3, -500.0f},
                          Case{0x2000001u, true, {"transform", "mode", "wrap", "order", "top"}, 2, -500.0f},
                          Case{0x10000001u, false, {"top"}, 0, -500.0f}}) {
        SCOPED_TRACE(c.word);
        FlagsHost const host(c.word);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        ctx.child = c.child;
        boost::intrusive_ptr<Operator> op(Operator::create("dve"));
        ASSERT_TRUE(op && op->init(ctx));
        std::vector<std::string> first;
        for (std::size_t i = 0; i < c.first.size(); ++i) first.push_back(ctx.parameters.at(i).id.str());
        EXPECT_EQ(first, c.first);
        auto const* mode = ctx.parameter(ID("mode"));
        EXPECT_EQ(mode ? mode->definition.items.size() : 0u, c.modes);
        EXPECT_EQ(ctx.parameter(ID("scale"))->definition.sliderMin.toPoint().x, c.scaleMin);
        EXPECT_EQ(ctx.groups.back().id, "motionBlur");
        ASSERT_TRUE(ctx.parameter(ID("motionBlur.samples")));
        EXPECT_EQ(ctx.parameter(ID("motionBlur.samples"))->groups, std::vector<ID>{ID("motionBlur")});
        EXPECT_EQ(ctx.openGroups(), 0u);
    }
    test::RecordingInitContext v2;
    boost::intrusive_ptr<Operator> op(Operator::create("dveV2"));
    ASSERT_TRUE(op && op->init(v2));
    EXPECT_EQ(v2.parameter(ID("scale"))->definition.defaultValue.toDouble(), 100.0);
    EXPECT_EQ(v2.parameter(ID("scaleXY"))->definition.defaultValue.toPoint().y, 100.0f);
    EXPECT_EQ(v2.parameter(ID("cameraZ"))->definition.defaultValue.toDouble(), 100.0);
}

// The on-screen control is the texture transforms' control, in its 3-D model over the transform's
// own parameters and in its 2-D model where a parent shows only some of them under a prefix.
TEST(Dve, ItsOnScreenControlIsTheTextureTransformsControl) {
    boost::intrusive_ptr<Operator> op(Operator::create("dve"));
    ASSERT_TRUE(op && op->uiDef());
    std::unique_ptr<Overlay> overlay(op->uiDef()->overlay());
    auto const* control = dynamic_cast<TextureDveOverlay const*>(overlay.get());
    ASSERT_TRUE(control);
    test::RecordingInitContext declared;
    ASSERT_TRUE(op->init(declared));
    test::RecordingUiContext own, shown;
    for (auto const& p : declared.parameters) own.values[p.id] = p.definition.defaultValue;
    shown.values[ID("position")] = Value(Point2D{0, 0});
    EXPECT_TRUE(control->is3D(own));
    EXPECT_FALSE(control->is3D(shown));
}

int const conformance = test::addConformance(
    {"dve",
     {{"defaults", {}},
      {"wholePixels", {{"position", Value(Point2D{0.125f, -0.25f})}}},
      {"betweenPixels", {{"position", Value(Point2D{0.0333f, 0.071f})}}},
      {"crop_rotate_transparent", {{"left", Value(10.0)}, {"top", Value(10.0)}, {"rotate", Value(30.0f)}}},
      {"crop_rotate_repeat",
       {{"left", Value(10.0)}, {"bottom", Value(10.0)}, {"rotate", Value(30.0f)}, {"edgeMode", Value(std::uint32_t(1))}}},
      {"crop_rotate_reflect",
       {{"right", Value(10.0)}, {"top", Value(10.0)}, {"rotate", Value(30.0f)}, {"edgeMode", Value(std::uint32_t(2))}}},
      {"crop_rotate_wrap",
       {{"left", Value(10.0)}, {"right", Value(10.0)}, {"rotate", Value(30.0f)}, {"edgeMode", Value(std::uint32_t(3))}}},
      {"perspective_shrunk",
       {{"tumble", Value(25.0f)}, {"spin", Value(-15.0f)}, {"scale", Value(Point2D{60, 70})}, {"filter", Value(std::uint32_t(5))}}},
      {"cornerPin_mitchell",
       {{"cp1", Value(Point2D{-0.4f, -0.45f})}, {"cp3", Value(Point2D{0.3f, 0.42f})}, {"filter", Value(std::uint32_t(6))}}},
      {"motionBlur",
       {{"position", Value(Point2D{0.05f, 0.02f})},
        {"rotate", Value(10.0f)},
        {"motionBlur.enable", Value(true)},
        {"motionBlur.samples", Value(std::int32_t(3))}}}},
     {{"input"}},
     1e-4});

int const conformanceV2 = test::addConformance(
    {"dveV2",
     {{"defaults", {}}, {"scaled", {{"scale", Value(70.0)}, {"scaleXY", Value(Point2D{100, 130})}, {"rotate", Value(-20.0f)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::dve_test
