// "swishPan" against an independent strip: the clips (each repeated by the roll speed, with gaps
// of the separation between them) laid end to end along the pan axis, and the output frame the
// window of it that starts x = N t frames in (Left, Top) or N - x (Right, Bottom), N = (2 count - 1)
// (1 + separation). Checked without blur wherever the window starts on a whole pixel; the ends;
// the coloured background; the motion blur against "directionalBlur" run by hand; the missing
// clips; a second render of a frame made from recycled pictures alone; the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <sstream>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "transitions/pans/SwishPan.h"

namespace fxx::swishPan_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// The pan in Manual mode at `percent` with straight ease handles (the eased completion is the
// percentage itself).
test::Harness pan(double percent, int direction, ImagePtr const& fg, ImagePtr const& bg, char const* id = "swishPan") {
    test::Harness h(id);
    h.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(percent))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f))
        .param("panDirection", Value(std::int32_t(direction)))
        .param("blur.blur", Value(0.0f));
    h.input("foreground", fg).input("background", bg);
    return h;
}

// The strip's pixel at `a` pixels along the axis and `across` pixels across it; transparent in
// the gaps (or `gapColor`).
Pixel stripAt(ImagePtr const& fg, ImagePtr const& bg, int count, int gap, bool vertical, bool reversed, int a,
              int across, Pixel gapColor) {
    int const L = vertical ? fg->size.height : fg->size.width;
    ImagePtr const& leading = reversed ? bg : fg;
    ImagePtr const& trailing = reversed ? fg : bg;
    // Elements: leading, gap, trailing, then (gap, leading, gap, trailing) ...
    std::vector<std::pair<ImagePtr, int>> elements;
    for (int i = 0; i < count; ++i) {
        if (i > 0) elements.push_back({nullptr, gap});
        elements.push_back({leading, L});
        elements.push_back({nullptr, gap});
        elements.push_back({trailing, L});
    }
    int start = 0;
    for (auto const& [image, length] : elements) {
        if (a >= start && a < start + length) {
            if (!image) return gapColor;
            return vertical ? pixelAt(*image, across, a - start) : pixelAt(*image, a - start, across);
        }
        start += length;
    }
    return gapColor;
}

// An allocator that counts the pictures an engine makes.
struct CountingAllocator : CpuEngine::ImageAllocator {
    CountingAllocator() : CpuEngine::ImageAllocator(std::uint64_t(1) << 32) {}
    ImagePtr llCreate(Image::Descriptor const& d) override {
        ++made;
        return CpuEngine::ImageAllocator::llCreate(d);
    }
    int made = 0;
};

struct Case {
    int direction;
    int count;
    double separation;  // percent
    double percent;
};

