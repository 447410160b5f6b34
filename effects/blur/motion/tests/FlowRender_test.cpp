#include "effects/blur/motion/FlowRender.h"
#include "image/CpuEngine.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace fxx::motionblur::FlowRender_test {
namespace {

using Px = std::array<double, 4>;

Image::Descriptor floatRgba(Box dod, int w, int h) {
    Image::Descriptor d;
    d.size = Size{w, h};
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = Image::ALPHA_PREMULT;
    d.dod = dod;
    return d;
}
float* at(Image const& image, int x, int y) { return reinterpret_cast<float*>(image.pixel(x, y)); }

void fillRandom(Image& image, std::uint32_t seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x)
            for (int c = 0; c < 4; ++c) at(image, x, y)[c] = d(rng);
}
void fillMotion(Image& flow, float x, float y) {
    for (int j = flow.dod.y0; j < flow.dod.y1; ++j)
        for (int i = flow.dod.x0; i < flow.dod.x1; ++i) {
            float* p = at(flow, i, j);
            p[0] = x, p[1] = y, p[2] = 0, p[3] = 1;
        }
}

// A pixel of the input under an edge mode, by OpenCV's border rule (Transparent: zero outside).
Px read(Image const& in, int x, int y, EdgeMode mode) {
    Box const b = in.dod;
    int const w = b.width(), h = b.height();
    if (x < b.x0 || x >= b.x1 || y < b.y0 || y >= b.y1) {
        int border = 0;
        switch (mode) {
        case EdgeMode::Repeat: border = cv::BORDER_REPLICATE; break;
        case EdgeMode::Reflect: border = cv::BORDER_REFLECT; break;
        case EdgeMode::Wrap: border = cv::BORDER_WRAP; break;
        default: return Px{0, 0, 0, 0};
        }
        x = b.x0 + cv::borderInterpolate(x - b.x0, w, border);
        y = b.y0 + cv::borderInterpolate(y - b.y0, h, border);
    }
    float const* p = at(in, x, y);
    return Px{p[0], p[1], p[2], p[3]};
}

// The warp of one pixel written out directly, in double.
Px naiveWarp(Image const& in, double mx, double my, int px, int py, WarpSettings const& s) {
    double const len = std::hypot(mx, my);
    double const r = std::max(len - double(s.suppressLowMotion), 0.0);
    if (len > 0) mx *= r / len, my *= r / len;
    if (s.limitMotion) {
        mx = std::clamp(mx, -double(s.maxMotion), double(s.maxMotion));
        my = std::clamp(my, -double(s.maxMotion), double(s.maxMotion));
    }
    double const dx = s.sign * mx * s.shutter, dy = s.sign * my * s.shutter;
    double const sx = px + s.sign * mx * s.phase + dx * s.bias, sy = py + s.sign * my * s.phase + dy * s.bias;
    Px sum{0, 0, 0, 0};
    for (int i = 0; i < s.samples; ++i) {
        double const f = s.samples > 1 ? double(i) / (s.samples - 1) : 0.0;
        double const x = sx + dx * f, y = sy + dy * f;
        int const x0 = int(std::floor(x)), y0 = int(std::floor(y));
        double const wx = x - x0, wy = y - y0;
        Px const a = read(in, x0, y0, s.edgeMode), b = read(in, x0 + 1, y0, s.edgeMode);
        Px const c = read(in, x0, y0 + 1, s.edgeMode), d = read(in, x0 + 1, y0 + 1, s.edgeMode);
        for (int k = 0; k < 4; ++k)
            sum[k] += a[k] * (1 - wx) * (1 - wy) + b[k] * wx * (1 - wy) + c[k] * (1 - wx) * wy + d[k] * wx * wy;
    }
    for (double& v : sum) v /= s.samples;
    return sum;
}

