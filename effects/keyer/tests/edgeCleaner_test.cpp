// "edgeCleaner" on the CPU engine: its declarations, the guided filter's settings (the child run by
// hand with the radius in pixels), the strength and the contrast curve against their formulas, the
// temporal combination of equal frames, the stage outputs, a missing input and kernel, and the
// conformance table. Neighbouring frames that differ are the host road's (edgeCleaner_host_ocl_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/System.h"
#include "image/ImageFile.h"
#include "effects/keyer/tests/KeyerTesting.h"
#include "framework/Operator.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::edgeCleaner_test {
namespace {

using keyer_testing::at;
using test::ImagePtr;
using test::Request;

using Values = std::vector<std::pair<char const*, Value>>;

Size const kFrame{1920, 1080};
Box const kCorner(0, 0, 120, 90);

// A straight picture in a corner of a 1920 x 1080 frame: the frame sets the radius in pixels.
ImagePtr cornerPicture(std::uint32_t seed) {
    ImagePtr const image = test::picture(kFrame, seed, kCorner);
    for (int y = kCorner.y0; y < kCorner.y1; ++y)
        for (int x = kCorner.x0; x < kCorner.x1; ++x) {
            float* p = image->row<float>(y) + x * 4;
            for (int c = 0; c < 3; ++c) p[c] /= p[3];
        }
    image->alphaType = Image::ALPHA_STRAIGHT;
    return image;
}

ImagePtr uniform(Pixel p) {
    ImagePtr const image = cornerPicture(1);
    for (int y = kCorner.y0; y < kCorner.y1; ++y)
        for (int x = kCorner.x0; x < kCorner.x1; ++x) {
            float* o = image->row<float>(y) + x * 4;
            o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
        }
    return image;
}

test::Result clean(ImagePtr const& input, Values const& values, char const* port = "output", Request request = Request::whole(kFrame),
                   ImagePtr const& unkeyed = nullptr) {
    test::Harness h("edgeCleaner");
    for (auto const& [id, v] : values) h.param(id, v);
    if (input) h.input("input", input);
    if (unkeyed) h.input("unkeyed", unkeyed);
    auto const cpu = test::cpuEngine();
    return h.eval(request, *cpu, port);
}

// The alpha as a one-channel opaque matte, and the picture with alpha 1: what the cleaner hands the
// guided filter.
ImagePtr alphaOf(Image const& image) {
    Image::Descriptor const d{image.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, image.dod};
    ImagePtr const matte(new Image(d));
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x) matte->row<float>(y)[x - image.dod.x0] = at(image, x, y).a;
    return matte;
}
ImagePtr opaque(Image const& image) {
    ImagePtr const copy(new Image(Image::Descriptor{image.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, image.dod}));
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x) {
            float* o = copy->row<float>(y) + (x - image.dod.x0) * 4;
            Pixel const p = at(image, x, y);
            o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = 1;
        }
    return copy;
}

// The guided filter as the cleaner sets it, run by hand.
ImagePtr guidedByHand(ImagePtr const& input, Point2D radius, float sensitivity, Request const& request) {
    test::Harness g("guidedFilter");
    g.param("radius", Value(radius))
        .param("guideStrength", Value(sensitivity))
        .param("maxDownsampling", Value(std::int32_t(2)))
        .param("edgeMode", Value(std::int32_t(2)))
        .param("quality", Value(std::int32_t(2)))
        .param("autoScale", Value(false))
        .input("input", alphaOf(*input))
        .input("background", opaque(*input));
    auto const cpu = test::cpuEngine();
    return g.eval(request, *cpu).image;
}

