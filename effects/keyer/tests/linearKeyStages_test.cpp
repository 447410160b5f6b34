// The stages the luma and two-way keys share after their key (effects/keyer/LinearKey.h), for both
// effects: gamma 0, the offset's extremes, the post blur and the choke against their children run
// by hand, the views and ports, the regions' extremes, a request beside the input, and a missing
// kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "effects/keyer/tests/KeyerTesting.h"
#include "tests/support/LayerTests.h"

namespace fxx::linearKeyStages_test {
namespace {

using keyer_testing::at;
using keyer_testing::straightPixels;
using test::ImagePtr;
using test::Request;

using Values = std::vector<std::pair<char const*, Value>>;

// Each effect with settings that key part of the pattern picture with a soft edge.
struct Effect {
    char const* name;
    Values key;
};
Effect const kEffects[] = {
    {"linearLumaKey", {{"threshold", Value(45.0f)}, {"softness", Value(20.0f)}}},
    {"twoWayKey", {{"keyColor", Value(Pixel{0.6f, 0.5f, 0.4f, 1})}, {"similarity", Value(35.0f)}, {"softness", Value(8.0f)}}},
};

ImagePtr render(Effect const& e, ImagePtr const& input, Values values, char const* port = "output",
                Request request = Request()) {
    test::Harness h(e.name);
    values.insert(values.begin(), e.key.begin(), e.key.end());
    for (auto const& [id, v] : values) h.param(id, v);
    h.input("input", input);
    if (request.roi.isEmpty()) request = Request::whole(input->size);
    auto const cpu = test::cpuEngine();
    test::Result r = h.eval(request, *cpu, port);
    EXPECT_TRUE(r.ok && r.image) << e.name;
    return r.image;
}

Size const kFrame{64, 48};

template <class F>
void forEachPixel(Size frame, F const& f) {
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) f(x, y);
}

// Gamma 0 acts as 0.0001 (alpha^10000), offsets of +-100 % make every pixel opaque or transparent,
// a positive offset never lowers an alpha.
TEST(LinearKeyStages, GammaZeroAndTheOffsetsExtremes) {
    ImagePtr const input = keyer_testing::straightPattern(kFrame, 3);
    for (Effect const& e : kEffects) {
        ImagePtr const keyed = render(e, input, {});
        ImagePtr const g0 = render(e, input, {{"gamma", Value(0.0f)}});
        ImagePtr const up = render(e, input, {{"alphaOffset", Value(100.0f)}});
        ImagePtr const down = render(e, input, {{"alphaOffset", Value(-100.0f)}});
        ImagePtr const some = render(e, input, {{"alphaOffset", Value(10.0f)}});
        int partial = 0;
        forEachPixel(kFrame, [&](int x, int y) {
            double const a = at(*keyed, x, y).a;
            partial += a > 0.01 && a < 0.99;
            ASSERT_NEAR(at(*g0, x, y).a, std::pow(a, 10000.0), 1e-4 + 1e-3 * std::pow(a, 10000.0)) << e.name;
            ASSERT_EQ(at(*up, x, y).a, 1.0f) << e.name;
            ASSERT_EQ(at(*down, x, y).a, 0.0f) << e.name;
            ASSERT_NEAR(at(*some, x, y).a, std::min(1.0, a + 0.1), 1e-6) << e.name;
            ASSERT_EQ(at(*g0, x, y).r, at(*keyed, x, y).r) << e.name;
        });
        EXPECT_GT(partial, 0) << e.name;  // the key has a soft edge the gamma shows
    }
}

// The post blur is the "channelBlur" child's alpha blur of (p W / 20, p H / 20), 100 % on a 1920 x
// 1080 frame (96, 54); the choke the "choke" child's matte put back as the alpha. Both by hand, on
// that frame (the choke's compared over a window of it).
TEST(LinearKeyStages, PostBlurAndChokeAreTheirChildren) {
    Size const frame{1920, 1080};
    Box const dod(0, 0, frame.width, frame.height);
    auto const cpu = test::cpuEngine();
    ImagePtr const corner = keyer_testing::straightPattern(frame, 21);
    Request const whole = Request::whole(frame);
    for (Effect const& e : kEffects) {
        ImagePtr const keyed = render(e, corner, {}, "output", whole);
        ImagePtr const got = render(e, corner, {{"postBlur", Value(100.0f)}}, "output", whole);
        test::Harness blur("channelBlur");
        blur.param("alpha", Value(Point2D{96, 54})).input("input", keyed);
        ImagePtr const want = blur.eval(whole, *cpu).image;
        EXPECT_LT(test::maxDifference(*got, *want, dod), 1e-6) << e.name;

        for (float choke : {3.0f, -2.5f, 60.0f}) {
            ImagePtr const out = render(e, corner, {{"choke", Value(choke)}}, "output", whole);
            Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, keyed->dod};
            ImagePtr const matte(new Image(d));
            for (int y = dod.y0; y < dod.y1; ++y) {
                float* row = matte->row<float>(y);
                for (int x = dod.x0; x < dod.x1; ++x) row[x] = keyed->row<float>(y)[x * 4 + 3];
            }
            test::Harness chokeOp("choke");
            chokeOp.param("choke", Value(choke)).input("input", matte);
            ImagePtr const m = chokeOp.eval(whole, *cpu).image;
            for (int y = 400; y < 520; ++y)
                for (int x = 900; x < 1060; ++x) {
                    ASSERT_EQ(at(*out, x, y).g, at(*keyed, x, y).g);
                    ASSERT_NEAR(at(*out, x, y).a, at(*m, x, y).r, 5e-6) << e.name << " choke " << choke << " at " << x << "," << y;
                }
        }
    }
}

