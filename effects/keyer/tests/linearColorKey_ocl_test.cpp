// "linearColorKey" on the OpenCL engine: each matching mode against the key value's formula, the
// key colour and full RGB weights, and every mode against the CPU engine (one rule on both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/keyer/ColorMatching.h"
#include "effects/keyer/tests/KeyerTesting.h"
#include "tests/support/Cases.h"

namespace fxx::linearColorKey_ocl_test {
namespace {

using keyer_testing::at;
using test::ImagePtr;
using test::Request;

// One row drives both the device's harness and the expected KeySetup. The weights in w keep one
// order throughout: w[i] goes to the i-th name in the mode's kWeights row and to the i-th weight
// argument of KeySetup::make.
struct Case {
    char const* name;
    keyer::Matching mode;
    float similarity, softness;
    Pixel key;
    float w[3];
};

// Indexed by the number of the matching mode, so the rows must follow the enumerators' order and a
// mode numbered 5 or above would read past the end. The last three rows are equal because those
// modes share one set of weights.
char const* const kWeights[5][3] = {{"redWeight", "greenWeight", "blueWeight"},
                                    {"hueWeight", "satWeight", "lightWeight"},
                                    {"lchlightWeight", "lchchromaWeight", "lchhueWeight"},
                                    {"lchlightWeight", "lchchromaWeight", "lchhueWeight"},
                                    {"lchlightWeight", "lchchromaWeight", "lchhueWeight"}};

// Must stay above the two test::cases calls: namespace-scope objects in a file are initialised
// from top to bottom, and those initialisers read this table. Rows with zero weights test the
// plain distance, the weighted ones use three unequal values so that swapped weights would show.
Case const kCases[] = {
    {"rgb", keyer::Matching::RGB, 30, 10, {0.2f, 0.7f, 0.3f, 1}, {0, 0, 0}},
    {"rgbWeighted", keyer::Matching::RGB, 40, 20, {0.6f, 0.3f, 0.5f, 1}, {10, 60, 30}},
    {"hsl", keyer::Matching::HSL, 25, 8, {0.2f, 0.7f, 0.3f, 1}, {0, 0, 0}},
    {"hslWeighted", keyer::Matching::HSL, 35, 12, {0.8f, 0.4f, 0.1f, 1}, {40, 20, 70}},
    {"chroma", keyer::Matching::Chroma, 30, 10, {0.1f, 0.3f, 0.8f, 1}, {0, 0, 0}},
    {"hue", keyer::Matching::Hue, 20, 15, {0.7f, 0.2f, 0.6f, 1}, {0, 0, 0}},
    {"lch", keyer::Matching::LCH, 20, 6, {0.2f, 0.7f, 0.3f, 1}, {0, 0, 0}},
    {"lchWeighted", keyer::Matching::LCH, 15, 5, {0.5f, 0.4f, 0.2f, 1}, {50, 10, 80}},
};

test::Harness keyer(Case const& c, ImagePtr const& input) {
    test::Harness h("linearColorKey");
    h.param("colorMatching", Value(std::int32_t(c.mode)))
        .param("similarity", Value(c.similarity))
        .param("softness", Value(c.softness))
        .param("keyColor", Value(c.key));
    // Sets just the three weights that belong to the case's mode; the other modes' weights keep
    // the harness's own values.
    for (int i = 0; i < 3; ++i) h.param(kWeights[int(c.mode)][i], Value(c.w[i]));
    h.input("input", input);
    return h;
}

// The device's alpha is a k with the key value (ColorMatching.h); near a threshold float rounding
// may fall either side, so a few pixels differ.
int const own = test::cases("LinearColorKeyOcl", "FollowsItsOwnFormula", kCases, [](Case const& c) {
    Size const frame{80, 56};
    ImagePtr const input = keyer_testing::straightPattern(frame, 11);
    test::Result const r = keyer(c, input).eval(Request::whole(frame), test::openclEngine());
    ASSERT_TRUE(r.ok && r.image);
    keyer::KeySetup const k =
        keyer::KeySetup::make(c.mode, c.similarity, c.softness, c.key, c.w[0], c.w[1], c.w[2], false);
    int off = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const p = at(*input, x, y);
            // The key value scales the alpha the pixel already has: a pixel of alpha 0.6 with key
            // value 0.5 should come back at 0.3.
            float const want = p.a * keyer::keyValue(k, p);
            off += std::fabs(at(*r.image, x, y).a - want) > 1e-4f;
        }
    // Integer division: 80 * 56 = 4480 pixels, so up to 22 may miss the formula by more than 1e-4.
    EXPECT_LE(off, frame.width * frame.height / 200) << "pixels off";
});

// The engines agree on tiles to 1e-4 in every mode (the device's cube root and arctangent round
// their own way; bar rounding at a threshold).
int const engines = test::cases("LinearColorKeyOcl", "AgreesWithTheCpu", kCases, [](Case const& c) {
    Size const frame{80, 56};
    ImagePtr const input = keyer_testing::straightPattern(frame, 17);
    auto const cpu = test::cpuEngine();
    test::Harness const h = keyer(c, input);
    // A tile that starts away from the origin on both axes, so an engine that mixed up tile and
    // frame coordinates would disagree. The loops below read it in frame coordinates, with x1 and
    // y1 excluded.
    Box const roi(9, 5, 71, 50);
    test::Result const a = h.eval(Request::tile(frame, roi), *cpu);
    test::Result const b = h.eval(Request::tile(frame, roi), test::openclEngine());
    ASSERT_TRUE(a.image && b.image);
    int off = 0;
    for (int y = roi.y0; y < roi.y1; ++y)
        for (int x = roi.x0; x < roi.x1; ++x) off += std::fabs(at(*a.image, x, y).a - at(*b.image, x, y).a) > 1e-4f;
    // Tighter than the formula test: 2 of the tile's 62 * 45 = 2790 pixels.
    EXPECT_LE(off, 2);
});

TEST(LinearColorKeyOcl, KeysTheKeyColourAndFullWeights) {
    Pixel const key{0.2f, 0.7f, 0.3f, 0.6f};
    ImagePtr const flat = keyer_testing::straightPixels(std::vector<Pixel>(16, key), 4);
    // Each case is copied so that its key colour can be replaced by the flat picture's while its
    // mode, tolerances and weights stay.
    for (Case c : kCases) {
        c.key = key;
        test::Result const r = keyer(c, flat).eval(Request::whole({4, 4}), test::openclEngine());
        ASSERT_TRUE(r.image);
        // Exact equality holds because a key value of 0 times the alpha of 0.6 is 0 without
        // rounding.
        EXPECT_EQ(at(*r.image, 1, 1).a, 0.0f) << c.name;
    }
    // With all three weights at 100 every pixel must key out, however far its colour lies from the
    // key and although similarity is just 30.
    Case const full{"", keyer::Matching::RGB, 30, 10, {0.9f, 0.1f, 0.4f, 1}, {100, 100, 100}};
    Size const frame{32, 24};
    test::Result const r = keyer(full, keyer_testing::straightPattern(frame, 3)).eval(Request::whole(frame), test::openclEngine());
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) ASSERT_EQ(at(*r.image, x, y).a, 0.0f);
}

}  // namespace
}  // namespace fxx::linearColorKey_ocl_test
