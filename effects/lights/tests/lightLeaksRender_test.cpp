// "lightLeaks" against a double-precision reference: one generator over flat noise (amplitude 0)
// computed from the shape transform's six steps, the shape functions and the colour ramp, then the
// "alphaComposite" children run by hand (Add onto the cleared layer, the blend over the source);
// the exposure factor, the flicker on Philox values through a Catmull-Rom curve, and the
// saturation shift against OpenCV's HSV conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/Matrix.h"
#include "imaging/Philox.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::lightLeaksRender_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 100};

Pixel& at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel*>(image.pixel(x, y)); }

// The generator of the tests and the effect-wide geometry, as set.
struct Leak {
    double posX = 10, posY = -5, rotation = 30, scale = 150, scaleX = 80, scaleY = 100;
    double shapeWidth = 120, shapeHeight = 70, fade = 30;
    int shape = 2;
    double offset = 80, threshold = 30, midColorPos = 40, softness = 50, opacity = 90;
    Pixel start{0.9f, 0.1f, 0.05f, 1}, mid{0.2f, 0.8f, 0.3f, 1}, end{0.1f, 0.3f, 0.95f, 1};
    double ePosX = 0.1, ePosY = -0.05, eRotation = 20, eScale = 40, eScaleX = 120, eScaleY = 100;
};

Harness& configure(Harness& h, Leak const& s) {
    auto g = [](char const* id) { return std::string("generator.1.") + id; };
    auto set = [&](std::string const& id, Value const& v) { h.param(id.c_str(), v); };
    set(g("shape"), Value(std::int32_t(s.shape)));
    for (auto const& [id, v] : {std::pair<char const*, double>{"posX", s.posX}, {"posY", s.posY}, {"rotation", s.rotation},
                                {"scale", s.scale}, {"scaleX", s.scaleX}, {"scaleY", s.scaleY},
                                {"shapeWidth", s.shapeWidth}, {"shapeHeight", s.shapeHeight}, {"fade", s.fade},
                                {"textureOffset", s.offset}, {"threshold", s.threshold}, {"midColorPos", s.midColorPos},
                                {"softness", s.softness}, {"opacity", s.opacity}, {"textureAmplitude", 0.0}, {"blur", 0.0}})
        set(g(id), Value(v));
    set(g("startColor"), Value(s.start));
    set(g("midColor"), Value(s.mid));
    set(g("endColor"), Value(s.end));
    h.param("position", Value(Point2D{float(s.ePosX), float(s.ePosY)}))
        .param("rotation", Value(s.eRotation))
        .param("scale", Value(s.eScale))
        .param("scaleX", Value(s.eScaleX))
        .param("scaleY", Value(s.eScaleY))
        .param("blur", Value(0.0))
        .param("opacity", Value(100.0))
        .param("exposure", Value(-50.0))
        .param("flickerAmount", Value(0.0));
    return h;
}

struct P2 {
    double x, y;
};

// Pixel to shape point, step by step.
P2 shapePoint(Leak const& s, double x, double y, Size frame = kFrame) {
    double const W = frame.width, H = frame.height;
    double const k = s.eScale / 100 * 2.67;
    double const sex = s.eScaleX / 100 * k, sey = s.eScaleY / 100 * k;
    double const sgx = s.scaleX / 100 * s.scale / 100, sgy = s.scaleY / 100 * s.scale / 100;
    auto R = [](P2 p, double turns) {
        double const t = 2 * M_PI * turns;
        return P2{p.x * std::cos(t) + p.y * std::sin(t), -p.x * std::sin(t) + p.y * std::cos(t)};
    };
    P2 p{x - (s.ePosX + 0.5) * W, y - (s.ePosY + 0.5) * H};
    p = R(p, s.eRotation / 360);
    p = P2{p.x / (H * sex), p.y / (H * sey)};
    p = P2{p.x - s.posX / 100, p.y - s.posY / 100};
    p = R(p, s.rotation / 360);
    return P2{4 * p.x / sgx, 4 * p.y / sgy};
}

double scurve(double t) { return t * t * (3 - 2 * t); }
double bias(double t, double a) { return a < 1e-5 ? (t >= 1 ? 1 : 0) : t * a / (1 - t - a + 2 * t * a); }
double soften(double t, double s) {
    double const w = 1 / (0.9 * s + 0.1);
    return scurve(std::clamp(t * w + 0.5 * (1 - w), 0.0, 1.0));
}
double mapped(double percent) { return (0.8 * percent / 100 + 0.1) * 0.98 + 0.01; }

