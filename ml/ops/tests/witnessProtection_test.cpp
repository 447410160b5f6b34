// "witnessProtection" and its temporal execution context: the context's clamped frames and cache
// against a counting input context; the effect against its children run by hand (each child
// through its own harness, the fade and clamp written out per pixel), with the learning library
// in test mode (its matte is the marker colour's).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "image/CpuEngine.h"
#include "ml/host/MLPluginHost.h"
#include "ml/ops/MatteFeather.h"
#include "ml/ops/TemporalExecContext.h"
#include "ml/ops/ZeroMatte.h"
#include "ml/ops/witnessProtection.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::witnessProtection_test {
namespace {

using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

// ---- the temporal execution context ----------------------------------------------------------------

// Answers every input with a 1 x 1 picture whose red is the time asked; counts the requests.
struct Outer : Operator::InputContext {
    void prepare(ID const& input, Operator::OutputContext& out) const override {
        prepared.push_back({std::string(input.str()), out.time});
    }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        evaluated.push_back({std::string(input.str()), ctx.output.time});
        if (input == ID("none")) return;
        ImagePtr p(new Image(Image::Descriptor{{1, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                               Image::ALPHA_PREMULT, Box(0, 0, 1, 1)}));
        p->row<float>(0)[0] = float(ctx.output.time);
        ctx.image = p;
    }
    Value getParam(ID const&, double = kCurrentTime) const override { return Value(); }
    Box getDOD(ID const&, double time = kCurrentTime) const override {
        dodTimes.push_back(time);
        return Box(0, 0, 1, 1);
    }
    bool outputDodResizingEnabled() const override { return false; }
    mutable std::vector<std::pair<std::string, double>> prepared, evaluated;
    mutable std::vector<double> dodTimes;
};

TEST(TemporalExecContext, ServesRequestsFromTheClampedFrameOncePerCall) {
    OpAdapter child;
    ASSERT_TRUE(child.init(ID("blur"), static_cast<Host const*>(nullptr)));
    Outer outer;
    TemporalExecContext temporal(child, outer, outer);
    std::vector<double> served;
    for (double t : {-3.0, 0.0, 4.5, 9.0, 12.0, 4.5, 15.0}) {
        Operator::EvalContext ctx;
        ctx.output.time = t;
        ctx.output.duration = 10;
        temporal.eval(ID("input"), ctx);
        ASSERT_TRUE(ctx.image);
        served.push_back(ctx.image->row<float>(0)[0]);
    }
    EXPECT_EQ(served, (std::vector<double>{0, 0, 4.5, 9, 9, 4.5, 9}));
    // Each clamped frame asked once: 12 and 15 share the entry of 9, the second 4.5 is cached.
    EXPECT_EQ(outer.evaluated,
              (std::vector<std::pair<std::string, double>>{{"input", 0}, {"input", 4.5}, {"input", 9}}));

    // Another input at the same time is another entry; a missing picture is not cached.
    Operator::EvalContext ctx;
    ctx.output.time = 9;
    ctx.output.duration = 10;
    temporal.eval(ID("matte"), ctx);
    temporal.eval(ID("none"), ctx);
    EXPECT_FALSE(ctx.image);
    temporal.eval(ID("none"), ctx);
    EXPECT_EQ(outer.evaluated.size(), 6u);

    // prepare asks at the clamped time and leaves the caller's context as it was; getDOD does not clamp.
    Operator::OutputContext out;
    out.time = -3;
    out.duration = 10;
    temporal.prepare(ID("input"), out);
    EXPECT_EQ(out.time, -3);
    ASSERT_EQ(outer.prepared.size(), 1u);
    EXPECT_EQ(outer.prepared[0].second, 0);
    temporal.getDOD(ID("input"), -3);
    EXPECT_EQ(outer.dodTimes, std::vector<double>{-3});
}

TEST(TemporalExecContext, ClampedTimeWithoutALengthIsFrameZero) {
    EXPECT_EQ(TemporalExecContext::clampedTime(0, 0), 0);
    EXPECT_EQ(TemporalExecContext::clampedTime(5, 0), 0);
    EXPECT_EQ(TemporalExecContext::clampedTime(2.25, 10), 2.25);
}

// ---- the box of a matte's pixels that are not 0 ------------------------------------------------------

// An 8-bit picture, which the matte scans cannot read.
Image::Descriptor unreadable() {
    Image::Descriptor bytes;
    bytes.format = Image::kFormat_UInt8;
    bytes.channelMask = Image::kChannelMask_RGBA;
    bytes.size = Size{4, 4};
    bytes.dod = Box(0, 0, 4, 4);
    return bytes;
}

// The parts' bounding box against a scan of every pixel here, on one-channel and four-channel
// pictures over a data box away from the origin whose rows end in a part of a cell: nothing set,
// one pixel, a pixel at each corner, a NaN, a negative value, -0 (which is 0), values only in the
// other channels (which do not count), and a picture it cannot read.
TEST(MatteParts, BoundTheFirstChannelsPixelsThatAreNotZero) {
    Box const dod(3, 5, 83, 61);
    struct Set {
        int x, y, channel;
        float value;
    };
    struct Case {
        char const* name;
        std::vector<Set> sets;
    };
    float const nan = std::nanf("");
    Case const cases[] = {
        {"nothing", {}},
        {"one pixel", {{40, 30, 0, 0.25f}}},
        {"the corners", {{3, 5, 0, 1}, {82, 60, 0, 1}}},
        {"a NaN and a negative value", {{10, 59, 0, nan}, {70, 6, 0, -1e-30f}}},
        {"-0 beside a value", {{33, 7, 0, -0.0f}, {66, 8, 0, -0.0f}, {40, 30, 0, 1e-38f}}},
        {"each end of a whole cell", {{35, 20, 0, 1}, {66, 50, 0, 1}}},
        {"other channels", {{20, 20, 1, 1}, {21, 21, 3, 1}, {50, 40, 0, 0.5f}}},
    };
    for (Image::ChannelMask const mask : {Image::kChannelMask_A, Image::kChannelMask_RGBA})
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << Image::channelCount(mask) << " channels");
            Image::Descriptor d;
            d.format = Image::kFormat_Float;
            d.channelMask = mask;
            d.size = Size{90, 70};
            d.dod = dod;
            ImagePtr const m(new Image(d));
            int const step = Image::channelCount(mask);
            for (int y = dod.y0; y < dod.y1; ++y) std::fill_n(m->row<float>(y), std::size_t(dod.width() * step), 0.0f);
            for (Set const& s : c.sets)
                if (s.channel < step) m->row<float>(s.y)[std::size_t((s.x - dod.x0) * step + s.channel)] = s.value;
            int x0 = dod.x1, y0 = dod.y1, x1 = dod.x0, y1 = dod.y0;
            for (int y = dod.y0; y < dod.y1; ++y)
                for (int x = dod.x0; x < dod.x1; ++x)
                    if (!(m->row<float>(y)[std::size_t((x - dod.x0) * step)] == 0.0f))
                        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            std::optional<std::vector<Box>> const parts = ml::firstChannelParts(*m);
            ASSERT_TRUE(parts);
            Box got;
            for (Box const& part : *parts) got = got.unite(part);
            if (x0 >= x1) {
                EXPECT_TRUE(parts->empty());
            } else {
                EXPECT_EQ(got, Box(x0, y0, x1, y1));
            }
        }
}

