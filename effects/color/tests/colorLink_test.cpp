// "colorLink" against naive computations and its children run by hand: the statistics against
// double-precision loops over the counted pixels, the "Point Radius" box and the median's
// downscale against their known answers, the colour layer and the blend against "blur",
// "textureDve", "resize" and "alphaComposite" run by hand, the finishing stages against
// "dropShadow", "filmGlow" and "colorCorrect" run by hand in the chain's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Exception.h"
#include "effects/color/ColorLinkSampling.h"
#include "framework/Child.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::colorLink_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using Method = ops::ColorLink::Method;
using Values = std::vector<std::pair<std::string, Value>>;

Size const kFrame{64, 40};

Request whole(Size size = kFrame) {
    Request r = Request::whole(size);
    r.frame = size;
    return r;
}

// A copy with straight colour, marked straight.
ImagePtr straight(ImagePtr const& premultiplied) {
    ImagePtr const s(new Image(premultiplied->descriptor()));
    s->alphaType = Image::ALPHA_STRAIGHT;
    for (int y = s->dod.y0; y < s->dod.y1; ++y)
        for (int x = s->dod.x0; x < s->dod.x1; ++x) {
            float const* p = reinterpret_cast<float const*>(premultiplied->pixel(x, y));
            float* q = reinterpret_cast<float*>(s->pixel(x, y));
            float const a = p[3];
            for (int c = 0; c < 3; ++c) q[c] = a != 0.0f ? p[c] / a : 0.0f;
            q[3] = a;
        }
    return s;
}

// A straight float picture from a rule per pixel.
template <class F>
ImagePtr painted(Size size, F const& f) {
    ImagePtr const p(new Image(Image::Descriptor{size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                                                 Box(0, 0, size.width, size.height)}));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) *reinterpret_cast<Pixel*>(p->pixel(x, y)) = f(x, y);
    return p;
}

Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

Harness link(ImagePtr const& input, ImagePtr const& sample, Values const& values) {
    Harness h("colorLink");
    h.input("input", input);
    if (sample) h.input("sampleInput", sample);
    for (auto const& [id, v] : values) h.param(id.c_str(), v);
    return h;
}

ImagePtr run(Harness const& h, Request const& r, Engine& engine, char const* output = "output") {
    test::Result const got = h.eval(r, engine, output);
    EXPECT_TRUE(got.ok && got.image) << output;
    return got.image;
}

// ---- the statistics against naive loops ----

double luma(Pixel const& p) { return 0.114f * p.b + (0.299f * p.r + 0.587f * p.g); }

// The statistic from its definition, in double precision over the counted pixels.
Pixel naive(Image const& s, Box const& region, Method m) {
    std::vector<std::vector<Pixel>> rows;
    for (int y = region.y0; y < region.y1; ++y) {
        rows.emplace_back();
        for (int x = region.x0; x < region.x1; ++x)
            if (at(s, x, y).a != 0.0f) rows.back().push_back(at(s, x, y));
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    if (m == Method::Average) {
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (auto const& row : rows) {
            if (row.empty()) continue;
            for (int c = 0; c < 3; ++c) {
                double t = 0;
                for (Pixel const& p : row) t += (&p.r)[c];
                sum[c] += t / double(row.size());
            }
            ++n;
        }
        return n ? Pixel{float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), 1} : Pixel{0, 0, 0, 1};
    }
    if (m == Method::Median) {
        std::vector<double> of[3];
        for (auto const& row : rows)
            for (int c = 0; c < 3; ++c) {
                std::vector<double> v;
                for (Pixel const& p : row) v.push_back((&p.r)[c]);
                of[c].push_back(median(v));
            }
        return Pixel{float(median(of[0])), float(median(of[1])), float(median(of[2])), 1};
    }
    // Extremes: a row-major scan with strict comparisons keeps the first pixel on ties.
    bool seen = false;
    Pixel best{};
    for (auto const& row : rows)
        for (Pixel const& p : row) {
            if (!seen) {
                best = p, seen = true;
                continue;
            }
            if (m == Method::Brightest && luma(p) > luma(best)) best = p;
            if (m == Method::Darkest && luma(p) < luma(best)) best = p;
            for (int c = 0; c < 3; ++c) {
                if (m == Method::MaxRgb) (&best.r)[c] = std::max((&best.r)[c], (&p.r)[c]);
                if (m == Method::MinRgb) (&best.r)[c] = std::min((&best.r)[c], (&p.r)[c]);
            }
        }
    return seen ? Pixel{best.r, best.g, best.b, 1} : Pixel{0, 0, 0, 1};
}

