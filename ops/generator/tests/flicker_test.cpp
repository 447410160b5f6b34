// The flicker curve against a reference drawing its events from std::mt19937 seeded 2 seed + 1
// (0xfdd63103 for seed 0) and its noise from a Philox4x32-10 and Catmull-Rom written here; the
// stated shapes, styles and edge frames. "flicker": the offset against the straightened input,
// alpha kept, the chart's windows on probed pixels, a missing kernel, the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/Exception.h"
#include "image/OclKernel.h"
#include "ops/generator/FlickerCurve.h"
#include "ops/generator/flicker.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::flicker_test {
namespace {

using flicker::CurveParams;
using flicker::Event;
using test::ImagePtr;
using test::pixelAt;
using test::Request;

// ---- the reference ----

std::vector<Event> referenceEvents(CurveParams const& p, int target) {
    std::mt19937 random(p.seed == 0 ? 0xfdd63103u : 2u * std::uint32_t(p.seed) + 1u);
    // The factor is 1 / (2^32 - 1), so the largest draw gives 1 and both ends of 0 ... 1 can
    // occur.
    auto u = [&] { return float(double(random()) * 2.328306437080797e-10); };
    // The mean spacing in frames: speed 0.25 gives 16, speed 2 gives 2, and speed 0 is raised to
    // 0.01 and gives 400. It never drops below one frame.
    double const I = std::max(1.0, 4.0 / std::max(0.01, double(p.speed)));
    int const n = int(I);
    double const r = p.flickerRandomness;
    auto chance = [&](int j) {
        int const m = j % n;
        return float(r * ((1 - r) * (std::abs(2.0 * m / I - 1) - 1) + 1) / I + (m == 0 ? 1 - r : 0));
    };
    // A draw of 1 leaves full strength and a draw of 0 takes off the most: an intensity randomness
    // of 0.8 then leaves 0.4.
    auto strength = [&](float v) { return float(1 - 0.75 * p.intensityRandomness * (1 - v)); };
    int j = 0;
    while (u() > chance(j)) ++j;
    // An extra entry mirrors the first event to before frame 0, so that frame 0 lies inside a
    // segment. If the first event falls on frame 0 itself, the entry goes to -1, as -0 would not
    // lie before it.
    std::vector<Event> events{{j == 0 ? -1 : -j, strength(u())}};
    events.push_back({j, strength(u())});
    while (true) {
        ++j;
        if (u() <= chance(j)) {
            events.push_back({j, strength(u())});
            // The end is tested at events alone, so the list closes with the first event beyond
            // the target that this loop finds; target 40 at a spacing of 16 ends at 48.
            if (j > target) break;
        }
    }
    return events;
}

std::uint32_t philoxFirstWord(std::uint64_t counter) {
    std::uint32_t lo = std::uint32_t(counter), hi = std::uint32_t(counter >> 32);
    // The counter words and the key are all derived from the one 64-bit counter, so a value
    // depends on nothing but its position and needs no running state.
    std::uint32_t c[4] = {lo, hi + 0x10000000u, lo + 0x20000000u, hi + 0x30000000u};
    std::uint32_t k0 = lo + 0xDEADBEEFu, k1 = hi + 0x12345678u;
    for (int round = 0; round < 10; ++round) {
        std::uint64_t const a = std::uint64_t(0xD2511F53u) * c[0], b = std::uint64_t(0xCD9E8D57u) * c[2];
        // All four new words are computed from the old ones before the copy below; writing into c
        // directly would feed changed words into the same round.
        std::uint32_t const n[4] = {std::uint32_t(b >> 32) ^ c[1] ^ k0, std::uint32_t(b), std::uint32_t(a >> 32) ^ c[3] ^ k1,
                                    std::uint32_t(a)};
        std::copy(n, n + 4, c);
        k0 += 0x9E3779B9u, k1 += 0xBB67AE85u;
    }
    return c[0];
}

// The noise term z of a frame: Catmull-Rom between the second and third of four keyed values.
double referenceNoise(int seed, int frame, double smoothing) {
    // Smoothing sets how many frames lie between two keyed values: 0 gives 1, so t is 0 and the
    // result is z[1] itself; 0.4 gives about 13, so frame 20 falls between values 1 and 2 at t =
    // 0.54.
    double const q = frame / (smoothing * 30 + 1), m = std::floor(q), t = q - m;
    // The seed fills the upper half and the step the lower, so different seeds read separate
    // stretches of counters.
    std::uint64_t const key = (std::uint64_t(std::uint32_t(seed)) << 32) + std::uint64_t(std::int64_t(m));
    double z[4];
    // Scales the 32-bit word to -1 ... 1, with 1 itself not reached.
    for (int i = 0; i < 4; ++i) z[i] = double(philoxFirstWord(key + i)) * 0x1p-32 * 2 - 1;
    double const v = 0.5 * (2 * z[1] + (z[2] - z[0]) * t + (2 * z[0] - 5 * z[1] + 4 * z[2] - z[3]) * t * t +
                            (3 * z[1] - z[0] - 3 * z[2] + z[3]) * t * t * t);
    // A Catmull-Rom curve can overshoot the values it passes through, so the result is held to
    // their range.
    return std::clamp(v, -1.0, 1.0);
}

// Everything except type and style keeps its default, which the tests below rely on as a spacing
// of 16 frames, strength 1 and a peak of 0.1.
CurveParams regular(int type, int style) {
    CurveParams p;
    p.type = type;
    p.style = style;
    return p;
}

// ---- the curve ----

TEST(FlickerCurve, EventsEqualTheReferenceDrawing) {
    struct Case {
        float speed, flickerRandomness, intensityRandomness;
        int seed, target;
    };
    // The cases span a regular beat, partial and full randomness, speed 0 with its spacing of 400,
    // a fractional spacing of 6.67 that is cut to n = 6, and a target of 0.
    Case const cases[] = {{0.25f, 0, 0, 0, 100}, {0.25f, 0.5f, 0.8f, 3, 400}, {2.0f, 1, 1, 100, 250},
                          {0, 0.3f, 0.2f, 7, 900}, {0.6f, 0.05f, 0.5f, 1, 0}};
    for (Case const& c : cases) {
        CurveParams p;
        p.speed = c.speed, p.flickerRandomness = c.flickerRandomness, p.intensityRandomness = c.intensityRandomness;
        p.seed = c.seed;
        std::vector<Event> const got = flicker::makeEvents(p, c.target), want = referenceEvents(p, c.target);
        ASSERT_EQ(got.size(), want.size()) << c.seed;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, want[i].frame) << c.seed << " event " << i;
            EXPECT_FLOAT_EQ(got[i].intensity, want[i].intensity) << c.seed << " event " << i;
            // The weakest strength possible is 1 - 0.75 times the randomness, so even full
            // randomness leaves a quarter.
            EXPECT_GE(got[i].intensity, 1 - 0.75f * c.intensityRandomness - 1e-6f);
        }
        // The list has to enclose frames 0 to the target, so that each of them has an event at or
        // before it and one after it.
        EXPECT_LT(got.front().frame, 0);
        EXPECT_GT(got.back().frame, c.target);
    }
}

