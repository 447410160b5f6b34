// UpRes ML against our learning library in test mode (the frame resampled by float parameter 200
// as OpenCV's resize, INTER_LINEAR, does, over the output's box): the enlarged box prepare
// publishes, the window eval asks for and where it returns it, the colour against OpenCV's resize
// of the whole frame cropped there, the alpha against the "extract" and "scale" children run here,
// a scale of 100 % without the library, the sharpening child, when it is skipped and when the host
// stops it; every window, in both filters and at whole and fractional scales, to the bit against
// the whole picture resampled and cut; the enlarged frame's last column and row, where its size
// has a fraction, against the filters' own formula; in real mode (Lanczos) a smooth picture
// enlarged close to its own formula.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/ProgressManager.h"
#include "image/CpuEngine.h"
#include "image/OutputOffer.h"
#include "ml/host/MLPluginHost.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TempDir.h"

namespace fxx::mlUpRes_test {
namespace {

using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

Size const kHd{1920, 1080};

class UpRes : public ::testing::Test {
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

cv::Mat matOf(Image const& image) {
    cv::Mat m(image.dodHeight(), image.dodWidth(), CV_32FC4);
    for (int y = 0; y < m.rows; ++y)
        std::memcpy(m.ptr<float>(y), image.pixel(image.dod.x0, image.dod.y0 + y), std::size_t(m.cols) * 16);
    return m;
}

TEST_F(UpRes, PrepareGivesTheEnlargedBoxAroundTheAnchor) {
    test::Request r = test::Request::whole(kHd);
    test::Harness full("mlUpRes");
    full.input("input", test::picture(kHd, 1)).param("scale", Value(200.0f));
    auto const [ok, out] = full.prepare(r);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out.dod, Box(-960, -540, 2880, 1620));
    EXPECT_EQ(out.size, (Size{3840, 2160}));
    auto const calls = record();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(has(calls.back(), "command=3 target=2")) << calls.back();
    EXPECT_TRUE(has(calls.back(), "p200=2 ")) << calls.back();

    // The anchor at the box's first corner: the box grows right and down.
    full.param("center", Value(Point2D{-0.5f, -0.5f}));
    auto const [ok2, corner] = full.prepare(r);
    ASSERT_TRUE(ok2);
    EXPECT_EQ(corner.dod, Box(0, 0, 3840, 2160));

    // A centre beyond the frame anchors at the frame's edge, as eval places the picture: far
    // beyond (1e30) too, where the offset was once no int.
    for (float const far : {-3.0f, -1e30f}) {
        full.param("center", Value(Point2D{far, far}));
        auto const [ok3, beyond] = full.prepare(r);
        ASSERT_TRUE(ok3) << far;
        EXPECT_EQ(beyond.dod, corner.dod) << far;
    }
    full.param("center", Value(Point2D{1e30f, 1e30f}));
    auto const [ok4, last] = full.prepare(r);
    ASSERT_TRUE(ok4);
    EXPECT_EQ(last.dod, Box(-1920, -1080, 1920, 1080));
}

// 1920 x 1080 at 200 %, "sharpen" 0: the window (960, 540, 2880, 1620) of the enlarged frame,
// returned at (0, 0, 1920, 1080).
// Inputs of varied alpha, opaque (the stretched alpha then 1 at every pixel, written without the
// alpha's chain: within a float unit of the children's sums of weights) and opaque but for one pixel
// the window reads (through the children again, to the bit).
TEST_F(UpRes, EvalComputesTheWindowAndReturnsItOnTheRequest) {
    struct Case {
        char const* name;
        bool opaque;
        bool onePixel;  // one alpha of 0.5 where the window's taps read
    };
    Case const cases[] = {{"varied alpha", false, false}, {"opaque", true, false}, {"opaque but one pixel", true, true}};
    auto engine = test::cpuEngine();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr const src = test::picture(kHd, 12);
        if (c.opaque)
            for (int y = 0; y < kHd.height; ++y)
                for (int x = 0; x < kHd.width; ++x) reinterpret_cast<float*>(src->pixel(x, y))[3] = 1.0f;
        if (c.onePixel) reinterpret_cast<float*>(src->pixel(1000, 600))[3] = 0.5f;
        test::Harness h("mlUpRes");
        h.input("input", src).param("scale", Value(200.0f)).param("sharpen", Value(0.0f));
        record();
        test::Result const r = h.eval(test::Request::whole(kHd), *engine);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, Box(0, 0, 1920, 1080));
        auto const calls = record();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(has(calls[0], "command=4 target=2")) << calls[0];
        EXPECT_TRUE(has(calls[0], "out=1:960,540,2880,1620:pixels")) << calls[0];

