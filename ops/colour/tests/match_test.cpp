// "match": the conversion it measures in against OpenCV's L*a*b*, the statistics against
// cv::meanStdDev, the transfer against its formula in double precision, the stored text (its
// round trip, its strict reading, the C locale), the button, the reference frames of each mode,
// the flat channel, a reference that covers part of the input, and the pass-through cases.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "ops/colour/match.h"
#include "ops/colour/tests/Chart.h"
#include "ops/colour/tests/MatchSupport.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::match_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Checks the "match" operator by running it through a harness and comparing its pixels with a
// second computation made in the test. Pictures come from seeded charts, are converted to L*a*b*,
// measured, moved by expected() in double precision and converted back. The text tests call
// statisticsText() and parseStatistics() directly, and the button test drives the operator's UI
// definition with a recording context. The frame test uses a timeline in place of the harness,
// because there the time of each input matters. A static initialiser at the end registers the
// operator for the shared conformance checks.
Size const kFrame{160, 90};
// Smaller than the frame, so a result that covers the frame instead of the input shows up as a
// wrong data box. It starts at 0,0, which lets the conversion test index an OpenCV matrix with
// picture coordinates directly.
Box const kBox(0, 0, 48, 30);

// The picture's red, green and blue (or L*, a*, b*) as a three-channel OpenCV matrix.
cv::Mat threeChannels(Image const& image, Box const& box) {
    // Row 0 and column 0 stand for the box's corner, so a box that starts at x = -5, y = 3 puts
    // that pixel at (0, 0). The box has to lie within the picture.
    cv::Mat m(box.height(), box.width(), CV_32FC3);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < 3; ++c) m.at<cv::Vec3f>(y - box.y0, x - box.x0)[c] = test::at(image, x, y, c);
    return m;
}

TEST(Match, ConvertsToLabAsOpenCVDoes) {
    ImagePtr const picture = test::chart(kBox, 4, 3, 0.0f, 1.0f);
    ImagePtr const lab = test::converted(picture, ColorConversion::RGB2LAB);
    cv::Mat want;
    // LRGB2Lab takes linear values in red, green, blue order. The variants without the L would
    // first undo an sRGB curve and give other numbers.
    cv::cvtColor(threeChannels(*picture, kBox), want, cv::COLOR_LRGB2Lab);
    double worst = 0;
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(double(test::at(*lab, x, y, c)) - want.at<cv::Vec3f>(y, x)[c]));
    EXPECT_LE(worst, 2e-3);  // OpenCV's own cube roots; L* runs to 100
}

TEST(Match, StatisticsAreOpenCVsMeanAndDeviation) {
    // The values run outside 0..1 and the box starts at a negative x, so the test also covers
    // out-of-range colours and the offset between picture coordinates and memory.
    ImagePtr const lab = test::converted(test::chart(Box(-5, 3, 70, 44), 4, 8, -0.1f, 1.2f), ColorConversion::RGB2LAB);
    // The second box is a part of the picture, so measure() has to keep to the box it is given and
    // not take the whole data box.
    for (Box const box : {lab->dod, Box(0, 10, 33, 20)}) {
        match::Statistics const s = match::measure(nullptr, *lab, box);
        cv::Scalar mean, deviation;
        // OpenCV divides by the number of pixels, not by one less: the values 1 and 3 have a
        // deviation of 1, not 1.41.
        cv::meanStdDev(threeChannels(*lab, box), mean, deviation);
        for (int c = 0; c < 3; ++c) {
            // Indexing from r reads r, g, b as consecutive floats, here L*, a*, b*. The tolerance
            // is absolute up to a magnitude of 1 and relative above it: a mean of 50 may be off by
            // 5e-4.
            EXPECT_NEAR((&s.mean.r)[c], mean[c], 1e-5 * std::max(1.0, std::fabs(mean[c]))) << c;
            EXPECT_NEAR((&s.deviation.r)[c], deviation[c], 1e-5 * std::max(1.0, deviation[c])) << c;
        }
        EXPECT_EQ(s.mean.a, 0.0f);
        EXPECT_EQ(s.deviation.a, 0.0f);
    }
    // An empty box has no pixels to divide by; the mean has to come out as zero and not as the NaN
    // of 0/0.
    EXPECT_EQ(match::measure(nullptr, *lab, Box()).mean, Pixel{});
}

