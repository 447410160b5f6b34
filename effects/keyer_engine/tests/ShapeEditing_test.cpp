// Shape edits against the shapes' geometric meaning (the ray-plane ratio of the reference), the
// order repairs and the sliders against direct formulas, and the synthetic foreground against its
// HSV definition in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "effects/keyer_engine/tests/KeyReference.h"

namespace fxx::ShapeEditing_test {
namespace {

using namespace corvale;
using ref::Vec;

Vec const kGreen = {6000, 48000, 9000};

fixcoef uniformRecord(Vec centre, float in, float mid, float out, uint32_t flags = 0) {
    fixcoef k{};
    initialize_data(&k);
    for (int i = 0; i < 3; ++i) k.center[i] = float(centre[i]);
    std::fill(k.shape_in, k.shape_in + kAxisCount, in);
    std::fill(k.shape_mid, k.shape_mid + kAxisCount, mid);
    std::fill(k.shape_out, k.shape_out + kAxisCount, out);
    k.flags = flags;
    return k;
}

// A colour at distance d from the centre along a random direction (kept inside the cube).
pixeli colourAt(std::mt19937& rng, Vec centre, double d) {
    std::normal_distribution<double> n(0, 1);
    for (;;) {
        Vec u = {n(rng), n(rng), n(rng)};
        double const l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        pixeli p;
        bool ok = true;
        uint16_t c[3];
        for (int i = 0; i < 3; ++i) {
            double const v = std::round(centre[i] + u[i] / l * d);
            ok &= v >= 0 && v <= 65535;
            c[i] = uint16_t(std::clamp(v, 0.0, 65535.0));
        }
        p = {c[0], c[1], c[2], 65535};
        if (ok) return p;
    }
}

float* shapeOf(fixcoef& k, int s) { return s == 0 ? k.shape_in : (s == 1 ? k.shape_mid : k.shape_out); }

double ratioTo(fixcoef const& k, int shape, pixeli p) {
    fixcoef copy = k;
    return ref::shapeRatio(shapeOf(copy, shape), {k.center[0], k.center[1], k.center[2]}, {double(p.r), double(p.g), double(p.b)});
}

TEST(ShapeEditing, GrowAndDentStopAtTheSampleOrChangeNothing) {
    gen_axtable();
    std::mt19937 rng(12);
    using Edit = void (*)(pixeli*, int, int, fixcoef*);
    struct Case {
        Edit edit;
        int shape;
        bool grow;
        double radius;  // of the edited shape
    };
    for (Case c : {Case{jut_in, 0, true, 5000}, Case{jut_mid, 1, true, 10000}, Case{dnt_in, 0, false, 5000},
                   Case{dnt_mid, 1, false, 10000}, Case{dnt_out, 2, false, 20000}}) {
        for (int trial = 0; trial < 40; ++trial) {
            fixcoef k = uniformRecord(kGreen, 5000, 10000, 20000);
            // A sample on the wanted side changes nothing.
            pixeli same = colourAt(rng, kGreen, c.grow ? c.radius * 0.6 : c.radius * 1.5);
            fixcoef before = k;
            c.edit(&same, 1, 1, &k);
            ASSERT_EQ(std::memcmp(&k, &before, sizeof k), 0) << trial;
            // One on the other side moves the shape to it: the sample ends just inside a grown
            // shape or just outside a dented one, within the solver's step (its last bisection
            // step is some 1 % of the radius for a dent).
            pixeli other = colourAt(rng, kGreen, c.grow ? c.radius * 1.4 : c.radius * 0.7);
            c.edit(&other, 1, 1, &k);
            double const r = ratioTo(k, c.shape, other);
            if (c.grow) {
                ASSERT_GE(r, 1.0 - 1e-4) << trial;
                ASSERT_LE(r, 1.03) << trial;
            } else {
                ASSERT_LE(r, 1.02) << trial;
                ASSERT_GE(r, 0.97) << trial;
            }
            // Only the three axes of the sample's triangle moved.
            int const t = getsegment(&other, &k);
            int changed = 0;
            for (int a = 0; a < kAxisCount; ++a) {
                bool const own = a == g_segtable[t][0] || a == g_segtable[t][1] || a == g_segtable[t][2];
                if (shapeOf(k, c.shape)[a] != shapeOf(before, c.shape)[a]) {
                    ASSERT_TRUE(own) << a;
                    ++changed;
                }
            }
            ASSERT_GE(changed, 1);
        }
    }
    // A sample at the centre changes nothing.
    fixcoef k = uniformRecord(kGreen, 5000, 10000, 20000), before = k;
    pixeli centre = {6000, 48000, 9000, 0};
    jut_in(&centre, 1, 1, &k);
    dnt_out(&centre, 1, 1, &k);
    EXPECT_EQ(std::memcmp(&k, &before, sizeof k), 0);
}

TEST(ShapeEditing, GrowingTheOuterShapePushesTheSamplesFurtherOut) {
    std::mt19937 rng(13);
    fixcoef k = uniformRecord(kGreen, 5000, 10000, 20000);
    std::vector<pixeli> s(6);
    for (auto& p : s) p = colourAt(rng, kGreen, 15000);
    auto pushed = [](std::vector<pixeli> v) {
        for (auto& p : v) {
            double const c[3] = {double(p.r), double(p.g), double(p.b)};
            uint16_t o[3];
            for (int i = 0; i < 3; ++i) o[i] = uint16_t(std::trunc(std::clamp(kGreen[i] + 1.1 * (c[i] - kGreen[i]), 0.0, 65535.0)));
            p = {o[0], o[1], o[2], p.a};
        }
        return v;
    };
    auto once = pushed(s), twice = pushed(once);
    jut_out(s.data(), 3, 2, &k);
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(std::memcmp(&s[i], &once[i], sizeof(pixeli)), 0);
    for (auto const& p : s) ASSERT_GE(ratioTo(k, 2, p), 1.0 - 1e-4);
    jut_out(s.data(), 3, 2, &k);
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(std::memcmp(&s[i], &twice[i], sizeof(pixeli)), 0);
}

TEST(ShapeEditing, MedianPrefilterTakesTheLumaMedian) {
    std::mt19937 rng(14);
    std::uniform_int_distribution<int> v(0, 65535);
    auto key = [](pixeli const& p) { return std::clamp(int(0.299 * p.r + 0.5864 * p.g + 0.1146 * p.b), 0, 65535); };
    for (int trial = 0; trial < 200; ++trial) {
        pixeli nine[9];
        std::vector<int> keys;
        for (auto& p : nine) {
            p = {uint16_t(v(rng)), uint16_t(v(rng)), uint16_t(v(rng)), 0};
            keys.push_back(key(p));
        }
        std::sort(keys.begin(), keys.end());
        pixeli const m = eval_median_pixel(nine);
        ASSERT_EQ(key(m), keys[4]) << trial;
        ASSERT_EQ(m.a, keys[4]);
    }
    // Nine equal keys: the pixel that came in at position 1.
    pixeli same[9];
    for (int i = 0; i < 9; ++i) same[i] = {uint16_t(1000 + i), uint16_t(1000 + i), uint16_t(1000 + i), 0};
    for (int i = 0; i < 9; ++i) same[i] = {1000, 1000, 1000, uint16_t(i)};
    pixeli const m = eval_median_pixel(same);
    EXPECT_EQ(m.r, 1000);
    // A 3 x 3 block with the prefilter edits with the median alone; a 2 x 5 block with all ten.
    fixcoef a = uniformRecord(kGreen, 5000, 10000, 20000, CF_MEDIAN), b = a;
    b.flags = 0;
    std::vector<pixeli> block(9);
    for (auto& p : block) p = colourAt(rng, kGreen, 9000 + v(rng) % 4000);
    std::vector<pixeli> copy = block;
    pixeli med = eval_median_pixel(copy.data());
    jut_in(block.data(), 3, 3, &a);
    jut_in(&med, 1, 1, &b);
    EXPECT_EQ(std::memcmp(a.shape_in, b.shape_in, sizeof a.shape_in), 0);
    fixcoef c = uniformRecord(kGreen, 5000, 10000, 20000, CF_MEDIAN), d = c;
    d.flags = 0;
    std::vector<pixeli> ten(10);
    for (auto& p : ten) p = colourAt(rng, kGreen, 9000 + v(rng) % 4000);
    jut_in(ten.data(), 2, 5, &c);
    jut_in(ten.data(), 10, 1, &d);
    EXPECT_EQ(std::memcmp(c.shape_in, d.shape_in, sizeof c.shape_in), 0);
}

TEST(ShapeEditing, OrderRepairsFollowTheirRules) {
    std::mt19937 rng(15);
    std::uniform_real_distribution<float> r(1, 60000);
    for (int rule = 0; rule <= 3; ++rule) {
        fixcoef k{};
        initialize_data(&k);
        for (int a = 0; a < kAxisCount; ++a) k.shape_in[a] = r(rng), k.shape_mid[a] = r(rng), k.shape_out[a] = r(rng);
        fixcoef const before = k;
        remove_inconsistence(rule, &k);
        for (int a = 0; a < kAxisCount; ++a) {
            float in = before.shape_in[a], mid = before.shape_mid[a], out = before.shape_out[a];
            if (rule == 0) mid = std::max(mid, in), out = std::max(out, mid);
            if (rule == 1) in = std::min(in, mid), out = std::max(out, mid);
            if (rule == 2) mid = std::min(mid, out), in = std::min(in, mid);
            ASSERT_TRUE(k.shape_in[a] == in && k.shape_mid[a] == mid && k.shape_out[a] == out) << rule;
            if (rule < 3) {
                ASSERT_TRUE(in <= mid && mid <= out);
            }
        }
    }
    remove_inconsistence(0, nullptr);
}

TEST(ShapeEditing, SelectingABackingStartsAKeyThatExcludesTheSyntheticForeground) {
    // A grey backing gives no synthetic colours: inner 1, middle and outer 32640.
    fixcoef k{};
    initialize_data(&k);
    pixeli grey = {30000, 30000, 30000, 0};
    corvale_select_bg(&grey, &k);
    for (int a = 0; a < kAxisCount; ++a) ASSERT_TRUE(k.shape_in[a] == 1 && k.shape_mid[a] == 32640 && k.shape_out[a] == 32640);
    EXPECT_TRUE(k.center[0] == 30000 && k.center[1] == 30000 && k.center[2] == 30000);
    // A green backing: every synthetic colour ends on or outside the outer shape.
    pixeli green = {6000, 48000, 9000, 0};
    corvale_select_bg(&green, &k);
    pixeli* list = nullptr;
    int const n = generate_fakefg(&list, &k);
    ASSERT_EQ(n, 10000);
    int inside = 0;
    for (int i = 0; i < n; i += 7) inside += ratioTo(k, 2, list[i]) > 1.0 + 1e-3;
    corvRelease(list);
    EXPECT_EQ(inside, 0);
    for (int a = 0; a < kAxisCount; ++a) ASSERT_TRUE(k.shape_in[a] <= k.shape_mid[a] && k.shape_mid[a] <= k.shape_out[a]);
    EXPECT_LT(*std::min_element(k.shape_out, k.shape_out + kAxisCount), 130560.0f);
    corvale_select_bg(nullptr, &k);
    corvale_select_bg(&green, nullptr);
}

// HSV hue in sextants of a colour, double precision.
double hueOf(pixeli const& p) {
    double const r = p.r / 65535.0, g = p.g / 65535.0, b = p.b / 65535.0;
    double const V = std::max({r, g, b}), m = std::min({r, g, b}), c = V - m;
    if (c <= 0) return -1;
    double h = V == r ? (g - b) / c : (V == g ? 2 + (b - r) / c : 4 + (r - g) / c);
    return h < 0 ? h + 6 : h;
}

TEST(SyntheticForeground, SuitabilityAndHues) {
    struct Case {
        float r, g, b;
        int count1;
    };
    // Grey (S below 0.1) and pale (S 0.5, V 0.95) backings are unsuitable.
    for (Case c : {Case{30000, 30000, 30000, 0}, Case{31000, 30000, 30000, 0}, Case{62258, 31129, 31129, 0},
                   Case{0, 65535, 0, 10000}, Case{3000, 8000, 50000, 10000}}) {
        fixcoef k{};
        initialize_data(&k);
        k.center[0] = c.r, k.center[1] = c.g, k.center[2] = c.b;
        pixeli* list = nullptr;
        EXPECT_EQ(generate_fakefg(&list, &k), c.count1) << c.r << "," << c.g << "," << c.b;
        ASSERT_NE(list, nullptr);
        corvRelease(list);
        list = nullptr;
        EXPECT_EQ(generate_fakefg2(&list, &k, 0.1f), 10000);
        corvRelease(list);
    }
    // A saturated green backing: every coloured entry lies between blue and red (hues 4..6);
    // level 49 is white but for its last step, which is black.
    fixcoef k{};
    initialize_data(&k);
    k.center[1] = 65535;
    pixeli* list = nullptr;
    ASSERT_EQ(generate_fakefg(&list, &k), 10000);
    for (int i = 0; i < 10000; ++i) {
        double h = hueOf(list[i]);
        if (h < 0) continue;
        if (h < 1e-3) h += 6;  // red, the end of the range
        ASSERT_TRUE(h >= 4 - 1e-3 && h <= 6 + 1e-3) << i << " hue " << h;
    }
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 99; ++j) {
            pixeli const p = list[half * 5000 + 4900 + j];
            ASSERT_TRUE(p.r == 65535 && p.g == 65535 && p.b == 65535) << j;
        }
        pixeli const last = list[half * 5000 + 4999];
        EXPECT_TRUE(last.r == 0 && last.g == 0 && last.b == 0);
    }
    corvRelease(list);
    EXPECT_EQ(generate_fakefg(nullptr, &k), -1);
    EXPECT_EQ(generate_fakefg2(&list, nullptr, 0.1f), -1);
}