        // The colour: OpenCV's resize of the whole frame, cropped at the window.
        cv::Mat big;
        cv::resize(matOf(*src), big, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
        double worst = 0;
        for (int y = 0; y < 1080; ++y) {
            float const* got = r.image->row<float>(y);
            float const* want = big.ptr<float>(y + 540) + 960 * 4;
            for (int x = 0; x < 1920; ++x)
                for (int k = 0; k < 3; ++k) worst = std::max(worst, double(std::fabs(got[x * 4 + k] - want[x * 4 + k])));
        }
        EXPECT_LE(worst, 1e-6);

        // The alpha: "extract" of the alpha, stretched by "scale" over the window.
        test::Harness extract("extract");
        extract.input("input", src).param("selection", Value(std::int32_t(10)));
        test::Result const alpha = extract.eval(test::Request::whole(kHd), *engine);
        ASSERT_TRUE(alpha.ok && alpha.image);
        test::Harness scale("scale");
        scale.input("input", alpha.image);
        test::Request window;
        window.frame = Size{3840, 2160};
        window.roi = Box(960, 540, 2880, 1620);
        window.dod = Box(960, 540, 2880, 1620);
        test::Result const stretched = scale.eval(window, *engine);
        ASSERT_TRUE(stretched.ok && stretched.image);
        // Every pixel, the window's edges included (the effect extracts only the part of the frame
        // the window reads): the same operations on the same values, so the same bits.
        double alphaWorst = 0;
        bool allOne = true;
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x) {
                float const got = r.image->row<float>(y)[x * 4 + 3];
                float const want = *reinterpret_cast<float const*>(stretched.image->pixel(x + 960, y + 540));
                alphaWorst = std::max(alphaWorst, double(std::fabs(got - want)));
                allOne &= got == 1.0f;
            }
        if (c.opaque && !c.onePixel) {
            EXPECT_TRUE(allOne);
            EXPECT_LE(alphaWorst, 1e-6);
        } else {
            EXPECT_EQ(alphaWorst, 0.0);
            EXPECT_FALSE(allOne);
        }
    }
}

TEST_F(UpRes, AScaleOfAHundredCallsNoLibrary) {
    auto engine = test::cpuEngine();
    Size const frame{320, 180};  // the sharpening radius counts pixels of a 1080-line frame
    ImagePtr const src = test::picture(frame, 4);
    test::Harness h("mlUpRes");
    h.input("input", src).param("scale", Value(100.0f)).param("sharpen", Value(0.0f));
    record();
    test::Result const r = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(record().empty());
    EXPECT_EQ(r.image->dod, src->dod);
    EXPECT_EQ(test::maxDifference(*r.image, *src, src->dod), 0.0);

    // With sharpening: "magicSharp" of the frame, with "sharpen" as its amount.
    h.param("sharpen", Value(200.0f)).param("radius", Value(8.0f));
    test::Result const sharp = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(sharp.ok && sharp.image);
    test::Harness magic("magicSharp");
    magic.input("input", src).param("amount", Value(200.0f)).param("radius", Value(8.0f));
    test::Result const want = magic.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(want.ok && want.image);
    EXPECT_LE(test::maxDifference(*sharp.image, *want.image, src->dod), 1e-6);
    EXPECT_GT(test::maxDifference(*sharp.image, *src, src->dod), 1e-3);
}

TEST_F(UpRes, NoSharpenOrNoRadiusSkipsTheSharpening) {
    auto engine = test::cpuEngine();
    Size const frame{320, 180};
    ImagePtr const src = test::picture(frame, 6);
    test::Harness h("mlUpRes");
    h.input("input", src).param("scale", Value(150.0f)).param("sharpen", Value(0.0f));
    test::Result const plain = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(plain.ok && plain.image);
    h.param("sharpen", Value(40.0f)).param("radius", Value(0.0f));
    test::Result const noRadius = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(noRadius.ok && noRadius.image);
    EXPECT_EQ(test::maxDifference(*noRadius.image, *plain.image, plain.image->dod), 0.0);
    h.param("sharpen", Value(200.0f)).param("radius", Value(8.0f));
    test::Result const sharp = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(sharp.ok && sharp.image);
    EXPECT_GT(test::maxDifference(*sharp.image, *plain.image, plain.image->dod), 1e-3);
}