TEST(SwishPan, TheFrameIsTheWindowOfTheStrip) {
    auto cpu = test::cpuEngine();
    Size const frame{40, 24};
    ImagePtr const fg = test::picture(frame, 3), bg = test::picture(frame, 11);
    Case const cases[] = {{0, 1, 0, 50},  {0, 1, 0, 25},  {2, 1, 0, 50},  {2, 1, 0, 75}, {1, 1, 0, 50},
                          {3, 1, 0, 25},  {0, 2, 25, 20}, {2, 2, 25, 60}, {1, 3, 50, 30}, {3, 2, 50, 50},
                          {0, 3, 0, 10},  {2, 3, 0, 90},  {0, 2, 25, 0},  {2, 2, 25, 100}, {1, 2, 0, 100}};
    for (Case const& c : cases) {
        bool const vertical = c.direction == 1 || c.direction == 3, reversed = c.direction >= 2;
        int const L = vertical ? frame.height : frame.width;
        int const gap = int(std::trunc(float(L) * float(c.separation * 0.01)));
        double const N = double(2 * c.count * L + (2 * c.count - 1) * gap - L) / L;
        double const x = N * c.percent / 100, w = reversed ? N - x : x;
        double const startPixels = w * L;
        ASSERT_NEAR(startPixels, std::round(startPixels), 1e-6) << "the case starts between pixels";
        int const start = int(std::lround(startPixels));
        test::Harness h = pan(c.percent, c.direction, fg, bg);
        h.param("rollSpeed", Value(std::int32_t(c.count))).param("separation", Value(float(c.separation)));
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        int wrong = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int X = 0; X < frame.width; ++X) {
                int const a = start + (vertical ? y : X), across = vertical ? X : y;
                Pixel const want = stripAt(fg, bg, c.count, gap, vertical, reversed, a, across, Pixel{0, 0, 0, 0});
                // The easing finds its curve's root to 1e-6: the window may start that much of the
                // strip off the whole pixel, a few 1e-5 across a seam.
                if (!test::near(pixelAt(*r.image, X, y), want, 1e-4) && ++wrong <= 3)
                    ADD_FAILURE() << "direction " << c.direction << " count " << c.count << " separation "
                                  << c.separation << " at " << c.percent << ": pixel " << X << "," << y;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(SwishPan, TheEndsAreTheClipsWithTheBlurAndColourCorrectionOn) {
    auto cpu = test::cpuEngine();
    Size const frame{48, 32};
    ImagePtr const fg = test::picture(frame, 4), bg = test::picture(frame, 8);
    for (int direction : {0, 1, 2, 3})
        for (double percent : {0.0, 100.0}) {
            test::Harness h = pan(percent, direction, fg, bg);
            // Both fade with the peak, which is 0 at both ends.
            h.param("blur.blur", Value(210.0f)).param("cc.brightness", Value(40.0));
            test::Result const r = h.eval(Request::whole(frame), *cpu);
            ASSERT_TRUE(r.image);
            EXPECT_LE(test::maxDifference(*r.image, percent == 0 ? *fg : *bg, Box(0, 0, 48, 32)), 1e-5)
                << direction << " " << percent;
        }
}

TEST(SwishPan, GapsShowTheBackgroundColour) {
    auto cpu = test::cpuEngine();
    Size const frame{40, 20};
    Pixel const green{0, 1, 0, 1};
    ImagePtr const fg = test::flat(Box(0, 0, 40, 20), Pixel{1, 0, 0, 1});
    ImagePtr const bg = test::flat(Box(0, 0, 40, 20), Pixel{0, 0, 1, 1});
    // Separation 50: gap 20 pixels, N = 1.5; at 50 % the window starts at 30: red 10, gap 20, blue 10.
    for (bool coloured : {false, true}) {
        test::Harness h = pan(50, 0, fg, bg);
        h.param("separation", Value(50.0f))
            .param("useColoredBackground", Value(coloured))
            .param("backgroundColor", Value(green));
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.image);
        EXPECT_TRUE(test::near(pixelAt(*r.image, 5, 10), Pixel{1, 0, 0, 1}, 1e-5));
        EXPECT_TRUE(test::near(pixelAt(*r.image, 20, 10), coloured ? green : Pixel{0, 0, 0, 0}, 1e-5));
        EXPECT_TRUE(test::near(pixelAt(*r.image, 35, 10), Pixel{0, 0, 1, 1}, 1e-5));
    }
}

// With "expandEdge" off the blur runs on the frame after the shift: the pan equals its unblurred
// self through "directionalBlur" at "blur" B x peak, scaled by B along the pan and by
// "perpendicularBlur" % of B across it (peak 1 at 50 %).
TEST(SwishPan, TheMotionBlurIsTheDirectionalBlurScaledByThePeak) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 40};
    ImagePtr const fg = test::picture(frame, 5), bg = test::picture(frame, 13);
    for (int direction : {0, 1, 2, 3})
        for (float perpendicular : {0.0f, 30.0f}) {
            test::Harness sharp = pan(50, direction, fg, bg);
            sharp.param("expandEdge", Value(false));
            test::Result const unblurred = sharp.eval(Request::whole(frame), *cpu);
            ASSERT_TRUE(unblurred.image);

            float const B = 40;
            test::Harness blurred = pan(50, direction, fg, bg);
            blurred.param("expandEdge", Value(false))
                .param("blur.blur", Value(B))
                .param("blur.perpendicularBlur", Value(double(perpendicular)));
            test::Result const r = blurred.eval(Request::whole(frame), *cpu);
            ASSERT_TRUE(r.image);

            bool const horizontal = direction == 0 || direction == 2;
            float const P = perpendicular * 0.01f * B;
            test::Harness byHand("directionalBlur");
            byHand.param("angle", Value(90.0f))
                .param("blur", Value(B))
                .param("scaleX", Value(horizontal ? B : P))
                .param("scaleY", Value(horizontal ? P : B))
                .input("input", unblurred.image);
            test::Result const want = byHand.eval(Request::whole(frame), *cpu);
            ASSERT_TRUE(want.image);
            // The eased completion is 0.5 to the easing's 1e-6: the peak a trace below 1.
            EXPECT_LE(test::maxDifference(*r.image, *want.image, Box(0, 0, 64, 40)), 1e-4) << direction;
            EXPECT_GT(test::maxDifference(*r.image, *unblurred.image, Box(0, 0, 64, 40)), 0.01) << direction;
        }
}

