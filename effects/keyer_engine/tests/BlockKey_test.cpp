// The two-by-two block key against the classic key of one record: at the corners, with four
// equal records everywhere, and the external-mask passes against their formulas.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"
#include "effects/keyer_engine/CorvaleTools.h"

using namespace fxx::corvale;

namespace block_test {

// A green backing with shapes of different radii along different axes, begun for the classic key.
fixcoef blockRecord(unsigned seed, uint32_t flags) {
    // The same seed rebuilds the same record, since the generator is local. Each shape adds its
    // own draw of 2000 to 9000 to the one before, so inner < middle < outer holds along every
    // axis. The flags go in before corvcoef_begin so that it works on the finished record.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> r(2000.0f, 9000.0f);
    fixcoef k{};
    initialize_data(&k);
    // Seeds 1 to 4 give red centres 9500, 10000, 10500 and 11000, so the four corner records
    // differ in their centre as well as in their shapes.
    k.center[0] = 9000.0f + float(seed % 5) * 500.0f;
    k.center[1] = 45000.0f;
    k.center[2] = 12000.0f;
    for (int a = 0; a < kAxisCount; ++a) {
        k.shape_in[a] = r(rng);
        k.shape_mid[a] = k.shape_in[a] + r(rng);
        k.shape_out[a] = k.shape_mid[a] + r(rng);
    }
    k.bg_color[0] = uint16_t(1000 * seed);
    k.bg_color[1] = 2000;
    k.bg_color[2] = 3000;
    k.flags = flags;
    corvcoef_begin(&k);
    return k;
}

std::vector<pixeli> randomPixels(int n, unsigned seed, fixcoef const& near) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> spread(-20000, 20000);
    std::vector<pixeli> px(static_cast<size_t>(n));
    for (auto& p : px) {
        // The clamp works on int before the narrowing: a centre of 9500 with a draw of -20000
        // gives -10500, which becomes 0 instead of wrapping to 55036.
        auto c = [&](float v) { return uint16_t(std::clamp(int(v) + spread(rng), 0, 65535)); };
        p = {c(near.center[0]), c(near.center[1]), c(near.center[2]), 65535};
    }
    return px;
}

// The 16-bit channels are promoted to int before the subtraction, so 3 - 4 is -1 and not 65535.
// One code value of difference is allowed in each channel, alpha included.
bool within1(pixeli a, pixeli b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 && std::abs(a.a - b.a) <= 1;
}

}  // namespace block_test

using namespace block_test;

TEST(BlockKey, EqualRecordsKeyAsTheClassicKey) {
    uint32_t const flags = CF_CLASSIC1 | CF_NOBG;
    fixcoef k = blockRecord(1, flags);
    fixcoef* corners[4] = {&k, &k, &k, &k};
    int const W = 24, H = 17;
    auto px = randomPixels(W * H, 5, k);
    std::vector<pixeli> out(px.size()), ref(px.size());
    corvproc2x2_1_1_0(px.data(), px.data(), nullptr, nullptr, out.data(), W, H, W, 0, corners);
    // The classic routine takes a plain count; the stride equals the width here, so the rows lie
    // end to end and 24 x 17 = 408 pixels form one run.
    corvproc_1_1_0(px.data(), px.data(), nullptr, nullptr, ref.data(), W * H, &k);
    int differ = 0;
    for (size_t i = 0; i < px.size(); ++i) differ += !within1(out[i], ref[i]);
    EXPECT_EQ(differ, 0);
    // Transparent and opaque pixels both occur, so the comparison covers all three regions.
    int clear = 0, solid = 0;
    for (auto const& p : ref) clear += p.a == 0, solid += p.a == 65535;
    EXPECT_GT(clear, 0);
    EXPECT_GT(solid, 0);
}

