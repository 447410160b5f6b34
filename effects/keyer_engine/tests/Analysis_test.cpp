// The statistics behind the automatic key: the histogram operations against direct formulas, the
// thinning of long sample lists, the histogram analysis's refusals, backing detection on plates
// of known hue, and the automatic key of a plate keyed end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "effects/keyer_engine/Histogram.h"
#include "effects/keyer_engine/tests/KeyReference.h"
#include "effects/keyer_engine/tests/Plates.h"

namespace fxx::Analysis_test {
namespace {

using namespace corvale;

// The entry count comes from the list's length, so each literal below fixes both the size and the
// content of its histogram. values() is the inverse, which lets a whole histogram be compared in
// one expectation.
hgram make(std::vector<int> const& v) {
    hgram h(int(v.size()));
    std::copy(v.begin(), v.end(), h.entry);
    return h;
}

std::vector<int> values(hgram const& h) { return std::vector<int>(h.entry, h.entry + h.size); }

TEST(Hgram, OperationsFollowTheirFormulas) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> v(-500, 3000);
    std::vector<int> e(40);
    for (int& x : e) x = v(rng);
    // smooth() works in place, so e keeps the unsmoothed input. The expected values must come from
    // the original neighbours, not from entries already smoothed.
    hgram h = make(e);
    h.smooth();
    for (int i = 0; i < 40; ++i) {
        // The ends weigh themselves 3 and their one neighbour 1; the inner entries use weights 1,
        // 2, 1. Integer division truncates towards zero, and the input range includes negatives: a
        // sum of -7 gives -1, where an arithmetic shift would give -2.
        int const want = i == 0 ? (e[1] + 3 * e[0]) / 4
                                : (i == 39 ? (e[38] + 3 * e[39]) / 4 : (e[size_t(i) - 1] + 2 * e[size_t(i)] + e[size_t(i) + 1]) / 4);
        ASSERT_EQ(h.entry[i], want) << i;
    }
    // diff of size 3 replaces entry 0 only, and the size becomes 2.
    hgram d = make({5, 9, 20});
    // Entry 0 becomes 9 - 5 = 4, while entry 1 keeps its 9 instead of turning into 20 - 9 = 11.
    d.diff();
    EXPECT_EQ(d.size, 2);
    EXPECT_EQ(values(d), (std::vector<int>{4, 9}));
    // normalize to a total near 21600.
    hgram n = make({1, 2, 3, 4});
    // The entries sum to 10, so each one is scaled by 21600 / 10 = 2160.
    n.normalize_180x120();
    EXPECT_EQ(values(n), (std::vector<int>{2160, 4320, 6480, 8640}));
    hgram z = make({0, 0, 0});
    // A total of zero has no scale factor, and the entries have to stay zero.
    z.normalize_180x120();
    EXPECT_EQ(values(z), (std::vector<int>{0, 0, 0}));
    // Peaks, rises and falls.
    hgram p = make({5, 1, 4, 4, 2, 8, 3});
    // The peak 4, 4 is reported by its first index, 2. The 5 at index 0 is larger than its
    // neighbour but is not the answer. From 3 the search reaches the 8, and from the last index
    // nothing is left, which gives -1.
    EXPECT_EQ(p.search_pinnacle_from(0), 2);
    EXPECT_EQ(p.search_pinnacle_from(3), 5);
    EXPECT_EQ(p.search_pinnacle_from(6), -1);
    hgram r = make({0, 3, 20, 10, 50, 49, 0});
    // From 0 the search passes the 3 and stops at the 20. Started on that 20 it goes on to the 50
    // at index 4, so an answer can be fed back in as the next start.
    EXPECT_EQ(r.diff_detect_forward_increase_from(0), 2);
    EXPECT_EQ(r.diff_detect_forward_increase_from(2), 4);
    hgram f = make({0, -100, -700, -300, -1000, -20, 0});
    // In this direction the start index itself can be the answer, as with -1000 at 4 and -700 at
    // 2. A start of -1 comes back as -1.
    EXPECT_EQ(f.diff_detect_reverse_increase_from(4), 4);
    EXPECT_EQ(f.diff_detect_reverse_increase_from(2), 2);
    EXPECT_EQ(f.diff_detect_reverse_increase_from(-1), -1);
    int mn, mx, first, last;
    // first and last are the indices of the outermost non-zero entries, 4 and 2; the zero between
    // them at index 2 does not end the range.
    make({0, 4, 0, 9, 2, 0}).get_info(mn, mx, first, last);
    EXPECT_TRUE(mn == 0 && mx == 9 && first == 1 && last == 4);
    hgram rev = make({1, 2, 3});
    rev.reverse_entry();
    EXPECT_EQ(values(rev), (std::vector<int>{3, 2, 1}));
    // Assignment between sizes: the target takes the source's size and entries.
    hgram small(3), big = make(std::vector<int>(300, 7));
    small = big;
    EXPECT_EQ(small.size, 300);
    EXPECT_EQ(values(small), values(big));
    // The opposite direction: 300 entries shrink to 2, with a temporary as the source.
    big = make({1, 2});
    EXPECT_EQ(values(big), (std::vector<int>{1, 2}));
}

TEST(Hgram, FindLocatesTheSecondRun) {
    // First run from the top at 59..50, second run 30..25 (more than 7 below the first's end).
    std::vector<int> e(60, 0);
    for (int i = 50; i < 60; ++i) e[size_t(i)] = 100;
    for (int i = 25; i <= 30; ++i) e[size_t(i)] = 100;
    hgram h = make(e);
    // The four outputs start at -1, which is none of the expected answers, so an output left
    // unwritten shows up as a failure.
    int secondLow = -1, secondTop = -1, firstTop = -1, firstEnd = -1, threshold = 10;
    EXPECT_TRUE(h.find(secondLow, secondTop, firstTop, firstEnd, threshold));
    EXPECT_EQ(firstTop, 59);
    // The two runs report their lower ends differently. firstEnd is one below the last index of
    // the first run, 49 for a run down to 50, while secondLow is the last index inside the second
    // run, 25.
    EXPECT_EQ(firstEnd, 49);
    EXPECT_EQ(secondTop, 30);
    EXPECT_EQ(secondLow, 25);
    // All twenty entries exceed the threshold of 10, so the first run reaches index 0 and there is
    // no second one to find.
    hgram one = make(std::vector<int>(20, 50));
    EXPECT_FALSE(one.find(secondLow, secondTop, firstTop, firstEnd, threshold));
}

TEST(Analysis, LongSampleListsAreThinnedEvenly) {
    std::vector<pixeli> s(25000);
    // Each sample carries its own index, low 16 bits in r and high bits in g, so what is left
    // after thinning tells which source sample landed in which slot.
    for (size_t i = 0; i < s.size(); ++i) s[i] = {uint16_t(i & 0xffff), uint16_t(i >> 16), 0, 0};
    ASSERT_EQ(corvThinSamples(s.data(), 25000), 10000);
    // The step is 25000 / 10000 = 2 in integer division, so slot k holds sample 2k; slot 9998, for
    // example, holds sample 19996.
    for (int k = 0; k < 9999; ++k) ASSERT_EQ(s[size_t(k)].r | (s[size_t(k)].g << 16), 2 * k) << k;
    EXPECT_EQ(s[9999].r, 9999);
    std::vector<pixeli> few(500, pixeli{1, 2, 3, 4});
    // A list below the limit keeps its count, and a negative count is answered with 0.
    EXPECT_EQ(corvThinSamples(few.data(), 500), 500);
    EXPECT_EQ(corvThinSamples(few.data(), -3), 0);
}

TEST(Analysis, DistanceBinsAndTheDominanceTest) {
    struct Case {
        int t, bin;
    };
    // Bins count down from 128 as the distance grows, and negative distances share the bin of 0.
    // The cases fit 128 - (t + 448) / 512 in integer division: 63 gives 128 - 0, 64 gives 128 - 1,
    // 65599 gives 128 - 128 = 0, and 65600 gives -1, past the last bin.
    for (Case c : {Case{-5, 128}, Case{0, 128}, Case{63, 128}, Case{64, 127}, Case{511, 127}, Case{1023, 126}, Case{65535, 0},
                   Case{65599, 0}, Case{65600, -1}})
        EXPECT_EQ(corvDistanceBin(c.t), c.bin) << c.t;
    pixeli green = {6000, 48000, 9000, 0}, blue = {5000, 9000, 50000, 0}, red = {50000, 100, 100, 0};
    EXPECT_TRUE(corvBackingDominant(100, 1000, 100, green, 1.0f));  // 1.2 G > R for a green with little B
    // Only red differs from the case above: 1.2 * 1000 = 1200 exceeds 100 but not 5000.
    EXPECT_FALSE(corvBackingDominant(5000, 1000, 100, green, 1.0f));
    // The two blue cases lie on either side of the factor 1.05: blue at 1000 exceeds 1.05 * 900 =
    // 945 but not 1.05 * 990 = 1039.5.
    EXPECT_TRUE(corvBackingDominant(100, 900, 1000, blue, 1.05f));
    EXPECT_FALSE(corvBackingDominant(100, 990, 1000, blue, 1.05f));
    EXPECT_TRUE(corvBackingDominant(300, 200, 100, red, 1.0f));
    // The spill edge: strength 0 gives the pixel, 1 the point where the colour stops looking
    // like backing, which still passes the test while a step beyond it does not.
    pixeli px = {9000, 40000, 10000, 7}, out = {0, 0, 0, 99};
    // The output's alpha is preset to 99 and the pixel's is 7, so this also shows that only the
    // three colour channels are written.
    spill_edge_proc(&px, &green, &out, 0.0f, 1.0f);
    EXPECT_TRUE(out.r == px.r && out.g == px.g && out.b == px.b && out.a == 99);
    spill_edge_proc(&px, &green, &out, 1.0f, 1.0f);
    EXPECT_GT(out.r, px.r);
    // At the edge 1.2 G equals R. The tolerance of 1.2 * 8 + 8 = 17.6 leaves room for an error of
    // 8 in each of the two channels.
    EXPECT_NEAR(1.2 * out.g, double(out.r), 1.2 * 8 + 8);
}

TEST(Analysis, HistogramWithoutSamplesChangesNothing) {
    fixcoef k{};
    initialize_data(&k);
    pixeli backing = {6000, 48000, 9000, 0}, image[4] = {};
    fixcoef const before = k;
    // Each call takes away one requirement: the width, the height, the image, then the backing.
    // The two overloads signal refusal differently, one with the integer 0 and one with false.
    EXPECT_EQ(histogram_proc(&backing, image, 0, 4, &k, true, 0.1f, 0.1f, 1.0f, 1.0f, true, true, false, true), 0);
    EXPECT_FALSE(histogram_proc(&backing, image, 2, 0, &k, true, true, 0.1f, 0.1f, false, true, 1, 1, 1.0f, 1.0f));
    EXPECT_FALSE(histogram_proc(&backing, nullptr, 2, 2, &k, true, true, 0.1f, 0.1f, false, true, 1, 1, 1.0f, 1.0f));
    EXPECT_EQ(histogram_proc(nullptr, image, 2, 2, &k, true, 0.1f, 0.1f, 1.0f, 1.0f, true, true, false, true), 0);
    EXPECT_EQ(std::memcmp(&k, &before, sizeof k), 0);
}

TEST(Analysis, StepsBelowOneCountAsOne) {
    uint16_t const green[3] = {6000, 48000, 9000};
    auto plate = plates::greenPlate(64, 48, green);
    pixeli backing = {6000, 48000, 9000, 0};
    fixcoef a{};
    initialize_data(&a);
    corvale_select_bg_chromascreen(&backing, &a);
    // histogram_proc edits its record in place, so both copies must be taken before the first run:
    // b is the input of the second run, c the untouched reference.
    fixcoef b = a, c = a;
    bool const ra = histogram_proc(&backing, plate.px.data(), 64, 48, &a, false, true, 0.0f, 0.0f, false, true, 1, 1, 1.0f, 1.02f);
    bool const rb = histogram_proc(&backing, plate.px.data(), 64, 48, &b, false, true, 0.0f, 0.0f, false, true, 0, -4, 1.0f, 1.02f);
    // Equal records alone would prove little, since two runs that both did nothing would match as
    // well. The check against c rules that out.
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_TRUE(ra);
    EXPECT_NE(std::memcmp(&a, &c, sizeof a), 0);  // the analysis edited the shapes
}

TEST(BackingDetection, FindsGreenAndBlueNeverRed) {
    uint16_t const green[3] = {6000, 48000, 9000}, blue[3] = {5000, 12000, 50000};
    struct Case {
        uint16_t const* backing;
        int type;
        bool found;
    };
    // The last argument of the detection restricts the hue: 0 accepts green or blue, 1 accepts
    // green but not blue, and 2 accepts blue but not green.
    for (Case c : {Case{green, 0, true}, Case{green, 1, true}, Case{green, 2, false}, Case{blue, 0, true},
                   Case{blue, 2, true}, Case{blue, 1, false}}) {
        auto plate = plates::greenPlate(80, 60, c.backing);
        pixeli out = {1, 2, 3, 4};
        int const r = autodetection_bgcolor_common(plate.px.data(), 80, 60, &out, nullptr, nullptr, c.type);
        EXPECT_EQ(r, c.found ? 1 : -1) << c.type;
        if (c.found) {
            // Indexing from &out.r relies on r, g and b lying next to each other in that order in
            // pixeli.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR((&out.r)[i], c.backing[i], 600) << i;
        } else {
            // A failed detection must not touch the output, so the preset 1, 2, 3, 4 has to
            // survive.
            EXPECT_TRUE(out.r == 1 && out.g == 2 && out.b == 3 && out.a == 4);
        }
    }
    // A large red cluster beside a smaller green one: the green is chosen.
    std::vector<pixeli> img(100 * 50);
    // The image is 100 wide, so i % 100 is the column: columns 0 to 69 are red and 70 to 99 green,
    // 3500 pixels against 1500. The i % 7 term spreads the green over seven neighbouring values.
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = i % 100 < 70 ? pixeli{50000, 5000, 4000, 0} : pixeli{uint16_t(6000 + i % 7), 48000, 9000, 0};
    pixeli out{};
    ASSERT_EQ(autodetection_bgcolor(img.data(), 100, 50, &out, nullptr, nullptr), 1);
    // The red cluster has a green value of 5000, so this bound alone tells which cluster was
    // picked.
    EXPECT_GT(out.g, 40000);
    // Bounds reject a candidate: a lower bound on green above the plate's green fails.
    int low[3] = {0, 50000, 0};
    EXPECT_EQ(autodetection_bgcolor(img.data(), 100, 50, &out, low, nullptr), -1);
    // Only red or only grey: nothing qualifies.
    std::vector<pixeli> red(400, pixeli{50000, 5000, 4000, 0}), grey(400, pixeli{30000, 30000, 30000, 0});
    EXPECT_EQ(autodetection_bgcolor(red.data(), 20, 20, &out, nullptr, nullptr), -1);
    EXPECT_EQ(autodetection_bgcolor(grey.data(), 20, 20, &out, nullptr, nullptr), -1);
    // A null image and a zero width get the same -1 as an image without a usable backing.
    EXPECT_EQ(autodetection_bgcolor(nullptr, 20, 20, &out, nullptr, nullptr), -1);
    EXPECT_EQ(autodetection_bgcolor(grey.data(), 0, 20, &out, nullptr, nullptr), -1);
}

TEST(AutoCompute, AGreenPlateKeysBackingOutAndSubjectIn) {
    uint16_t const green[3] = {6000, 48000, 9000};
    int const w = 120, h = 90;
    auto plate = plates::greenPlate(w, h, green, 500, 3);
    fixcoef k{};
    initialize_data(&k);
    pixeli bg{}, fg{};
    ASSERT_EQ(autocompute_pixel(plate.px.data(), w, h, &bg, &fg, &k, 0.0f, 0.0f, 1.0f, 1.02f, true, nullptr, nullptr), 1);
    EXPECT_NEAR(bg.g, 48000, 600);
    // The flag is set after the analysis and before corvcoef_begin, so the record is complete when
    // the keyer prepares it. corvcoef_begin and corvcoef_finish bracket the keying call.
    k.flags |= CF_NOBG;
    corvcoef_begin(&k);
    std::vector<pixelf> in(plate.px.size()), out(plate.px.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = {float(plate.px[i].r), float(plate.px[i].g), float(plate.px[i].b), 65535};
    doCorvProc_Float(in.data(), out.data(), nullptr, nullptr, w, h, 65535.0f, &k, nullptr);
    corvcoef_finish(&k);
    int wrongBacking = 0, wrongSubject = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        // The comparisons add 0 or 1, so these are pixel counts. Alpha must be exactly 0 or
        // exactly 65535; pixels of any other region are not judged.
        if (plate.region[i] == plates::Backing) wrongBacking += out[i].a != 0.0f;
        if (plate.region[i] == plates::Subject) wrongSubject += out[i].a != 65535.0f;
    }
    EXPECT_EQ(wrongBacking, 0);
    EXPECT_EQ(wrongSubject, 0);
    // The three shapes must stay nested on every axis: inner within middle within outer, with
    // equality allowed.
    for (int a = 0; a < kAxisCount; ++a) ASSERT_TRUE(k.shape_in[a] <= k.shape_mid[a] && k.shape_mid[a] <= k.shape_out[a]);
}

TEST(AutoCompute, NoBackingPrintsTheErrorAndLeavesTheRecord) {
    std::vector<pixeli> grey(30 * 20, pixeli{30000, 31000, 30500, 0});
    fixcoef k{};
    initialize_data(&k);
    fixcoef const before = k;
    pixeli bg = {1, 2, 3, 4}, fg = {5, 6, 7, 8};
    testing::internal::CaptureStderr();
    int const r = autocompute_pixel(grey.data(), 30, 20, &bg, &fg, &k, 0.0f, 0.0f, 1.0f, 1.02f, true, nullptr, nullptr);
    // GetCapturedStderr also ends the capture, so it has to run before the next CaptureStderr. The
    // text is compared whole, newline included.
    std::string const text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(text, "corvale error: autodetection failed\n");
    EXPECT_EQ(std::memcmp(&k, &before, sizeof k), 0);
    EXPECT_TRUE(bg.r == 1 && bg.a == 4 && fg.r == 5 && fg.a == 8);
    // No output at all: refused before any work, and nothing printed.
    testing::internal::CaptureStderr();
    // The return value is the same -1 as for a failed detection, so only the silence on stderr
    // tells the two refusals apart.
    EXPECT_EQ(autocompute_pixel(grey.data(), 30, 20, nullptr, nullptr, &k, 0, 0, 1, 1.02f, true, nullptr, nullptr), -1);
    EXPECT_EQ(autocompute_pixel_whitescreen(grey.data(), 30, 20, nullptr, nullptr, &k), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::memcmp(&k, &before, sizeof k), 0);
}

TEST(AutoCompute, BgOutNullKeepsCentreAndSetsTheInnerShape) {
    uint16_t const green[3] = {6000, 48000, 9000};
    auto plate = plates::greenPlate(60, 40, green, 300, 5);
    fixcoef k{};
    initialize_data(&k);
    pixeli backing = {6000, 48000, 9000, 0};
    corvale_select_bg_chromascreen(&backing, &k);
    // Selecting the backing put the centre at that colour, so the move must come afterwards. The
    // 100 units of difference show whether the analysis reset the centre.
    k.center[0] = 6100;  // moved by hand: kept
    pixeli fg{};
    ASSERT_EQ(autocompute_pixel(plate.px.data(), 60, 40, nullptr, &fg, &k, 0, 0, 1, 1.02f, false, nullptr, nullptr), 1);
    EXPECT_EQ(k.center[0], 6100.0f);
    for (float r : k.shape_in) ASSERT_LE(r, 2550.0f);
}

TEST(AutoCompute, WhiteScreenAndCleanerRun) {
    // All colours lighter than luma 0.9 and nothing opaque: the plain white key.
    std::vector<pixeli> light(40 * 30, pixeli{64000, 64500, 65000, 0});
    fixcoef k{};
    initialize_data(&k);
    pixeli bg{}, fg = {9, 9, 9, 9};
    // Luma 0.9 is 58981.5 on the 16-bit scale, and every channel here is above 64000 or equal to
    // it, so the pixels pass whatever the channel weights. With nothing opaque to sample, fg keeps
    // its preset 9s.
    ASSERT_EQ(autocompute_pixel_whitescreen(light.data(), 40, 30, &bg, &fg, &k), 1);
    EXPECT_TRUE(bg.r == 65535 && bg.g == 65535 && bg.b == 65535);
    EXPECT_TRUE(fg.r == 9 && fg.a == 9);
    for (int a = 0; a < kAxisCount; ++a) ASSERT_TRUE(k.shape_in[a] == 1 && k.shape_mid[a] == 32640 && k.shape_out[a] == 32640);
    // Cleaner, mode 0: the image is keyed and the shapes stay.
    uint16_t const green[3] = {6000, 48000, 9000};
    auto plate = plates::greenPlate(50, 40, green, 300, 6);
    fixcoef c{};
    initialize_data(&c);
    pixeli backing = {6000, 48000, 9000, 0};
    corvale_select_bg(&backing, &c);
    fixcoef const before = c;
    EXPECT_EQ(autocompute_cleaner(plate.px.data(), 50, 40, &bg, &fg, &c, 0, 0, 1.5f, 0.5f, 3, 0), 1);
    EXPECT_EQ(std::memcmp(c.shape_in, before.shape_in, sizeof c.shape_in), 0);
    EXPECT_EQ(std::memcmp(c.shape_out, before.shape_out, sizeof c.shape_out), 0);
    // The same record goes in again with mode 6 in place of 0. The shapes may move now, so only
    // their nesting is checked.
    EXPECT_EQ(autocompute_cleaner(plate.px.data(), 50, 40, &bg, &fg, &c, 0, 0, 1.5f, 0.5f, 3, 6), 1);
    for (int a = 0; a < kAxisCount; ++a) ASSERT_TRUE(c.shape_in[a] <= c.shape_mid[a] && c.shape_mid[a] <= c.shape_out[a]);
    // A null image still returns 1 here, unlike in the detection, where it returns -1.
    EXPECT_EQ(autocompute_cleaner(nullptr, 50, 40, &bg, &fg, &c, 0, 0, 0.5f, 0.5f, 3, 6), 1);
}

}  // namespace
}  // namespace fxx::Analysis_test