TEST(FlowRender, ZeroMotionPictures) {
    Box const frame(0, 0, 24, 16);
    Image uv(floatRgba(frame, 24, 16)), speed(floatRgba(frame, 24, 16)), colour(floatRgba(frame, 24, 16));
    for (Image* f : {&uv, &speed, &colour}) fillMotion(*f, 0, 0);
    renderUvMap(uv, 50, false);
    renderSpeedMap(speed, 10, 0);
    renderColorizedFlow(colour);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ((Px{at(uv, x, y)[0], at(uv, x, y)[1], at(uv, x, y)[2], at(uv, x, y)[3]}), (Px{0.5, 0.5, 0, 1}));
            ASSERT_EQ((Px{at(speed, x, y)[0], at(speed, x, y)[1], at(speed, x, y)[2], at(speed, x, y)[3]}),
                      (Px{0, 0, 0, 1}));
            ASSERT_EQ((Px{at(colour, x, y)[0], at(colour, x, y)[1], at(colour, x, y)[2], at(colour, x, y)[3]}),
                      (Px{1, 1, 1, 1}));
        }
}

TEST(FlowRender, UvMapScalesByTheFrameWidthAndClampsOnRequest) {
    struct Case {
        float x, y;
        bool clamp;
        double u, v;
    };
    // s = 3840 / 1920 x 50 = 100 pixels per half map.
    for (Case c : {Case{50, -25, false, 0.75, 0.625}, Case{-100, 100, false, 0, 0}, Case{300, -300, false, 2, 2},
                   Case{300, -300, true, 1, 1}, Case{-300, 300, true, 0, 0}}) {
        Image flow(floatRgba(Box(0, 0, 3, 2), 3840, 2));
        fillMotion(flow, c.x, c.y);
        renderUvMap(flow, 50, c.clamp);
        EXPECT_NEAR(at(flow, 1, 1)[0], c.u, 1e-6) << c.x << "," << c.y;
        EXPECT_NEAR(at(flow, 1, 1)[1], c.v, 1e-6) << c.x << "," << c.y;
        EXPECT_EQ(at(flow, 1, 1)[2], 0.0f);
        EXPECT_EQ(at(flow, 1, 1)[3], 1.0f);
    }
}

TEST(FlowRender, SpeedMapShortensByTheSuppression) {
    Image flow(floatRgba(Box(0, 0, 4, 4), 4, 200));
    fillMotion(flow, 3, 4);  // length 5
    renderSpeedMap(flow, 20, 2);
    EXPECT_NEAR(at(flow, 2, 2)[0], 3.0 * 20 / 200, 1e-6);
    EXPECT_EQ(at(flow, 2, 2)[0], at(flow, 2, 2)[2]);
    Image slow(floatRgba(Box(0, 0, 4, 4), 4, 200));
    fillMotion(slow, 3, 4);
    renderSpeedMap(slow, 20, 6);
    EXPECT_EQ(at(slow, 2, 2)[1], 0.0f);
}

// The colour wheel against OpenCV's HSV conversion (hue in degrees, saturation and value 0..1).
TEST(FlowRender, ColorizedFlowIsOpenCvHsvToRgb) {
    int const w = 64, h = 48;
    Image flow(floatRgba(Box(0, 0, w, h), w, h));
    fillRandom(flow, 7, -0.8f, 0.8f);  // up to 1.7 % of the height: both sides of saturation 1
    at(flow, 0, 0)[0] = -0.3f, at(flow, 0, 0)[1] = 0.0f;  // hue exactly 180
    at(flow, 1, 0)[0] = 0.2f, at(flow, 1, 0)[1] = -1e-9f;  // hue just below 360
    cv::Mat hsv(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float const fx = at(flow, x, y)[0], fy = at(flow, x, y)[1];
            float hue = std::atan2(fy, fx) * 180.0f / float(M_PI);
            if (hue < 0) hue += 360.0f;
            hsv.at<cv::Vec3f>(y, x) = cv::Vec3f(hue, std::min(std::hypot(fx, fy) * 100.0f / h, 1.0f), 1.0f);
        }
    cv::Mat rgb;
    cv::cvtColor(hsv, rgb, cv::COLOR_HSV2RGB);
    renderColorizedFlow(flow);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            cv::Vec3f const e = rgb.at<cv::Vec3f>(y, x);
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(at(flow, x, y)[c], e[c], 1e-5) << x << "," << y << " c" << c;
            ASSERT_EQ(at(flow, x, y)[3], 1.0f);
        }
}

