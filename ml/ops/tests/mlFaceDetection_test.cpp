// "mlFaceDetection" against our learning library (outside/mlplugin) loaded from the build's
// "$(ML)": what it hands the library (read back from the library's call record; the phase word,
// which the callback table does not carry, from the host's call observer), the matte the
// library's test mode writes (a marker colour's matte), the feather and the failure paths; and
// real mode's Haar cascade on a synthetic face.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "core/Log.h"
#include "core/ResourceProvider.h"
#include "image/CpuEngine.h"
#include "image/ResourceManager.h"
#include "ml/ops/DetectorPicture.h"
#include "ml/host/MLPluginHost.h"
#include "tests/support/GarbageEngine.h"
#include "ml/ops/tests/SyntheticFace.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TempDir.h"

namespace fxx::mlFaceDetection_test {
namespace {

// The library in test mode at the build's "$(ML)", before the process-wide host is made.
bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

class Collect : public LogHandler {
public:
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

// A picture of the pattern with an opaque magenta (the library's marker) rectangle.
test::ImagePtr withMarker(Size frame, Box marker, std::uint32_t seed = 5) {
    test::ImagePtr p = test::picture(frame, seed);
    for (int y = marker.y0; y < marker.y1; ++y)
        for (int x = marker.x0; x < marker.x1; ++x) {
            float* q = p->row<float>(y) + std::ptrdiff_t(x) * 4;
            q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
        }
    return p;
}

class FaceDetection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libraryReady);
        if (!Log::instance()) own_ = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
        Log::instance()->addHandler(&log_);
        ::setenv("FXX_ML_TEST", "1", 1);
        ::setenv("FXX_ML_RECORD", dir_.file("record").c_str(), 1);
        ::unsetenv("FXX_ML_ANSWER");
    }
    void TearDown() override {
        Log::instance()->removeHandler(&log_);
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
    void answer(std::string const& text) {
        std::ofstream(dir_.file("answer")) << text;
        ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    }

    test::TempDir dir_;
    Collect log_;
    std::unique_ptr<Log> own_;
};

bool has(std::string const& line, std::string const& part) { return line.find(part) != std::string::npos; }

// The (command, phase word) of every library call, seen on the host's side of the callback table.
std::mutex g_phasesMutex;
std::vector<std::pair<std::int32_t, std::int32_t>> g_phases;
void notePhase(MLPluginHost::RenderState const& s) {
    std::lock_guard<std::mutex> lock(g_phasesMutex);
    g_phases.emplace_back(s.command, s.phase);
}

TEST_F(FaceDetection, PrepareAndEvalHandTheLibraryTheirCommandsAndFormats) {
    Size const frame{48, 32};
    test::Harness h("mlFaceDetection");
    h.input("input", withMarker(frame, Box(10, 8, 20, 16))).param("feather", Value(0.0f));
    record();
    g_phases.clear();
    MLPluginHost::s_callObserver = &notePhase;
    auto request = test::Request::whole(frame);
    request.duration = 10;
    request.time = 3;
    EXPECT_TRUE(h.prepare(request).first);
    auto prep = record();
    ASSERT_EQ(prep.size(), 1u);
    EXPECT_TRUE(has(prep[0], "command=3 target=6 frame=3 frames=10")) << prep[0];
    EXPECT_TRUE(has(prep[0], "out=2:0,0,48,32:descriptor")) << prep[0];

    auto engine = test::cpuEngine();
    test::Result r = h.eval(request, *engine);
    auto calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "command=4 target=6 frame=3 frames=10")) << calls[0];
    EXPECT_TRUE(has(calls[0], "in=1:0,0,48,32:pixels out=2:0,0,48,32:pixels status=0")) << calls[0];
    MLPluginHost::s_callObserver = nullptr;
    // Prepare describes (phase word 0), the render hands pixels under phase word 4.
    EXPECT_EQ(g_phases, (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 0}, {4, 4}}));
    EXPECT_EQ(log_.text_, "");
}

