// Whole-frame keys against the classic key's double-precision definition, pixel by pixel, over
// worker counts, masks, crop rectangles, replacements and scales; the channel limit and the
// compositing helpers against direct formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "effects/keyer_engine/tests/KeyReference.h"

namespace fxx::FrameKey_test {
namespace {

using namespace corvale;
using ref::Vec;

// Holds the worker count for one scope and returns it to 1, also when an ASSERT leaves the test in
// the middle.
struct Threads {
    explicit Threads(int n) { setCorvaleRenderThreads(n); }
    ~Threads() { setCorvaleRenderThreads(1); }
};

// On the 16-bit scale, and the centre of the records and of the frames below.
Vec const kGreen = {6000, 48000, 9000};

// A frame of colours around the record's centre, from backing to foreground.
std::vector<pixelf> frame(std::mt19937& rng, int n, Vec centre, int spread) {
    std::vector<pixelf> f(static_cast<size_t>(n));
    for (auto& p : f) {
        // Colours are drawn as whole 16-bit values and then widened, so turning a frame into
        // pixeli later loses nothing. A is a constant 777 that the reference key never receives.
        pixeli c = ref::randomPixel(rng, centre, spread);
        p = {float(c.r), float(c.g), float(c.b), 777.0f};
    }
    return f;
}

TEST(FloatFrameKey, EveryPixelIsTheClassicKeyOnAnyWorkerCount) {
    std::mt19937 rng(7);
    for (uint32_t extra : {CF_NOBG, CF_SOLIDBG}) {
        // The background colour has to be in the record before corvcoef_begin, and each begin is
        // paired with a corvcoef_finish once the last key with that record is done.
        fixcoef k = ref::randomRecord(rng, kGreen, extra);
        k.bg_color[0] = 1000;
        k.bg_color[1] = 2000;
        k.bg_color[2] = 30000;
        corvcoef_begin(&k);
        struct Size {
            int w, h;
        };
        // Neither 37 nor 29 divides by 4, so the four-worker run of the last size has uneven
        // shares.
        for (Size s : {Size{10, 10}, Size{9, 100}, Size{37, 29}}) {
            auto in = frame(rng, s.w * s.h, kGreen, 20000);
            auto const original = in;
            std::vector<pixelf> one(in.size()), four(in.size());
            {
                Threads t(1);
                doCorvProc_Float(in.data(), one.data(), nullptr, nullptr, s.w, s.h, 65535.0f, &k, nullptr);
            }
            {
                Threads t(4);
                doCorvProc_Float(in.data(), four.data(), nullptr, nullptr, s.w, s.h, 65535.0f, &k, nullptr);
            }
            // Compared byte for byte, so splitting the frame may not change even the last bit of a
            // float. The input must come through just as untouched.
            ASSERT_EQ(std::memcmp(one.data(), four.data(), sizeof(pixelf) * one.size()), 0);
            ASSERT_EQ(std::memcmp(in.data(), original.data(), sizeof(pixelf) * in.size()), 0);
            // The same numbers as bg_color, handed to the reference, which returns the expected
            // pixel.
            Vec const repl = {1000, 2000, 30000};
            for (size_t i = 0; i < in.size(); ++i) {
                Vec x = {in[i].r, in[i].g, in[i].b};
                auto want = ref::classicKey(k, x, repl, extra == CF_NOBG, true);
                // Pixels the reference marks as nearBoundary are not compared, so the tolerances
                // below speak for the remaining ones.
                if (want.nearBoundary) continue;
                pixelf const o = one[i];
                // A fixed part plus a relative one: 2 levels at matte 0 and about 8.6 at 65535.
                ASSERT_NEAR(o.a, want.a, 2.0 + want.a * 1e-4) << i;
                // Exact equality is asked here, since the replacement is copied and not mixed. The
                // tolerance check below is then skipped for this pixel.
                if (want.a == 0 && extra == CF_SOLIDBG) {
                    // A fully transparent pixel shows the replacement.
                    ASSERT_TRUE(o.r == 1000 && o.g == 2000 && o.b == 30000) << i;
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    // Steps through r, g and b by index, which relies on the three lying next to
                    // each other in that order, in the pixel and in the reference result.
                    double v = (&o.r)[c];
                    // The float key neither floors nor clamps the pushed colour.
                    ASSERT_NEAR(v, (&want.r)[c], 2.0 + std::fabs((&want.r)[c]) * 1e-4) << i;
                }
            }
        }
        corvcoef_finish(&k);
    }
}

TEST(FloatFrameKey, MaskScaleCropLightingViewAndReplacement) {
    std::mt19937 rng(8);
    int const w = 16, h = 12;
    fixcoef k = ref::randomRecord(rng, kGreen, CF_NOBG | CF_EXTMASK);
    corvcoef_begin(&k);
    auto in = frame(rng, w * h, kGreen, 25000);
    std::vector<pixelf> plain(in.size()), masked(in.size());
    // The record asks for an outside mask but none is passed, so this gives the unmasked key that
    // the later comparisons are measured against.
    doCorvProc_Float(in.data(), plain.data(), nullptr, nullptr, w, h, 65535.0f, &k, nullptr);
    EXPECT_TRUE(k.flags & CF_EXTMASK);  // restored after the key
    // Mask G 65535 gives matte 0, G 0 leaves it, G 16384 scales it.
    std::vector<pixelf> mask(in.size());
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = {0, float(i % 3 == 0 ? 65535 : (i % 3 == 1 ? 0 : 16384)), 0, 0};
    doCorvProc_Float(in.data(), masked.data(), nullptr, mask.data(), w, h, 65535.0f, &k, nullptr);
    for (size_t i = 0; i < in.size(); ++i) {
        // The mask's G takes away its share of the matte: 16384 leaves 49151 / 65535 = 0.75, so a
        // matte of 40000 becomes about 30000.
        double const want = plain[i].a * (65535.0 - mask[i].g) / 65535.0;
        ASSERT_NEAR(masked[i].a, want, 0.05) << i;
    }
    // Another scale: the caller's buffers stay, the colour comes back on its scale, the matte not.
    std::vector<pixelf> small = in, scaled(in.size());
    // The colour is brought to 0..1 while A is left as it is, since the key reads its scale from
    // the maxval passed below.
    for (auto& p : small) p = {p.r / 65535.0f, p.g / 65535.0f, p.b / 65535.0f, p.a};
    auto const smallCopy = small;
    doCorvProc_Float(small.data(), scaled.data(), nullptr, nullptr, w, h, 1.0f, &k, nullptr);
    ASSERT_EQ(std::memcmp(small.data(), smallCopy.data(), sizeof(pixelf) * small.size()), 0);
    for (size_t i = 0; i < in.size(); ++i) {
        // Compared with the plain matte without rescaling, because the matte stays on 0..65535
        // whatever maxval is. The wide tolerance covers the rounding that comes from scaling the
        // colours down and up again.
        ASSERT_NEAR(scaled[i].a, plain[i].a, 40.0) << i;
        // The colour depends on the matte, so it is compared just where the two mattes agree
        // within one level.
        if (std::fabs(scaled[i].a - plain[i].a) < 1) {
            ASSERT_NEAR(scaled[i].g, plain[i].g / 65535.0, 2e-3) << i;
        }
    }
    // Crop margins: all 0 key everything; margins leaving nothing leave the background copy.
    std::vector<pixelf> bg(in.size(), pixelf{11, 22, 33, 44});
    std::vector<pixelf> cropped(in.size());
    int none[4] = {0, 0, 0, 0};
    doCorvProc_Float(in.data(), cropped.data(), bg.data(), nullptr, w, h, 65535.0f, &k, none);
    ASSERT_EQ(std::memcmp(cropped.data(), plain.data(), sizeof(pixelf) * in.size()), 0);
    // Margins are left, right, top and bottom. Top 6 and bottom 6 use up all 12 rows: the first
    // row kept would be 6 and the last 5.
    int all[4] = {0, 0, 6, 6};
    doCorvProc_Float(in.data(), cropped.data(), bg.data(), nullptr, w, h, 65535.0f, &k, all);
    for (auto const& p : cropped) ASSERT_TRUE(p.r == 11 && p.a == 44);
    // Leaves columns 2 to 12 and rows 1 to 7, which is 77 of the 192 pixels. Those must equal the
    // uncropped key bit for bit, and the others must show the background.
    int part[4] = {2, 3, 1, 4};
    doCorvProc_Float(in.data(), cropped.data(), bg.data(), nullptr, w, h, 65535.0f, &k, part);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t const i = size_t(y * w + x);
            bool const inside = x >= 2 && x <= w - 1 - 3 && y >= 1 && y <= h - 1 - 4;
            if (inside)
                ASSERT_EQ(std::memcmp(&cropped[i], &plain[i], sizeof(pixelf)), 0) << x << "," << y;
            else
                ASSERT_TRUE(cropped[i].r == 11 && cropped[i].a == 44) << x << "," << y;
        }
    // Margins outside the frame never key outside it: negative ones count as 0, ones beyond the
    // frame leave nothing to key.
    int negative[4] = {-5, -7, -3, -9};
    doCorvProc_Float(in.data(), cropped.data(), bg.data(), nullptr, w, h, 65535.0f, &k, negative);
    ASSERT_EQ(std::memcmp(cropped.data(), plain.data(), sizeof(pixelf) * in.size()), 0);
    // Mixes a negative left margin with a right and a bottom margin far larger than the frame. The
    // negative one may not win back room that the others have taken.
    int beyond[4] = {-5, 1000, 0, 1000};
    doCorvProc_Float(in.data(), cropped.data(), bg.data(), nullptr, w, h, 65535.0f, &k, beyond);
    for (auto const& p : cropped) ASSERT_TRUE(p.r == 11 && p.a == 44);
    std::vector<pixeli> in16(in.size()), out16(in.size(), pixeli{3, 3, 3, 3});
    for (size_t i = 0; i < in.size(); ++i) in16[i] = {uint16_t(in[i].r), uint16_t(in[i].g), uint16_t(in[i].b), 65535};
    // No background is passed, so with nothing to key the output must be cleared to 0 and may not
    // keep the 3s it was filled with.
    doCorvProc(in16.data(), out16.data(), nullptr, nullptr, w, h, &k, beyond);
    for (auto const& p : out16) ASSERT_TRUE(p.r == 0 && p.a == 0);
    corvcoef_finish(&k);
    // Lighting view without Adjust Lighting: the input's colour, opaque.
    fixcoef v = ref::randomRecord(rng, kGreen, CF_SIMBG);
    corvcoef_begin(&v);
    std::vector<pixelf> view(in.size());
    doCorvProc_Float(in.data(), view.data(), nullptr, nullptr, w, h, 65535.0f, &v, nullptr);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_TRUE(view[i].r == in[i].r && view[i].g == in[i].g && view[i].b == in[i].b && view[i].a == 65535.0f);
    // A replacement with neither background nor solid colour is black, never stale memory.
    fixcoef r = ref::randomRecord(rng, kGreen, 0);
    corvcoef_begin(&r);
    // A frame of exactly the centre colour keys to matte 0, so the output is the replacement
    // alone. The 5s placed in out would show up wherever a pixel was not written.
    std::vector<pixelf> backing(in.size(), pixelf{float(kGreen[0]), float(kGreen[1]), float(kGreen[2]), 1});
    std::vector<pixelf> out(in.size(), pixelf{5, 5, 5, 5});
    doCorvProc_Float(backing.data(), out.data(), nullptr, nullptr, w, h, 65535.0f, &r, nullptr);
    for (auto const& p : out) ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0);
}