TEST(SwishPan, ExpandEdgeBlursInTheStripBeyondTheFrame) {
    auto cpu = test::cpuEngine();
    Size const frame{40, 20};
    ImagePtr const fg = test::flat(Box(0, 0, 40, 20), Pixel{1, 0, 0, 1});
    ImagePtr const bg = test::flat(Box(0, 0, 40, 20), Pixel{0, 0, 1, 1});
    // At 25 % the frame shows red 30 and blue 10; blue lies beyond the frame's right edge too, so
    // with the edge expanded the frame's right column stays fully blue, without it the blur reads
    // the frame alone.
    for (bool expand : {true, false}) {
        test::Harness h = pan(25, 0, fg, bg);
        h.param("blur.blur", Value(40.0f)).param("expandEdge", Value(expand));
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.image);
        EXPECT_GT(pixelAt(*r.image, 30, 10).r, 0.05f);  // red blurred across the seam
        EXPECT_TRUE(test::near(pixelAt(*r.image, 39, 10), Pixel{0, 0, 1, 1}, 2e-2)) << expand;
    }
}

TEST(SwishPan, MissingClips) {
    auto cpu = test::cpuEngine();
    Size const frame{32, 16};
    ImagePtr const fg = test::picture(frame, 2);
    // No outgoing clip: nothing to build the strip from, no picture.
    {
        test::Harness h = pan(50, 0, nullptr, fg);
        h.clearInputs().input("background", fg);
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        EXPECT_FALSE(r.image && !r.image->dod.isEmpty());
    }
    // An empty outgoing clip likewise.
    {
        ImagePtr const empty(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                         Image::ALPHA_PREMULT, Box(5, 5, 5, 5)}));
        test::Harness h = pan(50, 0, empty, fg);
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        EXPECT_FALSE(r.image);
    }
    // No incoming clip: transparent black rolls in.
    {
        test::Harness h = pan(100, 0, fg, nullptr);
        h.clearInputs().input("foreground", fg);
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.image);
        EXPECT_TRUE(test::near(pixelAt(*r.image, 10, 8), Pixel{0, 0, 0, 0}, 1e-6));
    }
}

// Each strip element is resampled only over its moved box widened by the filter's reach (and a
// pixel for the rounding of a fractional move): against the path it replaced, "dve" asked for the
// whole two-frame canvas, the element is transparent black beyond that box and the same to the bit
// inside it, and laid under the canvas so far by "alphaComposite" it gives the same canvas to the
// bit. Moves a few millionths of a frame off whole frames are what a roll speed above 1 gives at
// an eased middle; the two at -1 and 2 frames lie just beyond the canvas's ends.
bool sameBits(Pixel const& a, Pixel const& b) { return std::memcmp(&a, &b, sizeof(Pixel)) == 0; }