TEST_F(FaceDetection, SmoothingAndRegionScalesReachTheLibrary) {
    Size const frame{24, 16};
    auto engine = test::cpuEngine();
    struct Case {
        std::int32_t level;
        char const* sent;
    };
    Case const cases[] = {{0, "p502=0 p503=0 p504=1.5"}, {1, "p502=1 p503=0 p504=0.5"}, {2, "p502=1 p503=0 p504=1 "},
                          {3, "p502=1 p503=0 p504=1.5"}, {4, "p502=1 p503=0 p504=2.5"}, {9, "p502=1 p503=0 p504=2.5"}};
    for (auto const& c : cases) {
        test::Harness h("mlFaceDetection");
        h.input("input", test::picture(frame, 2)).param("smoothingLevel", Value(c.level)).param("feather", Value(0.0f));
        record();
        h.eval(test::Request::whole(frame), *engine);
        auto const calls = record();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(has(calls[0] + " ", c.sent)) << c.level << ": " << calls[0];
    }
    test::Harness h("mlFaceDetection");
    h.input("input", test::picture(frame, 2)).param("scale", Value(200.0f)).param("scaleX", Value(50.0f));
    record();
    h.eval(test::Request::whole(frame), *engine);
    auto const calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "p500=1 p501=2 ")) << calls[0];
}

// A matte's value at (x, y) of the frame: 0 outside its data box (a feathered matte may be a
// picture over what the feather reaches alone).
float matteAt(Image const& m, int x, int y) {
    return m.dod.contains(x, y) ? m.row<float>(y)[x - m.dod.x0] : 0.0f;
}

TEST_F(FaceDetection, MatteIsTheLibrarysAndTheFeatherIsTheBlurChilds) {
    Size const frame{64, 40};
    Box const marker(20, 10, 36, 26);
    auto engine = test::cpuEngine();
    test::Harness h("mlFaceDetection");
    h.input("input", withMarker(frame, marker));

    // Feather 0.001 or less: the library's matte as it is, 1 on the marker and 0 elsewhere.
    h.param("feather", Value(0.001f));
    test::Result hard = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(hard.ok);
    ASSERT_TRUE(hard.image);
    EXPECT_EQ(hard.image->channelMask, Image::kChannelMask_A);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            ASSERT_EQ(matteAt(*hard.image, x, y), marker.contains(x, y) ? 1.0f : 0.0f) << x << "," << y;

    // Above it: the child "blur" over that matte with "size" the feather.
    h.param("feather", Value(50.0f));
    test::Result soft = h.eval(test::Request::whole(frame), *engine);
    test::Harness blur("blur");
    blur.input("input", hard.image).param("size", Value(50.0f));
    test::Result reference = blur.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(soft.image && reference.image);
    EXPECT_LE(test::maxDifference(*soft.image, *reference.image, Box(0, 0, frame.width, frame.height)), 1e-6);
    EXPECT_GT(test::maxDifference(*soft.image, *hard.image, Box(0, 0, frame.width, frame.height)), 0.1);

    // The feather reads around the request: prepare and computeROI ask for the blur's reach.
    auto const tile = test::Request::tile(frame, Box(30, 20, 40, 30));
    Box const reads = h.computeROI(tile);
    EXPECT_LT(reads.x0, 30);
    EXPECT_GT(reads.y1, 30);
    EXPECT_EQ(reads, blur.computeROI(tile));
}