TEST(EdgeCleaner, DeclaresItsPortsAndParametersInOrder) {
    boost::intrusive_ptr<Operator> op(Operator::create("edgeCleaner"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> inputs, outputs, ids, labels;
    for (auto const& i : ctx.inputs) inputs.push_back(i.id.c_str());
    for (auto const& o : ctx.outputs) outputs.push_back(o.id.c_str() + std::string(":") + o.definition.label.str());
    for (auto const& p : ctx.parameters) ids.push_back(p.id.c_str()), labels.push_back(p.definition.label.str());
    EXPECT_EQ(inputs, (std::vector<std::string>{"input", "unkeyed"}));
    EXPECT_EQ(outputs, (std::vector<std::string>{"output:Output", "alpha:Alpha", "guide:Guide", "prevFrame:Prev Frame"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"unkeyed", "radius", "enableTemporal", "strength", "alphaContrast", "edgeSensitivity"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"Unkeyed", "Cleaning Radius", "Temporal Smoothing", "Strength",
                                                "Alpha Contrast", "Edge Sensitivity"}));
    EXPECT_EQ(ctx.parameters[0].definition.type, ParamDef::kType_Input);
    EXPECT_EQ(ctx.parameters[0].definition.flags & 0x10u, 0x10u);
    EXPECT_EQ(ctx.parameters[1].definition.sliderMax.toFloat(), 200.0f);
}

// Defaults at 1920 x 1080: the guided filter with radius (2.592, 2.592) and guide strength 90, and
// alpha = 0.1 O + 0.9 clamp(G); a pixel aspect of 2 halves the horizontal radius; strength 100
// without contrast hands G on unchanged; strength 0 gives O back.
TEST(EdgeCleaner, TheGuidedFilterAndTheStrength) {
    ImagePtr const input = cornerPicture(7);
    struct Case {
        char const* name;
        float aspect, strength, sensitivity;
        Point2D radius;
        double (*alpha)(double o, double g);
    } const cases[] = {
        {"defaults", 1, 90, 90, {2.592f, 2.592f}, [](double o, double g) { return 0.1 * o + 0.9 * std::clamp(g, 0.0, 1.0); }},
        {"aspect2", 2, 90, 90, {1.296f, 2.592f}, [](double o, double g) { return 0.1 * o + 0.9 * std::clamp(g, 0.0, 1.0); }},
        {"fullStrength", 1, 100, 60, {2.592f, 2.592f}, [](double, double g) { return g; }},
        {"noStrength", 1, 0, 90, {2.592f, 2.592f}, [](double o, double) { return o; }},
    };
    for (Case const& c : cases) {
        Request r = Request::whole(kFrame);
        r.pixelAspect = c.aspect;
        test::Result const got = clean(input, {{"strength", Value(c.strength)}, {"edgeSensitivity", Value(c.sensitivity)}}, "alpha", r);
        ASSERT_TRUE(got.ok && got.image) << c.name;
        ImagePtr const G = guidedByHand(input, c.radius, c.sensitivity, r);
        double worst = 0;
        for (int y = kCorner.y0; y < kCorner.y1; ++y)
            for (int x = kCorner.x0; x < kCorner.x1; ++x) {
                double const o = at(*input, x, y).a, g = at(*G, x, y).r;
                worst = std::max(worst, std::fabs(at(*got.image, x, y).r - c.alpha(o, g)));
            }
        EXPECT_LT(worst, 2e-6) << c.name;
        EXPECT_GT(std::fabs(at(*G, 30, 30).r - at(*input, 30, 30).a) + std::fabs(at(*G, 60, 40).r - at(*input, 60, 40).a), 0.0)
            << c.name;  // the filter did something
    }
}

// The contrast curve at 100 takes 0.25 to 0.0125 and 0.75 to 0.9875 (a flat alpha filters to itself).
TEST(EdgeCleaner, AlphaContrastSteepensTheAlpha) {
    struct Case {
        float alpha, contrast;
        double want;
    } const cases[] = {{0.25f, 100, 0.0125}, {0.75f, 100, 0.9875}, {0.25f, 0, 0.25}, {0.6f, 50, -1}};
    for (Case const& c : cases) {
        test::Result const r = clean(uniform(Pixel{0.4f, 0.5f, 0.6f, c.alpha}),
                                     {{"strength", Value(100.0f)}, {"alphaContrast", Value(c.contrast)}}, "alpha");
        ASSERT_TRUE(r.ok && r.image);
        double want = c.want;
        if (want < 0) {  // Schlick's gain with g = (1 - 0.95 c) / 2 above 0.5, in double precision
            double const g = (1 - 0.95 * c.contrast / 100) / 2, t = c.alpha, q = 1 - 2 * g - 2 * t + 3 * t * g;
            want = q / (q + t * g - g);
        }
        EXPECT_NEAR(at(*r.image, 40, 30).r, want, 1e-5) << c.alpha << " " << c.contrast;
    }
}

// Radius 0: the guided filter does nothing, and with temporal smoothing on frames that are all the
// same the alpha a becomes a^3 (1 - a) + a sqrt(a).
TEST(EdgeCleaner, RadiusZeroAndEqualNeighbours) {
    ImagePtr const input = cornerPicture(9);
    for (bool temporal : {false, true}) {
        test::Result const r = clean(input, {{"radius", Value(0.0f)}, {"strength", Value(100.0f)}, {"enableTemporal", Value(temporal)}}, "alpha");
        ASSERT_TRUE(r.ok && r.image);
        for (int y = kCorner.y0; y < kCorner.y1; y += 7)
            for (int x = kCorner.x0; x < kCorner.x1; x += 5) {
                double const a = at(*input, x, y).a;
                double const want = temporal ? a * a * a * (1 - a) + a * std::sqrt(a) : a;
                ASSERT_NEAR(at(*r.image, x, y).r, want, 1e-6) << temporal;
            }
    }
}

// "output" is the straight input with the cleaned alpha; "guide" the input, or the unkeyed layer,
// with alpha 1; "prevFrame" without temporal smoothing the straight input.
TEST(EdgeCleaner, TheOutputsShowTheirStages) {
    ImagePtr const input = cornerPicture(4), unkeyed = cornerPicture(5);
    ImagePtr const alpha = clean(input, {}, "alpha").image, out = clean(input, {}).image;
    ImagePtr const guide = clean(input, {}, "guide").image, unkeyedGuide = clean(input, {}, "guide", Request::whole(kFrame), unkeyed).image;
    ImagePtr const previous = clean(input, {}, "prevFrame").image;
    ASSERT_TRUE(alpha && out && guide && unkeyedGuide && previous);
    for (int y = kCorner.y0; y < kCorner.y1; y += 3)
        for (int x = kCorner.x0; x < kCorner.x1; x += 3) {
            Pixel const p = at(*input, x, y), u = at(*unkeyed, x, y), o = at(*out, x, y);
            ASSERT_NEAR(o.r, p.r, 1e-6);
            ASSERT_NEAR(o.b, p.b, 1e-6);
            ASSERT_NEAR(o.a, at(*alpha, x, y).r, 1e-6);
            ASSERT_EQ(at(*guide, x, y).g, p.g);
            ASSERT_EQ(at(*guide, x, y).a, 1.0f);
            ASSERT_EQ(at(*unkeyedGuide, x, y).r, u.r);
            ASSERT_EQ(at(*unkeyedGuide, x, y).a, 1.0f);
            ASSERT_NEAR(at(*previous, x, y).g, p.g, 1e-6);
            ASSERT_EQ(at(*previous, x, y).a, p.a);
        }
    // The unkeyed layer steers the filter: another guide, another alpha.
    ImagePtr const steered = clean(input, {}, "alpha", Request::whole(kFrame), unkeyed).image;
    EXPECT_GT(test::maxDifference(*steered, *alpha, kCorner), 1e-4);
}

// The picture over a data box two pixels wider and taller (the pixels beyond it grey).
ImagePtr wider(Image const& image) {
    Box const b(image.dod.x0, image.dod.y0, image.dod.x1 + 2, image.dod.y1 + 2);
    ImagePtr const out(new Image(Image::Descriptor{image.size, Image::kFormat_Float, Image::kChannelMask_RGBA, image.alphaType, b}));
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            float* o = out->row<float>(y) + (x - b.x0) * 4;
            Pixel const p = image.dod.contains(x, y) ? at(image, x, y) : Pixel{0.3f, 0.3f, 0.3f, 1.0f};
            o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
        }
    return out;
}

// On the CPU the cleaner's own two passes (the guide and the alpha in one, the modulation with the
// alpha put back in the other) give the bits of the children's passes (run here by giving the
// input, over a wider data box than its own, as the unkeyed layer), without an unkeyed layer and
// with the input itself as one, for a straight input and, straightened as it is read, a
// premultiplied one; the outputs "output" and "alpha", with and without modulation.
TEST(EdgeCleaner, ItsOwnPassesAreTheChildrensToTheBit) {
    auto const cpu = test::cpuEngine();
    ImagePtr const straight = cornerPicture(6);
    ImagePtr const premultiplied = cpu->premultiply(straight);
    ImagePtr const straightWider = wider(*straight), premultipliedWider = wider(*premultiplied);
    auto const sameBits = [](Image const& a, Image const& b) {
        if (a.dod != b.dod || a.channelMask != b.channelMask) return false;
        int const floats = a.dod.width() * Image::channelCount(a.channelMask);
        for (int y = a.dod.y0; y < a.dod.y1; ++y)
            for (int i = 0; i < floats; ++i)
                if (std::bit_cast<std::uint32_t>(a.row<float const>(y)[i]) !=
                    std::bit_cast<std::uint32_t>(b.row<float const>(y)[i]))
                    return false;
        return true;
    };
    for (Values const& v : {Values{}, Values{{"strength", Value(100.0f)}}, Values{{"alphaContrast", Value(40.0f)}}})
        for (char const* port : {"output", "alpha"}) {
            ImagePtr const want = clean(straight, v, port, Request::whole(kFrame), straightWider).image;
            ImagePtr const readWant = clean(premultiplied, v, port, Request::whole(kFrame), premultipliedWider).image;
            for (bool withLayer : {false, true}) {
                ImagePtr const own = clean(straight, v, port, Request::whole(kFrame), withLayer ? straight : nullptr).image;
                ImagePtr const read =
                    clean(premultiplied, v, port, Request::whole(kFrame), withLayer ? premultiplied : nullptr).image;
                ASSERT_TRUE(want && own && read && readWant);
                EXPECT_TRUE(sameBits(*own, *want)) << port << withLayer;
                EXPECT_TRUE(sameBits(*read, *readWant)) << port << withLayer;
                EXPECT_EQ(own->alphaType, want->alphaType) << port << withLayer;
                EXPECT_EQ(read->alphaType, readWant->alphaType) << port << withLayer;
            }
        }
}

// Debian's street photograph (opencv-doc) over the frame (each pixel the photograph's nearest),
// straight, cut to a soft ellipse (alpha 1 inside, 0 about it, a ramp of 30 pixels between) with
// a hard-edged notch (alpha 0 next to 1) and an opaque band along the frame's top edge; null
// without the photograph.
ImagePtr cutPhotograph() {
    ImagePtr const decoded = ImageFile::decode(System::readFile(String("/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg")),
                                               nullptr, Image::kChannelMask_RGBA);
    if (!decoded) return nullptr;
    auto const cpu = test::cpuEngine();
    ImagePtr const photo = cpu->convert(decoded, Image::kFormat_Float, Image::kChannelMask_RGBA);
    Box const box(0, 0, kFrame.width, kFrame.height), from = photo->dod;
    ImagePtr const out(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box}));
    double const cx = 0.5 * box.width(), cy = 0.55 * box.height(), rx = 0.38 * box.width(), ry = 0.36 * box.height();
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double const d = std::hypot((x - cx) / rx, (y - cy) / ry);
            double a = std::clamp((1.0 - d) * rx / 30.0, 0.0, 1.0);
            if (x >= 830 && x < 1020 && y >= 480 && y < 600) a = 0;  // the notch
            if (y < 24) a = 1;
            float* o = out->row<float>(y) + x * 4;
            int const px = from.x0 + x * from.width() / box.width(), py = from.y0 + y * from.height() / box.height();
            float const* p = photo->row<float const>(py) + (px - from.x0) * 4;
            o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = float(a);
        }
    return out;
}