// The generator's premultiplied colour at a pixel.
Pixel generatorPixel(Leak const& s, int x, int y, Size frame = kFrame) {
    P2 const p0 = shapePoint(s, 0, 0, frame), px = shapePoint(s, 1, 0, frame), py = shapePoint(s, 0, 1, frame);
    double const D = std::max({std::fabs(px.x - p0.x), std::fabs(px.y - p0.y), std::fabs(py.x - p0.x), std::fabs(py.y - p0.y)});
    double const fade = 0.5 * std::max(s.fade / 100, 0.1 * D);
    P2 q = shapePoint(s, x, y, frame);
    double const f = s.shape == 1 ? 1.5 : 1.0;
    q = P2{q.x * f * 100 / s.shapeWidth, q.y * f * 100 / s.shapeHeight};
    double mask = 1;  // any other shape: no mask
    if (s.shape == 1) {
        double const d = 1 - ((q.y + 1) - std::hypot(q.x, q.y)) + q.y * 0.1 * fade;
        mask = d > 1 ? 0 : 1 - bias(scurve(d), fade);
    } else if (s.shape == 2) {
        double const r = std::hypot(q.x, q.y);
        mask = r <= 1 ? 1 - bias(scurve(r), fade) : 0;
    }
    double const v = s.offset / 100 * mask;
    double const t = mapped(s.threshold), m = mapped(s.midColorPos);
    double const soft = std::pow(0.98 * s.softness / 100 + 0.01, 2);
    double const n = std::max((v - t) / (1 - t), 0.0);
    double const qq = n < m ? 0.5 * (1 - (m - n) / m) : 0.5 + 0.5 * (n - m) / (1 - m);
    double const wS = std::pow(soften(1 - 1.5 * qq, soft), 2), wE = std::pow(soften(1.5 * qq - 0.5, soft), 2);
    double const wM = 1 - (wS + wE), k = qq * s.opacity / 100;
    auto c = [&](float a, float b, float e) { return float((a * wS + b * wM + e * wE) * k); };
    return Pixel{c(s.start.r, s.mid.r, s.end.r), c(s.start.g, s.mid.g, s.end.g), c(s.start.b, s.mid.b, s.end.b),
                 float(std::clamp(qq, 0.0, 1.0) * s.opacity / 100)};
}

// The leak layer as the Add composite leaves it: the generator over a transparent layer.
ImagePtr referenceLayer(Leak const& s, Engine& cpu, Size frame = kFrame) {
    ImagePtr const colour = test::picture(frame, 1), clear = test::picture(frame, 2);
    colour->alphaType = Image::ALPHA_PREMULT;
    clear->alphaType = Image::ALPHA_STRAIGHT;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            at(*colour, x, y) = generatorPixel(s, x, y, frame);
            at(*clear, x, y) = Pixel{0, 0, 0, 0};
        }
    Harness add("alphaComposite");
    add.input("background", clear).input("foreground", colour).param("mode", Value(std::int32_t(13)));
    return add.eval(Request::whole(frame), cpu).image;
}

// The blend of a (straight) layer over the straight source, by hand.
ImagePtr blendOver(ImagePtr const& layer, ImagePtr const& source, Engine& cpu, int mode, Size frame = kFrame) {
    Harness blend("alphaComposite");
    blend.input("background", cpu.straighten(source))
        .input("foreground", layer)
        .param("mode", Value(std::int32_t(mode)))
        .param("applyMix", Value(100.0f))
        .param("opacity", Value(100.0f))
        .param("useBackgroundAlpha", Value(true));
    return blend.eval(Request::whole(frame), cpu).image;
}

double worst(Image const& a, Image const& b, Size frame = kFrame) {
    return test::maxDifference(a, b, Box(0, 0, frame.width, frame.height));
}

// The exposure factor of an exposure x (-1 ... 1) without flicker.
double factorOf(double x) {
    x = std::clamp(x, -1.0, 1.0);
    return x > 0 ? 1 + 4 * (0.075 * x) / (0.15 * x + (1 - x - 0.075)) : 1 + 0.9 * x;
}

