// The Texture Wipe against its children run by hand: the texture (a clip, or the two mixed at
// v x 102 - 1), "extract" of the channel, "threshold" at u x 102 - 1 with the softness times the
// peak, "choke", "blur" and the inversions; the composite against the lerp formula; the ends; a
// texture map outside the menu; the conformance table (tiles equal whole frames, CPU against
// OpenCL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::textureWipe_test {
namespace {

using test::ImagePtr;
using test::Request;
using Settings = std::vector<std::pair<char const*, Value>>;

// The frame's extent is held twice: kFrame sizes the requests and pixel loops, kBox bounds the
// image comparisons and the regions read. A change to one needs the same change in the other.
Size const kFrame{48, 30};
Box const kBox(0, 0, 48, 30);

// Opaque pictures (the colour correction hands opaque pictures on as they are).
ImagePtr opaque(std::uint32_t seed) {
    // The picture is edited in place through float pointers, so it has to hold four floats a
    // pixel.
    ImagePtr const p = test::picture(kFrame, seed);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* q = reinterpret_cast<float*>(p->pixel(x, y));
            // Alpha is kept before the loop because the colours are divided by it and it is then
            // overwritten with 1. It must not be zero. A pixel with red 0.2 and alpha 0.5 becomes
            // red 0.4 and alpha 1.
            float const a = q[3];
            for (int c = 0; c < 3; ++c) q[c] /= a;
            q[3] = 1;
        }
    return p;
}

test::Harness wipe(double percent, ImagePtr const& fg, ImagePtr const& bg, Settings const& settings) {
    test::Harness h("textureWipe");
    // With both eases at zero the completion follows percentDone linearly, so a test can work with
    // t = percent / 100. The caller's settings are applied after these four.
    h.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(percent))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f));
    for (auto const& [id, value] : settings) h.param(id, value);
    // Both inputs are connected even when the pointer is null. The region test relies on this, as
    // it passes no pictures; the test without an outgoing clip clears the inputs again.
    h.input("foreground", fg).input("background", bg);
    return h;
}

// Runs one child operator over the whole frame, so that a matte can be built by chaining calls,
// each result being the next one's input. ASSERT_TRUE cannot be used in a function that returns a
// value, so a missing image is reported under the operator's name and the null pointer is still
// returned.
ImagePtr run(char const* op, Settings const& settings, std::vector<std::pair<char const*, ImagePtr>> const& inputs, Engine& engine) {
    test::Harness h(op);
    for (auto const& [id, value] : settings) h.param(id, value);
    for (auto const& [id, image] : inputs) h.input(id, image);
    test::Result const r = h.eval(Request::whole(kFrame), engine);
    EXPECT_TRUE(r.image) << op;
    return r.image;
}