// No motion, and motion far under a pixel (its samples within 1/4096 pixel of the pixel, which is
// copied), on both paths of the warp: the input, to float rounding.
TEST(FlowRender, ZeroMotionWarpReturnsTheInput) {
    Box const frame(0, 0, 20, 12);
    Image input(floatRgba(frame, 20, 12)), flow(floatRgba(frame, 20, 12)), out(floatRgba(frame, 20, 12));
    fillRandom(input, 3, 0, 1);
    for (float const motion : {0.0f, 1e-4f})
        for (bool const lanes : {true, false}) {
            fillMotion(flow, motion, -motion);
            for (int n : {1, 2, 24}) {
                WarpSettings s;
                s.samples = n;
                (lanes ? warp : warpOnePixelAtATime)(input, flow, out, s);
                for (int y = 0; y < 12; ++y)
                    for (int x = 0; x < 20; ++x)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_NEAR(at(out, x, y)[c], at(input, x, y)[c], 1e-6)
                                << motion << " " << lanes << " " << n;
            }
        }
}

struct WarpCase {
    char const* name;
    WarpSettings s;
};

// Random motions (some beyond the frame) under every edge mode, both directions, phase, bias,
// suppression and the motion limit, against the sampling written out.
TEST(FlowRender, WarpEqualsTheNaiveSampling) {
    auto settings = [](EdgeMode mode, int n, float t, float phase, float bias, float sign, float suppress, bool limit) {
        WarpSettings s;
        s.edgeMode = mode, s.samples = n, s.shutter = t, s.phase = phase, s.bias = bias, s.sign = sign;
        s.suppressLowMotion = suppress, s.limitMotion = limit, s.maxMotion = 3;
        return s;
    };
    WarpCase const cases[] = {
        {"reflect", settings(EdgeMode::Reflect, 24, 0.5f, -0.25f, 0, -1, 0, false)},
        {"transparent", settings(EdgeMode::Transparent, 7, 1.0f, 0, 0.3f, 1, 0, false)},
        {"repeat", settings(EdgeMode::Repeat, 5, 2.0f, -0.5f, -0.4f, -1, 1.5f, false)},
        {"wrap", settings(EdgeMode::Wrap, 16, 17.0f, 0.25f, 0, 1, 0, false)},
        {"limited", settings(EdgeMode::Reflect, 9, 1.5f, -0.25f, 0.1f, -1, 1, true)},
        {"oneSample", settings(EdgeMode::Reflect, 1, 1.0f, 0.4f, 0.2f, -1, 0, false)},
        {"twoSamples", settings(EdgeMode::Repeat, 2, 1.0f, 0, 0, 1, 0, false)},
    };
    Box const frame(0, 0, 23, 17);
    Image input(floatRgba(frame, 23, 17)), flow(floatRgba(frame, 23, 17)), out(floatRgba(frame, 23, 17));
    fillRandom(input, 11, 0, 1);
    fillRandom(flow, 12, -9, 9);
    for (WarpCase const& c : cases) {
        warp(input, flow, out, c.s);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) {
                Px const e = naiveWarp(input, at(flow, x, y)[0], at(flow, x, y)[1], x, y, c.s);
                for (int k = 0; k < 4; ++k) ASSERT_NEAR(at(out, x, y)[k], e[k], 2e-5) << c.name << " " << x << "," << y;
            }
    }
}