// The parts against a scan of every pixel here on a 200 x 90 one-channel matte over a data box
// away from the origin: every pixel that is not 0 lies in a part, each part's sides touch one
// (the boxes are tight), and the count is that of the blobs far apart (a NaN counts, a pixel
// next to a blob joins it, a blob across two cells is one part).
TEST(MatteParts, AreTheTightBoxesOfTheMattesBlobsFarApart) {
    Box const dod(5, 3, 205, 93);
    struct Case {
        char const* name;
        std::vector<Box> blobs;  // filled with 1 (a 1 x 1 blob holds a NaN)
        std::size_t parts;
    };
    Case const cases[] = {
        {"nothing", {}, 0},
        {"one blob across cells", {{30, 20, 70, 50}}, 1},
        {"a blob and a pixel beside it", {{30, 20, 50, 40}, {52, 41, 53, 42}}, 1},
        {"two blobs far apart", {{10, 10, 30, 30}, {150, 60, 180, 90}}, 2},
        {"three, one a NaN in a corner", {{5, 3, 6, 4}, {100, 40, 110, 50}, {190, 80, 205, 93}}, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Image::Descriptor d;
        d.format = Image::kFormat_Float;
        d.channelMask = Image::kChannelMask_A;
        d.size = Size{210, 100};
        d.dod = dod;
        ImagePtr const m(new Image(d));
        for (int y = dod.y0; y < dod.y1; ++y) std::fill_n(m->row<float>(y), std::size_t(dod.width()), 0.0f);
        for (Box const& b : c.blobs)
            for (int y = b.y0; y < b.y1; ++y)
                for (int x = b.x0; x < b.x1; ++x) m->row<float>(y)[x - dod.x0] = b.width() == 1 ? std::nanf("") : 1.0f;
        std::optional<std::vector<Box>> const got = ml::firstChannelParts(*m);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size(), c.parts);
        auto const set = [&](int x, int y) { return !(m->row<float>(y)[x - dod.x0] == 0.0f); };
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x)
                if (set(x, y))
                    EXPECT_TRUE(std::any_of(got->begin(), got->end(), [&](Box const& b) { return b.contains(x, y); }))
                        << x << "," << y;
        for (Box const& b : *got) {
            bool left = false, right = false, top = false, bottom = false;
            for (int y = b.y0; y < b.y1; ++y) left |= set(b.x0, y), right |= set(b.x1 - 1, y);
            for (int x = b.x0; x < b.x1; ++x) top |= set(x, b.y0), bottom |= set(x, b.y1 - 1);
            EXPECT_TRUE(left && right && top && bottom) << b.x0 << "," << b.y0 << " " << b.x1 << "," << b.y1;
        }
    }
    EXPECT_FALSE(ml::firstChannelParts(Image(unreadable())));
}