TEST(FlickerCurve, RegularEventsEverySixteenFramesAtSpeed25) {
    std::vector<Event> const e = flicker::makeEvents(CurveParams{}, 40);
    ASSERT_EQ(e.size(), 5u);
    int const frames[] = {-1, 0, 16, 32, 48};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(e[i].frame, frames[i]);
        EXPECT_EQ(e[i].intensity, 1.0f);
    }
    EXPECT_EQ(flicker::interval(0.25f), 16.0f);
    EXPECT_EQ(flicker::interval(2.0f), 2.0f);
    EXPECT_EQ(flicker::interval(0.0f), 400.0f);
    // The counter runs half an interval ahead of the time: 150 + 8 = 158, and -9.5 + 1.5 = -8.
    EXPECT_EQ(flicker::frameCounter(150.0, 16.0f), 158);
    EXPECT_EQ(flicker::frameCounter(-9.5, 3.0f), -8);
}

TEST(FlickerCurve, LinearRisesToItsPeakMidSegment) {
    CurveParams const p = regular(flicker::kLinear, flicker::kBrightenOnly);
    auto const e = flicker::makeEvents(p, 40);
    struct Case {
        int frame;
        float value;
    };
    // The first segment runs from 0 to 16 with its peak of 0.1 at 8, so frames 4 and 12 reach half
    // of it. Frame 24, the middle of the second segment, is still positive because this style only
    // brightens.
    for (Case c : {Case{0, 0}, Case{4, 0.05f}, Case{8, 0.1f}, Case{12, 0.05f}, Case{16, 0}, Case{24, 0.1f}})
        EXPECT_NEAR(flicker::evaluate(p, e, c.frame), c.value, 1e-7) << c.frame;
}

