// The ends of a transition: at completion 0 the outgoing clip, at 1 the incoming one, handed on
// without the blend or the colour correction running (read from the children's side), for every
// transition that hands its ends on; just inside the ends the blend still runs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildSpy.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "transitions/framework/Transition.h"

namespace fxx::transitionEnds_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{36, 24};
Box const kAll(0, 0, 36, 24);

// The transitions whose picture at an end is exactly that end's clip, and the children that make
// their picture between the ends.
struct Covered {
    char const* id;
    std::vector<char const*> children;
};
std::vector<Covered> const kCovered = {
    {"dissolveTransition", {"mix", "colorCorrect"}},
};

struct EndCase {
    char const* name;
    bool manual;
    double at;      // the percentage in Manual mode, the frame in Auto (the harness divides by 1)
    bool incoming;  // the end's clip
    Box roi;        // empty: the whole frame
};
std::vector<EndCase> const kEnds = {
    {"manual 0", true, 0.0, false, Box()},
    {"manual 100", true, 100.0, true, Box()},
    {"auto first frame", false, 0.0, false, Box()},
    {"auto last frame", false, 1.0, true, Box()},
    {"manual 0, tile", true, 0.0, false, Box(3, 2, 30, 20)},
    {"manual 100, tile", true, 100.0, true, Box(5, 1, 33, 22)},
};

Request requestFor(EndCase const& c) {
    Request r = c.roi.isEmpty() ? Request::whole(kFrame) : Request::tile(kFrame, c.roi);
    if (!c.manual) r.time = c.at;
    return r;
}

TEST(TransitionEnds, HandTheirClipOnWithoutRendering) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 4), bg = test::picture(kFrame, 13);
    ASSERT_EQ(fg->alphaType, Image::ALPHA_PREMULT);
    for (Covered const& t : kCovered) {
        for (EndCase const& c : kEnds) {
            SCOPED_TRACE(std::string(t.id) + ", " + c.name);
            std::vector<std::unique_ptr<test::ChildSpy>> spies;
            for (char const* child : t.children) spies.push_back(std::make_unique<test::ChildSpy>(child, std::vector<std::string>{}));
            test::Harness h(t.id);
            if (c.manual) h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(c.at));
            // A colour correction that would show if it ran: the peak is 0 at the ends.
            h.param("cc.brightness", Value(40.0)).param("cc.hue", Value(90.0));
            h.input("foreground", fg).input("background", bg);
            test::Result const r = h.eval(requestFor(c), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            ImagePtr const& clip = c.incoming ? bg : fg;
            Box const box = c.roi.isEmpty() ? kAll : c.roi;
            EXPECT_EQ(r.image->dod, box);
            EXPECT_EQ(test::maxDifference(*r.image, *clip, box), 0.0);
            // Over the clip's own box on the CPU nothing is copied: the clip object itself.
            if (c.roi.isEmpty()) {
                EXPECT_EQ(r.image.get(), clip.get());
            }
            for (std::size_t i = 0; i < spies.size(); ++i) EXPECT_TRUE(spies[i]->calls().empty()) << t.children[i];
        }
    }
}