// A matte's maker tells the innermost open request on its own thread where the matte is 0, and
// only of that very picture: another picture, a request closed or one on another thread hears
// nothing, and a request with nothing told gives nothing (its matte is scanned).
TEST(MatteParts, AToldMatteIsKnownToTheRequestOnItsThreadAlone) {
    Image::Descriptor d;
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_A;
    d.size = Size{64, 32};
    d.dod = Box(0, 0, 64, 32);
    ImagePtr const told(new Image(d)), other(new Image(d));
    std::vector<Box> const boxes{Box(2, 3, 20, 9), Box(40, 10, 60, 30)};
    ml::MatteParts::tell(told, boxes);  // none open: dropped
    ml::MatteParts outer;
    EXPECT_FALSE(outer.of(*told));
    {
        ml::MatteParts inner;
        ml::MatteParts::tell(told, boxes);
        std::thread([&] { ml::MatteParts::tell(other, {}); }).join();
        ASSERT_TRUE(inner.of(*told));
        EXPECT_EQ(*inner.of(*told), boxes);
        EXPECT_FALSE(inner.of(*other));
    }
    EXPECT_FALSE(outer.of(*told));
    ml::MatteParts::tell(other, {});
    ASSERT_TRUE(outer.of(*other));
    EXPECT_TRUE(outer.of(*other)->empty());
    EXPECT_FALSE(outer.of(*told));
}

// Overlapping boxes join into the box that holds them, through chains; apart ones stay.
TEST(MatteParts, UnitedBoxesJoinWhatOverlaps) {
    struct Case {
        std::vector<Box> in, out;
    };
    Case const cases[] = {
        {{}, {}},
        {{{0, 0, 10, 10}, {20, 0, 30, 10}}, {{0, 0, 10, 10}, {20, 0, 30, 10}}},
        {{{0, 0, 10, 10}, {5, 5, 15, 15}}, {{0, 0, 15, 15}}},
        {{{0, 0, 10, 10}, {30, 0, 40, 10}, {8, 0, 32, 4}}, {{0, 0, 40, 10}}},
        {{{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 10, 10}, {10, 0, 20, 10}}},  // touching is not overlapping
    };
    for (Case const& c : cases) EXPECT_EQ(ml::unitedBoxes(c.in), c.out);
}