void expectPixel(Pixel const& got, Pixel const& want, double tolerance, std::string const& what) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR((&got.r)[c], (&want.r)[c], tolerance) << what << " channel " << c;
}

Method const kStatistics[] = {Method::Average, Method::Median, Method::Brightest, Method::Darkest, Method::MaxRgb, Method::MinRgb};

// Every statistic over pictures with holes of transparency, whole and over boxes, equals the naive
// loop; an empty box and a sample with nothing counted give opaque black.
TEST(ColorLink, StatisticsEqualNaiveLoops) {
    ImagePtr const holes = painted(Size{37, 23}, [](int x, int y) {
        float const a = (x * 7 + y * 3) % 5 == 0 ? 0.0f : 0.5f + 0.5f * float((x + y) % 3) / 2.0f;
        // Repeated values, so the medians meet even counts and ties.
        return Pixel{float((x * 13 + y * 5) % 9) / 8.0f, float((x * 3 + y * 11) % 7) / 6.0f, float((x + 2 * y) % 4) / 3.0f, a};
    });
    ImagePtr const row = painted(Size{37, 23}, [](int x, int y) {
        return y == 4 ? Pixel{float(x % 5) / 4.0f, 0.5f, 0.25f, 1.0f} : Pixel{1, 1, 1, 0};  // one counted row
    });
    for (ImagePtr const& s : {holes, row})
        for (Box const& region : {s->dod, Box(3, 2, 20, 17), Box(30, 0, 37, 1), Box(36, 22, 37, 23)})
            for (Method m : kStatistics) {
                std::string const what = std::to_string(int(m)) + " over " + std::to_string(region.x0) + "," +
                                         std::to_string(region.y0) + "," + std::to_string(region.x1);
                expectPixel(colorlink::statistic(*s, region, m), naive(*s, region, m), 1e-6, what);
            }
    ImagePtr const clear = painted(Size{9, 5}, [](int, int) { return Pixel{0.3f, 0.6f, 0.9f, 0}; });
    for (Method m : kStatistics) {
        expectPixel(colorlink::statistic(*clear, clear->dod, m), Pixel{0, 0, 0, 1}, 0, "transparent");
        expectPixel(colorlink::statistic(*holes, Box(), m), Pixel{0, 0, 0, 1}, 0, "empty box");
    }
}

// The known answers: rows weigh alike in the average, ties keep the first pixel, the channel-wise
// extremes mix pixels.
TEST(ColorLink, StatisticsKnownAnswers) {
    ImagePtr const rows = painted(Size{100, 2}, [](int x, int y) {
        if (y == 0) return x == 40 ? Pixel{1, 0, 0, 1} : Pixel{0.7f, 0.7f, 0.7f, 0};
        return x < 99 ? Pixel{0, 0, 1, 1} : Pixel{0.7f, 0.7f, 0.7f, 0};
    });
    expectPixel(colorlink::statistic(*rows, rows->dod, Method::Average), Pixel{0.5f, 0, 0.5f, 1}, 1e-7, "row average");
    // Equal luma: 0.299 R on the left, the same luma in green further right and below.
    float const g = 0.299f / 0.587f;
    ImagePtr const ties = painted(Size{4, 2}, [g](int x, int y) {
        if (y == 0) return x == 1 ? Pixel{1, 0, 0, 1} : x == 2 ? Pixel{0, g, 0, 1} : Pixel{0, 0, 0, 0};
        return x == 0 ? Pixel{0, g, 0, 1} : Pixel{0, 0, 0, 0};
    });
    ASSERT_EQ(0.114f * 0.0f + (0.299f * 1.0f + 0.587f * 0.0f), 0.114f * 0.0f + (0.299f * 0.0f + 0.587f * g));
    expectPixel(colorlink::statistic(*ties, ties->dod, Method::Brightest), Pixel{1, 0, 0, 1}, 0, "brightest tie");
    ImagePtr const two = painted(Size{2, 1}, [](int x, int) { return x ? Pixel{0, 0, 1, 1} : Pixel{1, 0, 0, 1}; });
    expectPixel(colorlink::statistic(*two, two->dod, Method::MaxRgb), Pixel{1, 0, 1, 1}, 0, "max rgb");
    expectPixel(colorlink::statistic(*two, two->dod, Method::MinRgb), Pixel{0, 0, 0, 1}, 0, "min rgb");
}