// Just inside the ends the clips are blended again: every pixel the premultiplied clips' cross-fade
// F a + B (1 - a) by one a near that end (a read off the picture, the easing being the
// transition's own), straight clips premultiplied first; a straight clip comes out premultiplied
// at its end, as the blend leaves it; the rules for missing clips hold at the ends as elsewhere.
TEST(TransitionEnds, BlendInsideTheEndsAndKeepTheClipRules) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 4), bg = test::picture(kFrame, 13);
    ImagePtr const straight = test::flat(kAll, Pixel{1.0f, 0.5f, 0.25f, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr const straightFg = test::picture(kFrame, 4);
    straightFg->alphaType = Image::ALPHA_STRAIGHT;
    auto premultiplied = [](Pixel p) { return Pixel{p.r * p.a, p.g * p.a, p.b * p.a, p.a}; };
    for (Covered const& t : kCovered) {
        SCOPED_TRACE(t.id);
        for (double amount : {0.5, 99.5})
            for (ImagePtr const& f : {fg, straightFg}) {
                SCOPED_TRACE(testing::Message() << amount << (f == fg ? " as given" : " straight"));
                test::Harness h(t.id);
                h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(amount));
                h.input("foreground", f).input("background", bg);
                test::Result const r = h.eval(Request::whole(kFrame), *cpu);
                ASSERT_TRUE(r.ok && r.image);
                auto fgAt = [&](int x, int y) {
                    Pixel const p = test::pixelAt(*f, x, y);
                    return f == fg ? p : premultiplied(p);
                };
                // a from the pixel whose clips differ most in red.
                double a = -1, most = 0;
                for (int y = 0; y < kFrame.height; ++y)
                    for (int x = 0; x < kFrame.width; ++x) {
                        double const d = double(fgAt(x, y).r) - test::pixelAt(*bg, x, y).r;
                        if (std::abs(d) > most) {
                            most = std::abs(d);
                            a = (test::pixelAt(*r.image, x, y).r - test::pixelAt(*bg, x, y).r) / d;
                        }
                    }
                ASSERT_GT(most, 0.1);
                EXPECT_GT(a, 0.0);
                EXPECT_LT(a, 1.0);
                EXPECT_NEAR(a, amount < 50 ? 1.0 : 0.0, 0.2);
                float const k = float(a);
                for (int y = 0; y < kFrame.height; ++y)
                    for (int x = 0; x < kFrame.width; ++x) {
                        Pixel const p = fgAt(x, y), q = test::pixelAt(*bg, x, y);
                        Pixel const want{p.r * k + q.r * (1 - k), p.g * k + q.g * (1 - k), p.b * k + q.b * (1 - k),
                                         p.a * k + q.a * (1 - k)};
                        ASSERT_TRUE(test::near(test::pixelAt(*r.image, x, y), want, 1e-5)) << x << ", " << y;
                    }
            }
        auto end = [&](double amount, ImagePtr const& f, ImagePtr const& b) {
            test::Harness h(t.id);
            h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(amount));
            if (f) h.input("foreground", f);
            if (b) h.input("background", b);
            return h.eval(Request::whole(kFrame), *cpu).image;
        };
        ImagePtr const premultiplied = end(0, straight, bg);
        ASSERT_TRUE(premultiplied);
        EXPECT_TRUE(test::near(test::pixelAt(*premultiplied, 7, 7), Pixel{0.5f, 0.25f, 0.125f, 0.5f}, 0));
        EXPECT_FALSE(end(100, nullptr, bg)) << "no outgoing clip, no picture";
        ImagePtr const alone = end(0, fg, nullptr);
        ASSERT_TRUE(alone);
        EXPECT_EQ(test::maxDifference(*alone, *fg, kAll), 0.0);
        ImagePtr const black = end(100, fg, nullptr);
        ASSERT_TRUE(black);
        EXPECT_EQ(test::maxDifference(*black, *test::flat(kAll, Pixel{0, 0, 0, 0}), kAll), 0.0);
    }
}

// The ends by the completion values alone: an end needs the blend value at it, the peak at 0 and
// the raw completion at or past it.
TEST(TransitionEnds, EndsByTheCompletionValues) {
    using End = Transition::End;
    auto values = [](float x, float peak, float linear) {
        Transition::CompletionValues v;
        v.mix = x;
        v.peak = peak;
        v.linear = linear;
        return v;
    };
    struct Case {
        Transition::CompletionValues v;
        End want;
    };
    Case const cases[] = {
        {values(0, 0, 0), End::Outgoing},   {values(1, 0, 1), End::Incoming},
        {values(0, 0, -0.5f), End::Outgoing}, {values(1, 0, 1.5f), End::Incoming},
        {values(0, 0.1f, 0), End::None},    // a look still shows
        {values(1e-7f, 0, 0), End::None},   // some of the incoming clip shows
        {values(0, 0, 0.2f), End::None},    // a short dissolve has not started, but the middle is not an end
        {values(1, 0, 0.999f), End::None},
    };
    for (Case const& c : cases) EXPECT_EQ(Transition::endOf(c.v), c.want) << c.v.mix << " " << c.v.peak << " " << c.v.linear;
    Transition::CompletionValues selected = values(0.5f, 0, 1);
    selected.eased = 1;
    selected.select = 1;
    EXPECT_EQ(Transition::endOf(selected), End::Incoming);
}

}  // namespace
}  // namespace fxx::transitionEnds_test