TEST(ChannelLimit, GreenAndBlueBackingsAtThreeDepths) {
    fixcoef green{}, blue{};
    initialize_data(&green);
    initialize_data(&blue);
    // The strongest channel of the centre decides which channel is limited: green in the first
    // record, blue in the second.
    green.center[0] = 100, green.center[1] = 50000, green.center[2] = 200;
    blue.center[0] = 100, blue.center[1] = 200, blue.center[2] = 50000;
    struct Case {
        fixcoef* k;
        float in[3], out[3];
    };
    // The limited channel is held to the larger of the other two. For green, 100, 300, 200 becomes
    // 100, 200, 200, while 300, 100, 200 is already below and stays. For blue, 250, 200, 900 comes
    // down to 250.
    for (Case c : {Case{&green, {100, 300, 200}, {100, 200, 200}}, Case{&green, {300, 100, 200}, {300, 100, 200}},
                   Case{&green, {100, 300, 250}, {100, 250, 250}}, Case{&blue, {100, 200, 300}, {100, 200, 200}},
                   Case{&blue, {300, 200, 100}, {300, 200, 100}}, Case{&blue, {250, 200, 900}, {250, 200, 250}}}) {
        // Twenty equal pixels, so the 16-bit call below has work for all four workers and each
        // pixel has the same expected result.
        std::vector<pixelf> f(20, pixelf{c.in[0], c.in[1], c.in[2], 7});
        force_supressionF(f.data(), 20, c.k);
        std::vector<pixeli> i16(20, pixeli{uint16_t(c.in[0]), uint16_t(c.in[1]), uint16_t(c.in[2]), 7});
        {
            Threads t(4);
            force_supression(i16.data(), 20, c.k);
        }
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(f[size_t(i)].r == c.out[0] && f[size_t(i)].g == c.out[1] && f[size_t(i)].b == c.out[2]);
            ASSERT_TRUE(i16[size_t(i)].r == c.out[0] && i16[size_t(i)].g == c.out[1] && i16[size_t(i)].b == c.out[2]);
        }
    }
    // Stored as b, g, r: green is 200 and the larger of the other two is red with 100, so green
    // drops to 100.
    pixel_bgr8 b = {50, 200, 100};
    force_supression8(&b, 1, &green);
    EXPECT_TRUE(b.b == 50 && b.g == 100 && b.r == 100);
    // Null pixels must simply return, even with a count above 0, and in the last call with a null
    // record as well.
    force_supression8(nullptr, 1, &green);
    force_supressionF(nullptr, 3, &green);
    force_supression(nullptr, 3, nullptr);
}