// "Point Radius": radius percent of the height, square pixels, centred or clipped; nothing when no
// whole pixel is left or the box misses the frame.
TEST(ColorLink, PointRegion) {
    struct Case {
        Box data;
        Point2D center;
        float radius, aspect;
        Box want;
    };
    Box const hd(0, 0, 1920, 1080);
    for (Case const& c : {Case{hd, {0, 0}, 20, 1, Box(852, 432, 1068, 648)},
                          Case{hd, {0.5f, 0.5f}, 20, 1, Box(1812, 972, 1920, 1080)},
                          Case{hd, {0, 0}, 20, 2, Box(744, 432, 1176, 648)},
                          Case{Box(0, 0, 100, 50), {-0.25f, 0}, 40, 1, Box(15, 15, 35, 35)},
                          Case{hd, {2, 0}, 20, 1, Box()},
                          Case{Box(0, 0, 100, 50), {0, 0}, 1, 1, Box()},
                          Case{Box(), {0, 0}, 20, 1, Box()}}) {
        Box const got = colorlink::pointRegion(c.data, c.center, c.radius, c.aspect);
        if (c.want.isEmpty()) EXPECT_TRUE(got.isEmpty()) << c.center.x << " " << c.radius;
        else EXPECT_EQ(got, c.want) << c.center.x << " " << c.radius;
    }
    EXPECT_EQ(colorlink::medianFactor(Size{1920, 1080}), 8);
    EXPECT_EQ(colorlink::medianFactor(Size{720, 480}), 2);
    EXPECT_EQ(colorlink::medianFactor(Size{320, 240}), 1);
}

// ---- the operator against its children run by hand ----

// With "Normal" at 100 % over an opaque input the output is the colour layer: a statistic's colour
// from the naive loop over the sample layer (straightened), whole or in its "Point Radius" box.
TEST(ColorLink, StatisticLayerThroughTheOperator) {
    ImagePtr const input = painted(kFrame, [](int x, int y) { return Pixel{float(x) / 64, float(y) / 40, 0.5f, 1}; });
    ImagePtr const sample = test::picture(kFrame, 5);
    ImagePtr const s = straight(sample);
    auto const cpu = test::cpuEngine();
    Values const normal = {{"applyMode", Value(std::uint32_t(0))}};
    for (Method m : kStatistics)
        for (bool point : {false, true}) {
            if (m == Method::Median && !point) continue;  // shrunk first: below
            Values v = normal;
            v.emplace_back("sample.method", Value(std::uint32_t(m)));
            if (point) {
                v.emplace_back("sample.region", Value(std::uint32_t(1)));
                v.emplace_back("sample.point.center", Value(Point2D{0.2f, -0.1f}));
                v.emplace_back("sample.point.radius", Value(30.0f));
            }
            ImagePtr const got = run(link(input, sample, v), whole(), *cpu);
            ASSERT_TRUE(got);
            Box const region = point ? colorlink::pointRegion(s->dod, {0.2f, -0.1f}, 30, 1) : s->dod;
            ASSERT_FALSE(region.isEmpty());
            Pixel const want = naive(*s, region, m);
            for (int y : {0, 17, 39})
                for (int x : {0, 33, 63}) expectPixel(at(*got, x, y), want, 2e-6, std::to_string(int(m)) + (point ? " point" : ""));
        }
}

