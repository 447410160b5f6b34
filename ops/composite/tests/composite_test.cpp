// "composite": the matte mix against the direct formula, the amount-0 pass-through, what it does
// without its inputs, and the modes it refuses; the conformance table (both engines, tiles,
// regions).
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx {
namespace {

using test::Request;

Size const kFrame{48, 36};

// Component c of pixel (x, y), zero outside the data box.
float at(Image const& image, int x, int y, int c) {
    if (!image.dod.contains(x, y)) return 0.0f;
    int const channels = Image::channelCount(image.channelMask);
    return reinterpret_cast<float const*>(image.pixel(x, y))[channels == 1 ? 0 : c];
}

TEST(Composite, MatteMixIsTheDirectFormula) {
    struct Case {
        char const* name;
        double amount;
        Box fg, bg, matte, roi;
    };
    Box const all(0, 0, kFrame.width, kFrame.height);
    for (Case const& c : {Case{"full", 100, all, all, all, all},
                          Case{"partial amount, small foreground", 37, Box(5, 4, 30, 20), all, all, Box(2, 2, 40, 30)},
                          Case{"foreground beyond the background", 100, all, Box(10, 8, 30, 28), all, all},
                          Case{"matte limits the region", 60, all, all, Box(6, 3, 20, 33), all},
                          Case{"extrapolating amount", 150, all, all, all, Box(0, 0, 20, 10)}}) {
        SCOPED_TRACE(c.name);
        auto fg = test::picture(kFrame, 1, c.fg), bg = test::picture(kFrame, 2, c.bg);
        auto matte = test::picture(kFrame, 3, c.matte, Image::kChannelMask_A);
        test::Harness h("composite");
        h.param("amount", Value(c.amount)).input("foreground", fg).input("background", bg).input("matte", matte);
        auto cpu = test::cpuEngine();
        test::Result r = h.eval(Request::tile(kFrame, c.roi), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        Box const want = c.fg.unite(c.bg).intersect(c.roi).intersect(c.matte);
        ASSERT_EQ(r.image->dod, want);
        float const a = float(c.amount) / 100.0f;
        for (int y = want.y0; y < want.y1; ++y)
            for (int x = want.x0; x < want.x1; ++x) {
                float const s = at(*matte, x, y, 0) * a;
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(at(*r.image, x, y, k), at(*fg, x, y, k) * s + at(*bg, x, y, k) * (1 - s), 1e-6)
                        << x << "," << y << " c" << k;
            }
    }
}

TEST(Composite, ZeroAmountPassesTheBackgroundItself) {
    auto bg = test::picture(kFrame, 2, Box(3, 3, 60, 40));  // beyond the frame and the region
    test::Harness h("composite");
    h.param("amount", Value(0.0)).input("background", bg);  // no foreground nor matte needed
    auto cpu = test::cpuEngine();
    test::Result r = h.eval(Request::tile(kFrame, Box(0, 0, 10, 10)), *cpu);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), bg.get());
}

TEST(Composite, MissingPicturesAndUnbuiltModes) {
    auto fg = test::picture(kFrame, 1), bg = test::picture(kFrame, 2);
    auto matte = test::picture(kFrame, 3, Box(), Image::kChannelMask_A);
    auto cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    {
        test::Harness h("composite");
        h.input("background", bg).input("matte", matte);  // no foreground: no output, no error
        test::Result r = h.eval(whole, *cpu);
        EXPECT_TRUE(!r.image);
    }
    for (char const* mode : {"premultiplied", "straight"}) {
        test::Harness h("composite");
        h.param(mode, Value(true)).input("foreground", fg).input("background", bg).input("matte", matte);
        try {
            h.eval(whole, *cpu);
            ADD_FAILURE() << mode << " rendered";
        } catch (Exception const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("composite: ", 0), 0u) << e.what();
        }
    }
    test::Harness h("composite");
    h.input("foreground", fg).input("background", bg);
    EXPECT_THROW(h.eval(whole, *cpu), Exception);  // the mix without a matte
}

int const conformance = test::addConformance({"composite",
                                              {{"full", {}}, {"amount37", {{"amount", Value(37.0)}}}},
                                              {{"foreground"}, {"background"}, {"matte", Image::kChannelMask_A}},
                                              1e-6});

}  // namespace
}  // namespace fxx