TEST(FrameKeyDepths, SixteenAndEightBitFramesFollowTheFloatKey) {
    std::mt19937 rng(9);
    int const w = 20, h = 15;
    for (uint32_t extra : {0u, CF_CLASSIC1, CF_NOBG | CF_CHANLIMIT}) {
        fixcoef k = ref::randomRecord(rng, kGreen, extra | CF_SOLIDBG);
        k.bg_color[0] = 40000, k.bg_color[1] = 1000, k.bg_color[2] = 2000;
        corvcoef_begin(&k);
        auto f = frame(rng, w * h, kGreen, 22000);
        std::vector<pixeli> i16(f.size()), o16(f.size());
        std::vector<pixel_bgr8> i8(f.size()), o8(f.size());
        for (size_t i = 0; i < f.size(); ++i) {
            i16[i] = {uint16_t(f[i].r), uint16_t(f[i].g), uint16_t(f[i].b), 65535};
            // The 8-bit frame sees the high bytes; the float key is given the same colours.
            i8[i] = {uint8_t(i16[i].b >> 8), uint8_t(i16[i].g >> 8), uint8_t(i16[i].r >> 8)};
        }
        std::vector<pixelf> of(f.size()), f8(f.size()), of8(f.size());
        // Times 257 brings a byte back to the full 16-bit range, 255 to 65535. The 187 from above
        // returns as 48059 and not 48000, so the 8-bit key needs a float reference of its own.
        for (size_t i = 0; i < f.size(); ++i) f8[i] = {float(i8[i].r * 257), float(i8[i].g * 257), float(i8[i].b * 257), 0};
        std::vector<unsigned char> matte(f.size());
        doCorvProc_Float(f.data(), of.data(), nullptr, nullptr, w, h, 65535.0f, &k, nullptr);
        doCorvProc_Float(f8.data(), of8.data(), nullptr, nullptr, w, h, 65535.0f, &k, nullptr);
        {
            Threads t(3);
            doCorvProc(i16.data(), o16.data(), nullptr, nullptr, w, h, &k, nullptr);
            // With zeros for the defocus settings the matte comes out as the plain key, which is
            // what it is compared with.
            doCorvProcAndDefocus_8bit(i8.data(), nullptr, nullptr, w, h, &k, 0.0f, nullptr, 0, 0, o8.data(),
                                      matte.data());
        }
        // Misses are counted and checked once per flag set, so one failing variant reports a
        // number and the other variants still run.
        int far16 = 0, far8 = 0;
        for (size_t i = 0; i < f.size(); ++i) {
            Vec x = {f[i].r, f[i].g, f[i].b};
            // Leaving the loop here skips the 8-bit comparison of this pixel too. The 8-bit colour
            // gets its own boundary check further down, since its rounding can move it.
            if (ref::classicKey(k, x, {}, true, true, 5e-3).nearBoundary) continue;
            // The 16-bit key clamps the colour the float key leaves unclamped.
            auto clamp16 = [](float v) { return std::clamp(v, 0.0f, 65535.0f); };
            far16 += std::fabs(o16[i].a - of[i].a) > 2 || std::fabs(o16[i].g - clamp16(of[i].g)) > 3;
            Vec x8 = {f8[i].r, f8[i].g, f8[i].b};
            if (ref::classicKey(k, x8, {}, true, true, 5e-3).nearBoundary) continue;
            // Dividing by 256 brings the float result to 8 bits, 65535 to 255, and one level of
            // difference is allowed.
            far8 += std::abs(int(matte[i]) - int(of8[i].a) / 256) > 1 || std::abs(int(o8[i].g) - int(clamp16(of8[i].g)) / 256) > 1;
        }
        EXPECT_EQ(far16, 0) << extra;
        EXPECT_EQ(far8, 0) << extra;
        corvcoef_finish(&k);
    }
    // A layer pass keys without the caller's mask.
    fixcoef k = ref::randomRecord(rng, kGreen, CF_NOBG | CF_EXTMASK | CF_LAYERPASS);
    corvcoef_begin(&k);
    auto f = frame(rng, w * h, kGreen, 22000);
    // By the mask rule above, a G of 65535 would force the matte to 0 everywhere. If the layer
    // pass read the mask, its result could not match the run without one.
    std::vector<pixeli> in(f.size()), a(f.size()), b(f.size()), mask(f.size(), pixeli{0, 65535, 0, 0});
    for (size_t i = 0; i < f.size(); ++i) in[i] = {uint16_t(f[i].r), uint16_t(f[i].g), uint16_t(f[i].b), 65535};
    doCorvProc(in.data(), a.data(), nullptr, mask.data(), w, h, &k, nullptr);
    // Only the flag changes between the two runs; the record is not prepared a second time, so
    // both keys use the same coefficients.
    k.flags &= ~CF_LAYERPASS;
    doCorvProc(in.data(), b.data(), nullptr, nullptr, w, h, &k, nullptr);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(pixeli) * a.size()), 0);
    corvcoef_finish(&k);
}