// No face: the feathered matte is still the blur child's over the library's matte (zeros), its
// box included.
TEST_F(FaceDetection, AMatteWithoutAFaceIsTheBlurChildsToo) {
    Size const frame{64, 40};
    Box const whole(0, 0, frame.width, frame.height);
    auto engine = test::cpuEngine();
    test::Harness h("mlFaceDetection");
    h.input("input", test::picture(frame, 5));
    h.param("feather", Value(0.001f));
    test::Result const hard = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(hard.ok && hard.image);
    for (float const feather : {3.0f, 50.0f}) {
        SCOPED_TRACE(feather);
        h.param("feather", Value(feather));
        test::Result const soft = h.eval(test::Request::whole(frame), *engine);
        test::Harness blur("blur");
        blur.input("input", hard.image).param("size", Value(feather));
        test::Result const reference = blur.eval(test::Request::whole(frame), *engine);
        ASSERT_TRUE(soft.ok && soft.image && reference.image);
        EXPECT_EQ(soft.image->dod, reference.image->dod);
        EXPECT_EQ(soft.image->channelMask, reference.image->channelMask);
        EXPECT_EQ(test::maxDifference(*soft.image, *reference.image, whole), 0.0);
        EXPECT_EQ(test::maxDifference(*soft.image, *hard.image, whole), 0.0);
    }
}

TEST_F(FaceDetection, FailedLibraryLeavesAClearedMatteAndLogsOnce) {
    Size const frame{32, 24};
    test::GarbageEngine garbage(0xFF, 0);
    test::Harness h("mlFaceDetection");
    h.input("input", withMarker(frame, Box(4, 4, 12, 12))).param("feather", Value(0.0f));
    answer("status 4 2\n");
    test::Result r = h.eval(test::Request::whole(frame), *garbage.engine);
    EXPECT_TRUE(r.ok);
    ASSERT_TRUE(r.image);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) ASSERT_EQ(r.image->row<float>(y)[x], 0.0f) << x << "," << y;
    EXPECT_NE(log_.text_.find("Error: MLFaceDetectionOperator::detectFaces - err code 2\n"), std::string::npos)
        << log_.text_;

    log_.text_.clear();
    answer("status 3 2\n");
    EXPECT_FALSE(h.prepare(test::Request::whole(frame)).first);
    EXPECT_NE(log_.text_.find("Error: MLFaceDetectionOperator::prepare - err code 2\n"), std::string::npos);
    log_.text_.clear();
    answer("status 3 1\n");
    EXPECT_FALSE(h.prepare(test::Request::whole(frame)).first);
    EXPECT_EQ(log_.text_.find("MLFaceDetectionOperator"), std::string::npos);  // a refusal is silent
}

TEST_F(FaceDetection, TrackingStartFrameDoesNotChangeTheMatte) {
    Size const frame{32, 24};
    auto engine = test::cpuEngine();
    test::Harness h("mlFaceDetection");
    h.input("input", withMarker(frame, Box(4, 4, 14, 12)));
    test::Result a = h.eval(test::Request::whole(frame), *engine);
    h.param("trackingStartFrame", Value(std::int32_t(40)));
    test::Result b = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(test::maxDifference(*a.image, *b.image, Box(0, 0, frame.width, frame.height)), 0.0);
}

// The process's host of the library is made once, by the first operator made: made on an old
// system it stays without its library for every test after. The hosts are made first on the
// system the tests run on, as a process makes them before anything pretends the system is older.
void hostMadeOnThisSystem() { test::Harness const first("mlFaceDetection"); }

TEST_F(FaceDetection, OldSystemGivesNoPreparationAndNoMatte) {
    hostMadeOnThisSystem();
    record();  // the library's start, when the host was made here, is no call of this test's
    mlOverrideSystemVersion("11.6");
    Size const frame{16, 12};
    auto engine = test::cpuEngine();
    test::Harness h("mlFaceDetection");
    h.input("input", test::picture(frame, 1));
    EXPECT_FALSE(h.prepare(test::Request::whole(frame)).first);
    test::Result r = h.eval(test::Request::whole(frame), *engine);
    mlOverrideSystemVersion("");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(record().empty());  // the library was never asked
}