TEST(TextureWipe, TheMatteIsItsChildrenByHand) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 3), bg = test::picture(kFrame, 9);
    struct Case {
        double percent;
        int map;      // 0 Source, 1 Reveal, 2 Mix
        int channel;  // 0 Luma ... 4 Alpha
        bool invert;
        float choke, blur;
    };
    // Indexed by the case's channel, so the order must stay that of the wipe's channel menu:
    // channel 2 runs "extract" with selection 5.
    std::int32_t const selection[] = {0, 4, 5, 6, 10};  // the extract measures of the channels
    // Between them the cases reach the three maps, the five channels, both halves of the sweep, a
    // choke of either sign, and blur on and off, with and without inversion.
    for (Case c : {Case{50, 0, 0, false, 0, 0}, Case{25, 1, 1, false, 2, 4}, Case{70, 2, 4, false, 0, 6},
                   Case{35, 2, 2, true, -1, 3}, Case{60, 0, 3, true, 0, 0}, Case{10, 1, 0, false, 0, 10}}) {
        std::string const what = "at " + std::to_string(c.percent) + " map " + std::to_string(c.map);
        test::Result const r = wipe(c.percent, fg, bg,
                                    {{"matte.viewMatte", Value(true)},
                                     {"matte.textureMap", Value(std::int32_t(c.map))},
                                     {"matte.channel", Value(std::int32_t(c.channel))},
                                     {"matte.choke", Value(double(c.choke))},
                                     {"matte.blur", Value(double(c.blur))},
                                     {"invertWipe", Value(c.invert)}})
                                   .eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.image) << what;

        // The peak is a triangle over the sweep: 0 at both ends and 1 half way. At 25 percent it
        // is 0.5, at 70 percent 0.6.
        double const t = c.percent / 100, peak = t < 0.5 ? 2 * t : 2 - 2 * t;
        // u drives the threshold and v the mix, always in opposite directions. At 70 percent
        // uninverted, u = 0.7 gives level 70.4 and v = 0.3 gives amount 29.6; at 35 percent
        // inverted, u = 0.65 gives 65.3 and v = 0.35 gives 34.7.
        double const u = c.invert ? 1 - t : t, v = c.invert ? t : 1 - t;
        // Inversion does not change which clip supplies the texture: map 0 takes the outgoing clip
        // either way.
        ImagePtr texture = c.map == 0 ? fg : bg;
        if (c.map == 2)
            texture = run("mix", {{"amount", Value(float(v * 102 - 1))}}, {{"foreground", fg}, {"background", bg}}, *cpu);
        ImagePtr m = run("extract", {{"linear", Value(true)}, {"selection", Value(selection[c.channel])}}, {{"input", texture}}, *cpu);
        // The wipe above is given no softness, so the 65 here has to equal its default. At 25
        // percent the child gets 65 x 0.5 = 32.5.
        m = run("threshold", {{"level", Value(float(u * 102 - 1))}, {"softness", Value(float(65 * peak))}, {"clip", Value(true)}},
                {{"input", m}}, *cpu);
        // The choke comes before the blur, and swapping them would give another matte. It runs
        // even at 0, whereas the blur is left out at 0.
        m = run("choke", {{"choke", Value(c.choke)}}, {{"input", m}}, *cpu);
        if (c.blur > 0) m = run("blur", {{"size", Value(c.blur)}}, {{"input", m}}, *cpu);
        // Inverted by the child and once more by the wipe: the threshold matte itself.
        if (c.invert) m = run("invert", {}, {{"input", run("invert", {}, {{"input", m}}, *cpu)}}, *cpu);
        // The easing's completion is a float solved from its curve, a few ulps from t; the
        // threshold's ramp and the choke's narrow window steepen that tenfold or so.
        EXPECT_LE(test::maxDifference(*r.image, *m, kBox), 3e-5) << what;
    }
}

TEST(TextureWipe, TheClipsMixThroughTheMatte) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = opaque(4), bg = opaque(12);
    for (bool invert : {false, true}) {
        Settings settings{{"matte.channel", Value(std::int32_t(1))}, {"invertWipe", Value(invert)}};
        test::Result const out = wipe(40, fg, bg, settings).eval(Request::whole(kFrame), *cpu);
        // Added only after the first run, so the two runs differ in nothing but what they show,
        // and this matte is the one that mixed the clips above.
        settings.push_back({"matte.viewMatte", Value(true)});
        test::Result const matte = wipe(40, fg, bg, settings).eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(out.image && matte.image);
        // 1 shows the outgoing clip (the incoming one when inverted, the clips swapped).
        ImagePtr const one = invert ? bg : fg, zero = invert ? fg : bg;
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const m = test::pixelAt(*matte.image, x, y).r;
                Pixel const a = test::pixelAt(*one, x, y), b = test::pixelAt(*zero, x, y), o = test::pixelAt(*out.image, x, y);
                // One weight serves all three colours: with m = 0.25, a = 0.8 and b = 0.4 the
                // output should be 0.25 x 0.8 + 0.75 x 0.4 = 0.5.
                worst = std::max({worst, std::fabs(double(o.r) - (m * a.r + (1 - m) * b.r)),
                                  std::fabs(double(o.g) - (m * a.g + (1 - m) * b.g)),
                                  std::fabs(double(o.b) - (m * a.b + (1 - m) * b.b))});
            }
        EXPECT_LE(worst, 1e-5) << invert;
    }
}