TEST(Composite, WeightsMixAsTheFormulaSays) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> v(0, 65535);
    int const w = 12, h = 11;
    // The A values 4242 and 77 are markers: the first must survive in out where colours are mixed,
    // the second in the matte at each pixel.
    std::vector<pixeli> fg(size_t(w * h)), bg(fg.size()), out(fg.size(), pixeli{9, 9, 9, 4242}), matte(fg.size(), pixeli{0, 0, 0, 77});
    for (size_t i = 0; i < fg.size(); ++i) {
        // Two pixels in four are pinned to 0 and 65535, so both exact-copy cases surely occur. The
        // others are random.
        int const a = i % 4 == 0 ? 0 : (i % 4 == 1 ? 65535 : v(rng));
        fg[i] = {uint16_t(v(rng)), uint16_t(v(rng)), uint16_t(v(rng)), uint16_t(a)};
        bg[i] = {uint16_t(v(rng)), uint16_t(v(rng)), uint16_t(v(rng)), uint16_t(v(rng))};
    }
    {
        Threads t(4);
        doComposite(fg.data(), bg.data(), out.data(), matte.data(), w, h);
    }
    for (size_t i = 0; i < fg.size(); ++i) {
        int const a = fg[i].a;
        ASSERT_TRUE(matte[i].r == a && matte[i].g == a && matte[i].b == a && matte[i].a == 77);
        // At the two ends the whole pixel is copied, A included, from the background at 0 and from
        // the foreground at 65535. In between, A of the output is left alone.
        if (a == 0) {
            ASSERT_EQ(std::memcmp(&out[i], &bg[i], sizeof(pixeli)), 0);
        } else if (a == 65535) {
            ASSERT_EQ(std::memcmp(&out[i], &fg[i], sizeof(pixeli)), 0);
        } else {
            double const x = a / 65535.0;
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR((&out[i].r)[c], x * (&fg[i].r)[c] + (1 - x) * (&bg[i].r)[c], 1.01) << i;
            ASSERT_EQ(out[i].a, 4242);
        }
    }
    // compositeLayers mixes A too: top A 65535 over dst A 0 at weight 32768 gives 32768.
    pixeli top = {65535, 0, 0, 65535}, dst = {0, 0, 0, 0}, m = {0, 0, 0, 32768};
    // Here the four numbers are a rectangle with both ends included, not margins, so all zeros
    // means the first pixel and not the full frame.
    int rect[4] = {0, 0, 0, 0};
    compositeLayers(&top, &dst, &m, 1, 1, rect);
    EXPECT_EQ(dst.a, 32768);
    EXPECT_EQ(dst.r, 32768);
    // Rectangles: (0, 0, 0, 0) touches the first pixel only; x1 < x0 does nothing.
    std::vector<pixeli> o2(fg.size(), pixeli{1, 1, 1, 1}), full(fg.size(), pixeli{0, 0, 0, 65535});
    doObeyMaskComposite(fg.data(), bg.data(), o2.data(), full.data(), w, h, rect);
    // With a weight of 65535 the first pixel becomes an exact copy of the foreground, while its
    // neighbours keep the 1s they started with.
    EXPECT_EQ(std::memcmp(&o2[0], &fg[0], sizeof(pixeli)), 0);
    for (size_t i = 1; i < o2.size(); ++i) ASSERT_EQ(o2[i].r, 1);
    int backwards[4] = {5, 0, 2, 3};
    doObeyMaskComposite(fg.data(), bg.data(), o2.data(), full.data(), w, h, backwards);
    compositeLayers(fg.data(), o2.data(), full.data(), w, h, backwards);
    compositeLayers(fg.data(), o2.data(), full.data(), w, h, nullptr);
    // Starts at 1 because the first pixel was rightly written above. A reversed rectangle and a
    // null one must both leave the others as they were.
    for (size_t i = 1; i < o2.size(); ++i) ASSERT_EQ(o2[i].r, 1);
}