// A full-frame median looks at the sample shrunk by "resize" to (W / k, H / k): on 1920 x 1080,
// (240, 135); the result is the naive median of that picture, straightened.
TEST(ColorLink, FullFrameMedianOfTheShrunkSample) {
    Size const hd{1920, 1080};
    ImagePtr const sample = test::picture(hd, 8);
    ImagePtr const input = painted(hd, [](int, int) { return Pixel{0.2f, 0.4f, 0.6f, 1}; });
    auto const cpu = test::cpuEngine();
    Request tile = Request::tile(hd, Box(100, 100, 108, 104));
    tile.frame = hd;
    ImagePtr const got = run(link(input, sample, {{"applyMode", Value(std::uint32_t(0))}, {"sample.method", Value(std::uint32_t(1))}}),
                             tile, *cpu);
    Harness resize("resize");
    resize.input("input", straight(sample)).param("p2", Value(Point2D{240, 135})).param("method", Value(std::int32_t(0)));
    ImagePtr const small = run(resize, whole(hd), *cpu);
    ASSERT_TRUE(got && small);
    ASSERT_EQ(small->dod, Box(0, 0, 240, 135));
    expectPixel(at(*got, 103, 101), naive(*straight(small), small->dod, Method::Median), 1e-6, "median");
}

// The default diffuse colour is the sample blurred at 300 and straightened, blended in "SoftLight"
// over the straight input with its alpha kept; "Flip X" on 100 x 50 mirrors it by scale (-100, 100)
// and position (-0.01, 0), "Flip Y" by (100, -100) and (0, -0.02). Without a sample layer the
// input serves as one.
TEST(ColorLink, DiffuseColorEqualsItsChildren) {
    Size const size{100, 50};
    ImagePtr const input = test::picture(size, 11), sample = test::picture(size, 12);
    auto const cpu = test::cpuEngine();
    struct Case {
        char const* name;
        std::uint32_t flip;
        Point2D scale, position;
        bool layer;
    };
    for (Case const& c : {Case{"defaults", 0, {100, 100}, {0, 0}, true}, Case{"flipX", 1, {-100, 100}, {-0.01f, 0}, true},
                          Case{"flipY", 2, {100, -100}, {0, -0.02f}, true}, Case{"noLayer", 3, {-100, -100}, {-0.01f, -0.02f}, false}}) {
        ImagePtr const got = run(link(input, c.layer ? sample : nullptr, {{"sample.flip", Value(c.flip)}}), whole(size), *cpu);
        ImagePtr const s = straight(c.layer ? sample : input);
        Harness blur("blur");
        blur.input("input", s).param("size", Value(Point2D{300, 300}));
        ImagePtr layer = straight(run(blur, whole(size), *cpu));
        if (c.flip) {
            Harness dve("textureDve");
            dve.input("input", layer).param("scale", Value(c.scale)).param("position", Value(c.position));
            layer = run(dve, whole(size), *cpu);
        }
        Harness blend("alphaComposite");
        blend.input("foreground", layer)
            .input("background", straight(input))
            .param("mode", Value(std::uint32_t(16)))
            .param("useBackgroundAlpha", Value(true))
            .param("rgbCompositing", Value(true));
        ImagePtr const want = run(blend, whole(size), *cpu);
        ASSERT_TRUE(got && want) << c.name;
        EXPECT_LT(test::maxDifference(*got, *want, input->dod), 1e-6) << c.name;
    }
}

// Each item of "Blend Mode" is the composite's mode of the same name (its "None" and "Under"
// skipped), at the opacity given; opacity 0 gives the input.
TEST(ColorLink, BlendModesAreTheCompositesOfTheSameName) {
    ImagePtr const input = test::picture(kFrame, 21), sample = test::picture(kFrame, 22);
    auto const cpu = test::cpuEngine();
    struct Case {
        std::uint32_t applyMode, mode;
        float opacity;
    };
    for (Case const& c : {Case{0, 1, 100}, Case{4, 5, 60}, Case{14, 15, 100}, Case{20, 21, 35}, Case{21, 23, 100}, Case{15, 16, 0}}) {
        Values const v = {{"applyMode", Value(c.applyMode)}, {"opacity", Value(double(c.opacity))}, {"sample.method", Value(std::uint32_t(4))}};
        ImagePtr const got = run(link(input, sample, v), whole(), *cpu);
        Pixel const colour = naive(*straight(sample), sample->dod, Method::MaxRgb);
        ImagePtr const layer = painted(kFrame, [colour](int, int) { return colour; });
        Harness blend("alphaComposite");
        blend.input("foreground", layer)
            .input("background", straight(input))
            .param("mode", Value(c.mode))
            .param("opacity", Value(c.opacity))
            .param("useBackgroundAlpha", Value(true))
            .param("rgbCompositing", Value(true));
        ImagePtr const want = run(blend, whole(), *cpu);
        ASSERT_TRUE(got && want) << c.applyMode;
        // At opacity 0 the composite hands its background on as it came: the same picture, its
        // alpha marked as it is.
        EXPECT_LT(test::maxDifference(*cpu->premultiply(got), *cpu->premultiply(want), input->dod), 1e-6) << c.applyMode;
        if (c.opacity == 0) {
            EXPECT_LT(test::maxDifference(*cpu->premultiply(got), *input, input->dod), 1e-6);
        }
    }
}