// With the host's destination offered for the box the result is returned over, the sharpened
// result is made in it: the destination itself comes back, holding the pixels of the road without
// an offer.
TEST_F(UpRes, TheSharpenedResultIsMadeInTheOfferedDestination) {
    auto engine = test::cpuEngine();
    Size const frame{320, 180};
    ImagePtr const src = test::picture(frame, 7);
    test::Harness h("mlUpRes");
    h.input("input", src).param("scale", Value(200.0f)).param("sharpen", Value(120.0f));
    test::Result const made = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(made.ok && made.image);
    ImagePtr const tile(new Image(made.image->descriptor()));
    test::Result shown;
    {
        OutputOffer offer(tile, 0);
        shown = h.eval(test::Request::whole(frame), *engine);
    }
    ASSERT_TRUE(shown.ok && shown.image);
    EXPECT_EQ(shown.image.get(), tile.get());
    EXPECT_EQ(shown.image->dod, made.image->dod);
    EXPECT_EQ(test::maxDifference(*shown.image, *made.image, made.image->dod), 0.0);
}

// The host's abort asked for as the sharpening starts (the last time a render asks, after the
// library's own questions): the sharpening hands its input on without a row made, and the
// enlargement comes back unsharpened with the frame's alpha stretched over it, pixel for pixel
// what the road without sharpening gives. In real mode, where the library's own alpha (Lanczos)
// is not the stretch.
TEST_F(UpRes, AStopAtTheSharpeningGivesTheEnlargementWithItsAlpha) {
    ::unsetenv("FXX_ML_TEST");
    class Stop : public ProgressManager {
    public:
        explicit Stop(int at) : at_(at) {}
        bool aborted() const override { return asked++ == at_; }
        mutable int asked = 0;

    private:
        int at_;
    };
    auto engine = test::cpuEngine();
    Size const frame{320, 180};
    ImagePtr const src = test::picture(frame, 9);  // alpha varying over the frame
    test::Harness h("mlUpRes");
    h.input("input", src).param("scale", Value(200.0f)).param("sharpen", Value(0.0f));
    test::Result const plain = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(plain.ok && plain.image);

    h.param("sharpen", Value(120.0f));
    test::Request r = test::Request::whole(frame);
    Stop const counting(-1);
    r.progress = &counting;
    test::Result const sharp = h.eval(r, *engine);
    ASSERT_TRUE(sharp.ok && sharp.image);
    ASSERT_GT(counting.asked, 0);
    EXPECT_GT(test::maxDifference(*sharp.image, *plain.image, plain.image->dod), 1e-3);

    Stop const stop(counting.asked - 1);
    r.progress = &stop;
    test::Result const stopped = h.eval(r, *engine);
    ASSERT_TRUE(stopped.image);
    EXPECT_EQ(stop.asked, counting.asked);
    EXPECT_EQ(stopped.image->dod, plain.image->dod);
    EXPECT_EQ(test::maxDifference(*stopped.image, *plain.image, plain.image->dod), 0.0);
}

TEST_F(UpRes, ADecliningLibraryLeavesTheInputAndAnswersFalse) {
    auto engine = test::cpuEngine();
    Size const frame{40, 24};
    ImagePtr const src = test::picture(frame, 2);
    std::ofstream(dir_.file("answer")) << "status 4 1\n";
    ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    test::Harness h("mlUpRes");
    h.input("input", src);
    test::Result const r = h.eval(test::Request::whole(frame), *engine);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(test::maxDifference(*r.image, *src, src->dod), 0.0);
}

// The box of the picture the library is handed (" in=") or of the window it is asked for (" out="),
// from its call record ("<format>:x0,y0,x1,y1:...").
Box boxOf(std::string const& line, std::string const& which) {
    std::size_t const at = line.find(" " + which + "=");
    if (at == std::string::npos) return Box();
    std::size_t const colon = line.find(':', at);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (colon == std::string::npos || std::sscanf(line.c_str() + colon + 1, "%d,%d,%d,%d", &x0, &y0, &x1, &y1) != 4)
        return Box();
    return Box(x0, y0, x1, y1);
}

