// The hybrid key's merge against its formula over the two records' own keys, the shape
// derivation for equal records, and the hybrid matte view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/keyer_engine/tests/Plates.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::HybridKey_test {
namespace {

using namespace corvale;

fixcoef record(float r, float g, float b, float in, float mid, float out, uint32_t flags) {
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = r, k.center[1] = g, k.center[2] = b;
    std::fill(k.shape_in, k.shape_in + kAxisCount, in);
    std::fill(k.shape_mid, k.shape_mid + kAxisCount, mid);
    std::fill(k.shape_out, k.shape_out + kAxisCount, out);
    k.flags = flags;
    return k;
}

TEST(HybridKey, PartialHybridMatteMergesOverTheMainKey) {
    int const w = 12, h = 10;
    pixelf const F = {40000, 30000, 26000, 65535};
    std::vector<pixelf> in(size_t(w * h), F), out(in.size());
    // The mask halves the hybrid key's matte: G 32767 leaves 32768 of 65535.
    std::vector<pixelf> mask(in.size(), pixelf{0, 32767, 0, 0});
    fixcoef hybrid = record(6000, 48000, 9000, 3000, 6000, 9000, CF_NOBG | CF_EXTMASK);
    struct Case {
        fixcoef main;
        double mainA;
    };
    // Main keys of F: transparent (F is the main record's centre) and opaque (far from it).
    for (Case c : {Case{record(40000, 30000, 26000, 3000, 6000, 9000, CF_NOBG), 0},
                   Case{record(5000, 9000, 50000, 3000, 6000, 9000, CF_NOBG), 65535}}) {
        fixcoef h2 = hybrid;
        doHybridCorvProc_Float(in.data(), out.data(), nullptr, mask.data(), w, h, 65535.0f, 0.0f, &c.main, &h2, nullptr,
                               0);
        double const HA = (65535.0 - 32767) * 65535 / 65535.0;  // the hybrid pass's matte
        double const x = std::trunc(HA) / 65535.0;
        for (auto const& o : out) {
            ASSERT_NEAR(o.a, std::min(65535.0, (1 - x) * c.mainA + HA), 0.02);
            // The main key of F is black when transparent, F itself when opaque.
            double const mainR = c.mainA == 0 ? 0 : F.r;
            ASSERT_NEAR(o.r, x * F.r + (1 - x) * mainR, 0.05);
        }
        // The 16-bit hybrid key agrees within its truncations.
        std::vector<pixeli> in16(in.size(), pixeli{40000, 30000, 26000, 65535}), out16(in.size()),
            mask16(in.size(), pixeli{0, 32767, 0, 0});
        fixcoef h3 = hybrid;
        doHybridCorvProc(in16.data(), out16.data(), nullptr, mask16.data(), w, h, 0.0f, &c.main, &h3, nullptr, 0);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_NEAR(out16[i].a, out[i].a, 2.0);
            ASSERT_NEAR(out16[i].r, out[i].r, 2.0);
        }
    }
}