TEST(FlickerCurve, StylesSetTheSignsOfSegments) {
    for (int type : {flicker::kSmooth, flicker::kLinear}) {
        auto const e = flicker::makeEvents(CurveParams{}, 100);
        for (int f = 0; f < 96; ++f) {
            int const segment = f / 16;  // segment k lies between events 16 k and 16 (k + 1)
            float const bright = flicker::evaluate(regular(type, flicker::kBrightenOnly), e, f);
            float const dark = flicker::evaluate(regular(type, flicker::kDarkenOnly), e, f);
            float const both = flicker::evaluate(regular(type, flicker::kBrightAndDark), e, f);
            EXPECT_GE(bright, 0.0f);
            EXPECT_FLOAT_EQ(dark, -bright) << f;
            // Entry 0 is the one at -1 and entry 1 the event at 0, so frames 0 to 15 end at entry
            // 2 and brighten, while frames 16 to 31 end at entry 3 and darken.
            EXPECT_FLOAT_EQ(both, segment % 2 == 0 ? bright : -bright) << f;  // segments ending at an odd entry darken
        }
    }
}

TEST(FlickerCurve, BidirectionalMirrorsOddSegments) {
    CurveParams p = regular(flicker::kSmooth, flicker::kBidirectional);
    p.timeSymmetry = 0.2f;  // an off-centre peak shows the mirroring
    auto const e = flicker::makeEvents(p, 100);
    float const pi = 3.14159265f;
    for (int f = 0; f < 64; ++f) {
        float const e0 = float(f / 16 * 16), e1 = e0 + 16, peak = e0 + 1 + 14 * 0.2f;
        bool const odd = (f / 16) % 2 == 1;  // frames 0 ... 15 end at entry 2
        // Odd segments are read backwards: in the segment from 16 to 32, frame 20 takes the place
        // of frame 28.
        float const g = odd ? e0 + e1 - float(f) : float(f);
        // The height falls linearly from 1 at the peak to 0 at both ends, with a separate slope on
        // each side. For frame 20 the peak is 19.8 and g is 28, so h = 1 - 8.2 / 12.2 = 0.328, and
        // the expected value is about -0.049.
        float const h = 1 - std::abs(g - peak) / (g >= peak ? e1 - peak : peak - e0);
        float const want = (odd ? -0.1f : 0.1f) * std::sin(h * pi / 2);
        EXPECT_NEAR(flicker::evaluate(p, e, f), want, 1e-6) << f;
    }
}

TEST(FlickerCurve, SpikyAtFlatnessZeroIsOneFrameAtThePeak) {
    CurveParams p = regular(flicker::kSpiky, flicker::kBrightAndDark);
    p.intensityRandomness = 0.6f;
    p.flickerRandomness = 0.4f;
    p.seed = 11;
    auto const e = flicker::makeEvents(p, 200);
    for (int f = 0; f < 200; ++f) {
        std::size_t n = 0;
        while (e[n].frame <= f) ++n;
        // Two events on neighbouring frames are treated as two apart. The peak then falls on the
        // later event's frame, so the single frame of that segment stays at 0.
        int const e0 = e[n - 1].frame, e1 = std::max(e[n].frame, e0 + 2);
        // Events at 0 and 16 give a peak at 8, hit by frame 8 alone. With an odd gap the peak lies
        // between two frames: a gap of 17 gives 8.5, and frames 8 and 9 both count.
        float const peak = float(e0 + 1) + float(e1 - 1 - (e0 + 1)) * 0.5f;
        float const v = flicker::evaluate(p, e, f);
        // The magnitude is compared because the sign alternates with the segments in this style.
        // The strength is that of the event the segment starts from.
        if (std::abs(float(f) - peak) < 1)
            EXPECT_FLOAT_EQ(std::abs(v), 0.1f * e[n - 1].intensity) << f;
        else
            EXPECT_EQ(v, 0.0f) << f;
    }
}

