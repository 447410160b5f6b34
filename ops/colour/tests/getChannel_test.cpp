// "getChannel": each channel of a picture as a matte, bit for bit; names and regions.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::getChannel_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Evaluates "getChannel" on the CPU engine and compares the one-channel result with the chosen
// channel of the input, selected by number or by name. A harness is reused across evaluations by
// setting its parameter and input again.
Box const kBox(0, 3, 30, 25);
Size const kFrame{160, 90};

TEST(GetChannel, EachChannelAsStored) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 6, -0.3f, 1.2f, Image::ALPHA_PREMULT);
    // Overlaps kBox only partly: the result must cover (5, 3, 30, 20), which also bounds the loops
    // below.
    Box const roi(5, 0, 40, 20);
    for (int k = 0; k < 4; ++k) {
        Harness h("getChannel");
        h.param("channel", Value(std::int32_t(k))).input("input", input);
        test::Result const r = h.eval(Request::tile(kFrame, roi), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->dod, Box(5, 3, 30, 20));
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_OPAQUE);
        // Exact equality on a premultiplied chart means the colour is not divided by alpha on its
        // way out.
        for (int y = 3; y < 20; ++y)
            for (int x = 5; x < 30; ++x) ASSERT_EQ(test::at(*r.image, x, y, 0), test::at(*input, x, y, k)) << k;
    }
}

TEST(GetChannel, NamesMattesAndMissingInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 6);
    Harness h("getChannel");
    // The name must select the same channel as index 2.
    h.param("channel", Value("Blue")).input("input", input);
    test::Result r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(test::at(*r.image, 7, 7, 0), test::at(*input, 7, 7, 2));
    // A matte gives its value whatever the channel.
    ImagePtr const matte = test::chart(kBox, 1, 2);
    h.param("channel", Value(std::int32_t(0))).input("input", matte);
    r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(test::at(*r.image, 7, 7, 0), test::at(*matte, 7, 7, 0));
    // A name outside the menu is refused by name.
    h.param("channel", Value("Purple"));
    // The inner handler checks that the message starts with the operator's name and then rethrows.
    // Without the rethrow EXPECT_THROW would see no exception and fail.
    EXPECT_THROW(
        try { h.eval(Request::whole(kFrame), *cpu); } catch (Exception const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("getChannel: ", 0), 0u) << e.what();
            throw;
        },
        Exception);
    Harness none("getChannel");
    r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);  // nothing to take a channel from is not a failure
    EXPECT_FALSE(r.image);
}

// The "alpha" case sets no channel and so runs with the operator's default; the others choose by
// number and by name.
int const conformance = test::addConformance(
    {"getChannel", {{"alpha", {}}, {"red", {{"channel", Value(std::int32_t(0))}}}, {"blue", {{"channel", Value("Blue")}}}}});

}  // namespace
}  // namespace fxx::getChannel_test
