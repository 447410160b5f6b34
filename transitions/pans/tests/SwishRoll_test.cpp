// fxx::SwishRoll against its definition: the strip's order and lengths, the worked example of a
// two-speed Left pan with a quarter-frame gap, and, for every direction, count, separation and
// completion, that the two shifts together put every element at its strip position minus the
// window's start (the window at x for Left and Top, at N - x for Right and Bottom).
#include <gtest/gtest.h>

#include "image/Image.h"
#include "transitions/pans/SwishRoll.h"

namespace fxx::SwishRoll_test {
namespace {

using Roll = SwishRoll;
using ImagePtr = boost::intrusive_ptr<Image>;

// The tests compare sizes and image pointers, so the pixels are left unfilled.
ImagePtr clip(int w, int h) { return ImagePtr(new Image(w, h, Image::kFormat_Float, Image::kChannelMask_RGBA)); }

TEST(SwishRoll, TheWorkedExample) {
    ImagePtr const a = clip(1920, 1080), b = clip(1920, 1080);
    Roll roll(a, b, 0.25f, 2, Transition::kPan_Left, 0);
    EXPECT_FLOAT_EQ(roll.normalizedLength(), 3.75f);
    // The canvas is two frames plus one gap along the pan, 1920 x 2.25 = 4320, and one frame
    // across it.
    EXPECT_EQ(roll.expandedSize().width, 4320);
    EXPECT_EQ(roll.expandedSize().height, 1080);
    std::vector<SwishRollElement> const elements = roll.roll(0.5f);
    ASSERT_EQ(elements.size(), 7u);
    // Starts are in frames: a clip advances the next start by 1, a gap by 0.25. The last start,
    // 3.75, equals the normalized length, so at completion 1 the window sits exactly on the last
    // clip.
    float const starts[7] = {0, 1, 1.25f, 2.25f, 2.5f, 3.5f, 3.75f};
    // Halfway, the window starts at 3.75 x 0.5 = 1.875. Each value here is the start less 1.375;
    // the post shift of -0.5 supplies the rest. The split between the two shifts is pinned here,
    // not just their sum.
    float const placed[7] = {-1.375f, -0.375f, -0.125f, 0.875f, 1.125f, 2.125f, 2.375f};
    // A gap is an element of its own with a null image, and it counts in the index.
    ImagePtr const images[7] = {a, nullptr, b, nullptr, a, nullptr, b};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(elements[i].index, i);
        EXPECT_EQ(elements[i].image, images[i]) << i;
        EXPECT_FLOAT_EQ(elements[i].position.x, starts[i]) << i;
        EXPECT_TRUE(elements[i].render) << i;
        EXPECT_NEAR(roll.preCompShift(elements[i], 0.5f).x, placed[i], 1e-6) << i;
    }
    EXPECT_NEAR(roll.postCompShift(0.5f).x, -0.5f, 1e-6);
    EXPECT_FLOAT_EQ(roll.postCompShift(0.5f).y, 0);
}

TEST(SwishRoll, TheGapTruncatesTowardZero) {
    Roll roll(clip(1000, 500), clip(1000, 500), 0.2507f, 1, Transition::kPan_Left, 0);
    ASSERT_EQ(roll.elements().size(), 3u);
    // 1000 x 0.2507 = 250.7 and 500 x 0.2507 = 125.35, both cut to whole pixels. The canvas below
    // uses the cut gap: 2 x 1000 + 250.
    EXPECT_EQ(roll.elements()[1].extent().width, 250);
    EXPECT_EQ(roll.elements()[1].extent().height, 125);
    EXPECT_EQ(roll.expandedSize().width, 2250);
}

TEST(SwishRoll, CountOneMovesOnlyTheCanvas) {
    for (auto direction : {Transition::kPan_Left, Transition::kPan_Right}) {
        Roll roll(clip(100, 50), clip(100, 50), 0.1f, 1, direction, 0);
        EXPECT_FLOAT_EQ(roll.normalizedLength(), 1.1f);
        for (SwishRollElement const& e : roll.roll(0.3f)) {
            Point2D const p = roll.preCompShift(e, 0.3f);
            // Exact comparison: with one pass the strip position must come through untouched by
            // any arithmetic.
            EXPECT_EQ(p.x, e.position.x);
            EXPECT_EQ(p.y, e.position.y);
        }
        float const x = 1.1f * 0.3f;
        // Left moves by -0.33. Right starts its window at the far end, so it moves by 0.33 - 1.1 =
        // -0.77.
        EXPECT_NEAR(roll.postCompShift(0.3f).x, direction == Transition::kPan_Left ? -x : x - 1.1f, 1e-6);
    }
}

TEST(SwishRoll, CountZeroIsAnEmptyStrip) {
    Roll roll(clip(80, 40), clip(80, 40), 0.5f, 0, Transition::kPan_Top, 0);
    EXPECT_TRUE(roll.roll(0.5f).empty());
    // The length is the strip less one frame, the distance the window travels. An empty strip
    // therefore gives minus one frame, measured on the height of 40 because the pan is vertical.
    EXPECT_FLOAT_EQ(roll.length(), -40);
    EXPECT_FLOAT_EQ(roll.normalizedLength(), -1);
}

TEST(SwishRoll, RightAndBottomLeadWithTheIncomingClip) {
    ImagePtr const a = clip(64, 32), b = clip(64, 32);
    for (auto direction : {Transition::kPan_Right, Transition::kPan_Bottom}) {
        Roll roll(a, b, 0, 2, direction, 0);
        ASSERT_EQ(roll.elements().size(), 7u);
        // For these directions the window runs from the strip's end back to its start, so the
        // outgoing clip has to be last and the incoming one first.
        EXPECT_EQ(roll.elements().front().image, b);
        EXPECT_EQ(roll.elements().back().image, a);
    }
}

// The last constructor argument is the row order; setting it to 1 exchanges the vertical
// directions and leaves the horizontal ones alone.
TEST(SwishRoll, RowsFromTheBottomSwapTopAndBottom) {
    ImagePtr const a = clip(64, 32), b = clip(64, 32);
    EXPECT_EQ(Roll(a, b, 0, 1, Transition::kPan_Top, 1).direction(), Transition::kPan_Bottom);
    EXPECT_EQ(Roll(a, b, 0, 1, Transition::kPan_Bottom, 1).direction(), Transition::kPan_Top);
    EXPECT_EQ(Roll(a, b, 0, 1, Transition::kPan_Left, 1).direction(), Transition::kPan_Left);
    EXPECT_EQ(Roll(a, b, 0, 1, Transition::kPan_Right, 1).direction(), Transition::kPan_Right);
}

TEST(SwishRoll, ADirectionOutsideTheFourRollsLeft) {
    Roll roll(clip(64, 32), clip(64, 32), 0, 1, Transition::PanDirection(7), 0);
    EXPECT_EQ(roll.direction(), Transition::kPan_Left);
    EXPECT_NEAR(roll.postCompShift(0.25f).x, -0.25f, 1e-6);
}

TEST(SwishRoll, AnElementExactlyTwoFramesAwayIsNotDrawn) {
    // Count 2, no gap: starts 0, 1, 1, 2, 2, 3, 3 (gaps have no length); at t = 0 the window is at 0.
    Roll roll(clip(50, 50), clip(50, 50), 0, 2, Transition::kPan_Left, 0);
    std::vector<SwishRollElement> const e = roll.roll(0);
    ASSERT_EQ(e.size(), 7u);
    EXPECT_TRUE(e[0].render);
    // Starts at 1, inside the two-frame limit.
    EXPECT_TRUE(e[2].render);
    EXPECT_FALSE(e[3].render);  // starts at 2
    EXPECT_FALSE(e[4].render);
}

// The window lands on the frame: pre + post = strip position - window start, for every element
// drawn; and every drawn element lies within the canvas (its start in [-1, 2 + s]).
TEST(SwishRoll, TheShiftsBringTheWindowOntoTheFrame) {
    for (auto direction : {Transition::kPan_Left, Transition::kPan_Top, Transition::kPan_Right, Transition::kPan_Bottom})
        for (int count : {1, 2, 3, 5})
            for (float s : {0.0f, 0.25f, 0.5f}) {
                Roll roll(clip(200, 100), clip(200, 100), s, count, direction, 0);
                bool const vertical = direction == Transition::kPan_Top || direction == Transition::kPan_Bottom;
                bool const reversed = direction == Transition::kPan_Right || direction == Transition::kPan_Bottom;
                // 2 x count clips and 2 x count - 1 gaps, less one frame. This holds from count 1
                // up; an empty strip has no gap to subtract and gives -1.
                float const N = (2 * count - 1) * (1 + s);
                EXPECT_NEAR(roll.normalizedLength(), N, 1e-5);
                for (float t : {0.0f, 0.1f, 0.2f, 0.37f, 0.5f, 0.8f, 0.95f, 1.0f}) {
                    // For count 2, s = 0.25 and t = 0.2, x is 0.75, so the window starts at 0.75
                    // for Left and Top but at 3 for Right and Bottom.
                    float const x = N * t, w = reversed ? N - x : x;
                    Point2D const post = roll.postCompShift(t);
                    for (SwishRollElement const& e : roll.roll(t)) {
                        if (!e.render) continue;
                        Point2D const pre = roll.preCompShift(e, t);
                        float const a = vertical ? e.position.y : e.position.x;
                        float const along = vertical ? pre.y + post.y : pre.x + post.x;
                        EXPECT_NEAR(along, a - w, 1e-4) << direction << " " << count << " " << s << " " << t;
                        // Nothing may drift across the pan, so this is compared exactly, without a
                        // tolerance.
                        EXPECT_EQ(vertical ? pre.x + post.x : pre.y + post.y, 0);
                        float const onCanvas = vertical ? pre.y : pre.x;
                        if (count > 1) {
                            EXPECT_GE(onCanvas, -2.0f - 1e-4);
                            EXPECT_LE(onCanvas, 2 + s + 2 + 1e-4);
                        }
                    }
                }
            }
}

}  // namespace
}  // namespace fxx::SwishRoll_test