// Photographs (the middle of each, scaled down by area, float RGBA) warped along motions that keep
// a pixel's samples in one texel (under a pixel), cross a few (a couple of pixels, the motion
// varying across the frame) and many, against the sampling written out: within 2e-5, so no 8-bit
// value moves by more than 1 code value from it.
TEST(FlowRender, WarpOfPhotographsEqualsTheNaiveSampling) {
    int const w = 96, h = 64;
    Box const frame(0, 0, w, h);
    struct Motion {
        char const* name;
        float x, y, spread;
    };
    Motion const motions[] = {{"underAPixel", 0.35f, -0.2f, 0.1f}, {"aFewPixels", 2.6f, 1.3f, 1.5f}, {"many", -11, 7, 4}};
    for (char const* photo : {"leuvenA", "baboon"}) {
        cv::Mat const full = cv::imread(std::string("/usr/share/doc/opencv-doc/examples/data/") + photo + ".jpg");
        ASSERT_FALSE(full.empty()) << photo << ".jpg (opencv-doc) is missing";
        int const side = std::min(full.cols, full.rows * w / h);
        cv::Mat small, rgba;
        cv::resize(full(cv::Rect((full.cols - side) / 2, (full.rows - side * h / w) / 2, side, side * h / w)), small,
                   cv::Size(w, h), 0, 0, cv::INTER_AREA);
        cv::cvtColor(small, rgba, cv::COLOR_BGR2RGBA);
        Image input(floatRgba(frame, w, h)), flow(floatRgba(frame, w, h)), out(floatRgba(frame, w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) at(input, x, y)[c] = float(rgba.at<cv::Vec4b>(y, x)[c]) / 255.0f;
        for (Motion const& m : motions) {
            SCOPED_TRACE(testing::Message() << photo << " " << m.name);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float* p = at(flow, x, y);
                    p[0] = m.x + m.spread * std::sin(float(x) / 17.0f), p[1] = m.y + m.spread * std::cos(float(y) / 11.0f);
                    p[2] = 0, p[3] = 1;
                }
            WarpSettings s;
            s.samples = 24, s.shutter = 0.5f, s.phase = -0.25f, s.edgeMode = EdgeMode::Reflect;
            warp(input, flow, out, s);
            double worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    Px const e = naiveWarp(input, at(flow, x, y)[0], at(flow, x, y)[1], x, y, s);
                    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(at(out, x, y)[k] - e[k]));
                }
            EXPECT_LE(worst, 2e-5);
        }
    }
}

// Eight pixels at a time gives the bits of one pixel at a time: rows of several groups of eight
// and a tail, an input with a box of its own (once with its rows at decreasing addresses, as the
// host hands its memory over), small motions (most samples inside) and large ones (many beyond
// the rows), every edge mode, an opaque input, one and two samples, suppressed and limited motion.
TEST(FlowRender, WarpEightAtATimeEqualsOnePixelAtATime) {
    struct Case {
        char const* name;
        EdgeMode mode;
        int samples;
        float motion;
        bool flipped, opaque;
        float suppress = 0;
        bool limit = false;
    };
    Case const cases[] = {
        {"reflect", EdgeMode::Reflect, 24, 3, false, false},   {"flipped", EdgeMode::Reflect, 24, 3, true, false},
        {"transparent", EdgeMode::Transparent, 9, 12, false, false}, {"repeat", EdgeMode::Repeat, 5, 40, true, false},
        {"wrap", EdgeMode::Wrap, 16, 7, false, false},          {"opaque", EdgeMode::Repeat, 8, 2.5f, false, true},
        {"oneSample", EdgeMode::Reflect, 1, 3, false, false},   {"twoSamples", EdgeMode::Reflect, 2, 3, true, false},
        {"suppressed", EdgeMode::Reflect, 24, 3, false, false, 1.5f},
        {"limited", EdgeMode::Repeat, 24, 12, false, false, 0.5f, true},
    };
    Box const inBox(-3, 1, 70, 30), flowBox(-1, 2, 66, 27);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Image::Descriptor d = floatRgba(inBox, 72, 32);
        if (c.opaque) d.channelMask = Image::kChannelMask_RGB;
        int const stride = inBox.width() * 16;
        std::vector<std::uint8_t> memory(std::size_t(stride) * std::size_t(inBox.height()));
        Image input = c.flipped ? Image(d, memory.data() + std::size_t(stride) * std::size_t(inBox.height() - 1), -stride)
                                : Image(d, memory.data(), stride);
        fillRandom(input, 41, 0, 1);
        Image flow(floatRgba(flowBox, 72, 32)), lanes(floatRgba(flowBox, 72, 32)), one(floatRgba(flowBox, 72, 32));
        fillRandom(flow, 42, -c.motion, c.motion);
        WarpSettings s;
        s.samples = c.samples, s.shutter = 0.8f, s.phase = -0.3f, s.bias = 0.1f, s.edgeMode = c.mode;
        s.suppressLowMotion = c.suppress, s.limitMotion = c.limit, s.maxMotion = 4;
        warp(input, flow, lanes, s);
        warpOnePixelAtATime(input, flow, one, s);
        for (int y = flowBox.y0; y < flowBox.y1; ++y)
            ASSERT_EQ(std::memcmp(at(lanes, flowBox.x0, y), at(one, flowBox.x0, y), std::size_t(flowBox.width()) * 16), 0)
                << "row " << y;
    }
}