// The finishing stages equal "dropShadow", "filmGlow" and "colorCorrect" run by hand on the blend,
// in the chain's order; "overSample" lays the result over the sample, "sampleOutput" is the
// straightened sample whatever is enabled.
TEST(ColorLink, StagesEqualTheirChildrenInOrder) {
    ImagePtr const input = test::picture(kFrame, 31), sample = test::picture(kFrame, 32);
    auto const cpu = test::cpuEngine();
    Values const base = {{"sample.method", Value(std::uint32_t(0))}, {"applyMode", Value(std::uint32_t(12))}};
    auto over = [](Box const& b) {
        Request r = Request::tile(kFrame, b);
        r.frame = kFrame;
        return r;
    };
    auto blended = [&](Box const& box) {
        Pixel const colour = naive(*straight(sample), sample->dod, Method::Average);
        Harness blend("alphaComposite");
        blend.input("foreground", painted(kFrame, [colour](int, int) { return colour; }))
            .input("background", straight(input))
            .param("mode", Value(std::uint32_t(13)))
            .param("useBackgroundAlpha", Value(true))
            .param("rgbCompositing", Value(true));
        return run(blend, over(box), *cpu);
    };
    auto shadow = [](ImagePtr const& in) {
        Harness h("dropShadow");
        h.input("input", in)
            .param("color", Value(Pixel{0.2f, 0.1f, 0.6f, 1}))
            .param("opacity", Value(70.0f))
            .param("blur", Value(Point2D{8, 8}))
            .param("dve.position", Value(Point2D{0.05f, 0.03f}));
        return h;
    };
    auto glow = [](ImagePtr const& in) {
        Harness h("filmGlow");
        h.input("input", in)
            .param("glowIntensity", Value(80.0f))
            .param("glowRadius", Value(25.0f))
            .param("glowThreshold", Value(0.0f))
            .param("rgbScale.enable", Value(true))
            .param("rgbScale.redScale", Value(100.0f))
            .param("rgbScale.greenScale", Value(100.0f))
            .param("rgbScale.blueScale", Value(100.0f));
        return h;
    };
    auto cc = [](ImagePtr const& in) {
        Harness h("colorCorrect");
        h.input("input", in).param("saturation", Value(40.0)).param("hue", Value(30.0));
        return h;
    };
    using Stage = std::function<Harness(ImagePtr const&)>;
    // The stages by hand, each over what the next one reads (asked of it), the last over the frame.
    auto chain = [&](std::vector<Stage> const& stages) {
        std::vector<Box> boxes(stages.size() + 1, input->dod);
        for (std::size_t i = stages.size(); i-- > 0;)
            boxes[i] = boxes[i + 1].unite(stages[i](input).computeROI(over(boxes[i + 1])));
        ImagePtr image = blended(boxes[0]);
        for (std::size_t i = 0; i < stages.size(); ++i) image = run(stages[i](image), over(boxes[i + 1]), *cpu);
        return image;
    };
    Values const shadowOn = {{"shadow.enable", Value(true)},
                             {"shadow.color", Value(Pixel{0.2f, 0.1f, 0.6f, 1})},
                             {"shadow.opacity", Value(70.0)},
                             {"shadow.blur", Value(8.0f)},
                             {"shadow.position", Value(Point2D{0.05f, 0.03f})}};
    Values const glowOn = {{"filmGlow.enable", Value(true)}, {"filmGlow.glowIntensity", Value(80.0f)}};
    Values const ccOn = {{"cc.enable", Value(true)}, {"cc.saturation", Value(40.0)}, {"cc.hue", Value(30.0)}};
    struct Case {
        char const* name;
        std::vector<Values> on;
        std::uint32_t order;
        std::vector<Stage> stages;
    };
    std::vector<Case> const cases = {
        {"shadow", {shadowOn}, 0, {shadow}},
        {"glow", {glowOn}, 0, {glow}},
        {"cc", {ccOn}, 0, {cc}},
        {"shadowCc", {shadowOn, ccOn}, 1, {shadow, cc}},
        {"preGlow", {shadowOn, glowOn, ccOn}, 0, {shadow, glow, cc}},
        {"postGlow", {shadowOn, glowOn, ccOn}, 1, {glow, shadow, cc}},
    };
    for (Case const& c : cases) {
        Values v = base;
        for (Values const& on : c.on) v.insert(v.end(), on.begin(), on.end());
        v.emplace_back("shadow.order", Value(c.order));
        ImagePtr const got = run(link(input, sample, v), whole(), *cpu);
        ImagePtr const want = chain(c.stages);
        ASSERT_TRUE(got && want) << c.name;
        EXPECT_LT(test::maxDifference(*got, *want, input->dod), 1e-5) << c.name;
        if (std::string(c.name) == "postGlow") {
            ImagePtr const over = run(link(input, sample, v), whole(), *cpu, "overSample");
            Harness normal("alphaComposite");
            normal.input("foreground", want).input("background", straight(sample));
            ImagePtr const wantOver = run(normal, whole(), *cpu);
            ASSERT_TRUE(over && wantOver);
            EXPECT_LT(test::maxDifference(*over, *wantOver, input->dod), 1e-5) << "overSample";
            ImagePtr const s = run(link(input, sample, v), whole(), *cpu, "sampleOutput");
            ASSERT_TRUE(s);
            EXPECT_LT(test::maxDifference(*s, *straight(sample), sample->dod), 1e-6) << "sampleOutput";
        }
    }
    // Every switch off: the blend alone, and "cc.enable" with neutral values changes nothing.
    ImagePtr const plain = run(link(input, sample, base), whole(), *cpu);
    Values neutral = base;
    neutral.emplace_back("cc.enable", Value(true));
    ImagePtr const corrected = run(link(input, sample, neutral), whole(), *cpu);
    ImagePtr const want = blended(input->dod);
    ASSERT_TRUE(plain && corrected && want);
    EXPECT_LT(test::maxDifference(*plain, *want, input->dod), 1e-6);
    EXPECT_LT(test::maxDifference(*corrected, *want, input->dod), 1e-6);
}