// Debian's street photograph (opencv-doc) resized to the frame, straight and opaque; null without it.
ImagePtr street(Size frame) {
    cv::Mat const bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg", cv::IMREAD_COLOR);
    if (bgr.empty()) return nullptr;
    cv::Mat sized;
    cv::resize(bgr, sized, cv::Size(frame.width, frame.height), 0, 0, cv::INTER_AREA);
    ImagePtr const image = test::picture(frame, 1);
    image->alphaType = Image::ALPHA_STRAIGHT;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            cv::Vec3b const v = sized.at<cv::Vec3b>(y, x);
            at(*image, x, y) = Pixel{v[2] / 255.0f, v[1] / 255.0f, v[0] / 255.0f, 1.0f};
        }
    return image;
}

TEST(LightLeaksRender, OneGeneratorEqualsItsReference) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 5);
    for (int shape : {1, 2}) {
        for (int mode : {1, 5, 13}) {
            SCOPED_TRACE(::testing::Message() << "shape " << shape << " mode " << mode);
            Leak s;
            s.shape = shape;
            Harness op("lightLeaks");
            configure(op, s).input("input", input).param("applyMode", Value(std::int32_t(mode)));
            test::Result const r = op.eval(Request::whole(kFrame), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            ImagePtr const layer = referenceLayer(s, *cpu);
            // Some light and some dark, so the shape is really tested.
            double lit = 0;
            for (int y = 0; y < kFrame.height; ++y)
                for (int x = 0; x < kFrame.width; ++x) lit += at(*layer, x, y).a > 0.01f;
            EXPECT_GT(lit, 200);
            EXPECT_LT(lit, kFrame.width * kFrame.height - 200);
            EXPECT_LT(worst(*r.image, *blendOver(layer, input, *cpu, mode)), 2e-4);
        }
    }
}

// With unit scales and centred positions the ellipse is a disc of radius 2.67 / 4 of the frame
// height about the frame centre; the parabola's vertex lies at the shape point (0, -1/3).
TEST(LightLeaksRender, KnownShapes) {
    Leak s;
    s.posX = s.posY = s.rotation = s.ePosX = s.ePosY = s.eRotation = 0;
    s.scale = s.scaleX = s.scaleY = s.eScale = s.eScaleX = s.eScaleY = 100;
    s.shapeWidth = s.shapeHeight = 100;
    s.fade = 0;
    double const r = 0.6675 * kFrame.height;
    P2 const edge = shapePoint(s, 80 + r, 50);
    EXPECT_NEAR(std::hypot(edge.x, edge.y), 1.0, 1e-9);
    EXPECT_GT(generatorPixel(s, 80 + int(r) - 1, 50).a, 0.0f);
    EXPECT_EQ(generatorPixel(s, 80 + int(r) + 1, 50).a, 0.0f);
    // The parabola's boundary through the vertex: 1.5 v = -0.5.
    P2 const vertex = shapePoint(s, 80, 50 - kFrame.height * 2.67 / 4 / 3);
    EXPECT_NEAR(vertex.y, -1.0 / 3, 1e-9);
    EXPECT_NEAR(mapped(0), 0.108, 1e-12);
    EXPECT_NEAR(mapped(100), 0.892, 1e-12);
}

// The layer blur: 0.93 of the frame height per 100 %, per axis; the layer blurred by
// "pyramidBlur" run by hand, times the exposure factor, then blended. Radii of 128 pixels and more
// are blurred on a coarser grid (blocks of four or eight pixels): within 1e-4 of the
// full-resolution blur (a tenth of the bound for a changed order of sums; half a pixel's shift of
// the grid is 3e-4 and more), on Debian's street photograph; with the exposure the blend reads
// that grid's layer as it goes, without it a picture of the layer.
TEST(LightLeaksRender, LayerBlurReachesNinetyThreeHundredthsOfTheHeight) {
    auto const cpu = test::cpuEngine();
    struct Case {
        char const* name;
        Size frame;
        double blur, blurX, exposure, bound;
    } const cases[] = {
        {"full", kFrame, 100, 40, -50, 2e-4},           {"fourth", {640, 360}, 100, 60, 50, 1e-4},
        {"fourthFlat", {640, 360}, 100, 60, -50, 1e-4}, {"eighth", {1280, 720}, 50, 100, 30, 1e-4},
    };
    for (Case const& c : cases) {
        ImagePtr const input = c.frame.width == kFrame.width ? test::picture(kFrame, 8) : street(c.frame);
        ASSERT_TRUE(input) << c.name;
        Leak const s;
        Harness op("lightLeaks");
        configure(op, s).input("input", input).param("blur", Value(c.blur)).param("blurX", Value(c.blurX));
        op.param("exposure", Value(c.exposure));
        test::Result const r = op.eval(Request::whole(c.frame), *cpu);
        ASSERT_TRUE(r.ok && r.image) << c.name;
        Harness blur("pyramidBlur");
        float const ry = float(c.blur / 100 * 0.93 * c.frame.height);
        blur.input("input", referenceLayer(s, *cpu, c.frame))
            .param("radius", Value(Point2D{float(c.blurX / 100) * ry, ry}))
            .param("autoScale", Value(false));
        test::Result const b = blur.eval(Request::whole(c.frame), *cpu);
        ASSERT_TRUE(b.image) << c.name;
        double const F = c.exposure > 0 ? factorOf(c.exposure / 100) : 1;
        for (int y = 0; y < c.frame.height; ++y)
            for (int x = 0; x < c.frame.width; ++x) {
                Pixel& p = at(*b.image, x, y);
                p = Pixel{float(p.r * F), float(p.g * F), float(p.b * F), p.a};
            }
        EXPECT_LT(worst(*r.image, *blendOver(b.image, input, *cpu, 5, c.frame), c.frame), c.bound) << c.name;
    }
}

