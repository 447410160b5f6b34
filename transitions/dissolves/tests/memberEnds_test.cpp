// The ends of the dissolves whose passes have no strength there (the blurs, the zooms, the spin,
// the lens flare, the mosaic in each style): at completion 0 the outgoing clip, at 1 the incoming
// one, handed on as it came (the clip object itself over the whole frame, its pixels over a tile)
// without the passes running; just inside the ends they render again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::memberEnds_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;
using test::Request;

struct Member {
    char const* id;
    test::ParamList extra;
};
std::vector<Member> const kMembers = {
    {"dissolveBlurTransition", {}},
    {"dissolveChannelMultiBlurTransition", {}},
    {"dissolveDirectionalBlurTransition", {}},
    {"dissolveCrashZoomTransition", {}},
    {"dissolveCrossZoomTransition", {}},
    {"dissolveSpinBlurTransition", {}},
    {"dissolveLensFlareTransition", {{"edge.amount", Value(300.0)}}},
    {"dissolveMosaic", {{"style", Value(std::int32_t(0))}}},
    {"dissolveMosaic", {{"style", Value(std::int32_t(1))}, {"prism.enable", Value(true)}}},
    {"dissolveMosaic", {{"style", Value(std::int32_t(2))}}},
};

TEST(MemberEnds, HandTheirClipOn) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 4), bg = test::picture(kDissolveFrame, 13);
    Box const tile(5, 3, 40, 27);
    for (Member const& m : kMembers) {
        SCOPED_TRACE(m.id);
        auto at = [&](double amount, Box const& roi) {
            test::Harness h(m.id);
            h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(amount));
            // A correction that would show if it ran: scaled by the peak, absent at the ends.
            h.param("cc.brightness", Value(40.0));
            for (auto const& [id, value] : m.extra) h.param(id.c_str(), value);
            h.input("foreground", fg).input("background", bg);
            return h.eval(roi.isEmpty() ? Request::whole(kDissolveFrame) : Request::tile(kDissolveFrame, roi), *cpu).image;
        };
        for (double amount : {0.0, 100.0}) {
            ImagePtr const& clip = amount == 0 ? fg : bg;
            ImagePtr const whole = at(amount, Box()), part = at(amount, tile);
            ASSERT_TRUE(whole && part) << amount;
            EXPECT_EQ(whole.get(), clip.get()) << amount;
            EXPECT_EQ(part->dod, tile);
            EXPECT_EQ(test::maxDifference(*part, *clip, tile), 0.0) << amount;
        }
        for (double amount : {0.5, 99.5}) {
            ImagePtr const inside = at(amount, Box());
            ASSERT_TRUE(inside) << amount;
            EXPECT_NE(inside.get(), fg.get());
            EXPECT_NE(inside.get(), bg.get());
        }
    }
}

}  // namespace
}  // namespace fxx::memberEnds_test