// A blend mode or flip past its menu is an error naming the parameter, never a read past a table;
// no input gives no output.
TEST(ColorLink, BadInput) {
    ImagePtr const input = test::picture(kFrame, 41);
    auto const cpu = test::cpuEngine();
    for (auto const& [id, value] : Values{{"applyMode", Value(std::uint32_t(22))}, {"sample.flip", Value(std::uint32_t(4))},
                                          {"sample.method", Value(std::int32_t(-1))}}) {
        try {
            link(input, nullptr, {{id, value}}).eval(whole(), *cpu);
            ADD_FAILURE() << id << " was accepted";
        } catch (Exception const& e) {
            EXPECT_NE(std::string(e.what()).find(id), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("colorLink"), std::string::npos) << e.what();
        }
    }
    Harness none("colorLink");
    EXPECT_FALSE(none.eval(whole(), *cpu).ok);
}

// The method enables the controls it uses; the group switches disable their groups (the glow's
// RGB scales stay editable: the stage always turns them on).
TEST(ColorLink, MethodAndSwitchesEnableTheirControls) {
    Harness const h("colorLink");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    struct Case {
        std::uint32_t method, region, type;
        char const* id;
        bool enabled;
    };
    for (Case const& c : {Case{1, 0, 1, "sample.region", true}, Case{1, 0, 1, "sample.blur", false}, Case{1, 0, 1, "sample.flip", false},
                          Case{1, 0, 1, "sample.point.center", false}, Case{1, 1, 1, "sample.point.center", true},
                          Case{1, 1, 1, "sample.point.radius", true}, Case{6, 1, 1, "sample.point.radius", false},
                          Case{6, 0, 1, "sample.region", false}, Case{6, 0, 1, "sample.blur", true}, Case{6, 0, 0, "sample.frame", true},
                          Case{6, 0, 1, "sample.frame", false}}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("sample.method")] = Value(c.method);
        ctx.values[ID("sample.region")] = Value(c.region);
        ctx.values[ID("sample.type")] = Value(c.type);
        ui->update(ID(c.id), ctx);
        EXPECT_EQ(ctx.enabled[ID(c.id)], c.enabled) << c.id << " method " << c.method << " region " << c.region;
    }
    test::RecordingUiContext changed;
    ui->changed(ID("sample.method"), changed);
    for (char const* u : {"update sample.blur", "update sample.region", "update sample.point.*", "update sample.flip"})
        EXPECT_NE(std::find(changed.transcript.begin(), changed.transcript.end(), u), changed.transcript.end()) << u;
    for (auto const& [id, on] : std::vector<std::pair<char const*, bool>>{
             {"cc.hue", false}, {"shadow.blur", false}, {"filmGlow.glowRadius", false}, {"filmGlow.rgbScale.redScale", false}}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("filmGlow.enable")] = Value(on);
        ctx.values[ID("cc.enable")] = Value(on);
        ctx.values[ID("shadow.enable")] = Value(on);
        ui->update(ID(id), ctx);
        EXPECT_FALSE(ctx.enabled[ID(id)]) << id;
    }
    test::RecordingUiContext on;
    on.values[ID("filmGlow.enable")] = Value(true);
    ui->update(ID("filmGlow.rgbScale.redScale"), on);
    EXPECT_TRUE(on.enabled[ID("filmGlow.rgbScale.redScale")]);
}