// Generators add up on the layer in their order, each "alphaComposite" Add (run by hand) of its
// colour onto the layer so far: unblurred ones and, between them, a blurred one (its colour blurred
// by "pyramidBlur" first), whatever generator comes first.
TEST(LightLeaksRender, GeneratorsAddUpInOrder) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 6);
    Leak first, second;
    second.shape = 1;
    second.posX = 0, second.posY = 10, second.rotation = 100, second.opacity = 70;
    second.start = Pixel{0.2f, 0.9f, 0.6f, 1}, second.mid = Pixel{0.7f, 0.2f, 0.9f, 1}, second.end = Pixel{1, 1, 0.2f, 1};
    double const blurRadius = 0.25;  // generator 1's "blur" as a fraction
    auto colourOf = [&](Leak const& s) {
        ImagePtr const c = test::picture(kFrame, 1);
        c->alphaType = Image::ALPHA_PREMULT;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) at(*c, x, y) = generatorPixel(s, x, y);
        return c;
    };
    auto add = [&](ImagePtr const& layer, ImagePtr const& colour) {
        Harness a("alphaComposite");
        a.input("background", layer).input("foreground", colour).param("mode", Value(std::int32_t(13)));
        return a.eval(Request::whole(kFrame), *cpu).image;
    };
    for (bool blurFirst : {false, true}) {
        SCOPED_TRACE(blurFirst ? "generator 1 blurred" : "neither blurred");
        Harness op("lightLeaks");
        configure(op, first).input("input", input);
        auto g2 = [](char const* id) { return std::string("generator.2.") + id; };
        op.param(g2("enable").c_str(), Value(true)).param(g2("shape").c_str(), Value(std::int32_t(second.shape)));
        for (auto const& [id, v] : {std::pair<char const*, double>{"posX", second.posX}, {"posY", second.posY},
                                    {"rotation", second.rotation}, {"scale", second.scale}, {"scaleX", second.scaleX},
                                    {"scaleY", second.scaleY}, {"shapeWidth", second.shapeWidth},
                                    {"shapeHeight", second.shapeHeight}, {"fade", second.fade}, {"textureOffset", second.offset},
                                    {"threshold", second.threshold}, {"midColorPos", second.midColorPos},
                                    {"softness", second.softness}, {"opacity", second.opacity}, {"textureAmplitude", 0.0},
                                    {"blur", 0.0}})
            op.param(g2(id).c_str(), Value(v));
        op.param(g2("startColor").c_str(), Value(second.start))
            .param(g2("midColor").c_str(), Value(second.mid))
            .param(g2("endColor").c_str(), Value(second.end));
        if (blurFirst) op.param("generator.1.blur", Value(blurRadius * 100));
        test::Result const r = op.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);

        ImagePtr one = colourOf(first);
        if (blurFirst) {
            Harness blur("pyramidBlur");
            float const radius = float(blurRadius * 0.93 * kFrame.height);
            blur.input("input", one).param("radius", Value(Point2D{radius, radius})).param("autoScale", Value(false));
            one = blur.eval(Request::whole(kFrame), *cpu).image;
            ASSERT_TRUE(one);
        }
        ImagePtr const clear = test::picture(kFrame, 2);
        clear->alphaType = Image::ALPHA_STRAIGHT;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) at(*clear, x, y) = Pixel{0, 0, 0, 0};
        ImagePtr const layer = add(add(clear, one), colourOf(second));
        ASSERT_TRUE(layer);
        // Both generators show, apart and together.
        int onlyOne = 0, both = 0;
        ImagePtr const c1 = colourOf(first), c2 = colourOf(second);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                bool const a = at(*c1, x, y).a > 0.01f, b = at(*c2, x, y).a > 0.01f;
                onlyOne += a != b;
                both += a && b;
            }
        EXPECT_GT(onlyOne, 100);
        EXPECT_GT(both, 100);
        EXPECT_LT(worst(*r.image, *blendOver(layer, input, *cpu, 5)), 2e-4);
    }
}