TEST_F(FaceDetection, OldSystemShowsTheFittedMinimumVersionPicture) {
    FileResourceProvider provider;
    ResourceManager resources(provider, String(test::sourceRoot() + "/resources"));
    hostMadeOnThisSystem();
    mlOverrideSystemVersion("11.2");
    Size const frame{96, 54};
    auto engine = test::cpuEngine();
    test::Harness h("mlFaceDetection");
    h.input("input", test::picture(frame, 1));
    auto request = test::Request::whole(frame);
    request.resources = &resources;
    test::Result r = h.eval(request, *engine);
    mlOverrideSystemVersion("");
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.image);
    // The picture's dark ground (0x1c1c1e) fills the frame it fits into; its text lies in the middle.
    for (auto [x, y] : {std::pair{2, 2}, std::pair{93, 51}, std::pair{48, 4}}) {
        float const* p = r.image->row<float>(y) + std::ptrdiff_t(x) * 4;
        EXPECT_NEAR(p[0], 0x1c / 255.0, 0.01) << x << "," << y;
        EXPECT_NEAR(p[2], 0x1e / 255.0, 0.01) << x << "," << y;
        EXPECT_NEAR(p[3], 1.0, 1e-6);
    }
}

TEST_F(FaceDetection, RealModeFindsASyntheticFaceWithTheCascade) {
    ::unsetenv("FXX_ML_TEST");
    Size const frame{320, 240};
    auto engine = test::cpuEngine();
    test::Harness h("mlFaceDetection");
    h.input("input", test::syntheticFace(frame)).param("feather", Value(0.0f));
    test::Result r = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.image);
    auto at = [&](int x, int y) { return r.image->row<float>(y)[x]; };
    EXPECT_EQ(at(160, 120), 1.0f) << "no face found at the centre";
    EXPECT_EQ(at(5, 5), 0.0f);
    EXPECT_EQ(at(314, 234), 0.0f);
    auto const calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "status=0")) << calls[0];
}

// Frames beyond HD are scanned at HD: a photographed face is still found, and its matte lands where
// the face is in the frame (the rectangles scaled back by the frame's own factor). The reference is
// OpenCV's cascade on the photograph at its own size, 512 x 512, the face's centre scaled by 4.
TEST_F(FaceDetection, RealModeFindsAFaceInAFrameBeyondHdWhereItIs) {
    ::unsetenv("FXX_ML_TEST");
    cv::Mat const photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << "skimage's astronaut.png (python3-skimage) is missing";
    cv::CascadeClassifier cascade("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml");
    ASSERT_FALSE(cascade.empty());
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> faces;
    cascade.detectMultiScale(grey, faces, 1.1, 4, 0, cv::Size(24, 24));
    ASSERT_EQ(faces.size(), 1u);
    double const cx = (faces[0].x + faces[0].width / 2.0) * 4, cy = (faces[0].y + faces[0].height / 2.0) * 4;

    Size const frame{2048, 2048};
    cv::Mat big;
    cv::resize(photo, big, cv::Size(frame.width, frame.height), 0, 0, cv::INTER_CUBIC);
    test::ImagePtr in(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                                  Box(0, 0, frame.width, frame.height)}));
    for (int y = 0; y < frame.height; ++y) {
        auto const* p = big.ptr<cv::Vec3b>(y);
        float* q = in->row<float>(y);
        for (int x = 0; x < frame.width; ++x, q += 4) {
            for (int c = 0; c < 3; ++c) q[c] = p[x][2 - c] / 255.0f;
            q[3] = 1;
        }
    }
    auto engine = test::cpuEngine();
    test::Harness h("mlFaceDetection");
    h.input("input", in).param("feather", Value(0.0f));
    test::Result r = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.image);
    auto at = [&](double x, double y) { return r.image->row<float>(int(y))[int(x)]; };
    EXPECT_EQ(at(cx, cy), 1.0f) << "no face found where it is";
    // Where the face would be unscaled from HD, and the corners.
    EXPECT_EQ(at(cx / 1.9, cy / 1.9), 0.0f);
    EXPECT_EQ(at(5, 5), 0.0f);
    EXPECT_EQ(at(frame.width - 5, frame.height - 5), 0.0f);
}