// Noise, so that no two neighbours agree by chance; 8-bit frames hold whole steps of 1 / 255.
ImagePtr noise(Size frame, Image::Format format) {
    Image::Descriptor const d{frame, format, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                              Box(0, 0, frame.width, frame.height)};
    ImagePtr image(new Image(d));
    std::uint32_t h = 12345;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float v[4];
            for (float& c : v) {
                h = h * 1664525u + 1013904223u;
                c = float(h >> 8) / float(1u << 24);
            }
            for (int c = 0; c < 3; ++c) v[c] *= v[3];
            for (int c = 0; c < 4; ++c)
                if (format == Image::kFormat_UInt8)
                    image->row<std::uint8_t>(y)[x * 4 + c] = std::uint8_t(std::lround(v[c] * 255.0f));
                else
                    image->row<float>(y)[x * 4 + c] = v[c];
        }
    return image;
}

// Enlarged pixel (X, Y) of a frame at scale s, straight from the filters' definitions: the source
// position (X + 0.5) / s - 0.5 in each direction, read through taps clamped to the frame, weighted
// by the hat (1 - |t|) or by Lanczos's sinc(t) sinc(t / 4) over the eight nearest taps, normalised.
std::vector<double> taps(double position, int n, bool linear, std::vector<int>& at) {
    int const first = int(std::floor(position)) - (linear ? 0 : 3), count = linear ? 2 : 8;
    std::vector<double> w;
    double sum = 0;
    at.clear();
    for (int i = 0; i < count; ++i) {
        double const t = std::fabs(position - (first + i));
        auto const sinc = [](double v) { return v < 1e-12 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
        w.push_back(linear ? std::max(0.0, 1 - t) : sinc(t) * sinc(t / 4));
        sum += w.back();
        at.push_back(std::clamp(first + i, 0, n - 1));
    }
    for (double& v : w) v /= sum;
    return w;
}

std::vector<double> enlargedPixel(cv::Mat const& frame, double s, int X, int Y, bool linear) {
    std::vector<int> xs, ys;
    std::vector<double> const wx = taps((X + 0.5) / s - 0.5, frame.cols, linear, xs);
    std::vector<double> const wy = taps((Y + 0.5) / s - 0.5, frame.rows, linear, ys);
    std::vector<double> v(4, 0.0);
    for (std::size_t j = 0; j < wy.size(); ++j)
        for (std::size_t i = 0; i < wx.size(); ++i)
            for (int c = 0; c < 4; ++c) v[c] += wy[j] * wx[i] * frame.ptr<float>(ys[j])[xs[i] * 4 + c];
    return v;
}

// Every window, wherever it falls on the enlarged frame (its middle, its edges and corners), at
// whole and fractional scales and in both of the library's filters, holds to the bit the colour of
// OpenCV's resize of the whole frame cut at the window (0 off the enlarged frame), whatever part of
// the frame the library is handed, from float and 8-bit frames; where the enlarged frame's size
// has a fraction resize makes one column or row fewer, and the enlarged frame's last one holds what
// resize gives there from the frame with its edge repeated.
TEST_F(UpRes, TheWindowEqualsTheWholeFrameResampledAndCut) {
    auto engine = test::cpuEngine();
    Size const frame{157, 93};  // odd sizes: no row is a whole number of vectors
    struct Where {
        Point2D center;
        Box request;  // empty: the whole frame
    };
    std::vector<Where> const places{
        {{0, 0}, Box()},
        {{-0.5f, -0.5f}, Box()},
        {{0.5f, 0.5f}, Box()},
        {{0.5f, -0.5f}, Box(3, 5, 61, 40)},
        {{-0.5f, 0.5f}, Box(20, 9, 150, 88)},
        {{0.13f, -0.21f}, Box(40, 30, 71, 47)},
    };
    for (bool const linear : {true, false})
        for (Image::Format const format : {Image::kFormat_Float, Image::kFormat_UInt8})
            for (float const scale : {200.0f, 400.0f, 800.0f, 300.0f, 250.0f}) {
                if (linear) ::setenv("FXX_ML_TEST", "1", 1);
                else ::unsetenv("FXX_ML_TEST");
                ImagePtr const src = noise(frame, format);
                ImagePtr const asFloat = engine->convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA);
                cv::Mat const whole = matOf(*asFloat);
                for (Where const& w : places) {
                    SCOPED_TRACE(testing::Message() << (linear ? "bilinear" : "Lanczos") << " format " << int(format)
                                                    << " scale " << scale << " center " << w.center.x << ","
                                                    << w.center.y << " request " << w.request.x0 << ","
                                                    << w.request.y0 << "," << w.request.x1 << "," << w.request.y1);
                    test::Harness h("mlUpRes");
                    h.input("input", src)
                        .param("scale", Value(scale))
                        .param("center", Value(w.center))
                        .param("sharpen", Value(0.0f));
                    test::Request q = test::Request::whole(frame);
                    if (!w.request.isEmpty()) q.roi = q.dod = w.request;
                    record();
                    test::Result const r = h.eval(q, *engine);
                    ASSERT_TRUE(r.ok && r.image);
                    auto const calls = record();
                    ASSERT_EQ(calls.size(), 1u);
                    Box const I = boxOf(calls[0], "in"), W = boxOf(calls[0], "out");
                    ASSERT_FALSE(I.isEmpty()) << calls[0];
                    cv::Mat big;
                    cv::resize(whole, big, cv::Size(), scale * 0.01f, scale * 0.01f,
                               linear ? cv::INTER_LINEAR : cv::INTER_LANCZOS4);
                    Box const D = r.image->dod;
                    ASSERT_EQ(D.width(), W.width());
                    ASSERT_EQ(D.height(), W.height());
                    // The column and row resize leaves out: its taps clamp at the picture's edge, so
                    // the picture with its edge repeated gives them.
                    cv::Mat withEdge, repeated;
                    cv::copyMakeBorder(whole, withEdge, 0, 1, 0, 1, cv::BORDER_REPLICATE);
                    cv::resize(withEdge, repeated, cv::Size(), scale * 0.01f, scale * 0.01f,
                               linear ? cv::INTER_LINEAR : cv::INTER_LANCZOS4);
                    int const sw = int(std::ceil(float(frame.width) * (scale * 0.01f)));
                    int const sh = int(std::ceil(float(frame.height) * (scale * 0.01f)));
                    int wrong = 0, edge = 0;
                    for (int y = D.y0; y < D.y1; ++y)
                        for (int x = D.x0; x < D.x1; ++x) {
                            int const bx = x - D.x0 + W.x0, by = y - D.y0 + W.y0;
                            bool const on = bx >= 0 && by >= 0 && bx < big.cols && by < big.rows;
                            bool const last = !on && bx >= 0 && by >= 0 && bx < sw && by < sh;
                            float const* got = reinterpret_cast<float const*>(r.image->pixel(x, y));
                            for (int c = 0; c < 3; ++c) {
                                if (last) {
                                    edge += std::fabs(got[c] - repeated.ptr<float>(by)[bx * 4 + c]) > 1e-5;
                                    continue;
                                }
                                float const want = on ? big.ptr<float>(by)[bx * 4 + c] : 0.0f;
                                if (std::memcmp(&got[c], &want, sizeof(float)) != 0) ++wrong;
                            }
                        }
                    EXPECT_EQ(wrong, 0) << calls[0];
                    EXPECT_EQ(edge, 0) << calls[0];
                }
            }
}

