// License Plate ML and its detector "mlLicensePlateDetection" against our learning library: in
// test mode (the marker colour's matte) what the detector sends (the scales), its feather and its
// re-interlacing of field input, that only the current frame is asked for, the plates obscured and the rest of the
// frame the source, a declining library leaving the frame unobscured; in real mode the plate cascade on a synthetic
// plate.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "ml/host/MLPluginHost.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TempDir.h"

namespace fxx::licensePlateML_test {
namespace {

using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

Size const kFrame{64, 48};
Box const kWhole(0, 0, 64, 48);
Box const kMarker(20, 14, 44, 26);

ImagePtr withMarker(std::uint32_t seed) {
    ImagePtr p = test::picture(kFrame, seed);
    for (int y = kMarker.y0; y < kMarker.y1; ++y)
        for (int x = kMarker.x0; x < kMarker.x1; ++x) {
            float* q = p->row<float>(y) + std::ptrdiff_t(x) * 4;
            q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
        }
    return p;
}

// Serves the one picture at any time, counting the times asked.
struct Counting : Operator::InputContext {
    ImagePtr picture;
    std::map<ID, Value> values;
    mutable std::vector<double> asked;
    void prepare(ID const&, Operator::OutputContext& out) const override { out.dod = picture->dod; }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        if (input != ID("input")) return;
        asked.push_back(ctx.output.time);
        ctx.image = picture;
    }
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double = kCurrentTime) const override { return picture->dod; }
    bool outputDodResizingEnabled() const override { return false; }
};

class LicensePlate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libraryReady);
        ::setenv("FXX_ML_TEST", "1", 1);
        ::setenv("FXX_ML_RECORD", dir_.file("record").c_str(), 1);
        ::unsetenv("FXX_ML_ANSWER");
    }
    void TearDown() override {
        ::unsetenv("FXX_ML_RECORD");
        ::unsetenv("FXX_ML_ANSWER");
        ::setenv("FXX_ML_TEST", "1", 1);
    }
    std::vector<std::string> record() {
        std::vector<std::string> out;
        std::ifstream in(dir_.file("record"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        std::ofstream(dir_.file("record"), std::ios::trunc);
        return out;
    }
    test::TempDir dir_;
};

bool has(std::string const& line, std::string const& part) {
    return line.find(part) != std::string::npos;
}

TEST_F(LicensePlate, TheDetectorSendsItsScalesAndLeavesItsInputWhenDeclined) {
    auto engine = test::cpuEngine();
    test::Harness h("mlLicensePlateDetection");
    ImagePtr const src = withMarker(5);
    h.input("input", src).param("feather", Value(0.0f));
    record();
    test::Result r = h.eval(test::Request::whole(kFrame), *engine);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            ASSERT_EQ(r.image->row<float>(y)[x], kMarker.contains(x, y) ? 1.0f : 0.0f);
    auto calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "command=4 target=8")) << calls[0];
    EXPECT_TRUE(has(calls[0], "p500=1.06 p501=1.06 ")) << calls[0];

    std::ofstream(dir_.file("answer")) << "status 4 1\n";
    ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    test::Result declined = h.eval(test::Request::whole(kFrame), *engine);
    EXPECT_FALSE(declined.ok);
    ASSERT_TRUE(declined.image);
    EXPECT_EQ(test::maxDifference(*declined.image, *src, kWhole), 0.0);
}

TEST_F(LicensePlate, TheScalesOfTheMarkedAreasReachTheLibrary) {
    auto engine = test::cpuEngine();
    test::Harness h("mlLicensePlateDetection");
    h.input("input", withMarker(5))
        .param("feather", Value(0.0f))
        .param("scale", Value(10.0f))
        .param("scaleX", Value(10.0f));
    record();
    ASSERT_TRUE(h.eval(test::Request::whole(kFrame), *engine).ok);
    auto calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "p500=0.0106 p501=0.106 ")) << calls[0];
}

// A matte's value at (x, y) of the frame: 0 outside its data box (a feathered matte may be a
// picture over what the feather reaches alone).
float matteAt(Image const& m, int x, int y) {
    return m.dod.contains(x, y) ? m.row<float>(y)[x - m.dod.x0] : 0.0f;
}