// A part's feathered picture taken as the detection's matte over the part's reach, in the frame
// matte's layout: the picture itself where it is so, its pixels over the box where it is larger
// (value x + 1000 y at each pixel, read after the caller let the picture go), nothing for another
// format or channels; and a matte within the frame made over all of it, 0 outside its data box.
TEST(MatteParts, AFeatheredPictureIsTheMatteOverItsReach) {
    Image::Descriptor frame;
    frame.size = Size{90, 70};
    frame.format = Image::kFormat_Float;
    frame.channelMask = Image::kChannelMask_A;
    frame.alphaType = Image::ALPHA_OPAQUE;
    frame.dod = Box(0, 0, 90, 70);
    Image const matte(frame);
    auto const made = [&](Box const& dod, Image::Format format, Image::ChannelMask mask) {
        Image::Descriptor d = frame;
        d.dod = dod, d.format = format, d.channelMask = mask;
        ImagePtr const p(new Image(d));
        if (format == Image::kFormat_Float && mask == Image::kChannelMask_A)
            for (int y = dod.y0; y < dod.y1; ++y)
                for (int x = dod.x0; x < dod.x1; ++x) p->row<float>(y)[x - dod.x0] = float(x + 1000 * y);
        return p;
    };
    Box const reach(20, 10, 50, 30);
    struct Case {
        char const* name;
        Box dod;
        Image::Format format;
        Image::ChannelMask mask;
        bool taken;
    };
    Case const cases[] = {
        {"over the reach", reach, Image::kFormat_Float, Image::kChannelMask_A, true},
        {"larger", Box(10, 5, 60, 40), Image::kFormat_Float, Image::kChannelMask_A, true},
        {"half precision", reach, Image::kFormat_Half, Image::kChannelMask_A, false},
        {"four channels", reach, Image::kFormat_Float, Image::kChannelMask_RGBA, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr feathered = made(c.dod, c.format, c.mask);
        Image const* const original = feathered.get();
        ImagePtr const got = ml::matteOver(feathered, matte, reach);
        ASSERT_EQ(bool(got), c.taken);
        if (!got) continue;
        EXPECT_EQ(got.get() == original, c.dod == reach);
        feathered.reset();
        Image::Descriptor want = frame;
        want.dod = reach;
        EXPECT_EQ(got->descriptor(), want);
        for (int y = reach.y0; y < reach.y1; ++y)
            for (int x = reach.x0; x < reach.x1; ++x)
                ASSERT_EQ(got->row<float>(y)[x - reach.x0], float(x + 1000 * y)) << x << "," << y;
    }

    auto engine = test::cpuEngine();
    ImagePtr const within = made(reach, Image::kFormat_Float, Image::kChannelMask_A);
    ImagePtr const whole = ml::matteOverFrame(*engine, within, frame.dod);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->dod, frame.dod);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x)
            ASSERT_EQ(whole->row<float>(y)[x], reach.contains(x, y) ? float(x + 1000 * y) : 0.0f) << x << "," << y;
    EXPECT_EQ(ml::matteOverFrame(*engine, whole, Box(5, 5, 80, 60)), whole);
}

// ---- the brightness and contrast mapping -------------------------------------------------------------

TEST(WitnessProtectionTone, KnownAnswers) {
    struct Case {
        double brightness, contrast;
        float beta, kappa, grey, weight;
    };
    Case const cases[] = {
        {100, 0, 10000, 0, 1000, 0},     {-100, 0, -150, 0, 0, 0},      {50, 0, 178.125f, 0, 17.8125f, 0},
        {50, 100, 0, 10000, 0, 1},       {0, -50, 0, -50, 0, 0.25f},    {-100, -100, -150, -100, 0, 1},
        {0, 0, 0, 0, 0, 0},
    };
    for (auto const& c : cases) {
        auto const t = ops::WitnessProtection::tone(c.brightness, c.contrast);
        SCOPED_TRACE(testing::Message() << c.brightness << " " << c.contrast);
        EXPECT_NEAR(t.brightness, c.beta, 1e-3);
        EXPECT_NEAR(t.contrast, c.kappa, 1e-3);
        EXPECT_NEAR(t.fadeColor.r, c.grey, 1e-4);
        EXPECT_EQ(t.fadeColor.a, 1.0f);
        EXPECT_NEAR(t.fadeWeight, c.weight, 1e-6);
    }
}

// ---- the effect against its children by hand --------------------------------------------------------

ImagePtr withMarker(ImagePtr p, Box marker) {
    for (int y = marker.y0; y < marker.y1; ++y)
        for (int x = marker.x0; x < marker.x1; ++x) {
            float* q = p->row<float>(y) + std::ptrdiff_t(x) * 4;
            q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
        }
    return p;
}

Size const kFrame{64, 48};
Box const kWhole(0, 0, 64, 48);
Box const kMarker(24, 12, 40, 30);

test::Result run(test::Harness const& h, char const* output = "output") {
    auto engine = test::cpuEngine();
    return h.eval(test::Request::whole(kFrame), *engine, output);
}