TEST(FlickerCurve, FullNoiseIsTheNoiseTimesTheAmount) {
    for (int seed : {0, 5, 100})
        for (float smoothing : {0.0f, 0.4f, 1.0f}) {
            CurveParams p;
            // At noise 1 the event curve no longer contributes, so the value can be compared with
            // the noise term alone.
            p.noise = 1, p.noiseSmoothing = smoothing, p.seed = seed, p.amount = 0.3f;
            auto const e = flicker::makeEvents(p, 120);
            for (int f = 0; f < 120; f += 7)
                EXPECT_NEAR(flicker::evaluate(p, e, f), referenceNoise(seed, f, smoothing) * 0.3, 1e-5)
                    << seed << " " << smoothing << " " << f;
        }
}

TEST(FlickerCurve, AFrameDependsOnlyOnItselfAndFramesBeforeTheListGiveZero) {
    CurveParams p;
    p.flickerRandomness = 0.7f, p.intensityRandomness = 0.5f, p.seed = 42, p.noise = 0.3f;
    float const alone = flicker::evaluate(p, flicker::makeEvents(p, 100), 100);
    // Evaluating other frames in between would show up any state carried from one call to the
    // next.
    for (int f = 0; f < 100; ++f) flicker::evaluate(p, flicker::makeEvents(p, f), f);
    EXPECT_EQ(flicker::evaluate(p, flicker::makeEvents(p, 100), 100), alone);
    // A list made for a later target begins with the same events, so frame 100 has to give the
    // identical value.
    EXPECT_EQ(flicker::evaluate(p, flicker::makeEvents(p, 400), 100), alone);
    auto const e = flicker::makeEvents(p, 10);
    // Outside the list the result is exactly 0 although the noise is 0.3, so the noise does not
    // apply there either.
    EXPECT_EQ(flicker::evaluate(p, e, e.front().frame - 1), 0.0f);
    EXPECT_EQ(flicker::evaluate(p, e, e.back().frame + 5), 0.0f);
}

// ---- the operator ----

Size const kFrame{200, 120};

using Values = test::TypedValues<ops::Flicker>;
using FlickerParams = Values::Params;
using FlickerType = ops::Flicker::Type;
using View = ops::Flicker::CurveView;
using Window = ops::Flicker::TimeView;

// Each call builds its own engine and harness, so two runs within a test share no operator.
test::Result run(FlickerParams const& params, ImagePtr const& input, Request const& r) {
    auto const cpu = test::cpuEngine();
    test::Harness h("flicker");
    h.input("input", input);
    Values::set(h, params);
    return h.eval(r, *cpu);
}

Request at(double frame, double duration = 300, double rate = 30) {
    Request r = Request::whole(kFrame);
    r.time = frame, r.duration = duration, r.frameRate = rate;
    return r;
}

// A straight picture with negative and large values.
ImagePtr straightPicture() {
    ImagePtr const p = test::picture(kFrame, 9);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            // Red runs from -0.9 to 1.3, green from -0.3 to about 1.03, blue from -0.5 to 1.5, and
            // alpha is -0.25 or 0.3 to 0.9, so the clamp at zero is reached in all four channels.
            float* q = p->row<float>(y) + 4 * x;
            q[0] = float((x * 7 + y * 3) % 23) / 10.0f - 0.9f;
            q[1] = float((x * 5 + y) % 17) / 12.0f - 0.3f;
            q[2] = float((x + y * 11) % 13) / 6.0f - 0.5f;
            q[3] = (x + y) % 9 == 0 ? -0.25f : 0.3f + float(x % 7) / 10.0f;
        }
    // The values above were written as straight colour, so the tag has to say so; otherwise the
    // operator could divide them by alpha.
    p->alphaType = Image::ALPHA_STRAIGHT;
    return p;
}