// Shape "None" covers the frame with the noise: "perlinNoise" run by hand with the seed
// N 65536 + seed - 889274641 (wrapped) and the shape transform scaled by the frequency and the
// stretch of the texture aspect (aspect 100: (10.5, 1)).
TEST(LightLeaksRender, NoiseSeedsAndTextureTransform) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 9);
    for (double aspect : {50.0, 100.0, 10.0}) {
        for (int seed : {0, 77}) {
            SCOPED_TRACE(::testing::Message() << "aspect " << aspect << " seed " << seed);
            Leak s;
            s.shape = 0;
            Harness op("lightLeaks");
            configure(op, s).input("input", input).param("randomSeed", Value(std::int32_t(seed)));
            op.param("generator.1.textureAmplitude", Value(300.0))
                .param("generator.1.textureOffset", Value(50.0))
                .param("generator.1.textureFrequency", Value(30.0))
                .param("generator.1.textureAspect", Value(aspect))
                .param("generator.1.textureDetail", Value(40.0))
                .param("mutationRate", Value(0.0));
            test::Result const r = op.eval(Request::whole(kFrame), *cpu);
            ASSERT_TRUE(r.ok && r.image);

            double const a = aspect / 100, f = 0.3 * 19.9 + 0.1;
            double const tx = a <= 0.5 ? 1 : (a - 0.5) * 19 + 1, ty = a < 0.5 ? (0.5 - a) * 19 + 1 : 1;
            if (aspect == 100) {
                EXPECT_EQ(tx, 10.5);
            }
            P2 const o = shapePoint(s, 0, 0), ux = shapePoint(s, 1, 0), uy = shapePoint(s, 0, 1);
            float const m[16] = {float(f * tx * (ux.x - o.x)), float(f * ty * (ux.y - o.y)), 0, 0,
                                 float(f * tx * (uy.x - o.x)), float(f * ty * (uy.y - o.y)), 0, 0,
                                 0, 0, 1, 0,
                                 float(f * tx * o.x), float(f * ty * o.y), 0, 1};
            Harness noise("perlinNoise");
            noise.param("detail", Value(40.0f))
                .param("amplitude", Value(300.0f))
                .param("offset", Value(50.0f))
                .param("zpos", Value(0.0f))
                .param("seed", Value(std::int32_t(std::uint32_t(65536 + seed) + 0xCAFEBEEFu)))
                .param("transform", Value(Matrix(m)));
            test::Result const nz = noise.eval(Request::whole(kFrame), *cpu);
            ASSERT_TRUE(nz.image);
            // The noise through the ramp, as the reference generator computes it for a flat value.
            ImagePtr const colour = test::picture(kFrame, 1), clear = test::picture(kFrame, 2);
            colour->alphaType = Image::ALPHA_PREMULT;
            clear->alphaType = Image::ALPHA_STRAIGHT;
            for (int y = 0; y < kFrame.height; ++y)
                for (int x = 0; x < kFrame.width; ++x) {
                    Leak flat = s;
                    flat.offset = 100 * reinterpret_cast<float const*>(nz.image->pixel(x, y))[0];
                    flat.shape = 3;  // no mask below: the value as it is
                    at(*colour, x, y) = generatorPixel(flat, x, y);
                    at(*clear, x, y) = Pixel{0, 0, 0, 0};
                }
            Harness add("alphaComposite");
            add.input("background", clear).input("foreground", colour).param("mode", Value(std::int32_t(13)));
            ImagePtr const layer = add.eval(Request::whole(kFrame), *cpu).image;
            // The effect builds the matrix in single precision; at up to 60 noise cells across the
            // frame, amplitude 3 and the ramp's slope that is worth about 1e-3 (a wrong seed or
            // transform differs by the whole range).
            EXPECT_LT(worst(*r.image, *blendOver(layer, input, *cpu, 5)), 2e-3);
        }
    }
}