TEST(ShapeEditing, FineTuneSlidersMoveTheRegisteredAxes) {
    std::mt19937 rng(16);
    fixcoef k = uniformRecord(kGreen, 5000, 10000, 20000);
    pixeli c = colourAt(rng, kGreen, 7000);
    ASSERT_EQ(corvale_registtuneaxis(c, &k), 1);
    int const t = getsegment(&c, &k);
    Vec const d = {c.r - kGreen[0], c.g - kGreen[1], c.b - kGreen[2]};
    Vec w = ref::coneWeights(t, d);
    double const sum = w[0] + w[1] + w[2];
    // A colour at the centre does not register, and the slot keeps the first colour.
    pixeli centre = {6000, 48000, 9000, 0};
    EXPECT_EQ(corvale_registtuneaxis(centre, &k), -1);
    corvale_modify_low(&k, 1, 0.0f);
    for (int j = 0; j < 3; ++j) {
        double const want = std::max(5000 - 65535 * w[size_t(j)] / sum, 1.0);
        EXPECT_NEAR(k.shape_in[g_segtable[t][j]], want, 0.5) << j;
    }
    for (int a = 0; a < kAxisCount; ++a) ASSERT_TRUE(k.shape_in[a] <= k.shape_mid[a] && k.shape_mid[a] <= k.shape_out[a]);
    corvale_modify_low(&k, 1, 0.5f);
    for (int a = 0; a < kAxisCount; ++a) ASSERT_EQ(k.shape_in[a], 5000.0f);
    corvale_modify_color(&k, 1, 1.0f);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(k.shape_out[g_segtable[t][j]], 20000 + 65535 * w[size_t(j)] / sum, 0.5) << j;
    fixcoef before = k;
    corvale_modify_high(&k, 0, 0.9f);
    EXPECT_EQ(std::memcmp(&k, &before, sizeof k), 0);
    // Small steps scale the triangle's radii by 1 + weight x 0.07 (or -0.0654).
    fixcoef s = uniformRecord(kGreen, 5000, 10000, 20000);
    ljut_out(c, &s, 1.0f);
    ldnt_in(c, &s, 1.0f);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(s.shape_out[g_segtable[t][j]], 20000 * (1 + w[size_t(j)] / sum * 0.07), 0.05);
        EXPECT_NEAR(s.shape_in[g_segtable[t][j]], 5000 * (1 - w[size_t(j)] / sum * 0.0654), 0.05);
    }
    EXPECT_EQ(corvale_registtuneaxis(c, nullptr), -1);
    corvale_modify_low(nullptr, 1, 0.2f);
    makesphereshape(1234, 1, &s);
    for (float r : s.shape_mid) ASSERT_EQ(r, 1234.0f);
    makesmallestshape(&s);
    for (int a = 0; a < kAxisCount; ++a) ASSERT_TRUE(s.shape_in[a] == 1 && s.shape_mid[a] == 1 && s.shape_out[a] == 1);
}

}  // namespace
}  // namespace fxx::ShapeEditing_test