// The blur operator's picture of `image` at `size` (the feather's reference), over the frame.
test::Result blurOf(ImagePtr const& image, float size, Engine& engine) {
    test::Harness blur("blur");
    blur.input("input", image).param("size", Value(Point2D{size, size}));
    return blur.eval(test::Request::whole(kFrame), engine);
}

// The feather: at 0.001 and below the library's matte as it is; above, the child "blur" of that
// matte at the feather's size, computed here through the same operator.
TEST_F(LicensePlate, TheFeatherIsTheBlurOfTheLibrarysMatte) {
    auto engine = test::cpuEngine();
    ImagePtr const src = withMarker(5);
    test::Harness h("mlLicensePlateDetection");
    h.input("input", src).param("feather", Value(0.0f));
    test::Result const raw = h.eval(test::Request::whole(kFrame), *engine);
    ASSERT_TRUE(raw.ok && raw.image);

    h.param("feather", Value(0.001f));
    test::Result const skipped = h.eval(test::Request::whole(kFrame), *engine);
    ASSERT_TRUE(skipped.ok && skipped.image);
    EXPECT_EQ(test::maxDifference(*skipped.image, *raw.image, kWhole), 0.0);

    for (float feather : {0.002f, 40.0f}) {
        h.param("feather", Value(feather));
        test::Result const got = h.eval(test::Request::whole(kFrame), *engine);
        ASSERT_TRUE(got.ok && got.image) << feather;
        test::Result const want = blurOf(raw.image, feather, *engine);
        ASSERT_TRUE(want.ok && want.image) << feather;
        EXPECT_LE(test::maxDifference(*got.image, *want.image, kWhole), 1e-6) << feather;
        if (feather > 1) {
            EXPECT_GT(test::maxDifference(*got.image, *raw.image, kWhole), 0.05);
        }
    }
}

// One plate feathered: the detector hands on the feather over what it reaches alone, and License
// Plate ML mixes by it as by the whole frame's feathered matte m, the blur child's over the
// library's matte (as feather 0 gives it): each pixel of "output" is B (1 - m) + F m in double, F
// the blur child's picture straightened, clamped and premultiplied, and the source bit for bit
// where m is 0; "matte" is m over the whole frame.
TEST_F(LicensePlate, AFeatheredPlateIsMixedByItsFeatheredMatte) {
    auto engine = test::cpuEngine();
    ImagePtr const src = withMarker(9);
    test::Harness detector("mlLicensePlateDetection");
    test::Result const hard =
        detector.input("input", src).param("feather", Value(0.0f)).eval(test::Request::whole(kFrame), *engine);
    ASSERT_TRUE(hard.ok && hard.image);
    test::Harness obscured("blur");
    obscured.input("input", src).param("size", Value(50.0f));
    ImagePtr const f = engine->straighten(obscured.eval(test::Request::whole(kFrame), *engine).image);
    ASSERT_TRUE(f);
    for (float feather : {8.0f, 40.0f}) {
        SCOPED_TRACE(testing::Message() << "feather " << feather);
        test::Result const m = blurOf(hard.image, feather, *engine);
        ASSERT_TRUE(m.ok && m.image);
        test::Harness h("licensePlateML");
        h.input("input", src).param("licensePlateML.feather", Value(feather));
        test::Result const out = h.eval(test::Request::whole(kFrame), *engine);
        test::Result const matte = h.eval(test::Request::whole(kFrame), *engine, "matte");
        ASSERT_TRUE(out.ok && out.image && matte.ok && matte.image);
        EXPECT_TRUE(matte.image->dod.contains(kWhole));
        EXPECT_LE(test::maxDifference(*matte.image, *m.image, kWhole), 1e-6);
        int partial = 0;
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* b = src->row<float>(y) + std::ptrdiff_t(x) * 4;
                float const* q = f->row<float>(y) + std::ptrdiff_t(x - f->dod.x0) * 4;
                float const* o = out.image->row<float>(y) + std::ptrdiff_t(x - out.image->dod.x0) * 4;
                double const w = matteAt(*m.image, x, y);
                partial += w > 0.01 && w < 0.99;
                for (int c = 0; c < 4; ++c) {
                    if (w == 0) {
                        ASSERT_EQ(o[c], b[c]) << x << "," << y << " channel " << c;
                        continue;
                    }
                    double const v = c < 3 ? std::clamp(double(q[c]), 0.0, 1.0) * q[3] : q[3];
                    worst = std::max(worst, std::abs(o[c] - (b[c] * (1 - w) + v * w)));
                }
            }
        EXPECT_LE(worst, 1e-5);
        EXPECT_GT(partial, 0);  // the feather's edge is mixed, not only the plate
    }
}