// The obscuration pipeline by hand: blur (then straightened), colour correction with the mapped
// values, the fade, the clamp, and the blend with the source.
ImagePtr byHand(ImagePtr const& src, float blurAmt, double brightness, double contrast, bool clamp, Size frame = kFrame) {
    Box const kWhole(0, 0, frame.width, frame.height);
    auto engine = test::cpuEngine();
    auto const whole = test::Request::whole(frame);
    ImagePtr w = src;
    if (blurAmt != 0) {
        test::Harness blur("blur");
        blur.input("input", w).param("size", Value(blurAmt));
        w = engine->straighten(blur.eval(whole, *engine).image);
    }
    auto const tone = ops::WitnessProtection::tone(brightness, contrast);
    test::Harness cc("colorCorrect");
    cc.input("input", w).param("brightness", Value(tone.brightness)).param("contrast", Value(tone.contrast));
    w = cc.eval(whole, *engine).image;
    ImagePtr own(new Image(w->descriptor()));
    for (int y = kWhole.y0; y < kWhole.y1; ++y)
        for (int x = kWhole.x0; x < kWhole.x1; ++x) {
            float const* p = w->row<float>(y) + std::ptrdiff_t(x - w->dod.x0) * 4;
            float* q = own->row<float>(y) + std::ptrdiff_t(x - own->dod.x0) * 4;
            for (int c = 0; c < 4; ++c) {
                double v = p[c];
                if (tone.contrast < 0) v = (1.0 - tone.fadeWeight) * v + tone.fadeWeight * (c == 3 ? 1.0 : tone.fadeColor.r);
                if (clamp && c < 3) v = std::clamp(v, 0.0, 1.0);
                q[c] = float(v);
            }
        }
    test::Harness blend("alphaComposite");
    blend.input("foreground", own).input("background", src).param("mode", Value(std::uint32_t(0)));
    return blend.eval(whole, *engine).image;
}

class WitnessProtection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libraryReady);
        ::setenv("FXX_ML_TEST", "1", 1);
    }
};

TEST_F(WitnessProtection, DetectionOffIsThePipelineOverTheWholeFrameOnEveryOutput) {
    ImagePtr const src = test::picture(kFrame, 4);
    struct Case {
        double brightness, contrast;
        float blurAmt;
    };
    Case const cases[] = {{0, 0, 50}, {100, 0, 0}, {-100, 0, 20}, {50, 0, 0}, {0, -50, 0}, {-100, -100, 10}, {30, 60, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.brightness << " " << c.contrast << " " << c.blurAmt);
        test::Harness h("witnessProtection");
        h.input("input", src)
            .param("faceDetection.enable", Value(false))
            .param("blurAmt", Value(c.blurAmt))
            .param("brightness", Value(c.brightness))
            .param("contrast", Value(c.contrast));
        test::Result out = run(h);
        test::Result matte = run(h, "matte");
        ASSERT_TRUE(out.ok && out.image && matte.image);
        ImagePtr const reference = byHand(src, c.blurAmt, c.brightness, c.contrast, true);
        EXPECT_LE(test::maxDifference(*out.image, *reference, kWhole), 1e-5);
        EXPECT_EQ(test::maxDifference(*out.image, *matte.image, kWhole), 0.0);
    }
}

