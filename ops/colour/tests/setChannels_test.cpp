// "setChannels": channels replaced from one-channel inputs, the rest kept, and when nothing is
// replaced the input itself.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::setChannels_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Box const kBox(0, 0, 48, 32);
char const* const kNames[4] = {"red", "green", "blue", "alpha"};

struct Case {
    char const* name;
    // The keys run from 0 to 3 and index kNames as well as the components of a pixel.
    std::map<int, Box> channels;  // component -> the channel image's data box
    int fourChannelInput = -1;    // a component whose input delivers an RGBA image instead
    // The empty box doubles as a flag: it selects the check for the very same image in place of
    // the comparison of pixels.
    Box dod;                      // of the result; empty: the input itself
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class SetChannels : public ::testing::TestWithParam<Case> {};

TEST_P(SetChannels, ReplacesTheDeliveredChannels) {
    Case const& c = GetParam();
    ImagePtr const input = test::chart(kBox, 4, 1, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    Harness h("setChannels");
    h.input("input", input);
    // Entries stay null for components without a one-channel image, and the expected value below
    // depends on that.
    ImagePtr channel[4];
    for (auto const& [i, box] : c.channels) {
        // The number given to chart differs for each component, 10 for red up to 13 for alpha, and
        // from the input's 1, so that a channel written to the wrong place can be noticed.
        channel[i] = test::chart(box, 1, 10 + std::uint32_t(i));
        h.input(kNames[i], channel[i]);
    }
    // The four-channel image is connected but not entered in channel[], so that component is still
    // expected to hold the input's own value.
    if (c.fourChannelInput >= 0) h.input(kNames[c.fourChannelInput], test::chart(kBox, 4, 20));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // When nothing is replaced the operator has to hand on its input without copying it, hence the
    // comparison of pointers and the early return.
    if (c.dod.isEmpty()) {
        EXPECT_EQ(r.image.get(), input.get());
        return;
    }
    ASSERT_EQ(r.image->dod, c.dod);
    for (int y = c.dod.y0; y < c.dod.y1; ++y)
        for (int x = c.dod.x0; x < c.dod.x1; ++x)
            for (int k = 0; k < 4; ++k) {
                // A delivered channel is read from its component 0, whichever component k it
                // replaces.
                float const want = channel[k] ? test::at(*channel[k], x, y, 0) : test::at(*input, x, y, k);
                ASSERT_EQ(test::at(*r.image, x, y, k), want) << x << "," << y << " component " << k;
            }
}

// Each delivered box narrows the output. In the two-channel case red (5,4,30,20) and blue
// (10,0,48,10) meet in (10,4,30,10). In the last case the green box lies within the 160 by 90
// frame but wholly outside the 48 by 32 input, so the intersection is empty and the input comes
// back, not an empty image.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetChannels,
    ::testing::Values(Case{"noChannelIsTheInputItself", {}, -1, Box()},
                      Case{"onlyAlpha", {{3, kBox}}, -1, kBox},
                      Case{"allFour", {{0, kBox}, {1, kBox}, {2, kBox}, {3, kBox}}, -1, kBox},
                      Case{"smallerChannelShrinksTheOutput", {{1, Box(5, 4, 30, 20)}}, -1, Box(5, 4, 30, 20)},
                      Case{"twoChannelBoxesIntersect", {{0, Box(5, 4, 30, 20)}, {2, Box(10, 0, 48, 10)}}, -1,
                           Box(10, 4, 30, 10)},
                      Case{"fourChannelImageIsNotUsed", {{0, kBox}}, 2, kBox},
                      Case{"onlyAFourChannelImageIsTheInputItself", {}, 1, Box()},
                      Case{"channelMissingTheRequestIsTheInputItself", {{1, Box(60, 40, 70, 50)}}, -1, Box()}));

// Blue is left out of the connected inputs, so these runs mix replaced components with one that is
// kept.
int const conformance = test::addConformance({"setChannels",
                                              {{"channels", {}}},
                                              {{"input"},
                                               {"red", Image::kChannelMask_A},
                                               {"green", Image::kChannelMask_A},
                                               {"alpha", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::setChannels_test