// A call that succeeds without writing leaves a matte of zeros, whatever the frame before left in
// the detector's matte (the library's plate, or its feather about it).
TEST_F(LicensePlate, ALibraryThatWritesNothingGivesZerosAfterAnyFrame) {
    auto engine = test::cpuEngine();
    test::Harness h("mlLicensePlateDetection");
    h.input("input", withMarker(5));
    std::ofstream(dir_.file("answer")) << "status 4 0\n";
    for (float feather : {0.0f, 8.0f}) {
        h.param("feather", Value(feather));
        ::unsetenv("FXX_ML_ANSWER");
        {
            test::Result const found = h.eval(test::Request::whole(kFrame), *engine);
            ASSERT_TRUE(found.ok && found.image) << feather;
            EXPECT_GT(matteAt(*found.image, kMarker.x0 + 10, kMarker.y0 + 5), 0.5f) << feather;
        }  // the matte let go, as a host lets go of a frame it has shown
        ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
        test::Result const none = h.eval(test::Request::whole(kFrame), *engine);
        ASSERT_TRUE(none.ok && none.image) << feather;
        ASSERT_EQ(none.image->channelMask, Image::kChannelMask_A);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) ASSERT_EQ(none.image->row<float>(y)[x], 0.0f) << feather << " " << x << "," << y;
    }
}

// A frame whose rows run at decreasing addresses (as a host hands its own memory) is detected as
// the same frame laid out forward: the library reads it forward, from one copy.
TEST_F(LicensePlate, BackwardRowsGiveTheMatteOfTheFrame) {
    auto engine = test::cpuEngine();
    ImagePtr const forward = withMarker(7);
    int const stride = kFrame.width * 16;
    std::vector<std::uint8_t> rows(std::size_t(stride) * kFrame.height);
    for (int y = 0; y < kFrame.height; ++y)
        std::memcpy(&rows[std::size_t(kFrame.height - 1 - y) * stride], forward->row<std::uint8_t>(y), stride);
    ImagePtr const backwards(new Image(forward->descriptor(), &rows[std::size_t(kFrame.height - 1) * stride], -stride));
    auto const matte = [&](ImagePtr const& input) {
        test::Harness h("mlLicensePlateDetection");
        h.input("input", input).param("feather", Value(0.0f));
        return h.eval(test::Request::whole(kFrame), *engine);
    };
    test::Result const want = matte(forward), got = matte(backwards), plain = matte(test::picture(kFrame, 7));
    ASSERT_TRUE(want.ok && want.image && got.ok && got.image && plain.ok && plain.image);
    EXPECT_EQ(test::maxDifference(*got.image, *want.image, kWhole), 0.0);
    EXPECT_GT(test::maxDifference(*want.image, *plain.image, kWhole), 0.5);  // the marker is found
}