// A frame of many tiles of the warp's walk, of odd size (partial tiles at the right and the bottom,
// rows ending in a tail of fewer than eight): bands of no motion, a swirl of up to 40 pixels and
// vectors of hundreds of pixels far beyond the frame, more samples than the eight-at-a-time path
// works out at once. Eight at a time equals one pixel at a time to the bit, and the warp over a
// flow tile equals the whole frame's warp in that tile.
TEST(FlowRender, WarpOfAFrameOfManyTilesEqualsOnePixelAtATime) {
    int const w = 203, h = 77;
    Box const frame(0, 0, w, h);
    Image input(floatRgba(frame, w, h)), flow(floatRgba(frame, w, h));
    fillRandom(input, 51, 0, 1);
    std::mt19937 rng(52);
    std::uniform_real_distribution<float> far(-400, 400);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* m = at(flow, x, y);
            int const band = (x / 29 + y / 11) % 3;
            m[0] = band == 0 ? 0.0f : band == 1 ? 40.0f * std::sin(float(y) / 9.0f) : far(rng);
            m[1] = band == 0 ? 0.0f : band == 1 ? 30.0f * std::cos(float(x) / 13.0f) : far(rng);
            m[2] = 0, m[3] = 1;
        }
    for (int samples : {24, 41}) {
        for (EdgeMode mode : {EdgeMode::Reflect, EdgeMode::Transparent}) {
            SCOPED_TRACE(testing::Message() << samples << " samples, edge mode " << int(mode));
            WarpSettings s;
            s.samples = samples, s.shutter = 0.5f, s.phase = -0.25f, s.edgeMode = mode;
            Image lanes(floatRgba(frame, w, h)), one(floatRgba(frame, w, h));
            warp(input, flow, lanes, s);
            warpOnePixelAtATime(input, flow, one, s);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(at(lanes, 0, y), at(one, 0, y), std::size_t(w) * 16), 0) << "row " << y;
            Box const tile(37, 19, 150, 54);
            Image flowTile(floatRgba(tile, w, h)), out(floatRgba(tile, w, h));
            for (int y = tile.y0; y < tile.y1; ++y)
                std::memcpy(at(flowTile, tile.x0, y), at(flow, tile.x0, y), std::size_t(tile.width()) * 16);
            warp(input, flowTile, out, s);
            for (int y = tile.y0; y < tile.y1; ++y)
                ASSERT_EQ(std::memcmp(at(out, tile.x0, y), at(lanes, tile.x0, y), std::size_t(tile.width()) * 16), 0)
                    << "tile row " << y;
        }
    }
}