TEST(Flicker, OffsetsTheColoursByTheCurveAndClampsAtZero) {
    struct Case {
        char const* name;
        double amount, red, green, blue;
        int frame;
    };
    Case const cases[] = {{"amount 0", 0, 100, 100, 100, 20}, {"channel amounts 0", 40, 0, 0, 0, 20},
                          {"red only", 40, 300, 0, 0, 3}, {"all", 25, 100, 50, 200, 45}};
    ImagePtr const src = straightPicture();
    for (Case const& c : cases) {
        test::Result const r = run({.amount = float(c.amount), .red = float(c.red), .green = float(c.green),
                                    .blue = float(c.blue), .type = FlickerType::Linear},
                                   src, at(c.frame));
        ASSERT_TRUE(r.ok && r.image) << c.name;
        CurveParams p = regular(flicker::kLinear, flicker::kBrightAndDark);
        p.amount = float(c.amount / 100);
        // The curve is read half an interval ahead of the frame. For "red only", frame 3 gives t =
        // 11, where the linear curve is at 5 / 8 of 0.4 = 0.25, and the red amount of 300 makes it
        // an offset of 0.75. Frame 45 gives t = 53 in a darkening segment.
        int const t = c.frame + 8;
        float const k = flicker::evaluate(p, flicker::makeEvents(p, t), t);
        for (int y = 0; y < kFrame.height; y += 3)
            for (int x = 0; x < kFrame.width; x += 2) {
                Pixel const s = pixelAt(*src, x, y), o = pixelAt(*r.image, x, y);
                // The clamp holds even where the offset is 0, so amount 0 does not return negative
                // colours unchanged. Alpha gets no offset but is clamped as well.
                Pixel const want{std::max(0.0f, s.r + float(c.red / 100) * k), std::max(0.0f, s.g + float(c.green / 100) * k),
                                 std::max(0.0f, s.b + float(c.blue / 100) * k), std::max(0.0f, s.a)};
                ASSERT_TRUE(test::near(o, want, 1e-6)) << c.name << " at " << x << "," << y;
            }
    }
}

// A premultiplied input, straightened as the rows read it, gives the bits of its straightened
// picture, with the chart over the effect too.
TEST(Flicker, APremultipliedInputFlickersAsItsStraightenedPicture) {
    auto const cpu = test::cpuEngine();
    ImagePtr const premultiplied = test::picture(kFrame, 11);
    ImagePtr const straight = cpu->straighten(premultiplied);
    for (View view : {View::Off, View::OverEffect}) {
        FlickerParams const v{.amount = 40, .type = FlickerType::Linear, .curveView = view};
        test::Result const read = run(v, premultiplied, at(20)), want = run(v, straight, at(20));
        ASSERT_TRUE(read.image && want.image);
        EXPECT_EQ(read.image->alphaType, want.image->alphaType);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* a = read.image->row<float const>(y) + 4 * x;
                float const* b = want.image->row<float const>(y) + 4 * x;
                // The 16 bytes are the pixel's four floats. Comparing bits is stricter than
                // comparing values, as it also tells -0 from 0.
                ASSERT_EQ(std::memcmp(a, b, 16), 0) << x << "," << y << " view " << int(view);
            }
    }
}

TEST(Flicker, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("flicker");
    h.input("input", test::picture(kFrame, 3));
    EXPECT_THROW(h.eval(at(10), engine), ocl::Exception);
}

Pixel const kBand{0.2745f, 0.549f, 0.7059f, 1};
Pixel const kTick{0.8824f, 0.8824f, 0.8824f, 1};
Pixel const kBlack{0, 0, 0, 1};

::testing::AssertionResult colourNear(Pixel const& got, Pixel const& want) { return test::near(got, want, 0.003); }

TEST(Flicker, RenderOverBlackChartsTheWholeEffect) {
    // 10 seconds at 30 frames per second: the window is frames 0 ... 299; a tick every 19.2 pixels
    // from x = 4 (the one at the chart's left edge skipped).
    test::Result const r = run({.curveView = View::OverBlack}, test::picture(kFrame, 4), at(150));
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(colourNear(pixelAt(*r.image, 1, 1), kBand));
    // A point in the right border, which is 4 pixels wide like the left one.
    EXPECT_TRUE(colourNear(pixelAt(*r.image, 198, 60), kBand));
    EXPECT_TRUE(colourNear(pixelAt(*r.image, 5, 20), kBlack));  // the skipped first tick
    for (int i = 1; i < 10; ++i) {
        // The tick positions are cut to whole pixels, not rounded: i = 1 gives 19 + 4 = 23 and i =
        // 9 gives 172 + 4 = 176.
        int const x = int(float(i) * 19.2f) + 4;
        EXPECT_TRUE(colourNear(pixelAt(*r.image, x, 20), kTick)) << i;
        // Black two pixels further on shows that a tick stays a thin line.
        EXPECT_TRUE(colourNear(pixelAt(*r.image, x + 2, 20), kBlack)) << i;
    }
    EXPECT_TRUE(colourNear(pixelAt(*r.image, 30, 60), kTick));  // zero line at y = 60
    EXPECT_TRUE(colourNear(pixelAt(*r.image, 30, 100), kBlack));
    // The bar at t = 158 of 301 samples.
    int const bar = int(std::round(158.0 * 192 / 301)) + 4;
    EXPECT_TRUE(colourNear(pixelAt(*r.image, bar, 100), Pixel{1, 1, 0, 1}));
}