// One face, two far apart (each obscured over its own part) and, feathered, a small face and one
// over most of the frame: each pixel the source moved toward the obscured picture (the pipeline by
// hand over the whole frame, premultiplied) by the matte, B (1 - m) + F m worked out here in
// double, and the source itself bit for bit where the matte is 0. Unfeathered, the matte is 1 over
// the faces and 0 elsewhere. At the default contrast on a frame over a thousand rows high the
// blur is wide enough to be made at a reduced scale (within 1e-3 of the full one).
TEST_F(WitnessProtection, FacesShowTheObscuredPictureMixedIntoTheSourceByTheMatte) {
    struct Case {
        char const* name;
        Size frame;
        std::vector<Box> faces;
        float feather;
        double contrast = -50;
        double within = 1e-5;
    };
    Case const cases[] = {
        {"one face", kFrame, {kMarker}, 0},
        {"two faces far apart", {200, 48}, {{8, 6, 30, 26}, {150, 20, 190, 44}}, 0},
        {"a small face, feathered", {160, 64}, {{20, 16, 44, 44}}, 8},
        {"a face over most of the frame, feathered", kFrame, {{6, 4, 58, 44}}, 8},
        {"two faces far apart, feathered", {200, 48}, {{8, 6, 30, 26}, {150, 20, 190, 44}}, 8},
        {"a wide blur's face", {1200, 1040}, {{300, 380, 900, 620}}, 0, 0, 1e-3},
        {"two wide blur's faces far apart, feathered", {1200, 1040}, {{40, 60, 300, 200}, {700, 800, 1100, 990}}, 2, 0,
         1e-3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Box const whole(0, 0, c.frame.width, c.frame.height);
        ImagePtr src = test::picture(c.frame, 9);
        // Straight green at least 0.05, so no pixel but the faces' is the marker colour (the
        // picture's waves pass near it on a large frame).
        for (int y = whole.y0; y < whole.y1; ++y)
            for (int x = whole.x0; x < whole.x1; ++x) {
                float* q = src->row<float>(y) + std::ptrdiff_t(x - src->dod.x0) * 4;
                q[1] = std::max(q[1], 0.05f * q[3]);
            }
        for (Box const& f : c.faces) src = withMarker(src, f);
        test::Harness h("witnessProtection");
        h.input("input", src).param("faceDetection.feather", Value(c.feather)).param("contrast", Value(c.contrast));
        auto engine = test::cpuEngine();
        test::Result out = h.eval(test::Request::whole(c.frame), *engine);
        test::Result matte = h.eval(test::Request::whole(c.frame), *engine, "matte");
        ASSERT_TRUE(out.ok && out.image && matte.image);
        ASSERT_EQ(out.image->alphaType, Image::ALPHA_PREMULT);
        ImagePtr const obscured = byHand(src, 50, 0, c.contrast, true, c.frame);
        ASSERT_EQ(obscured->alphaType, Image::ALPHA_STRAIGHT);
        int partial = 0;
        double worst = 0;
        for (int y = whole.y0; y < whole.y1; ++y)
            for (int x = whole.x0; x < whole.x1; ++x) {
                double const m = matte.image->row<float>(y)[x - matte.image->dod.x0];
                if (c.feather == 0) {
                    bool const face =
                        std::any_of(c.faces.begin(), c.faces.end(), [&](Box const& f) { return f.contains(x, y); });
                    ASSERT_EQ(m, face ? 1.0 : 0.0) << x << "," << y;
                }
                partial += m > 0 && m < 1;
                float const* b = src->row<float>(y) + std::ptrdiff_t(x - src->dod.x0) * 4;
                float const* f = obscured->row<float>(y) + std::ptrdiff_t(x - obscured->dod.x0) * 4;
                float const* o = out.image->row<float>(y) + std::ptrdiff_t(x - out.image->dod.x0) * 4;
                for (int ch = 0; ch < 4; ++ch) {
                    double const fp = ch < 3 ? double(f[ch]) * f[3] : f[3];
                    if (m == 0) {
                        ASSERT_EQ(o[ch], b[ch]) << x << "," << y << " channel " << ch;
                    }
                    worst = std::max(worst, std::abs(o[ch] - (b[ch] * (1 - m) + fp * m)));
                }
            }
        if (c.feather > 0) {
            EXPECT_GT(partial, 0);  // the feather made values between 0 and 1
        }
        EXPECT_LE(worst, c.within);
    }
}

// A frame without faces: the mix of the obscured picture by a matte of zeros, which is the source
// (premultiplied, of varied alpha) bit for bit.
TEST_F(WitnessProtection, AFrameWithoutFacesIsTheMixByAZeroMatte) {
    ImagePtr const src = test::picture(kFrame, 9);
    ASSERT_EQ(src->alphaType, Image::ALPHA_PREMULT);
    test::Harness h("witnessProtection");
    h.input("input", src).param("contrast", Value(-50.0));
    test::Result const out = run(h);
    ASSERT_TRUE(out.ok && out.image);
    ImagePtr const zeros(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_A,
                                                     Image::ALPHA_OPAQUE, kWhole}));
    std::memset(zeros->data, 0, std::size_t(zeros->rowBytes) * std::size_t(kWhole.height()));
    auto engine = test::cpuEngine();
    test::Harness mix("lerp");
    mix.input("foreground", byHand(src, 50, 0, -50, true)).input("background", src).input("matte", zeros);
    test::Result const reference = mix.eval(test::Request::whole(kFrame), *engine);
    ASSERT_TRUE(reference.ok && reference.image);
    EXPECT_EQ(test::maxDifference(*out.image, *reference.image, kWhole), 0.0);
    EXPECT_EQ(test::maxDifference(*out.image, *src, kWhole), 0.0);
    EXPECT_EQ(out.image->alphaType, reference.image->alphaType);
}