// The warp written over the flow it reads (for a caller done with the flow) gives the bits of the
// warp into a frame of its own: a flow moving everywhere, one still but for a pixel, and a still
// one, for which the input itself comes back.
TEST(FlowRender, WarpOverTheFlowEqualsTheWarpIntoAFrameOfItsOwn) {
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    Box const box(0, 0, 40, 24);
    ImagePtr const input(new Image(floatRgba(box, 40, 24)));
    fillRandom(*input, 51, 0, 1);
    struct Case {
        char const* name;
        float motion;  // random motions up to this, else none
        bool onePixel;
    };
    Case const cases[] = {{"moving", 6, false}, {"one pixel moving", 0, true}, {"still", 0, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr const flow(new Image(floatRgba(box, 40, 24)));
        if (c.motion > 0)
            fillRandom(*flow, 52, -c.motion, c.motion);
        else
            fillMotion(*flow, 0, 0);
        if (c.onePixel) at(*flow, 17, 9)[0] = 3.5f;
        Image apart(floatRgba(box, 40, 24));
        WarpSettings s;
        warp(*input, *flow, apart, s);
        ImagePtr const got = warpOn(*cpu, input, flow, s, nullptr, true);
        ASSERT_TRUE(got);
        bool const still = c.motion == 0 && !c.onePixel;
        EXPECT_EQ(got.get(), still ? input.get() : flow.get());
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(at(*got, x, y)[k], at(apart, x, y)[k], still ? 1e-6 : 0.0) << x << "," << y;
    }
}

// The warp covers the flow's data box; the input may have a data box of its own.
TEST(FlowRender, WarpOverAFlowTileAndAnOffsetInput) {
    Image input(floatRgba(Box(-4, 2, 30, 20), 32, 24)), flow(floatRgba(Box(3, 5, 15, 11), 32, 24));
    Image out(floatRgba(Box(3, 5, 15, 11), 32, 24));
    fillRandom(input, 21, 0, 1);
    fillRandom(flow, 22, -6, 6);
    WarpSettings s;
    s.samples = 12, s.shutter = 1, s.edgeMode = EdgeMode::Wrap;
    warp(input, flow, out, s);
    for (int y = 5; y < 11; ++y)
        for (int x = 3; x < 15; ++x) {
            Px const e = naiveWarp(input, at(flow, x, y)[0], at(flow, x, y)[1], x, y, s);
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(at(out, x, y)[k], e[k], 2e-5) << x << "," << y;
        }
}

// An RGB input reads opaque inside and beyond its box alike.
TEST(FlowRender, WarpOfAnRgbInputIsOpaque) {
    Image::Descriptor d = floatRgba(Box(0, 0, 16, 10), 16, 10);
    d.channelMask = Image::kChannelMask_RGB;
    Image input(d), flow(floatRgba(Box(0, 0, 16, 10), 16, 10)), out(floatRgba(Box(0, 0, 16, 10), 16, 10));
    fillRandom(input, 31, 0, 1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x) at(input, x, y)[3] = 0.0f;
    fillRandom(flow, 32, -8, 8);
    WarpSettings s;
    s.samples = 8, s.shutter = 1, s.edgeMode = EdgeMode::Repeat;
    warp(input, flow, out, s);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_NEAR(at(out, x, y)[3], 1.0f, 1e-6) << x << "," << y;
}

TEST(FlowRender, MotionBelowTheSuppressionLeavesThePixel) {
    Motion const m = suppressed(3, 4, 6);
    EXPECT_EQ(m.x, 0.0f);
    EXPECT_EQ(m.y, 0.0f);
    Motion const n = suppressed(3, 4, 2);
    EXPECT_NEAR(n.x, 1.8, 1e-6);
    EXPECT_NEAR(n.y, 2.4, 1e-6);
    // Nothing to suppress keeps the motion to the bit, whatever its direction.
    for (Motion const v : {Motion{3.7f, -1.3f}, Motion{-0.1f, 250.25f}, Motion{-7e-4f, -3e-3f}, Motion{0, 0}}) {
        Motion const kept = suppressed(v.x, v.y, 0);
        EXPECT_EQ(kept.x, v.x);
        EXPECT_EQ(kept.y, v.y);
    }
}

TEST(FlowRender, UvMapLayerAsFlow) {
    // 3840 wide at "Max Displace" 50: s = 100 pixels.
    Image source(floatRgba(Box(0, 0, 4, 2), 3840, 2)), flow(floatRgba(Box(0, 0, 4, 2), 3840, 2));
    fillMotion(source, 0.5f, 0.5f);  // mid grey: no motion
    at(source, 1, 0)[0] = 0.75f, at(source, 1, 0)[1] = 0.25f;
    for (bool invertY : {false, true}) {
        uvExtract(source, flow, 50, invertY);
        EXPECT_EQ(at(flow, 0, 0)[0], 0.0f);
        EXPECT_EQ(at(flow, 0, 0)[1], 0.0f);
        EXPECT_NEAR(at(flow, 1, 0)[0], 50, 1e-4);  // never inverted
        EXPECT_NEAR(at(flow, 1, 0)[1], invertY ? 50 : -50, 1e-4);
        EXPECT_EQ(at(flow, 1, 0)[2], 0.0f);
        EXPECT_EQ(at(flow, 1, 0)[3], 0.0f);
    }
}

TEST(FlowRender, VectorArrowsPointAlongTheMotionFromEachCellCentre) {
    // 1920 x 1080 at density 4: cell centres every 120 pixels from the frame's centre; a motion of
    // 120 pixels at speed scale 10 draws a shaft of about 34 pixels to the right of a disc of
    // about 2.4 pixels.
    Box const box(0, 0, 1920, 1080);
    Image flow(floatRgba(box, 1920, 1080)), still(floatRgba(box, 1920, 1080)), v(floatRgba(box, 1920, 1080));
    fillMotion(flow, 120, 0);
    fillMotion(still, 0, 0);
    Pixel const color{0.25f, 0.5f, 1.0f, 1.0f};
    auto opaque = [&](int x, int y) { return at(v, x, y)[3] == 1.0f && at(v, x, y)[2] == 1.0f; };
    auto clear = [&](int x, int y) { return at(v, x, y)[0] == 0.0f && at(v, x, y)[3] == 0.0f; };
    renderVectorShapes(flow, v, 10, 0, color, 4);
    for (int cx : {960 - 240, 960, 960 + 360})
        for (int cy : {540 - 120, 540, 540 + 240}) {
            EXPECT_TRUE(opaque(cx, cy)) << cx << "," << cy;
            EXPECT_TRUE(opaque(cx + 20, cy)) << cx << "," << cy;   // on the shaft
            EXPECT_TRUE(clear(cx - 20, cy)) << cx << "," << cy;    // behind the disc
            EXPECT_TRUE(clear(cx + 50, cy)) << cx << "," << cy;    // past the tip
            EXPECT_TRUE(clear(cx + 20, cy + 10)) << cx << "," << cy;  // beside the shaft
        }
    // Without motion only the discs remain; suppression takes the motion away as well.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            renderVectorShapes(still, v, 10, 0, color, 4);
        else
            renderVectorShapes(flow, v, 10, 125, color, 4);
        EXPECT_TRUE(opaque(960, 540));
        EXPECT_TRUE(clear(980, 540));
        EXPECT_TRUE(clear(1020, 600));
    }
}