// Field-rendered input with "Interpolate": the library sees the frame built from the field, and
// the matte is re-interlaced into a field again.
TEST_F(LicensePlate, InterpolateReInterlacesTheMatteOfFieldInput) {
    auto engine = test::cpuEngine();
    Size const field{64, 24};
    ImagePtr const src = test::picture(field, 8);
    for (int y = 5; y < 12; ++y)
        for (int x = 20; x < 44; ++x) {
            float* q = src->row<float>(y) + std::ptrdiff_t(x) * 4;
            q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
        }
    Counting in;
    in.picture = src;
    // The context answers what a host would: the default "Interpolate", which the host's frame
    // callback reads too.
    in.values = {{ID("feather"), Value(0.0f)}, {ID("deInterlace"), Value(std::int32_t(2))}};
    test::Harness h("mlLicensePlateDetection");
    for (FrameField f : {kField_Even, kField_Odd}) {
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(test::Request::whole(field), engine.get());
        ctx.output.interlaced = true;
        ctx.output.field = f;
        ASSERT_TRUE(h.op().eval(ID("output"), in, ctx)) << f;
        ASSERT_TRUE(ctx.image);
        EXPECT_EQ(ctx.image->dod, Box(0, 0, 64, 24));

        // By hand: the matte of the interpolated frame, then its rows of the field.
        test::Harness whole("mlLicensePlateDetection");
        ImagePtr const frame = engine->deInterlace(src, f, true);
        ASSERT_EQ(frame->dod, Box(0, 0, 64, 48));
        whole.input("input", frame).param("feather", Value(0.0f));
        test::Result const matte = whole.eval(test::Request::whole(Size{64, 48}), *engine);
        ASSERT_TRUE(matte.ok && matte.image);
        ImagePtr const want = engine->reInterlace(matte.image, f);
        EXPECT_EQ(test::maxDifference(*ctx.image, *want, Box(0, 0, 64, 24)), 0.0) << f;
        EXPECT_EQ(ctx.image->row<float>(8)[30], 1.0f) << f;
        EXPECT_EQ(ctx.image->row<float>(2)[30], 0.0f) << f;
    }
}

TEST_F(LicensePlate, PlatesAreObscuredAndOnlyTheCurrentFrameIsAsked) {
    auto engine = test::cpuEngine();
    test::Harness h("licensePlateML");
    Counting in;
    in.picture = withMarker(7);
    in.values = {{ID("licensePlateML.feather"), Value(0.0f)}, {ID("blurAmt"), Value(80.0f)}};
    auto request = test::Request::whole(kFrame);
    request.time = 6;
    request.duration = 10;
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(request, engine.get());
    Operator::OutputContext prepared = ctx.output;
    h.op().prepare(ID("output"), in, prepared);
    ASSERT_TRUE(h.op().eval(ID("output"), in, ctx));
    ASSERT_TRUE(ctx.image);
    for (double t : in.asked) EXPECT_EQ(t, 6.0);
    EXPECT_FALSE(in.asked.empty());
    // Outside the plate the source, inside the obscured (blurred) picture.
    ImagePtr const out = engine->premultiply(ctx.image);
    EXPECT_LE(test::maxDifference(*out, *in.picture, Box(0, 0, 64, 10)), 1e-5);
    EXPECT_GT(test::maxDifference(*out, *in.picture, Box(21, 15, 43, 25)), 0.05);

    // A library that declines: the frame unobscured.
    std::ofstream(dir_.file("answer")) << "status 4 1\n";
    ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    Operator::EvalContext again;
    again.output = test::outputContext(request, engine.get());
    ASSERT_TRUE(h.op().eval(ID("output"), in, again));
    ASSERT_TRUE(again.image);
    EXPECT_LE(test::maxDifference(*engine->premultiply(again.image), *in.picture, kWhole), 1e-6);
}