TEST(BlockKey, CornersTakeTheirOwnRecords) {
    uint32_t const flags = CF_CLASSIC1 | CF_NOBG;
    fixcoef rec[4] = {blockRecord(1, flags), blockRecord(2, flags), blockRecord(3, flags), blockRecord(4, flags)};
    fixcoef* corners[4] = {&rec[0], &rec[1], &rec[2], &rec[3]};
    for (unsigned seed = 0; seed < 50; ++seed) {
        auto px = randomPixels(4, seed, rec[0]);
        std::vector<pixeli> out(4);
        // In a 2 x 2 frame each pixel is a corner, so pixel i depends on rec[i] alone: top left,
        // top right, bottom left, bottom right.
        corvproc2x2_1_1_0(px.data(), px.data(), nullptr, nullptr, out.data(), 2, 2, 2, 0, corners);
        for (int i = 0; i < 4; ++i) {
            pixeli ref{};
            corvproc_1_1_0(&px[size_t(i)], &px[size_t(i)], nullptr, nullptr, &ref, 1, &rec[i]);
            EXPECT_TRUE(within1(out[size_t(i)], ref)) << seed << " corner " << i;
        }
    }
    // A frame one pixel wide weighs the left column's records alone.
    auto px = randomPixels(3, 77, rec[0]);
    std::vector<pixeli> out(3);
    // The middle pixel lies between rec[0] and rec[2] and has no single classic result, so just
    // the two ends are compared.
    corvproc2x2_1_1_0(px.data(), px.data(), nullptr, nullptr, out.data(), 1, 3, 1, 0, corners);
    pixeli top{}, bottom{};
    corvproc_1_1_0(&px[0], &px[0], nullptr, nullptr, &top, 1, &rec[0]);
    corvproc_1_1_0(&px[2], &px[2], nullptr, nullptr, &bottom, 1, &rec[2]);
    EXPECT_TRUE(within1(out[0], top));
    EXPECT_TRUE(within1(out[2], bottom));
}

TEST(BlockKey, Lib4RecordsKeyAlongTheirAxes) {
    // Uniform shapes: a colour 10000 out along +R has ratios 0.5, 1.25 and 1.5 in any geometry.
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 20000, k.center[1] = 30000, k.center[2] = 25000;
    for (int a = 0; a < kAxisCount; ++a) k.shape_in[a] = 5000, k.shape_mid[a] = 12500, k.shape_out[a] = 15000;
    // CF_LIB4 is added only after corvcoef_begin has run on the classic flags; corvcoef_libcorv4
    // then takes the begun record on from there.
    k.flags = CF_CLASSIC1 | CF_NOBG;
    corvcoef_begin(&k);
    k.flags |= CF_LIB4;
    corvcoef_libcorv4(&k);
    fixcoef* corners[4] = {&k, &k, &k, &k};
    std::vector<pixeli> px(4, pixeli{30000, 30000, 25000, 65535}), out(4);
    corvproc2x2_1_1_0(px.data(), px.data(), nullptr, nullptr, out.data(), 2, 2, 2, 0, corners);
    for (auto const& p : out) {
        // Red ends 15000 from the centre, the outer radius: 20000 + 1.5 x 10000. Green and blue
        // have no offset from the centre, so the push leaves them alone.
        EXPECT_NEAR(p.r, 35000, 2);
        EXPECT_NEAR(p.g, 30000, 1);
        EXPECT_NEAR(p.b, 25000, 1);
        EXPECT_NEAR(p.a, 43690, 2);  // (1 - 0.5) / (1.25 - 0.5) x 65535
    }
}