TEST(Flicker, TwoSecondWindowCentresTheBar) {
    // Frame 150, interval 16: t = 158; 60 frames from 128; bar at sample 30 of 61.
    ImagePtr const src = test::picture(kFrame, 4);
    test::Result const r = run({.curveView = View::OverEffect, .timeView = Window::Seconds2}, src, at(150));
    ASSERT_TRUE(r.ok && r.image);
    // 30 * 192 / 61 is 94.4, so the bar stands at x = 98.
    int const bar = int(std::round(30.0 * 192 / 61)) + 4;
    EXPECT_TRUE(colourNear(pixelAt(*r.image, bar, 100), Pixel{1, 1, 0, 1}));
    // Near the top the mark also covers the column to the right of the bar.
    EXPECT_TRUE(colourNear(pixelAt(*r.image, bar + 1, 12), Pixel{1, 1, 0, 1}));
    // Over the effect: away from the marks the flickered picture shows.
    test::Result const plain = run({}, src, at(150));
    Pixel const under = pixelAt(*plain.image, 50, 100), got = pixelAt(*r.image, 50, 100);
    EXPECT_NEAR(got.a, under.a, 1e-5);
    bool const premultiplied = r.image->alphaType == Image::ALPHA_PREMULT;
    // The chart's result may be tagged premultiplied, so the plain colour is multiplied by its
    // alpha before the two are compared.
    EXPECT_NEAR(got.r, premultiplied ? under.r * under.a : under.r, 1e-5);
    // Ticks at whole seconds from frame 128: the first at (150 - 128) / 30 of a second.
    int const first = int(double(float(150 - 128) * 96.0f) / 30.0) + 4;
    EXPECT_TRUE(colourNear(pixelAt(*r.image, first, 20), kTick));
}

TEST(Flicker, AnEffectOfNoLengthDrawsBandAndZeroLineOnly) {
    // A duration of 0 leaves the window without a length to divide by, and the request still has
    // to succeed.
    test::Result const r = run({.curveView = View::OverBlack}, test::picture(kFrame, 4), at(0, 0, 30));
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(colourNear(pixelAt(*r.image, 1, 50), kBand));
    EXPECT_TRUE(colourNear(pixelAt(*r.image, 100, 60), kTick));
    EXPECT_TRUE(colourNear(pixelAt(*r.image, 100, 30), kBlack));
}

// The time window can be chosen only while the chart is shown; a change of the chart asks for it.
TEST(Flicker, TheTimeViewFollowsTheCurveView) {
    boost::intrusive_ptr<Operator> op(Operator::create("flicker"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const& ui = *op->uiDef();
    ID const curveView = Values::id(&FlickerParams::curveView), timeView = Values::id(&FlickerParams::timeView);
    for (View view : {View::Off, View::OverBlack, View::OverEffect}) {
        // A fresh context for each view keeps a request recorded for the previous view from
        // satisfying the search below.
        test::RecordingUiContext c;
        c.values = Values::of({.curveView = view});
        ui.changed(curveView, c);
        std::string const asked = std::string("update ") + timeView.c_str();
        EXPECT_NE(std::find(c.transcript.begin(), c.transcript.end(), asked), c.transcript.end()) << int(view);
        // The change above merely asks for the update, so it is run by hand here before the
        // enabled state is read.
        ui.update(timeView, c);
        EXPECT_EQ(c.enabled[timeView], view != View::Off) << int(view);
    }
}

// The entries cover the defaults, a strong setting mixed with noise, and the chart in both of its
// placements; menu values are given as 32-bit integers.
int const conformance = test::addConformance({"flicker",
                                              {{"defaults", {}},
                                               {"strong", {{"amount", Value(80.0)}, {"redAmount", Value(300.0)},
                                                           {"flickerType", Value(std::int32_t(1))},
                                                           {"noise", Value(40.0)}}},
                                               {"overBlack", {{"curveView", Value(std::int32_t(1))}}},
                                               {"overEffect", {{"curveView", Value(std::int32_t(2))},
                                                               {"amount", Value(50.0)}}}},
                                              {{"input"}},
                                              1e-5});

}  // namespace
}  // namespace fxx::flicker_test