// A plate across most of a frame over a thousand rows high, at the default obscuration: the blur
// is wide (made at a reduced scale, within 1e-3 of the full one) and its lines span the frame.
// Each pixel is the source moved toward the blur child's picture, straightened and clamped, by
// the matte (1 over the plate, unfeathered): B (1 - m) + F m in double, and the source itself bit
// for bit off the plate. Frames of one instance in turn, as a clip plays: the plate moved (what
// of the last frame's plate it leaves is the source again), gone, and back.
TEST_F(LicensePlate, AWidePlateShowsTheBlurredPictureOverTheSource) {
    Size const frame{1600, 1040};
    Box const whole(0, 0, frame.width, frame.height);
    auto engine = test::cpuEngine();
    test::Harness h("licensePlateML");
    h.param("licensePlateML.feather", Value(0.0f));
    Box const plates[] = {Box(200, 300, 1400, 760), Box(500, 420, 1500, 900), Box(), Box(200, 300, 1400, 760)};
    std::uint32_t seed = 5;
    for (Box const& plate : plates) {
        ImagePtr const src = test::picture(frame, seed++);
        for (int y = whole.y0; y < whole.y1; ++y)
            for (int x = whole.x0; x < whole.x1; ++x) {
                float* q = src->row<float>(y) + std::ptrdiff_t(x) * 4;
                q[1] = std::max(q[1], 0.05f * q[3]);  // no marker colour but the plate's
                if (plate.contains(x, y)) q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
            }
        h.input("input", src);
        test::Result const out = h.eval(test::Request::whole(frame), *engine);
        ASSERT_TRUE(out.ok && out.image);
        test::Harness blur("blur");
        blur.input("input", src).param("size", Value(50.0f));
        ImagePtr const blurred = engine->straighten(blur.eval(test::Request::whole(frame), *engine).image);
        ASSERT_TRUE(blurred);
        double worst = 0;
        for (int y = whole.y0; y < whole.y1; ++y)
            for (int x = whole.x0; x < whole.x1; ++x) {
                float const* b = src->row<float>(y) + std::ptrdiff_t(x) * 4;
                float const* f = blurred->row<float>(y) + std::ptrdiff_t(x - blurred->dod.x0) * 4;
                float const* o = out.image->row<float>(y) + std::ptrdiff_t(x - out.image->dod.x0) * 4;
                bool const over = plate.contains(x, y);
                for (int c = 0; c < 4; ++c) {
                    if (!over) {
                        ASSERT_EQ(o[c], b[c]) << x << "," << y << " channel " << c << " seed " << seed - 1;
                        continue;
                    }
                    double const a = f[3];
                    double const v = c < 3 ? std::clamp(double(f[c]), 0.0, 1.0) * a : a;
                    worst = std::max(worst, std::abs(o[c] - v));
                }
            }
        EXPECT_LE(worst, 1e-3) << "seed " << seed - 1;
    }
}

TEST_F(LicensePlate, SwitchingDetectionOffGreysTheGroup) {
    test::Harness h("licensePlateML");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    EXPECT_NE(ui->disablerList().end(),
              std::find(ui->disablerList().begin(), ui->disablerList().end(), ID("licensePlateML.enable")));
    for (char const* id : {"licensePlateML.modelNum", "licensePlateML.feather", "licensePlateML.scale",
                           "licensePlateML.scaleX", "licensePlateML.scaleY", "licensePlateML.deInterlace"})
        EXPECT_TRUE(h.adapter().declares(ID(id))) << id;
}

// Real mode: opencv-data's plate cascade on a synthetic plate (dark glyphs on a light rectangle over
// a grey-brown ground, no photograph ships with the tests): the matte covers the plate.
TEST_F(LicensePlate, RealModeFindsASyntheticPlateWithTheCascade) {
    ::unsetenv("FXX_ML_TEST");
    Size const frame{320, 240};
    cv::Mat bgr(frame.height, frame.width, CV_8UC3, cv::Scalar(90, 110, 120));
    cv::Rect const plate(60, 100, 213, 46);
    cv::rectangle(bgr, plate, cv::Scalar(235, 235, 235), cv::FILLED);
    cv::rectangle(bgr, plate, cv::Scalar(20, 20, 20), 2);
    cv::putText(bgr, "A123BC", cv::Point(plate.x + 6, plate.y + plate.height - 8), cv::FONT_HERSHEY_SIMPLEX, 1.28,
                cv::Scalar(10, 10, 10), 2);
    ImagePtr p(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                           Box(0, 0, frame.width, frame.height)}));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            cv::Vec3b const c = bgr.at<cv::Vec3b>(y, x);
            float* q = p->row<float>(y) + x * 4;
            q[0] = c[2] / 255.0f, q[1] = c[1] / 255.0f, q[2] = c[0] / 255.0f, q[3] = 1;
        }
    auto engine = test::cpuEngine();
    test::Harness h("mlLicensePlateDetection");
    h.input("input", p).param("feather", Value(0.0f));
    test::Result r = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(r.ok && r.image);
    auto at = [&](int x, int y) { return r.image->row<float>(y)[x]; };
    EXPECT_EQ(at(plate.x + plate.width / 2, plate.y + plate.height / 2), 1.0f) << "no plate found";
    EXPECT_EQ(at(5, 5), 0.0f);
    EXPECT_EQ(at(300, 230), 0.0f);
}

}  // namespace
}  // namespace fxx::licensePlateML_test