TEST(SwishPan, AnElementIsResampledOnlyWhereItLands) {
    auto cpu = test::cpuEngine();
    Size const frame{48, 30};
    bool const verticals[] = {true, true, true, true, true, false, false};
    double const moves[] = {-0.999995708, 4.3e-6, 0.999995708, 1.99999571, 0.3137, -0.6203, 1.41};
    Box const canvas(0, 0, frame.width, 2 * frame.height), wide(0, 0, 2 * frame.width, frame.height);
    ImagePtr const element = test::picture(frame, 7);
    for (std::size_t i = 0; i < std::size(moves); ++i) {
        bool const vertical = verticals[i];
        Box const box = vertical ? canvas : wide;
        Point2D const shift = vertical ? Point2D{0, float(moves[i])} : Point2D{float(moves[i]), 0};
        ImagePtr const previous = test::picture(Size{box.x1, box.y1}, 19);
        test::Harness dve("dve");
        dve.param("position", Value(shift)).input("input", element);
        Request r = Request::tile(frame, box);
        r.dod = box;
        test::Result const whole = dve.eval(r, *cpu);
        ASSERT_TRUE(whole.image);

        double const d = vertical ? shift.y * frame.height : shift.x * frame.width;
        int const lo = int(std::floor(d)) - 3, hi = int(std::ceil(d + (vertical ? frame.height : frame.width))) + 3;
        Box const lands = (vertical ? Box(0, lo, frame.width, hi) : Box(lo, 0, hi, frame.height)).intersect(box);
        ASSERT_FALSE(lands.isEmpty());
        r.roi = lands;
        test::Result const part = dve.eval(r, *cpu);
        ASSERT_TRUE(part.image);

        test::Harness over("alphaComposite");
        over.input("foreground", previous).input("background", whole.image);
        test::Result const want = over.eval(Request::tile(frame, box), *cpu);
        over.input("background", part.image);
        test::Result const got = over.eval(Request::tile(frame, box), *cpu);
        ASSERT_TRUE(want.image && got.image);
        int wrong = 0;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                bool const inside = lands.contains(x, y);
                Pixel const w = pixelAt(*whole.image, x, y);
                if (!sameBits(w, inside ? pixelAt(*part.image, x, y) : Pixel{0, 0, 0, 0})) ++wrong;
                if (!sameBits(pixelAt(*got.image, x, y), pixelAt(*want.image, x, y))) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "move " << moves[i] << (vertical ? " down" : " across");
    }
}

// The canvas the first element is laid under on the CPU: one cleared row whose rows do not advance.
// The composite reads it as it reads a cleared canvas: the same bits, wherever the element lands,
// with straight and premultiplied elements, with the composite's opacity and mix and in RGB.
TEST(SwishPan, AZeroRowCanvasComposesAsAClearedCanvas) {
    auto cpu = test::cpuEngine();
    Size const frame{40, 26};
    Box const canvas(0, 0, 2 * frame.width, frame.height);
    Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, canvas};
    ImagePtr const cleared(new Image(d));
    clear(*cleared, canvas, cleared->channelMask);
    Image::Descriptor rowDescriptor = d;
    rowDescriptor.dod = Box(0, 0, canvas.x1, 1);
    ImagePtr const row(new Image(rowDescriptor));
    clear(*row, row->dod, row->channelMask);
    ImagePtr const zeroRow(new Image(d, row->data, 0));
    struct Layout {
        Box lands;
        Image::AlphaType alpha;
        float opacity, mix;
        bool rgb;
    };
    Layout const layouts[] = {{Box(-13, 0, 30, 26), Image::ALPHA_PREMULT, 100, 100, false},
                              {Box(17, -3, 63, 29), Image::ALPHA_STRAIGHT, 100, 100, false},
                              {Box(44, 2, 80, 24), Image::ALPHA_PREMULT, 60, 35, false},
                              {Box(0, 0, 80, 26), Image::ALPHA_UNKNOWN, 100, 100, true}};
    for (Layout const& l : layouts) {
        ImagePtr const element = test::picture(frame, 23, l.lands);
        element->alphaType = l.alpha;
        test::Harness over("alphaComposite");
        over.param("opacity", Value(l.opacity))
            .param("applyMix", Value(l.mix))
            .param("rgbCompositing", Value(l.rgb))
            .input("background", element);
        test::Result const want = over.input("foreground", cleared).eval(Request::tile(frame, canvas), *cpu);
        test::Result const got = over.input("foreground", zeroRow).eval(Request::tile(frame, canvas), *cpu);
        ASSERT_TRUE(want.image && got.image);
        ASSERT_EQ(got.image->dod, want.image->dod);
        int wrong = 0;
        for (int y = canvas.y0; y < canvas.y1; ++y)
            for (int x = canvas.x0; x < canvas.x1; ++x)
                if (!sameBits(pixelAt(*got.image, x, y), pixelAt(*want.image, x, y))) ++wrong;
        EXPECT_EQ(wrong, 0) << "element over " << l.lands.x0 << ".." << l.lands.x1;
    }
}