// The colour layer and the blend agree between the engines within 1e-5; with the finishing stages
// on, within what the film glow states for itself (1e-4).
// The public header is what a parent sets through kit::Child<ops::ColorLink>: its defaults are the
// declared ones, and each field writes the parameter of its name.
TEST(ColorLink, TypedHeaderWritesItsParameters) {
    EXPECT_TRUE(kit::Typed<ops::ColorLink>::defaults({}).empty());
    ValueMap const v = kit::Typed<ops::ColorLink>::changes(
        {}, {.method = Method::Median, .region = ops::ColorLink::Region::PointRadius, .applyMode = ops::ColorLink::Blend::Stencil,
             .shadow = true, .shadowPosition = Point2D{0.1f, 0.2f}});
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v.at(ID("sample.method")).toInt(), 1);
    EXPECT_EQ(v.at(ID("sample.region")).toInt(), 1);
    EXPECT_EQ(v.at(ID("applyMode")).toInt(), 21);
    EXPECT_TRUE(v.at(ID("shadow.enable")).toBool());
    EXPECT_EQ(v.at(ID("shadow.position")).toPoint().y, 0.2f);
}

int const conformance = [] {
    test::Conformance c{"colorLink",
                        {{"defaults", {}},
                         {"flipAverage", {{"sample.flip", Value(std::uint32_t(3))}, {"sample.blur", Value(40.0f)}, {"applyMode", Value(std::uint32_t(3))}}},
                         {"pointMedian",
                          {{"sample.method", Value(std::uint32_t(1))}, {"sample.region", Value(std::uint32_t(1))},
                           {"sample.point.center", Value(Point2D{0.1f, 0.2f})}}},
                         {"brightest", {{"sample.method", Value(std::uint32_t(2))}, {"opacity", Value(60.0)}}}}};
    c.inputs = {{"input"}, {"sampleInput"}};
    test::Conformance stages{"colorLink",
                             {{"stages",
                               {{"sample.method", Value(std::uint32_t(5))}, {"filmGlow.enable", Value(true)}, {"cc.enable", Value(true)},
                                {"cc.gamma", Value(20.0)}, {"shadow.enable", Value(true)}, {"shadow.order", Value(std::uint32_t(1))},
                                {"shadow.opacity", Value(80.0)}, {"shadow.position", Value(Point2D{0.04f, 0.02f})}}}}};
    stages.inputs = c.inputs;
    stages.tolerance = 1e-4;
    return test::addConformance(c) + test::addConformance(stages);
}();

}  // namespace
}  // namespace fxx::colorLink_test