// The detectors' half-precision picture against OpenCV's conversion to 16-bit floats and back,
// and against the engine's conversion through a half picture (what the detectors read before),
// on pictures of four channels and of one whose rows end in a part of eight values: ties to even,
// values below the smallest normal half, beyond the largest, infinities, -0 and NaNs, what is not
// finite then reading as +0 (the learning host takes the picture unscanned). The same from the
// half picture itself, which goes the other road (through the engine's conversions).
TEST(DetectorPicture, HalfPrecisionIsTheNearestHalfTiesToEvenAndFinite) {
    std::vector<float> const special = {1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f, -1.0f - 0x1p-11f, 0x1p-24f, 0x1p-25f,
                                        3 * 0x1p-26f, 1e-6f, 65504.0f, 65519.0f, 65520.0f, 1e9f,
                                        INFINITY, -INFINITY, -0.0f, NAN, 0.1f, 0.3333333f, 2049.0f, 4097.0f};
    for (Image::ChannelMask const mask : {Image::kChannelMask_RGBA, Image::kChannelMask_A}) {
        int const channels = Image::channelCount(mask);
        SCOPED_TRACE(testing::Message() << channels << " channels");
        Image::Descriptor d{Size{13, 5}, Image::kFormat_Float, mask, Image::ALPHA_PREMULT, Box(2, 1, 13, 5)};
        boost::intrusive_ptr<Image> const in(new Image(d));
        int const n = d.dod.width() * channels;
        unsigned seed = 11;
        for (int y = d.dod.y0; y < d.dod.y1; ++y)
            for (int i = 0; i < n; ++i) {
                seed = seed * 1103515245u + 12345u;
                std::size_t const k = std::size_t((y - d.dod.y0) * n + i);
                in->row<float>(y)[i] = k < special.size() ? special[k] : float(seed >> 8) / float(1 << 20) - 4.0f;
            }
        CpuEngine engine;
        boost::intrusive_ptr<Image> const halfIn = engine.convert(in, Image::kFormat_Half, mask);
        boost::intrusive_ptr<Image> const before = engine.convert(halfIn, Image::kFormat_Float, mask);
        ASSERT_TRUE(halfIn && before);
        for (bool const fromHalf : {false, true}) {
            SCOPED_TRACE(fromHalf ? "from a half picture" : "from a float picture");
            boost::intrusive_ptr<Image> const got = ml::atHalfPrecision(fromHalf ? halfIn : in, engine);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->dod, d.dod);
            EXPECT_EQ(got->format, Image::kFormat_Float);
            EXPECT_EQ(got->alphaType, before->alphaType);
            for (int y = d.dod.y0; y < d.dod.y1; ++y) {
                cv::Mat const row(1, n, CV_32F, in->row<float>(y));
                cv::Mat half, back;
                row.convertTo(half, CV_16F);
                half.convertTo(back, CV_32F);
                for (int i = 0; i < n; ++i) {
                    float const v = got->row<float>(y)[i], old = before->row<float>(y)[i];
                    float want = back.at<float>(0, i);
                    if (!std::isfinite(want)) {
                        EXPECT_FALSE(std::isfinite(old)) << in->row<float>(y)[i];
                        want = 0.0f;
                    } else {
                        EXPECT_EQ(std::memcmp(&v, &old, 4), 0) << in->row<float>(y)[i] << " gave " << v << ", before " << old;
                    }
                    EXPECT_EQ(std::memcmp(&v, &want, 4), 0) << in->row<float>(y)[i] << " gave " << v << ", not " << want;
                }
            }
        }
    }
}

}  // namespace
}  // namespace fxx::mlFaceDetection_test