// Where the enlarged frame's size has a fraction (250 % of an odd width, 133 % of 1080 lines; 200 %
// the whole-number case), a window at its bottom right corner holds, in both filters and from
// float and 8-bit frames, the filter's value over the whole frame at every position, its last
// column and row included and not transparent; a window in the middle keeps to the bit the whole
// frame resampled.
TEST_F(UpRes, TheEnlargedFramesLastColumnAndRowAreResampledFromTheWholeFrame) {
    auto engine = test::cpuEngine();
    struct Case {
        Size frame;
        float scale;
    };
    std::vector<Case> const cases{{{157, 93}, 250.0f}, {{61, 1080}, 133.0f}, {{157, 93}, 200.0f}};
    for (bool const linear : {true, false})
        for (Image::Format const format : {Image::kFormat_Float, Image::kFormat_UInt8})
            for (Case const& k : cases) {
                SCOPED_TRACE(testing::Message() << (linear ? "bilinear" : "Lanczos") << " format " << int(format)
                                                << " scale " << k.scale << " frame " << k.frame.width << "x"
                                                << k.frame.height);
                if (linear) ::setenv("FXX_ML_TEST", "1", 1);
                else ::unsetenv("FXX_ML_TEST");
                ImagePtr const src = noise(k.frame, format);
                cv::Mat const whole = matOf(*engine->convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA));
                float const s = k.scale * 0.01f;
                int const sw = int(std::ceil(float(k.frame.width) * s)), sh = int(std::ceil(float(k.frame.height) * s));

                test::Harness h("mlUpRes");
                h.input("input", src).param("scale", Value(k.scale)).param("sharpen", Value(0.0f));
                h.param("center", Value(Point2D{0.5f, 0.5f}));
                record();
                test::Result const corner = h.eval(test::Request::whole(k.frame), *engine);
                ASSERT_TRUE(corner.ok && corner.image);
                auto calls = record();
                ASSERT_EQ(calls.size(), 1u);
                Box W = boxOf(calls[0], "out");
                ASSERT_EQ(W.x1, sw) << calls[0];
                ASSERT_EQ(W.y1, sh) << calls[0];
                Box D = corner.image->dod;
                double worst = 0;
                int clear = 0;
                for (int y = D.y0; y < D.y1; ++y)
                    for (int x = D.x0; x < D.x1; ++x) {
                        int const X = x - D.x0 + W.x0, Y = y - D.y0 + W.y0;
                        float const* got = reinterpret_cast<float const*>(corner.image->pixel(x, y));
                        std::vector<double> const want = enlargedPixel(whole, s, X, Y, linear);
                        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(got[c] - want[c]));
                        if ((X == sw - 1 || Y == sh - 1) && (!(got[3] > 0) || got[0] + got[1] + got[2] == 0)) ++clear;
                    }
                EXPECT_LE(worst, 1e-4);
                EXPECT_EQ(clear, 0);

                // The middle: the enlarged frame's middle, cut from OpenCV's resize of the whole frame.
                h.param("center", Value(Point2D{0, 0}));
                test::Result const middle = h.eval(test::Request::whole(k.frame), *engine);
                ASSERT_TRUE(middle.ok && middle.image);
                calls = record();
                ASSERT_EQ(calls.size(), 1u);
                W = boxOf(calls[0], "out");
                ASSERT_LT(W.x1, sw - 4) << calls[0];
                ASSERT_LT(W.y1, sh - 4) << calls[0];
                cv::Mat big;
                cv::resize(whole, big, cv::Size(), s, s, linear ? cv::INTER_LINEAR : cv::INTER_LANCZOS4);
                D = middle.image->dod;
                int wrong = 0;
                for (int y = D.y0; y < D.y1; ++y)
                    for (int x = D.x0; x < D.x1; ++x) {
                        float const* got = reinterpret_cast<float const*>(middle.image->pixel(x, y));
                        float const* want = big.ptr<float>(y - D.y0 + W.y0) + (x - D.x0 + W.x0) * 4;
                        wrong += std::memcmp(got, want, 3 * sizeof(float)) != 0;
                    }
                EXPECT_EQ(wrong, 0);
            }
}