// Catmull-Rom between P1 and P2 at f.
double catmullRom(double const P[4], double f) {
    return 0.5 * (2 * P[1] + (-P[0] + P[2]) * f + (2 * P[0] - 5 * P[1] + 4 * P[2] - P[3]) * f * f +
                  (-P[0] + 3 * P[1] - 3 * P[2] + P[3]) * f * f * f);
}

// The layer times the exposure factor, blended over the source, equals the render.
void expectExposure(Harness& op, ImagePtr const& input, Leak const& s, double F, Request const& request) {
    auto const cpu = test::cpuEngine();
    test::Result const r = op.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ImagePtr const layer = referenceLayer(s, *cpu);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel& p = at(*layer, x, y);
            p = Pixel{float(p.r * F), float(p.g * F), float(p.b * F), p.a};
        }
    EXPECT_LT(worst(*r.image, *blendOver(layer, input, *cpu, 5)), 5e-4);
}

TEST(LightLeaksRender, ExposureAndFlicker) {
    EXPECT_NEAR(factorOf(1), 5, 1e-12);
    EXPECT_NEAR(factorOf(0.5), 1.3, 1e-12);
    ImagePtr const input = test::picture(kFrame, 6);
    Leak const s;
    struct Case {
        double exposure, amount, randomness, speed, frame;
    };
    for (Case const& c : {Case{100, 0, 80, 90, 0}, Case{50, 0, 80, 90, 3}, Case{-50, 100, 0, 100, 0},
                          Case{0, 100, 0, 100, 6.25}, Case{20, 60, 100, 70, 17}, Case{-30, 40, 55, 0, 9}}) {
        SCOPED_TRACE(::testing::Message() << c.exposure << " " << c.amount << " " << c.randomness << " " << c.speed
                                          << " @" << c.frame);
        Harness op("lightLeaks");
        configure(op, s).input("input", input);
        op.param("exposure", Value(c.exposure))
            .param("flickerAmount", Value(c.amount))
            .param("flickerRandomness", Value(c.randomness))
            .param("flickerSpeed", Value(c.speed));
        Request request = Request::whole(kFrame);
        request.time = c.frame;
        request.frameRate = 25;
        double const T = 2 * (c.speed / 100) * (c.frame / 25);
        std::uint64_t const n = std::uint64_t(T);
        double const f = T - std::floor(T);
        std::uint64_t const base = 0x23408867264ull;  // seed 0
        double P[4];
        for (int i = 0; i < 4; ++i) {
            std::uint64_t const k = n - 1 + std::uint64_t(i);
            double const sk = k % 2 == 0 ? -1 : 1;
            P[i] = (PhiloxRandFloatBipolar(std::uint64_t(base + k)) - sk) * (c.randomness / 100) + sk;
        }
        double const x = c.exposure / 100 + catmullRom(P, f) * c.amount / 100;
        expectExposure(op, input, s, factorOf(x), request);
    }
}

// Saturation 100 saturates every colour fully: the layer through OpenCV's HSV (H in degrees).
TEST(LightLeaksRender, SaturationAgainstOpenCv) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 7);
    Leak const s;
    Harness op("lightLeaks");
    configure(op, s).input("input", input).param("saturation", Value(100.0)).param("hue", Value(25.0));
    test::Result const r = op.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ImagePtr const layer = referenceLayer(s, *cpu);
    cv::Mat rgb(kFrame.height, kFrame.width, CV_32FC3), hsv;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const p = at(*layer, x, y);
            rgb.at<cv::Vec3f>(y, x) = cv::Vec3f(p.r, p.g, p.b);
        }
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            cv::Vec3f& h = hsv.at<cv::Vec3f>(y, x);
            if (h[1] > 0) h[1] = 1;                    // the grey pixels have no hue to saturate
            h[0] = std::fmod(h[0] + 0.25f * 360, 360);  // a quarter turn
        }
    cv::cvtColor(hsv, rgb, cv::COLOR_HSV2RGB);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel& p = at(*layer, x, y);
            if (p.a < 1e-5f) continue;
            cv::Vec3f const c = rgb.at<cv::Vec3f>(y, x);
            p = Pixel{c[0], c[1], c[2], p.a};
        }
    EXPECT_LT(worst(*r.image, *blendOver(layer, input, *cpu, 5)), 2e-4);
}

}  // namespace
}  // namespace fxx::lightLeaksRender_test