// The output by the formula: the input's and the reference's statistics (over the input's box
// within the reference's) in double, the transfer per pixel, back to RGB through the conversion.
ImagePtr expected(ImagePtr const& input, ImagePtr const& reference, double brightness, double color) {
    ImagePtr const lab = test::converted(input, ColorConversion::RGB2LAB);
    ImagePtr const refLab = test::converted(reference, ColorConversion::RGB2LAB);
    test::Moments const t = test::moments(*lab, lab->dod);
    // Only the part of the reference under the input counts. For an input of (0, 0, 48, 30) and a
    // reference of (-10, 5, 60, 40) that is (0, 5, 48, 30). Both sets of moments are taken before
    // the loop, since the loop overwrites lab in place.
    test::Moments const s = test::moments(*refLab, lab->dod.intersect(refLab->dod));
    // L* follows the brightness amount, a* and b* both follow the color amount. Amounts of 100 and
    // 0 give the weights 1, 0, 0.
    double const k[3] = {brightness / 100, color / 100, color / 100};
    for (int y = lab->dod.y0; y < lab->dod.y1; ++y)
        for (int x = lab->dod.x0; x < lab->dod.x1; ++x) {
            float* p = reinterpret_cast<float*>(lab->pixel(x, y));
            for (int c = 0; c < 3; ++c) {
                // A channel without spread would divide by zero; a ratio of 1 leaves just the
                // shift from one mean to the other.
                double const r = t.deviation[c] != 0 ? s.deviation[c] / t.deviation[c] : 1;
                // Example: input mean 40 and deviation 10, reference mean 60 and deviation 5,
                // value 50. The ratio is 0.5, so the matched value is 60 + 0.5 * 10 = 65; at a
                // weight of 0.6 the result is 0.4 * 50 + 0.6 * 65 = 59.
                p[c] = float((1 - k[c]) * p[c] + (s.mean[c] + r * (p[c] - t.mean[c])) * k[c]);
            }
        }
    return test::converted(lab, ColorConversion::LAB2RGB);
}

// Both are percentages, with 100 for the full transfer and 0 for the input's own values.
struct Amounts {
    double brightness, color;
};

TEST(Match, EveryFrameFollowsTheFormula) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 4, 0.05f, 0.9f);
    // The reference reaches past the input on three sides but starts five rows lower, so
    // statistics over the whole reference would differ from those over the overlap.
    ImagePtr const reference = test::chart(Box(-10, 5, 60, 40), 4, 19, 0.2f, 0.7f);
    // Full transfer, two unequal partial weights that would expose swapped amounts, and lightness
    // alone with a* and b* left as they were.
    for (Amounts const a : {Amounts{100, 100}, Amounts{60, 30}, Amounts{100, 0}}) {
        SCOPED_TRACE(testing::Message() << a.brightness << "/" << a.color);
        Harness h("match");
        // The modes are numbered 0 for the stored text, 1 for the source's first frame and 2 for
        // the source at the rendered frame.
        h.param("mode", Value(std::int32_t(2))).param("brightness", Value(a.brightness)).param("color", Value(a.color));
        h.input("input", input).input("source", reference);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        // The request is the whole 160 by 90 frame, yet the output covers just the input's pixels;
        // a larger reference must not extend it.
        EXPECT_EQ(r.image->dod, kBox);
        ImagePtr const want = expected(input, reference, a.brightness, a.color);
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(test::at(*r.image, x, y, c), test::at(*want, x, y, c), 2e-4) << x << "," << y;
                ASSERT_EQ(test::at(*r.image, x, y, 3), test::at(*input, x, y, 3));  // alpha kept
            }
    }
}