// Real mode at the whole scales, the frame with a NaN, an infinite and a huge sample (a render's
// bad samples): each bad sample reads 0 and nothing else changes, so the window holds to the bit
// OpenCV's resize of the frame with those samples 0 (the huge one is a sample like any other).
TEST_F(UpRes, ABadSampleOfTheFrameReadsZero) {
    ::unsetenv("FXX_ML_TEST");
    auto engine = test::cpuEngine();
    Size const frame{37, 29};
    ImagePtr const src = noise(frame, Image::kFormat_Float);
    src->row<float>(3)[5 * 4 + 1] = std::numeric_limits<float>::quiet_NaN();
    src->row<float>(8)[10 * 4 + 3] = std::numeric_limits<float>::infinity();
    src->row<float>(14)[0 * 4 + 2] = -std::numeric_limits<float>::infinity();
    src->row<float>(9)[18 * 4] = 1e10f;
    cv::Mat zeroed = matOf(*src);
    for (auto it = zeroed.begin<cv::Vec4f>(); it != zeroed.end<cv::Vec4f>(); ++it)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite((*it)[c])) (*it)[c] = 0;
    for (float const scale : {200.0f, 400.0f}) {
        SCOPED_TRACE(scale);
        test::Harness h("mlUpRes");
        h.input("input", src).param("scale", Value(scale)).param("center", Value(Point2D{-0.5f, -0.5f})).param("sharpen", Value(0.0f));
        test::Result const r = h.eval(test::Request::whole(frame), *engine);
        ASSERT_TRUE(r.ok && r.image);
        cv::Mat big;
        cv::resize(zeroed, big, cv::Size(), scale * 0.01f, scale * 0.01f, cv::INTER_LANCZOS4);
        // The anchor at the top left: the window is the enlarged frame's top left.
        int wrong = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    float const got = reinterpret_cast<float const*>(r.image->pixel(r.image->dod.x0 + x, r.image->dod.y0 + y))[c];
                    float const want = big.ptr<float>(y)[x * 4 + c];
                    wrong += std::memcmp(&got, &want, sizeof got) != 0;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// A window too large to stay in the cache (over 32 MB of float RGBA, which the library stores past
// it) holds to the bit OpenCV's Lanczos resize of the whole frame over the window, in real mode.
TEST_F(UpRes, ALargeWindowEqualsTheWholeFrameResampled) {
    ::unsetenv("FXX_ML_TEST");
    auto engine = test::cpuEngine();
    Size const frame{2101, 1101};
    ImagePtr const src = noise(frame, Image::kFormat_Float);
    test::Harness h("mlUpRes");
    h.input("input", src).param("scale", Value(200.0f)).param("sharpen", Value(0.0f));
    record();
    test::Result const r = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(r.ok && r.image);
    auto const calls = record();
    ASSERT_EQ(calls.size(), 1u);
    Box const W = boxOf(calls[0], "out");
    ASSERT_GE(std::uint64_t(W.width()) * std::uint64_t(W.height()) * 16, std::uint64_t(32) << 20) << calls[0];
    cv::Mat big;
    cv::resize(matOf(*src), big, cv::Size(), 2.0, 2.0, cv::INTER_LANCZOS4);
    Box const D = r.image->dod;
    ASSERT_EQ(D.width(), W.width());
    ASSERT_EQ(D.height(), W.height());
    int wrong = 0;
    for (int y = 0; y < D.height(); ++y) {
        float const* got = reinterpret_cast<float const*>(r.image->pixel(D.x0, D.y0 + y));
        float const* want = big.ptr<float>(W.y0 + y) + std::ptrdiff_t(W.x0) * 4;
        for (int x = 0; x < D.width(); ++x)
            for (int c = 0; c < 3; ++c) wrong += std::memcmp(&got[x * 4 + c], &want[x * 4 + c], sizeof(float)) != 0;
    }
    EXPECT_EQ(wrong, 0) << calls[0];
}

// Real mode: Lanczos enlargement of a smooth picture stays within a little of the picture's own
// formula at the enlarged positions.
TEST_F(UpRes, RealModeEnlargesASmoothPictureWithLanczos) {
    ::unsetenv("FXX_ML_TEST");
    Size const frame{64, 40};
    auto value = [](double x, double y) { return 0.5 + 0.3 * std::sin(x * 0.2) * std::cos(y * 0.15); };
    ImagePtr p(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                           Box(0, 0, frame.width, frame.height)}));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* q = p->row<float>(y) + x * 4;
            q[0] = q[1] = q[2] = float(value(x, y)), q[3] = 1;
        }
    auto engine = test::cpuEngine();
    test::Harness h("mlUpRes");
    h.input("input", p).param("scale", Value(200.0f)).param("sharpen", Value(0.0f));
    test::Result const r = h.eval(test::Request::whole(frame), *engine);
    ASSERT_TRUE(r.ok && r.image);
    // Output (x, y) is enlarged-frame pixel (x + 32, y + 20), at source position ((X + 0.5) / 2 - 0.5).
    double worst = 0;
    for (int y = 4; y < 36; ++y)
        for (int x = 4; x < 60; ++x) {
            double const sx = (x + 32 + 0.5) / 2 - 0.5, sy = (y + 20 + 0.5) / 2 - 0.5;
            worst = std::max(worst, std::fabs(double(r.image->row<float>(y)[x * 4]) - value(sx, sy)));
        }
    EXPECT_LE(worst, 0.01);
}

}  // namespace
}  // namespace fxx::mlUpRes_test