TEST(FlowRender, PremixHalvesTheDifference) {
    Box const frame(0, 0, 9, 5);
    Image forward(floatRgba(frame, 9, 5)), reverse(floatRgba(frame, 9, 5)), out(floatRgba(frame, 9, 5));
    fillRandom(forward, 41, -5, 5);
    fillRandom(reverse, 42, -5, 5);
    premixFlows(forward, reverse, out);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            EXPECT_FLOAT_EQ(at(out, x, y)[0], (at(forward, x, y)[0] - at(reverse, x, y)[0]) / 2);
            EXPECT_FLOAT_EQ(at(out, x, y)[1], (at(forward, x, y)[1] - at(reverse, x, y)[1]) / 2);
            EXPECT_EQ(at(out, x, y)[2], 0.0f);
            EXPECT_EQ(at(out, x, y)[3], 1.0f);
        }
}

TEST(FlowRender, ShutterTurns) {
    struct Case {
        float angle, turns;
    };
    for (Case c : {Case{0, 0}, Case{180, 0.5f}, Case{720, 2}, Case{1080, 5}, Case{1800, 17}})
        EXPECT_FLOAT_EQ(shutterTurns(c.angle), c.turns) << c.angle;
}

// At the clip's ends the frame pairs with its other neighbour, and the interval ends at the frame.
TEST(FlowRender, ShutterPhaseAtTheEndFrames) {
    double const duration = 48;
    EXPECT_FLOAT_EQ(shutterPhaseFraction(-90, 180, 3, 0, duration), -0.5f);   // "Reverse" at the first
    EXPECT_FLOAT_EQ(shutterPhaseFraction(-90, 180, 2, 47, duration), -0.5f);  // "Forward" at the last
    EXPECT_FLOAT_EQ(shutterPhaseFraction(-90, 180, 2, 0, duration), -0.25f);
    EXPECT_FLOAT_EQ(shutterPhaseFraction(-90, 180, 3, 47, duration), -0.25f);
    EXPECT_FLOAT_EQ(shutterPhaseFraction(45, 360, 2, 12, duration), 0.125f);
}

TEST(FlowRender, Keys) {
    EXPECT_EQ(makeTimeKey("input", 12), "input_12.000000");
    FlowSource const pair{.frame = 12, .other = 13, .width = 1920, .height = 1080, .fingerprint = "987_48",
                          .otherFingerprint = "654_48", .modelNum = 1, .deInterlace = 2};
    EXPECT_EQ(flowCacheKey(pair), "12_13_1920_1080_987_48_654_48_1_2_");
    // Either picture unread: nothing to key the flow by.
    for (auto const member : {&FlowSource::fingerprint, &FlowSource::otherFingerprint}) {
        FlowSource unread = pair;
        unread.*member = "";
        EXPECT_EQ(flowCacheKey(unread), "");
    }
}

}  // namespace
}  // namespace fxx::motionblur::FlowRender_test