// The statistics are the whole input's: a tile is matched as the whole frame is.
TEST(Match, TilesAreMatchedAsTheWholeFrame) {
    auto const cpu = test::cpuEngine();
    Harness h("match");
    h.param("mode", Value(std::int32_t(2))).input("input", test::chart(kBox, 4, 4)).input("source", test::chart(kBox, 4, 9));
    test::Result const whole = h.eval(Request::whole(kFrame), *cpu);
    Box const tile(5, 4, 20, 11);
    // Although the tile is only 15 by 7 pixels, the operator has to ask for its input without
    // bounds, because the mean and deviation depend on pixels outside the tile.
    EXPECT_TRUE(h.computeROI(Request::tile(kFrame, tile), "input").isInfinite());
    test::Result const part = h.eval(Request::tile(kFrame, tile), *cpu);
    ASSERT_TRUE(part.image);
    EXPECT_EQ(part.image->dod, tile);
    // No tolerance here: the same statistics and the same arithmetic have to give identical
    // values, or neighbouring tiles would meet in a visible seam.
    EXPECT_EQ(test::maxDifference(*part.image, *whole.image, tile), 0.0);
}

TEST(Match, AFlatChannelTakesTheMeanShift) {
    auto const cpu = test::cpuEngine();
    ImagePtr const flat = test::chart(kBox, 4, 1);
    // Every pixel gets one colour, so the input's deviation is meant to vanish while its mean
    // stays a real colour.
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) *reinterpret_cast<Pixel*>(flat->pixel(x, y)) = Pixel{0.3f, 0.5f, 0.2f, 1};
    ImagePtr const reference = test::chart(kBox, 4, 12, 0.1f, 0.8f);
    Harness h("match");
    h.param("mode", Value(std::int32_t(2))).input("input", flat).input("source", reference);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ImagePtr const want = expected(flat, reference, 100, 100);  // the reference's means everywhere
    // Dividing by a zero deviation and multiplying by a zero distance from the mean gives NaN. It
    // is checked by itself because NaN compares false with everything, so a search for the largest
    // difference can miss it.
    EXPECT_TRUE(test::allFinite(*r.image, kBox));
    EXPECT_LE(test::maxDifference(*r.image, *want, kBox), 2e-4);
}

TEST(Match, PassesTheInputThrough) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 2);
    ImagePtr const black = test::chart(kBox, 4, 2, 0.0f, 0.0f);  // L*, a* and b* all 0: no reference
    struct Case {
        char const* name;
        std::map<std::string, Value> values;
        ImagePtr source;
    };
    // Each case removes one thing the transfer needs. "noAmounts" has a usable reference, so only
    // the zero amounts can cause the pass-through; "unreadableText" holds three numbers where six
    // are required.
    for (Case const& c : {Case{"noAmounts", {{"brightness", Value(0.0)}, {"color", Value(0.0)}, {"mode", Value(std::int32_t(2))}}, input},
                          Case{"noStoredReference", {{"mode", Value(std::int32_t(0))}}, input},
                          Case{"unreadableText", {{"mode", Value(std::int32_t(0))}, {"data", Value(String("1 2 3"))}}, input},
                          Case{"noSource", {{"mode", Value(std::int32_t(2))}}, ImagePtr()},
                          Case{"blackReference", {{"mode", Value(std::int32_t(1))}}, black}}) {
        SCOPED_TRACE(c.name);
        Harness h("match");
        for (auto const& [id, v] : c.values) h.param(id.c_str(), v);
        h.input("input", input).input("source", c.source);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        EXPECT_TRUE(r.ok);
        // Comparing pointers, not pixels, shows that the input itself is handed on without a copy
        // or a trip through L*a*b*, which would cost rounding.
        EXPECT_EQ(r.image.get(), input.get());
    }
    // With nothing connected the evaluation still succeeds and just has no image; it is not an
    // error.
    Harness none("match");
    test::Result const r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
}