bool sameBits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// On the CPU the finishing stages run on the key's alpha alone: post blur, gamma, offset and choke
// together give the bits of the children run by hand on the keyed picture ("channelBlur" on its
// alpha, the rules, the alpha as a matte through "choke", put back), and a premultiplied input
// gives the bits of its straightened picture, with the stages and without.
TEST(LinearKeyStages, TheStagesOnTheMatteAreTheChildrenOnThePictureToTheBit) {
    Size const frame{320, 180};
    Request const whole = Request::whole(frame);
    auto const cpu = test::cpuEngine();
    ImagePtr const straight = keyer_testing::straightPattern(frame, 21);
    Values const stages{
        {"postBlur", Value(30.0f)}, {"gamma", Value(0.8f)}, {"alphaOffset", Value(5.0f)}, {"choke", Value(4.0f)}};
    for (Effect const& e : kEffects) {
        ImagePtr const keyed = render(e, straight, {}, "output", whole);
        ImagePtr const got = render(e, straight, stages, "output", whole);
        float const b = 30.0f / 100.0f;
        test::Harness blur("channelBlur");
        blur.param("alpha", Value(Point2D{b * float(frame.width) / 20.0f, b * float(frame.height) / 20.0f}))
            .input("input", keyed);
        ImagePtr const blurred = blur.eval(whole, *cpu).image;
        Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, keyed->dod};
        ImagePtr const matte(new Image(d));
        forEachPixel(frame, [&](int x, int y) {
            float const a = std::pow(at(*blurred, x, y).a, 1.0f / 0.8f);
            matte->row<float>(y)[x] = std::min(1.0f, a + 5.0f / 100.0f);
        });
        test::Harness choke("choke");
        choke.param("choke", Value(4.0f)).input("input", matte);
        ImagePtr const choked = choke.eval(whole, *cpu).image;
        forEachPixel(frame, [&](int x, int y) {
            Pixel const o = at(*got, x, y), k = at(*keyed, x, y);
            ASSERT_TRUE(sameBits(o.a, at(*choked, x, y).r)) << e.name << " at " << x << "," << y;
            ASSERT_TRUE(sameBits(o.r, k.r) && sameBits(o.g, k.g) && sameBits(o.b, k.b))
                << e.name << " at " << x << "," << y;
        });

        ImagePtr const premultiplied = cpu->premultiply(straight);
        ImagePtr const straightened = cpu->straighten(premultiplied);
        for (Values const& v : {Values{}, stages}) {
            ImagePtr const read = render(e, premultiplied, v, "output", whole);
            ImagePtr const want = render(e, straightened, v, "output", whole);
            EXPECT_EQ(read->alphaType, Image::ALPHA_STRAIGHT);
            forEachPixel(frame, [&](int x, int y) {
                Pixel const o = at(*read, x, y), w = at(*want, x, y);
                ASSERT_TRUE(sameBits(o.r, w.r) && sameBits(o.g, w.g) && sameBits(o.b, w.b) && sameBits(o.a, w.a))
                    << e.name << " at " << x << "," << y;
            });
        }
    }
}