TEST(TextureWipe, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = opaque(2), bg = opaque(7);
    for (bool invert : {false, true})
        for (int map : {0, 1, 2}) {
            // With no blur the ends rest on the threshold: its level runs from -1 to 101, one
            // beyond 0 to 100 on either side, and its softness is 0 there because the peak is.
            Settings const settings{{"matte.blur", Value(0.0)},
                                    {"matte.textureMap", Value(std::int32_t(map))},
                                    {"invertWipe", Value(invert)}};
            test::Result const first = wipe(0, fg, bg, settings).eval(Request::whole(kFrame), *cpu);
            test::Result const last = wipe(100, fg, bg, settings).eval(Request::whole(kFrame), *cpu);
            ASSERT_TRUE(first.image && last.image);
            // A failure prints the two values run together: "12" is inverted with map 2.
            EXPECT_LE(test::maxDifference(*first.image, *fg, kBox), 1e-6) << invert << map;
            EXPECT_LE(test::maxDifference(*last.image, *bg, kBox), 1e-6) << invert << map;
        }
}

TEST(TextureWipe, ATextureMapOutsideTheMenuIsTheRevealedClip) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 5), bg = test::picture(kFrame, 8);
    auto matte = [&](std::int32_t map) {
        return wipe(45, fg, bg, {{"matte.viewMatte", Value(true)}, {"matte.textureMap", Value(map)}})
            .eval(Request::whole(kFrame), *cpu)
            .image;
    };
    // The menu's items are 0 to 2, so 7 lies beyond it. The comparison with map 0 below shows that
    // these clips can tell the maps apart; without it the exact match would prove little.
    ImagePtr const outside = matte(7), reveal = matte(1), source = matte(0);
    ASSERT_TRUE(outside && reveal && source);
    EXPECT_EQ(test::maxDifference(*outside, *reveal, kBox), 0.0);
    EXPECT_GT(test::maxDifference(*outside, *source, kBox), 0.1);
}

TEST(TextureWipe, NoOutgoingClipGivesNoOutput) {
    auto cpu = test::cpuEngine();
    for (int map : {0, 1, 2}) {
        test::Harness h = wipe(40, nullptr, test::picture(kFrame, 2), {{"matte.textureMap", Value(std::int32_t(map))}});
        // Leaves the foreground unconnected rather than connected to a null image.
        h.clearInputs().input("background", test::picture(kFrame, 2));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        // Either no image at all or one with an empty domain counts as no output.
        EXPECT_FALSE(r.image && !r.image->dod.isEmpty()) << map;
    }
}

TEST(TextureWipe, ItReadsItsClipsAsFarAsItsMatteReads) {
    // The tile lies 16 pixels from the frame's sides and 10 from its top and bottom, so there is
    // room for the region to grow.
    Box const tile(16, 10, 32, 20);
    ImagePtr const none;
    Box const sharp = wipe(40, none, none, {{"matte.blur", Value(0.0)}}).computeROI(Request::tile(kFrame, tile), "foreground");
    EXPECT_EQ(sharp, tile);
    for (char const* id : {"matte.blur", "matte.choke", "matte.preSmoothing"}) {
        Settings settings{{"matte.blur", Value(0.0)}};
        // For "matte.blur" the list now holds the id twice, 0 and then 10, and the check below
        // needs the later value to win.
        settings.push_back({id, Value(10.0)});
        Box const reads = wipe(40, none, none, settings).computeROI(Request::tile(kFrame, tile), "background");
        // Only one more pixel on each side is asked for, here (15, 9) to (33, 21), so the test
        // does not fix how far each setting reaches.
        EXPECT_TRUE(reads.contains(tile.grown(1, 1))) << id;
        EXPECT_TRUE(kBox.contains(reads)) << id;  // within the frame
    }
}

// The threshold steepens the children's float differences between the engines.
int const conformance = test::addConformance(
    {"textureWipe",
     {{"start", {}},
      {"middle", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(50.0)}, {"matte.choke", Value(2.0)},
                  {"matte.blur", Value(8.0)}}},
      {"mix", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(30.0)}, {"matte.textureMap", Value(std::int32_t(2))},
               {"matte.channel", Value(std::int32_t(2))}, {"invertWipe", Value(true)}, {"matte.preSmoothing", Value(10.0)}}},
      {"view", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(65.0)}, {"matte.viewMatte", Value(true)},
                {"matte.textureMap", Value(std::int32_t(1))}, {"matte.blur", Value(20.0)}}}},
     {{"foreground"}, {"background"}},
     3e-4});

}  // namespace
}  // namespace fxx::textureWipe_test
