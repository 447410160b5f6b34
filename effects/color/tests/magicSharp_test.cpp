// "magicSharp" against its definition with the "guidedFilter" child run by hand: at the defaults
// I + shrink(2.5 (I - F1), 0.009) 0.6 per colour channel; amount 0 and a filter too narrow to act
// give I; adjacent passes with equal factors give the band of the later one alone; a region is read
// as far as the widest enabled pass's filter reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::magicSharp_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{72, 48};

// The whole picture as a region of a 1080-line frame: the filter's radii are pixels of such a frame.
Request whole() {
    Request r = Request::whole(kFrame);
    r.frame = Size{1920, 1080};
    return r;
}

using Values = std::vector<std::pair<std::string, Value>>;

Harness sharp(ImagePtr const& input, Values const& values) {
    Harness h("magicSharp");
    h.input("input", input);
    for (auto const& [id, v] : values) h.param(id.c_str(), v);
    return h;
}

Harness guided(ImagePtr const& input, float radius) {
    Harness g("guidedFilter");
    g.input("input", input)
        .param("radius", Value(radius))
        .param("guideStrength", Value(95.0f))
        .param("quality", Value(std::int32_t(1)))
        .param("maxDownsampling", Value(std::int32_t(4)));
    return g;
}

double shrink(double d, double t) { return d > t ? d - t : (d < -t ? d + t : 0.0); }

TEST(MagicSharp, DefaultsSharpenTheFinePassBand) {
    ImagePtr const input = test::picture(kFrame, 21);
    auto const cpu = test::cpuEngine();
    test::Result const got = sharp(input, {}).eval(whole(), *cpu);
    test::Result const f1 = guided(input, 1.6f).eval(whole(), *cpu);
    ASSERT_TRUE(got.image && f1.image);
    double worst = 0, moved = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* i = reinterpret_cast<float const*>(input->pixel(x, y));
            float const* f = reinterpret_cast<float const*>(f1.image->pixel(x, y));
            float const* o = reinterpret_cast<float const*>(got.image->pixel(x, y));
            for (int c = 0; c < 4; ++c) {
                double const want = c == 3 ? i[3] : i[c] + shrink(2.5 * (double(i[c]) - f[c]), 0.009) * 0.6;
                worst = std::max(worst, std::fabs(o[c] - want));
                moved = std::max(moved, std::fabs(double(o[c]) - i[c]));
            }
        }
    EXPECT_LT(worst, 2e-6);
    EXPECT_GT(moved, 1e-2);  // it did sharpen
}

// The CPU rows sharpen eight pixels at a time and the rest of each row one by one, with shrink's
// branches as selections: to the bit what the float steps give pixel by pixel (a frame whose rows
// end in a partial group), at full resolution and where the filter works on a reduced grid (a
// 2160-line frame: radius 3.2 pixels, a third of the resolution), whose rows are sharpened as the
// filter makes them.
TEST(MagicSharp, SharpeningRowsEqualTheFloatStepsToTheBit) {
    struct Case {
        Size frame, of;
    } const cases[] = {{{29, 9}, {1920, 1080}}, {{203, 117}, {3840, 2160}}};
    auto const cpu = test::cpuEngine();
    auto floatShrink = [](float d, float t) { return d > t ? d - t : (d < -t ? d + t : 0.0f); };
    float const w = 250.0f / 100.0f, t = 0.9f / 100.0f, k = 2.0f * 30.0f / 100.0f;
    for (Case const& one : cases) {
        SCOPED_TRACE(testing::Message() << one.frame.width << "x" << one.frame.height << " of a " << one.of.height
                                        << "-line frame");
        ImagePtr const input = test::picture(one.frame, 25);
        Request r = Request::whole(one.frame);
        r.frame = one.of;
        test::Result const got = sharp(input, {}).eval(r, *cpu);
        test::Result const f1 = guided(input, 1.6f).eval(r, *cpu);
        ASSERT_TRUE(got.image && f1.image);
        for (int y = 0; y < one.frame.height; ++y)
            for (int x = 0; x < one.frame.width; ++x) {
                float const* i = reinterpret_cast<float const*>(input->pixel(x, y));
                float const* f = reinterpret_cast<float const*>(f1.image->pixel(x, y));
                float const* o = reinterpret_cast<float const*>(got.image->pixel(x, y));
                for (int c = 0; c < 4; ++c) {
                    float const want = c == 3 ? i[3] : i[c] + floatShrink((i[c] - f[c]) * w, t) * k;
                    ASSERT_EQ(std::memcmp(&o[c], &want, sizeof want), 0) << x << "," << y << " channel " << c;
                }
            }
    }
}

TEST(MagicSharp, SettingsThatAddNoDetailGiveTheInput) {
    ImagePtr const input = test::picture(kFrame, 22);
    auto const cpu = test::cpuEngine();
    for (Values const& v : {Values{{"amount", Value(0.0f)}}, Values{{"radius", Value(0.1f)}, {"enable2", Value(true)}},
                            Values{{"enable1", Value(false)}}}) {
        test::Result const got = sharp(input, v).eval(whole(), *cpu);
        ASSERT_TRUE(got.image);
        EXPECT_LT(test::maxDifference(*got.image, *input, input->dod), 1e-6) << v.front().first;
    }
}

// Passes 2 and 3 with equal factors merge into the band of pass 3 (I - F3, radius 4 r1).
TEST(MagicSharp, EqualAdjacentPassesMerge) {
    ImagePtr const input = test::picture(kFrame, 23);
    auto const cpu = test::cpuEngine();
    Values const both{{"enable1", Value(false)}, {"enable2", Value(true)}, {"enable3", Value(true)},
                      {"sharpen2", Value(80.0f)}, {"sharpen3", Value(80.0f)}};
    Values const third{{"enable1", Value(false)}, {"enable3", Value(true)}, {"sharpen3", Value(80.0f)}};
    test::Result const a = sharp(input, both).eval(whole(), *cpu);
    test::Result const b = sharp(input, third).eval(whole(), *cpu);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(test::maxDifference(*a.image, *b.image, input->dod), 0.0);
}

// The request is grown by what the widest enabled pass's filter reads (8 r1 with all four on).
TEST(MagicSharp, ReadsAsFarAsItsWidestPass) {
    ImagePtr const input = test::picture(kFrame, 24);
    Request tile = whole();
    tile.roi = Box(20, 10, 40, 30);
    Values const all{{"enable2", Value(true)}, {"enable3", Value(true)}, {"enable4", Value(true)}, {"sharpen4", Value(300.0f)}};
    EXPECT_EQ(sharp(input, all).computeROI(tile), guided(input, 8 * 1.6f).computeROI(tile));
    EXPECT_EQ(sharp(input, {}).computeROI(tile), guided(input, 1.6f).computeROI(tile));
}

int const conformance = [] {
    test::Conformance c{"magicSharp",
                        {{"defaults", {}},
                         {"wide", {{"radius", Value(10.0f)}}},
                         {"bands",
                          {{"enable2", Value(true)}, {"enable3", Value(true)}, {"sharpen3", Value(60.0f)}, {"radius", Value(3.0f)},
                           {"amount", Value(120.0f)}, {"chroma", Value(60.0f)}}}}};
    c.tolerance = 1e-4;  // the guided filter's box means on the two engines
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::magicSharp_test