// On the CPU a canvas whose elements all move by whole pixels (the roll at speed 1 without a gap)
// is laid in one pass of the compositor's rows: the children's bits (the rows switched off), whole
// and in tiles, along each direction, over translucent premultiplied, straight, opaque-marked
// (alpha below 1), partly covering, 8-bit and opaque clips (with a few odd pixels), with the blur across too, without blur, the
// coloured background, the edge not expanded and the warp's lens after the blur; the pass makes
// fewer pictures where it runs.
TEST(SwishPan, TheCanvasInRowsGivesTheChildrensBits) {
    CountingAllocator allocator;
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine(&allocator));
    Size const frame{46, 28};
    auto clip = [&](std::uint32_t seed, Image::AlphaType alpha, Box dod) {
        ImagePtr const p = test::picture(frame, seed, dod);
        p->alphaType = alpha;
        return p;
    };
    Box const all(0, 0, frame.width, frame.height), part(3, 2, frame.width - 5, frame.height - 1);
    ImagePtr const eight = engine->convert(test::picture(frame, 13), Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    struct Clips {
        ImagePtr fg, bg;
        bool rows;  // the pass applies
    };
    // Opaque clips (most video), where the rows copy a clip's pixels beside transparent black, with
    // a few pixels the copy must leave to the compositor: translucent, clear, a colour of -0, an
    // infinite and a not-a-number colour, and a colour above one.
    auto opaque = [&](std::uint32_t seed, Image::AlphaType alpha) {
        ImagePtr const p = clip(seed, alpha, all);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) reinterpret_cast<float*>(p->pixel(x, y))[3] = 1.0f;
        auto set = [&](int x, int y, Pixel v) { std::memcpy(p->pixel(x, y), &v, sizeof v); };
        set(3, 4, Pixel{0.2f, 0.1f, 0.3f, 0.5f});
        set(30, 20, Pixel{0, 0, 0, 0});
        set(11, 7, Pixel{-0.0f, 0.5f, 0.5f, 1});
        set(40, 2, Pixel{0.5f, INFINITY, 0.5f, 1});
        set(41, 25, Pixel{0.5f, 0.5f, NAN, 1});
        set(5, 20, Pixel{2.5f, 0.5f, 1.5f, 1});
        return p;
    };
    Clips const clips[] = {{clip(5, Image::ALPHA_PREMULT, all), clip(9, Image::ALPHA_PREMULT, all), true},
                           {clip(6, Image::ALPHA_STRAIGHT, all), clip(10, Image::ALPHA_OPAQUE, part), true},
                           {clip(7, Image::ALPHA_OPAQUE, part), clip(12, Image::ALPHA_STRAIGHT, all), true},
                           {eight, clip(14, Image::ALPHA_PREMULT, all), false},
                           {opaque(15, Image::ALPHA_PREMULT), opaque(16, Image::ALPHA_OPAQUE), true},
                           {opaque(17, Image::ALPHA_STRAIGHT), clip(18, Image::ALPHA_PREMULT, all), true}};
    struct Look {
        char const* id;
        int direction;
        double percent;
        bool colour, expand;
        float blur;
    };
    Look const looks[] = {{"swishPan", 0, 37.3, false, true, 60},  {"swishPan", 1, 50, true, true, 60},
                          {"swishPan", 2, 81, false, false, 60},   {"swishPan", 3, 12.5, false, true, 60},
                          {"swishPan", 0, 62.5, false, true, 0},   {"swishWarp", 2, 44, false, true, 60},
                          {"swishWarp", 1, 62.5, false, true, 0},  {"swishPrism", 2, 55, false, true, 60},
                          {"swishPrism", 1, 70, false, true, 0}};
    Box const tiles[] = {all, Box(0, 0, 20, 13), Box(17, 9, 46, 28)};
    for (Clips const& c : clips)
        for (Look const& l : looks) {
            test::Harness h = pan(l.percent, l.direction, c.fg, c.bg, l.id);
            h.param("blur.blur", Value(l.blur))
                .param("rollSpeed", Value(std::int32_t(1)))
                .param("separation", Value(0.0f))
                .param("blur.perpendicularBlur", Value(30.0))
                .param("useColoredBackground", Value(l.colour))
                .param("backgroundColor", Value(Pixel{0.2f, 0.5f, 0.7f, 1}))
                .param("expandEdge", Value(l.expand));
            for (Box const& tile : tiles) {
                SwishPan::setCanvasRows(false);
                int const before = allocator.made;
                test::Result const want = h.eval(Request::tile(frame, tile), *engine);
                int const children = allocator.made - before;
                SwishPan::setCanvasRows(true);
                test::Result const got = h.eval(Request::tile(frame, tile), *engine);
                int const rows = allocator.made - before - children;
                ASSERT_TRUE(want.image && got.image);
                std::ostringstream where;
                where << l.id << " clips " << (&c - clips) << " direction " << l.direction << " at " << l.percent << " tile "
                      << tile.x0 << "," << tile.y0;
                EXPECT_EQ(got.image->dod, want.image->dod) << where.str();
                if (c.rows) {
                    EXPECT_LT(rows, children) << where.str();
                }
                int wrong = 0;
                for (int y = tile.y0; y < tile.y1; ++y)
                    for (int x = tile.x0; x < tile.x1; ++x)
                        if (!sameBits(pixelAt(*got.image, x, y), pixelAt(*want.image, x, y))) ++wrong;
                EXPECT_EQ(wrong, 0) << where.str();
            }
        }
    SwishPan::setCanvasRows(true);
}