// About an alpha edge the cleaner's alpha is the guided filter's over the whole frame (run by
// hand), modulated by the strength and the contrast curve, though it filters only near the edge;
// a tile of the output is the whole frame's; at the bench's setting and others that reach
// farther, contrast the curve, sensitivity the guide.
TEST(EdgeCleaner, AboutAnAlphaEdgeItIsTheFilterOverTheWholeFrame) {
    ImagePtr const input = cutPhotograph();
    if (!input) GTEST_SKIP() << "Debian's opencv-doc photograph is missing";
    struct Case {
        char const* name;
        float radius, strength, contrast, sensitivity;
    } const cases[] = {{"bench", 4, 80, 0, 90}, {"contrast", 6, 100, 60, 90}, {"wideSoft", 12, 70, 20, 30},
                       {"full", 1.5f, 100, 0, 90}};
    Box const tile(180, 330, 1100, 620);
    for (Case const& c : cases) {
        Values const v{{"radius", Value(c.radius)}, {"strength", Value(c.strength)}, {"alphaContrast", Value(c.contrast)},
                       {"edgeSensitivity", Value(c.sensitivity)}};
        test::Result const got = clean(input, v, "alpha");
        ASSERT_TRUE(got.ok && got.image) << c.name;
        float const r = float(kFrame.height) * c.radius * 0.6f / 1000.0f;
        ImagePtr const G = guidedByHand(input, Point2D{r, r}, c.sensitivity, Request::whole(kFrame));
        double const s = c.strength / 100.0, g = (1 - 0.95 * c.contrast / 100) / 2;
        auto gain = [g](double t) {
            if (t < 0.5) return t * g / (1 - 2 * t - g + 4 * t * g);
            double const q = 1 - 2 * g - 2 * t + 3 * t * g;
            return q / (q + t * g - g);
        };
        double worst = 0;
        int edge = 0;
        for (int y = input->dod.y0; y < input->dod.y1; ++y)
            for (int x = input->dod.x0; x < input->dod.x1; ++x) {
                double const o = at(*input, x, y).a, q = at(*G, x, y).r;
                double const want = s >= 0.999 && c.contrast == 0 ? q : o + s * (std::clamp(gain(q), 0.0, 1.0) - o);
                worst = std::max(worst, std::fabs(at(*got.image, x, y).r - want));
                edge += std::fabs(q - o) > 1e-3;
            }
        EXPECT_LT(worst, 3e-5) << c.name;
        EXPECT_GT(edge, 1000) << c.name;  // the filter moved the edge
        test::Result const whole = clean(input, v), part = clean(input, v, "output", Request::tile(kFrame, tile));
        ASSERT_TRUE(whole.image && part.image) << c.name;
        EXPECT_LT(test::maxDifference(*part.image, *whole.image, tile), 1e-6) << c.name;
    }
}

// No input: nothing rendered. A device without the cleaner's kernels: an OpenCL error.
TEST(EdgeCleaner, AMissingInputOrKernel) {
    EXPECT_FALSE(clean(nullptr, {}).ok);
    test::KernelLessEngine engine;
    test::Harness h("edgeCleaner");
    h.param("radius", Value(0.0f)).input("input", cornerPicture(2));
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

// The conformance suite on the suite's small frame (radii in pixels below 2, so the filter keeps
// full resolution), and with a radius that reduces the grid.
int const conformance = test::addConformance(
    {"edgeCleaner",
     {{"defaults", {}},
      {"wideContrast", {{"radius", Value(60.0f)}, {"alphaContrast", Value(70.0f)}, {"strength", Value(60.0f)}}},
      {"temporalSensitive", {{"enableTemporal", Value(true)}, {"edgeSensitivity", Value(40.0f)}, {"radius", Value(25.0f)}}},
      {"alphaView", {{"radius", Value(12.0f)}}}},
     {{"input"}, {"unkeyed"}},
     5e-5});

}  // namespace
}  // namespace fxx::edgeCleaner_test