TEST(FrameKeyInput, BadArgumentsWriteNothing) {
    fixcoef k{};
    initialize_data(&k);
    // The record itself is valid and prepared, so what stops the calls below is the one bad
    // argument in each.
    corvcoef_begin(&k);
    std::vector<pixelf> in(16, pixelf{1, 2, 3, 4}), out(16, pixelf{9, 9, 9, 9});
    std::vector<pixeli> in16(16, pixeli{1, 2, 3, 4}), out16(16, pixeli{9, 9, 9, 9});
    std::vector<pixel_bgr8> in8(16, pixel_bgr8{1, 2, 3}), out8(16, pixel_bgr8{9, 9, 9});
    std::vector<unsigned char> matte(16, 9);
    // Zero, negative, not-a-number and infinite scales are all refused. NAN fails every ordered
    // comparison, so a test for maxval <= 0 would not catch it.
    for (float maxval : {0.0f, -1.0f, NAN, INFINITY})
        doCorvProc_Float(in.data(), out.data(), nullptr, nullptr, 4, 4, maxval, &k, nullptr);
    doCorvProc_Float(nullptr, out.data(), nullptr, nullptr, 4, 4, 65535.0f, &k, nullptr);
    doCorvProc_Float(in.data(), out.data(), nullptr, nullptr, 4, 4, 65535.0f, nullptr, nullptr);
    doCorvProc_Float(in.data(), out.data(), nullptr, nullptr, 0, 4, 65535.0f, &k, nullptr);
    doCorvProc_Float(in.data(), out.data(), nullptr, nullptr, 4, -4, 65535.0f, &k, nullptr);
    doCorvProc(in16.data(), nullptr, nullptr, nullptr, 4, 4, &k, nullptr);
    doCorvProc(in16.data(), out16.data(), nullptr, nullptr, 4, 4, nullptr, nullptr);
    // The two sides multiply to 2^40 pixels, beyond a 32-bit count. The call must give up before
    // touching the buffers, which hold 16 pixels each.
    doCorvProc(in16.data(), out16.data(), nullptr, nullptr, 1 << 20, 1 << 20, &k, nullptr);
    doCorvProcLayer(nullptr, out16.data(), nullptr, nullptr, 4, 4, &k, nullptr);
    // Without a matte buffer the colour output has to stay untouched too, so a missing output
    // stops the whole call and not just its own part.
    doCorvProcAndDefocus_8bit(in8.data(), nullptr, nullptr, 4, 4, &k, 0, nullptr, 3, 1, out8.data(), nullptr);
    doCorvProcAndDefocus_8bit(in8.data(), nullptr, nullptr, 4, 4, nullptr, 0, nullptr, 3, 1, out8.data(), matte.data());
    doComposite(nullptr, nullptr, out16.data(), nullptr, 4, 4);
    // The outputs were filled with 9 and shared by all the calls, so one stray write from any of
    // them shows up here.
    for (auto const& p : out) ASSERT_EQ(p.r, 9);
    for (auto const& p : out16) ASSERT_EQ(p.r, 9);
    for (auto const& p : out8) ASSERT_EQ(p.r, 9);
    for (auto v : matte) ASSERT_EQ(v, 9);
}

}  // namespace
}  // namespace fxx::FrameKey_test