// The service's CPU engine recycles its pictures between renders: a second render of the same
// frame (colour background, edge expanded, blur across too, so every step runs) takes every
// picture it makes from the cache, none from the allocator, and gives the same bits.
TEST(SwishPan, ASecondRenderOfAFrameMakesNoFreshPicture) {
    CountingAllocator allocator;
    ImageCache cache(std::uint64_t(1) << 30);
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine(&allocator));
    engine->setCache(&cache);
    Size const frame{52, 34};
    ImagePtr const fg = test::picture(frame, 5), bg = test::picture(frame, 9);
    for (int direction : {0, 1}) {
        test::Harness h = pan(37.3, direction, fg, bg);
        h.param("blur.blur", Value(60.0f))
            .param("blur.perpendicularBlur", Value(30.0))
            .param("separation", Value(15.0f))
            .param("rollSpeed", Value(std::int32_t(2)))
            .param("useColoredBackground", Value(true));
        std::vector<std::uint8_t> first;
        {
            test::Result const r = h.eval(Request::whole(frame), *engine);
            ASSERT_TRUE(r.image);
            first.assign(r.image->data, r.image->data + r.image->byteSize());
        }
        int const made = allocator.made;
        EXPECT_GT(made, 0);
        test::Result const again = h.eval(Request::whole(frame), *engine);
        ASSERT_TRUE(again.image);
        EXPECT_EQ(allocator.made, made) << "direction " << direction;
        ASSERT_EQ(again.image->byteSize(), first.size());
        EXPECT_EQ(std::memcmp(again.image->data, first.data(), first.size()), 0) << "direction " << direction;
    }
    engine->setCache(nullptr);
}

int const conformance = test::addConformance(
    {"swishPan",
     {{"start", {}},
      {"middle", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(50.0)}}},
      {"top_gap", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(40.0)},
                   {"panDirection", Value(std::int32_t(1))}, {"separation", Value(20.0f)},
                   {"rollSpeed", Value(std::int32_t(2))}, {"useColoredBackground", Value(true)}}},
      {"right_cropped", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(65.0)},
                         {"panDirection", Value(std::int32_t(2))}, {"expandEdge", Value(false)},
                         {"blur.perpendicularBlur", Value(20.0)}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::swishPan_test