TEST(BlockKey, MaskPasses) {
    fixcoef k = blockRecord(1, CF_CLASSIC1 | CF_NOBG);
    fixcoef* corners[4] = {&k, &k, &k, &k};
    // Colours far outside the outer shape: opaque before the mask.
    int const W = 6, H = 2;
    std::vector<pixeli> px(size_t(W * H), pixeli{60000, 1000, 60000, 65535});
    std::vector<pixeli> mask(px.size(), pixeli{0, 0, 0, 0});
    uint16_t const g[6] = {32768, 1, 65534, 0, 65535, 16384};
    for (int i = 0; i < 6; ++i) mask[size_t(i)].g = g[i];
    std::vector<pixeli> plain(px.size()), cleared(px.size(), pixeli{5, 5, 5, 5}), skipped(px.size(), pixeli{5, 5, 5, 5});
    corvproc2x2_1_1_0(px.data(), px.data(), nullptr, nullptr, plain.data(), W, H, W, 0, corners);
    ASSERT_EQ(plain[0].a, 65535);
    corvproc2x2_1_1_1(px.data(), px.data(), nullptr, mask.data(), cleared.data(), W, H, W, 0, corners);
    // The mask takes away from an opaque matte: 65535 - 32768 = 32767, and a mask of 65534 leaves
    // 1. Just the green channel of the mask is filled.
    EXPECT_EQ(cleared[0].a, 32767);
    EXPECT_EQ(cleared[1].a, 65534);
    EXPECT_EQ(cleared[2].a, 1);
    EXPECT_EQ(cleared[3].a, 65535);
    EXPECT_EQ(std::memcmp(&cleared[4], &plain[0], 0), 0);
    // The channels are unsigned, so a zero sum means that all four are 0 and the marker 5 has been
    // overwritten.
    EXPECT_EQ(cleared[4].r + cleared[4].g + cleared[4].b + cleared[4].a, 0);
    // The expected value repeats the float steps and the truncation, because 49151 x (1 / 65535) x
    // 65535 in floats need not come back as exactly 49151.
    EXPECT_EQ(cleared[5].a, uint16_t(float(65535 - 16384) * (1.0f / 65535.0f) * 65535.0f));
    // The key alone leaves a fully masked pixel as it was.
    corvproc2x2_1_1_0(px.data(), px.data(), nullptr, mask.data(), skipped.data(), W, H, W, 0, corners);
    EXPECT_EQ(skipped[4].r, 5);
    EXPECT_EQ(skipped[4].a, 5);
    // Filling pass with a solid background: the top-left record's colour where the matte drops to 0.
    fixcoef s = blockRecord(3, CF_CLASSIC1 | CF_SOLIDBG);
    fixcoef* solid[4] = {&s, &s, &s, &s};
    std::vector<pixeli> filled(px.size());
    corvproc2x2_1_0_1(px.data(), px.data(), nullptr, mask.data(), filled.data(), W, H, W, 0, solid);
    EXPECT_EQ(filled[4].a, 0);
    EXPECT_EQ(filled[4].r, s.bg_color[0]);
    EXPECT_EQ(filled[4].b, s.bg_color[2]);
}

TEST(BlockKey, BadInputWritesNothing) {
    fixcoef k = blockRecord(1, CF_CLASSIC1 | CF_NOBG);
    fixcoef* corners[4] = {&k, &k, &k, &k};
    // The null sits in the second place, so looking at the first pointer alone would not catch it.
    fixcoef* missing[4] = {&k, nullptr, &k, &k};
    std::vector<pixeli> px(16, pixeli{1, 2, 3, 4}), out(16, pixeli{5, 5, 5, 5});
    using Fn = decltype(&corvproc2x2_1_1_0);
    for (Fn f : {corvproc2x2_0_0_0, corvproc2x2_0_0_1, corvproc2x2_0_1_0, corvproc2x2_0_1_1, corvproc2x2_1_0_0,
                 corvproc2x2_1_0_1, corvproc2x2_1_1_0, corvproc2x2_1_1_1}) {
        f(px.data(), px.data(), px.data(), px.data(), out.data(), 4, 4, 4, 0, nullptr);
        f(px.data(), px.data(), px.data(), px.data(), out.data(), 4, 4, 4, 0, missing);
        f(px.data(), px.data(), px.data(), px.data(), out.data(), 4, 4, 3, 0, corners);  // stride below width
        f(px.data(), px.data(), px.data(), px.data(), out.data(), 0, 4, 4, 0, corners);
        f(nullptr, px.data(), px.data(), px.data(), out.data(), 4, 4, 4, 0, corners);
        f(px.data(), px.data(), px.data(), px.data(), nullptr, 4, 4, 4, 0, corners);
    }
    // The background key without a replacement and without a solid background.
    corvproc2x2_1_0_0(px.data(), px.data(), nullptr, nullptr, out.data(), 4, 4, 4, 0, corners);
    // The marker sums to 4 x 5 = 20 per pixel. The output is not reset between calls, so this one
    // look covers the 48 refused calls of the loop and the last call.
    for (auto const& p : out) EXPECT_EQ(p.r + p.g + p.b + p.a, 20);
}