// Every view of "output" from the keyed picture; "matte", "invmatte" and "maskTrans" whatever
// "output" says.
TEST(LinearKeyStages, ViewsAndPorts) {
    ImagePtr const input = keyer_testing::straightPattern(kFrame, 8);
    Pixel const gel{0.9f, 0.1f, 0.4f, 0.3f};
    using Rule = Pixel (*)(Pixel, Pixel);
    Rule const rules[6] = {
        [](Pixel k, Pixel) { return k; },
        [](Pixel k, Pixel) { return Pixel{k.r, k.g, k.b, 1 - k.a}; },
        [](Pixel k, Pixel) { return Pixel{k.a, k.a, k.a, 1}; },
        [](Pixel k, Pixel) { return Pixel{1 - k.a, 1 - k.a, 1 - k.a, 1}; },
        [](Pixel k, Pixel g) { return Pixel{g.r, g.g, g.b, k.a}; },
        [](Pixel k, Pixel g) { return Pixel{g.r, g.g, g.b, 1 - k.a}; },
    };
    Rule const ruby = [](Pixel k, Pixel) {
        float const m = (1 - k.a) * 0.5f;
        return Pixel{k.r + m * (1 - k.r), k.g - m * k.g, k.b - m * k.b, 1};
    };
    for (Effect const& e : kEffects) {
        ImagePtr const keyed = render(e, input, {});
        for (std::int32_t output = 0; output < 6; ++output) {
            Values const v{{"output", Value(output)}, {"gelColor", Value(gel)}};
            struct Port {
                char const* id;
                Rule rule;
            } const ports[] = {{"output", rules[output]}, {"matte", rules[2]}, {"invmatte", rules[3]}, {"maskTrans", ruby}};
            for (Port const& port : ports) {
                ImagePtr const got = render(e, input, v, port.id);
                forEachPixel(kFrame, [&](int x, int y) {
                    Pixel const want = port.rule(at(*keyed, x, y), gel), o = at(*got, x, y);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR((&o.r)[c], (&want.r)[c], 1e-6) << e.name << " output " << output << " port " << port.id;
                });
            }
        }
    }
}

// "Outside Rectangle" at the default corners keys nothing: with "Crop" the frame turns transparent,
// with "Use Existing Alpha" it is the input; "All" keys the whole frame whatever the corners; an
// empty oval is the empty rectangle.
TEST(LinearKeyStages, TheRegionsExtremes) {
    ImagePtr const input = keyer_testing::straightPattern(kFrame, 12);
    for (Effect const& e : kEffects) {
        ImagePtr const keyed = render(e, input, {});
        ImagePtr const cleared = render(e, input, {{"region", Value(std::int32_t(1))}});
        ImagePtr const kept = render(e, input, {{"region", Value(std::int32_t(1))}, {"outsideregion", Value(std::int32_t(1))}});
        ImagePtr const all = render(e, input, {{"region", Value(std::int32_t(4))},
                                               {"topLeft", Value(Point2D{0.2f, 0.1f})},
                                               {"botRight", Value(Point2D{0.1f, 0.3f})}});
        ImagePtr const emptyOval = render(e, input, {{"region", Value(std::int32_t(2))},
                                                     {"topLeft", Value(Point2D{0.1f, 0.1f})},
                                                     {"botRight", Value(Point2D{0.1f, 0.1f})}});
        forEachPixel(kFrame, [&](int x, int y) {
            ASSERT_EQ(at(*cleared, x, y).a, 0.0f) << e.name;
            ASSERT_EQ(at(*cleared, x, y).r, at(*input, x, y).r) << e.name;
            ASSERT_EQ(at(*kept, x, y).a, at(*input, x, y).a) << e.name;
            ASSERT_EQ(at(*all, x, y).a, at(*keyed, x, y).a) << e.name;
            ASSERT_EQ(at(*emptyOval, x, y).a, 0.0f) << e.name;
        });
    }
}

// A request beside the input gives an empty picture; a device without the effect's kernels is an
// OpenCL error (the host renders again on the CPU), never an unwritten picture.
TEST(LinearKeyStages, ARequestBesideTheInputAndAMissingKernel) {
    ImagePtr const input = test::picture(kFrame, 6, Box(0, 0, 20, 16));
    for (Effect const& e : kEffects) {
        for (Values const& v : {Values{}, Values{{"postBlur", Value(10.0f)}, {"choke", Value(2.0f)}, {"output", Value(std::int32_t(2))}}}) {
            ImagePtr const out = render(e, input, v, "output", Request::tile(kFrame, Box(40, 30, 60, 40)));
            ASSERT_TRUE(out);
            EXPECT_TRUE(out->dod.isEmpty()) << e.name;
        }
        test::KernelLessEngine engine;
        test::Harness h(e.name);
        h.input("input", test::picture(kFrame, 3));
        EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception) << e.name;
    }
}

}  // namespace
}  // namespace fxx::linearKeyStages_test