TEST_F(WitnessProtection, OverlayTintsTheFacesGreenAtHalfStrength) {
    ImagePtr const src = withMarker(test::picture(kFrame, 9), kMarker);
    test::Harness h("witnessProtection");
    h.input("input", src)
        .param("faceDetection.feather", Value(0.0f))
        .param("faceDetection.enable", Value(false))  // the overlay always detects
        .param("brightness", Value(80.0));            // and never reads the obscuration
    test::Result overlay = run(h, "overlay");
    ASSERT_TRUE(overlay.ok && overlay.image);

    test::Harness detection("mlFaceDetection");
    detection.input("input", src).param("feather", Value(0.0f));
    auto engine = test::cpuEngine();
    ImagePtr const m = detection.eval(test::Request::whole(kFrame), *engine).image;
    test::Harness tint("compositeColor");
    tint.input("input", src).input("matte", m).param("opacity", Value(50.0)).param("color",
                                                                                  Value(Pixel{0.3333f, 1.0f, 0.0f, 1.0f}));
    test::Result reference = tint.eval(test::Request::whole(kFrame), *engine);
    EXPECT_LE(test::maxDifference(*overlay.image, *reference.image, kWhole), 1e-6);
    // Half green over the magenta marker: (0.5 + 0.16665, 0.5, 0.5).
    float const* face = overlay.image->row<float>(20) + 30 * 4;
    EXPECT_NEAR(face[0], 0.5 + 0.5 * 0.3333, 1e-4);
    EXPECT_NEAR(face[1], 0.5, 1e-4);
    EXPECT_NEAR(face[2], 0.5, 1e-4);
    EXPECT_LE(test::maxDifference(*overlay.image, *src, Box(0, 0, 20, 10)), 1e-6);
}

TEST_F(WitnessProtection, SolidTintAtFullAmountReplacesThePictureByTheColour) {
    ImagePtr const src = test::picture(kFrame, 6);
    Pixel const colour{0.84f, 0.193f, 0.26f, 1.0f};
    test::Harness h("witnessProtection");
    h.input("input", src)
        .param("faceDetection.enable", Value(false))
        .param("opacity", Value(100.0f))
        .param("solidTint", Value(true));
    test::Result out = run(h);
    ASSERT_TRUE(out.image);
    for (int y = 0; y < kFrame.height; y += 7)
        for (int x = 0; x < kFrame.width; x += 5) {
            float const* p = out.image->row<float>(y) + std::ptrdiff_t(x) * 4;
            ASSERT_NEAR(p[0], colour.r, 1e-5);
            ASSERT_NEAR(p[1], colour.g, 1e-5);
            ASSERT_NEAR(p[2], colour.b, 1e-5);
            ASSERT_NEAR(p[3], 1.0f, 1e-5);
        }
    // Amount 0 with the solid tint on changes nothing.
    test::Harness none("witnessProtection");
    none.input("input", src).param("faceDetection.enable", Value(false)).param("solidTint", Value(true));
    EXPECT_LE(test::maxDifference(*run(none).image, *byHand(src, 50, 0, 0, true), kWhole), 1e-5);
}

TEST_F(WitnessProtection, ClampLimitsColourOnlyAndLeavesAlpha) {
    ImagePtr src = test::picture(kFrame, 3);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* p = src->row<float>(y) + std::ptrdiff_t(x) * 4;
            p[0] = 1.5f * p[3], p[1] = -0.25f * p[3];
        }
    for (bool clamp : {true, false}) {
        test::Harness h("witnessProtection");
        h.input("input", src)
            .param("faceDetection.enable", Value(false))
            .param("blurAmt", Value(0.0f))
            .param("clampHDR", Value(clamp));
        test::Result out = run(h);
        ASSERT_TRUE(out.image);
        EXPECT_LE(test::maxDifference(*out.image, *byHand(src, 0, 0, 0, clamp), kWhole), 1e-5) << clamp;
    }
}

}  // namespace
}  // namespace fxx::witnessProtection_test