// A stored reference: its six numbers are the statistics the transfer moves to.
TEST(Match, StoredStatisticsAreTheReference) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 5, 0.1f, 0.9f);
    ImagePtr const reference = test::chart(kBox, 4, 23, 0.3f, 0.6f);
    Harness stored("match");
    stored.param("mode", Value(std::int32_t(0)))
        .param("data", Value(match::statisticsText(match::measurePicture(reference))))
        .input("input", input);
    // The same reference goes in as a picture. Its box equals the input's, so the overlap is the
    // whole reference and both routes measure the same pixels.
    Harness every("match");
    every.param("mode", Value(std::int32_t(2))).input("input", input).input("source", reference);
    test::Result const a = stored.eval(Request::whole(kFrame), *cpu), b = every.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_LE(test::maxDifference(*a.image, *b.image, kBox), 1e-4);  // six decimals in the text
}

TEST(MatchData, RoundTripsSixNumbers) {
    match::Statistics s;
    // These values are exact both in binary and in six decimals, so they can be compared for
    // equality. The fourth components, 9 and 4, are there to show that they are not stored: they
    // read back as 0.
    s.mean = Pixel{53.25f, -12.5f, 7.0625f, 9.0f};
    s.deviation = Pixel{11.125f, 3.0f, 0.0f, 4.0f};
    std::string const text = match::statisticsText(s);
    // The three means come first, then the three deviations, separated by single spaces.
    EXPECT_EQ(text, "53.250000 -12.500000 7.062500 11.125000 3.000000 0.000000");
    char printed[256];
    std::snprintf(printed, sizeof printed, "%f %f %f %f %f %f", 53.25, -12.5, 7.0625, 11.125, 3.0, 0.0);
    EXPECT_EQ(text, printed);
    std::optional<match::Statistics> const back = match::parseStatistics(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mean, (Pixel{53.25f, -12.5f, 7.0625f, 0}));
    EXPECT_EQ(back->deviation, (Pixel{11.125f, 3.0f, 0.0f, 0}));
    // Any float reads back within the six decimals.
    match::Statistics odd;
    // The extremes have to survive without an exponent, which the reader rejects: 1e30 is written
    // out in full, and 2e-7 becomes 0.000000, which is still within half of the last decimal.
    odd.mean = Pixel{1.0f / 3.0f, -98.7654321f, 3.0e7f, 0};
    odd.deviation = Pixel{2.0e-7f, 77.7777f, 1.0e30f, 0};
    std::optional<match::Statistics> const again = match::parseStatistics(match::statisticsText(odd));
    ASSERT_TRUE(again);
    for (int c = 0; c < 3; ++c) {
        // Half a unit of the sixth decimal, plus a relative part for float rounding that dominates
        // for large values such as 3e7.
        EXPECT_NEAR((&again->mean.r)[c], (&odd.mean.r)[c], 5e-7 + 1e-7 * std::fabs((&odd.mean.r)[c]));
        EXPECT_NEAR((&again->deviation.r)[c], (&odd.deviation.r)[c], 5e-7 + 1e-7 * std::fabs((&odd.deviation.r)[c]));
    }
    // Statistics that are not numbers store nothing.
    odd.mean.g = NAN;
    EXPECT_EQ(match::statisticsText(odd), "");
}