TEST(HybridKey, EmptyAndFullHybridKeys) {
    uint16_t const green[3] = {6000, 48000, 9000};
    auto plate = plates::greenPlate(40, 30, green, 300, 9);
    std::vector<pixelf> in(plate.px.size()), out(in.size()), alone(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = {float(plate.px[i].r), float(plate.px[i].g), float(plate.px[i].b), 65535};
    fixcoef main{};
    initialize_data(&main);
    pixeli backing = {6000, 48000, 9000, 0};
    corvale_select_bg(&backing, &main);
    main.flags = CF_NOBG;
    // A hybrid record whose key is transparent everywhere (its inner shape holds every colour):
    // the main key is untouched.
    fixcoef empty = record(30000, 30000, 30000, 130000, 130001, 130002, CF_NOBG);
    fixcoef mainCopy = main;
    doHybridCorvProc_Float(in.data(), out.data(), nullptr, nullptr, 40, 30, 65535.0f, 0.0f, &main, &empty, nullptr, 5);
    corvcoef_begin(&mainCopy);
    doCorvProc_Float(in.data(), alone.data(), nullptr, nullptr, 40, 30, 65535.0f, &mainCopy, nullptr);
    corvcoef_finish(&mainCopy);
    EXPECT_EQ(std::memcmp(out.data(), alone.data(), sizeof(pixelf) * out.size()), 0);
    // Its matte view is black with A 0.
    doHybridMatte_Float(in.data(), out.data(), nullptr, nullptr, 40, 30, 65535.0f, 0.0f, &main, &empty, nullptr, 5);
    for (auto const& p : out) ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0);
    // A hybrid record that keys everything opaque gives its own colours with A 65535.
    fixcoef opaque = record(1000, 1000, 60000, 1, 2, 3, CF_NOBG);
    doHybridCorvProc_Float(in.data(), out.data(), nullptr, nullptr, 40, 30, 65535.0f, 0.0f, &main, &opaque, nullptr, 0);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_TRUE(out[i].a == 65535.0f && out[i].r == in[i].r && out[i].g == in[i].g) << i;
    // The matte view shows the matte in R, G and B.
    fixcoef hy = main;
    hy.shape_in[0] += 1;  // shapes differ: used as they are
    doHybridMatte_Float(in.data(), out.data(), nullptr, nullptr, 40, 30, 65535.0f, 0.0f, &main, &hy, nullptr, 3);
    for (auto const& p : out) ASSERT_TRUE(p.r == p.a && p.g == p.a && p.b == p.a);
    EXPECT_EQ(std::memcmp(hy.shape_mid, main.shape_mid, sizeof hy.shape_mid), 0);
}

TEST(HybridKey, EqualShapesAreFittedToTheFrameFirst) {
    uint16_t const green[3] = {6000, 48000, 9000};
    auto plate = plates::greenPlate(60, 40, green, 300, 10);
    std::vector<pixelf> in(plate.px.size()), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = {float(plate.px[i].r), float(plate.px[i].g), float(plate.px[i].b), 65535};
    fixcoef main{};
    initialize_data(&main);
    pixeli backing = {6000, 48000, 9000, 0};
    corvale_select_bg(&backing, &main);
    main.flags = CF_NOBG;
    fixcoef hybrid = main;
    doHybridCorvProc_Float(in.data(), out.data(), nullptr, nullptr, 60, 40, 65535.0f, 0.1f, &main, &hybrid, nullptr, 4);
    // The subject's colours dent the hybrid record's middle shape.
    EXPECT_NE(std::memcmp(hybrid.shape_mid, main.shape_mid, sizeof main.shape_mid), 0);
    for (int a = 0; a < kAxisCount; ++a) ASSERT_LE(hybrid.shape_mid[a], hybrid.shape_out[a]);
    // Bad arguments write nothing.
    std::vector<pixelf> untouched(in.size(), pixelf{9, 9, 9, 9});
    doHybridCorvProc_Float(in.data(), untouched.data(), nullptr, nullptr, 60, 40, 65535.0f, 0.1f, nullptr, &hybrid, nullptr, 4);
    doHybridMatte_Float(in.data(), untouched.data(), nullptr, nullptr, 0, 40, 65535.0f, 0.1f, &main, &hybrid, nullptr, 4);
    doHybridCorvProc_Float(in.data(), untouched.data(), nullptr, nullptr, 60, 40, -1.0f, 0.1f, &main, &hybrid, nullptr, 4);
    doHybridCorvProc(nullptr, nullptr, nullptr, nullptr, 60, 40, 0.1f, &main, &hybrid, nullptr, 4);
    doHybridMatte(nullptr, nullptr, nullptr, nullptr, 60, 40, 0.1f, &main, &hybrid, nullptr, 4);
    for (auto const& p : untouched) ASSERT_EQ(p.r, 9);
}

}  // namespace
}  // namespace fxx::HybridKey_test