TEST(MatchData, ReadsStrictly) {
    struct Case {
        char const* text;
        bool ok;
    };
    // Six numbers in the right form, but longer than kMaxDataText. The string is a named variable
    // because a case below keeps a pointer into it.
    std::string const tooLong = "1" + std::string(match::kMaxDataText, '0') + ".0 1 1 1 1 1";
    // Spaces around the text, a leading plus and a bare point as in "3." or ".4" are accepted.
    // Decimal commas, exponents, tabs, trailing letters and values beyond float's range are not. A
    // mean may be negative, but "1 2 3 -4 5 6" fails because its fourth number is a deviation.
    for (Case const c : {Case{"1 2 3 4 5 6", true}, Case{"  1.5 -2 3. .4 5 6  ", true}, Case{"+1 2 3 4 5 6", true},
                         Case{"", false}, Case{"1 2 3 4 5", false}, Case{"1 2 3 4 5 6 7", false},
                         Case{"1,5 2 3 4 5 6", false}, Case{"1e3 2 3 4 5 6", false}, Case{"nan 2 3 4 5 6", false},
                         Case{"inf 2 3 4 5 6", false}, Case{"1 2 3 -4 5 6", false}, Case{"1\t2 3 4 5 6", false},
                         Case{"1 2 3 4 5 6x", false}, Case{"- 2 3 4 5 6", false}, Case{". 2 3 4 5 6", false},
                         Case{"1 2 3 4 5 1e400", false},
                         Case{"1 2 3 4 5 99999999999999999999999999999999999999999999.0", false},
                         Case{tooLong.c_str(), false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(match::parseStatistics(c.text).has_value(), c.ok);
    }
}

// The button stores the reference's statistics and selects "Reference Image"; without a picture
// it empties the stored texts.
TEST(Match, TheButtonStoresTheReference) {
    // A UI context that also serves pictures by input name. The time is ignored, and an unknown
    // name gives an empty value, which stands for an input without a picture.
    struct Inputs : test::RecordingUiContext {
        Value getInput(ID const& input, double) const override {
            auto const it = pictures.find(input.str());
            return it == pictures.end() ? Value() : Value::object(it->second);
        }
        std::map<std::string, ImagePtr> pictures;
    };
    Harness h("match");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    // Different seeds give different statistics, so the stored text tells which of the two
    // pictures was measured.
    ImagePtr const source = test::chart(kBox, 4, 17), input = test::chart(kBox, 4, 3);
    using V = test::TypedValues<ops::Match>;
    using Mode = ops::Match::Mode;
    ID const data = V::id(&V::Params::data), mode = V::id(&V::Params::mode);
    ID const targetData("target_data");  // the reference's own text, no field's
    Inputs ctx;
    ctx.pictures = {{"source", source}, {"input", input}};
    // Starts in another mode, so that the switch to ReferenceImage made by the button can be seen.
    ctx.values[mode] = V::of({.mode = Mode::EveryFrame}).at(mode);
    ui->changed(V::id(&V::Params::brightness), ctx);
    EXPECT_EQ(ctx.values.count(data), 0u);  // only the button acts
    ui->changed(ID(ops::Match::kSetReference), ctx);
    EXPECT_EQ(V::read(ctx.values).mode, Mode::ReferenceImage);
    std::optional<match::Statistics> const stored = match::parseStatistics(V::read(ctx.values).data.str());
    ASSERT_TRUE(stored);
    test::Moments const want = test::moments(*test::converted(source, ColorConversion::RGB2LAB), kBox);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR((&stored->mean.r)[c], want.mean[c], 2e-6 * std::max(1.0, std::fabs(want.mean[c])));
        EXPECT_NEAR((&stored->deviation.r)[c], want.deviation[c], 2e-6 * std::max(1.0, want.deviation[c]));
    }
    // Without a source the input is measured; with nothing, the texts are emptied.
    ctx.pictures.erase("source");
    ui->changed(ID(ops::Match::kSetReference), ctx);
    test::Moments const own = test::moments(*test::converted(input, ColorConversion::RGB2LAB), kBox);
    EXPECT_NEAR(match::parseStatistics(V::read(ctx.values).data.str())->mean.r, own.mean[0], 1e-4);
    ctx.pictures.clear();
    // The earlier presses left the mode at ReferenceImage. Setting it to FirstFrame, and the
    // second text to "x", makes it visible that this press empties both texts but leaves the mode
    // alone.
    ctx.values[mode] = V::of({.mode = Mode::FirstFrame}).at(mode);
    ctx.values[targetData] = Value(String("x"));
    ui->changed(ID(ops::Match::kSetReference), ctx);
    EXPECT_EQ(ctx.values[data].toString(), String());
    EXPECT_EQ(ctx.values[targetData].toString(), String());
    EXPECT_EQ(V::read(ctx.values).mode, Mode::FirstFrame);
}

// "First Frame" measures the source at frame 0 whatever frame is rendered; "Every Frame" at the
// frame rendered.
TEST(Match, ReferenceFramesOfEachMode) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("match"), static_cast<Host const*>(nullptr)));
    auto const cpu = test::cpuEngine();
    test::Timeline timeline;
    for (int t = 0; t < 4; ++t) {
        timeline.frames["input"].push_back(test::chart(kBox, 4, 40 + t, 0.1f, 0.9f));
        // The seed and the value range both change with the frame, the upper bound going from 0.4
        // to 0.85, so statistics from the wrong frame miss the expected picture.
        timeline.frames["source"].push_back(test::chart(kBox, 4, 60 + 7 * t, 0.2f, 0.4f + 0.15f * t));
    }
    // Writes the mode into the shared timeline, so it stays set for later evaluations until it is
    // written again.
    auto render = [&](int mode, int t) {
        timeline.values["mode"] = Value(std::int32_t(mode));
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
        ctx.output.time = t;
        EXPECT_TRUE(adapter.op()->eval(ID("output"), timeline, ctx));
        return ctx.image;
    };
    // At frame 0 both modes use the same reference. Frame 3 tells them apart: mode 1 still needs
    // source frame 0, mode 2 needs source frame 3.
    for (int t : {0, 3}) {
        ImagePtr const input = timeline.frames["input"][std::size_t(t)];
        EXPECT_LE(test::maxDifference(*render(1, t), *expected(input, timeline.frames["source"][0], 100, 100), kBox), 2e-4);
        EXPECT_LE(test::maxDifference(*render(2, t), *expected(input, timeline.frames["source"][std::size_t(t)], 100, 100), kBox),
                  2e-4);
    }
    // The output "source" shows the reference of the mode, fitted to the frame (a picture of the
    // frame's size as it is).
    timeline.values["mode"] = Value(std::int32_t(1));
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
    // Any time other than 0 would do; at 0 the check below could not tell the first frame from the
    // current one.
    ctx.output.time = 2;
    EXPECT_TRUE(adapter.op()->eval(ID("source"), timeline, ctx));
    EXPECT_EQ(ctx.image.get(), timeline.frames["source"][0].get());
    timeline.frames.erase("source");
    Operator::EvalContext none;
    none.output = test::outputContext(Request::whole(kFrame), cpu.get());
    // Without a source this output succeeds and stays empty; it does not fall back to the input
    // picture.
    EXPECT_TRUE(adapter.op()->eval(ID("source"), timeline, none));
    EXPECT_FALSE(none.image);
}

// The variable exists so that its initialiser runs and registers the cases during static
// initialisation. The lambda allows the second input and a wider tolerance to be set before
// registering.
int const conformance = [] {
    test::Conformance c{"match",
                        {{"everyFrame", {{"mode", Value(std::int32_t(2))}}},
                         {"firstFrameAmounts", {{"mode", Value(std::int32_t(1))}, {"brightness", Value(70.0)}, {"color", Value(40.0)}}},
                         {"stored", {{"mode", Value(std::int32_t(0))}, {"data", Value(String("60 -5 12 9 4 6"))}}}}};
    c.inputs = {{"input"}, {"source"}};
    c.tolerance = 2e-4;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::match_test
