// "scanlineTexture" on the CPU: the pattern's numbers for a 1080-row frame, the layer against a
// double-precision loop of its rule (ScanlineReference.h), the finishing stages each seen
// changing the picture, tiles against the whole frame and a request that misses the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/stylize/scanlineTexture.h"
#include "effects/stylize/tests/ScanlineReference.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::scanlineTexture_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using Values = test::TypedValues<ops::ScanlineTexture>;
using Params = ops::ScanlineTexture::Params;
using GlowOrder = ops::ScanlineTexture::GlowOrder;

Harness scanline(Params const& p, ImagePtr const& input) {
    Harness h("scanlineTexture");
    Values::set(h, p);
    h.input("input", input);
    return h;
}

TEST(Scanline, PatternNumbers) {
    struct Case {
        float size, thickness, softness;
        int height;
        float sizeQ;
        int rows;
        float thick, maxVal;
    };
    // Size 4 % over 1080 rows: a period of 10.8, 11 rows, lines 6 thick; maxVal 1 up to 70 %
    // softness, then falling linearly to 0 at 100 %.
    for (Case const c : {Case{4, 100, 50, 1080, 10.8f, 11, 6, 1}, Case{4, 100, 80, 1080, 10.8f, 11, 6, 0.6666667f},
                         Case{4, 100, 70, 1080, 10.8f, 11, 6, 1}, Case{4, 100, 100, 1080, 10.8f, 11, 6, 0},
                         Case{4, 0, 0, 1080, 10.8f, 11, 0, 1}, Case{10, 200, 0, 200, 5, 5, 6, 1},
                         Case{1, 100, 0, 40, 0.1f, 1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " thickness " << c.thickness << " softness " << c.softness);
        ops::ScanlineTexture::Params p;
        p.size = c.size, p.thickness = c.thickness, p.softness = c.softness;
        scanline::Pattern const got = scanline::pattern(p, c.height);
        EXPECT_NEAR(got.sizeQ, c.sizeQ, 1e-5);
        EXPECT_EQ(got.rows, c.rows);
        EXPECT_EQ(got.thick, c.thick);
        EXPECT_NEAR(got.maxVal, c.maxVal, 1e-5);
    }
    // Roll R at 100 moves the red line half a period down from the middle of the pattern.
    ops::ScanlineTexture::Params p;
    p.rollR = 100;
    scanline::Pattern const got = scanline::pattern(p, 1080);
    EXPECT_NEAR(got.centre[0] - got.centre[1], 10.8f / 2, 1e-5);
    EXPECT_NEAR(got.centre[1], 5.5f, 1e-6);
}

// The layer on the CPU equals the double-precision loop of the CPU rule, with "None" (the lines
// alone) and "Normal" (the lines darkening the input); with "None" the blend hands the layer on.
TEST(Scanline, LayerEqualsItsRuleInDoublePrecision) {
    Size const frame{160, 90};
    ImagePtr const input = test::picture(frame, 3);
    auto const cpu = test::cpuEngine();
    ImagePtr const straight = cpu->straighten(input);
    struct Case {
        scanline_reference::Settings s;
    };
    for (Case const& c : {Case{{.size = 20, .thickness = 100}}, Case{{.size = 30, .thickness = 60, .angle = 30, .rollR = 100}},
                          Case{{.size = 13, .thickness = 150, .angle = -70, .rollRGB = 250, .rollG = -40, .rollB = 80}}}) {
        SCOPED_TRACE(testing::Message() << "size " << c.s.size << " angle " << c.s.angle);
        Params const base{.size = float(c.s.size), .thickness = float(c.s.thickness), .softness = 0,
                          .angle = float(c.s.angle), .rollRGB = float(c.s.rollRGB), .rollR = float(c.s.rollR),
                          .rollG = float(c.s.rollG), .rollB = float(c.s.rollB), .applyMode = kit::BlendMode::None};
        test::Result const r = scanline(base, input).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ImagePtr const got = cpu->straighten(r.image);
        scanline_reference::Layer const ref(c.s, frame.width, frame.height);
        double worst = 0;
        int checked = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                double sc[4];
                if (!ref.sample(x, y, 1e-3, sc)) continue;
                Pixel const want = scanline_reference::Layer::layer(sc, test::pixelAt(*straight, x, y), true);
                Pixel const g = test::pixelAt(*got, x, y);
                worst = std::max(worst, double(std::fabs(g.a - want.a)));
                if (want.a > 0.02f)
                    for (int k = 0; k < 3; ++k) worst = std::max(worst, double(std::fabs((&g.r)[k] - (&want.r)[k])));
                ++checked;
            }
        EXPECT_GT(checked, frame.width * frame.height * 9 / 10);
        EXPECT_LT(worst, 1e-3);
    }
}

// Each finishing stage changes the plain blend, and tiles equal the whole frame with all of them.
TEST(Scanline, FinishingStagesAndTiles) {
    Size const frame{96, 64};
    ImagePtr const input = test::picture(frame, 5);
    auto const cpu = test::cpuEngine();
    Params const plain{.size = 12, .angle = 20};
    test::Result const base = scanline(plain, input).eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(base.image);
    Box const all(0, 0, frame.width, frame.height);
    struct Stage {
        char const* what;
        void (*extra)(Params&);
    };
    for (Stage const& st : {Stage{"pre glow", [](Params& p) { p.glowOrder = GlowOrder::PreGlow; }},
                            Stage{"post glow", [](Params& p) { p.glowOrder = GlowOrder::PostGlow; }},
                            Stage{"noise", [](Params& p) { p.noise = 60, p.noiseSize = 30; }},
                            Stage{"vignette", [](Params& p) { p.vignetteOn = true, p.vignetteSize = 40; }},
                            Stage{"soft and rolling", [](Params& p) { p.softness = 60, p.rollSpeed = 300; }}}) {
        SCOPED_TRACE(st.what);
        Params s = plain;
        st.extra(s);
        Harness const h = scanline(s, input);
        Request whole = Request::whole(frame);
        whole.time = 3;
        whole.frameRate = 30;
        test::Result const r = h.eval(whole, *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_TRUE(test::allFinite(*r.image, all));
        EXPECT_GT(test::maxDifference(*r.image, *base.image, all), 0.01);
        for (Box const tile : {Box(0, 0, 48, 32), Box(48, 32, 96, 64), Box(17, 9, 70, 51)}) {
            Request t = Request::tile(frame, tile);
            t.time = whole.time;
            t.frameRate = whole.frameRate;
            test::Result const part = h.eval(t, *cpu);
            ASSERT_TRUE(part.image);
            EXPECT_LE(test::maxDifference(*part.image, *r.image, tile), 1e-5) << tile.x0 << "," << tile.y0;
        }
    }
}

// The layer laid over the picture in one pass of rows gives the bits of the layer pass followed by
// "alphaComposite" at "Normal" on the straightened picture: turned and unturned, the pattern
// wrapping inside a row, both layer rules, a partial blend mix, straight compositing, alphas at
// the straightening thresholds, and the stored picture's rows at decreasing addresses.
TEST(Scanline, LaidOverInOnePassEqualsTheLayerThenTheBlend) {
    auto const cpu = test::cpuEngine();
    Size const frame{45, 23};  // rows of 8 pixels and a remainder
    Box const F(3, 1, 45, 23);
    int const W = F.width(), P = 7;
    // A pattern that changes across as well as down, so a wrong column shows.
    Image::Descriptor pd{Size{W, P}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, Box(0, 0, W, P)};
    ImagePtr const pattern(new Image(pd));
    for (int y = 0; y < P; ++y)
        for (int x = 0; x < W; ++x) {
            float* t = reinterpret_cast<float*>(pattern->pixel(x, y));
            for (int c = 0; c < 4; ++c) t[c] = 0.5f + 0.5f * std::sin(float(x * 3 + y * 5 + c * 7) * 0.37f);
        }
    // The premultiplied picture, a few pixels at and around both straightening thresholds.
    ImagePtr const stored = test::picture(frame, 9);
    float const alphas[] = {0.0f, 0.000005f, 0.00005f, 0.0002f};
    for (int i = 0; i < 4; ++i) {
        float* q = reinterpret_cast<float*>(stored->pixel(F.x0 + 2 * i, F.y0 + i));
        q[0] = q[1] = q[2] = alphas[i] * 0.5f, q[3] = alphas[i];
    }
    // The same pixels stored bottom row first.
    std::vector<float> flipped(std::size_t(4 * frame.width * frame.height));
    int const rowBytes = 4 * frame.width * int(sizeof(float));
    ImagePtr const upward(new Image(stored->descriptor(),
                                    reinterpret_cast<std::uint8_t*>(flipped.data()) + std::ptrdiff_t(frame.height - 1) * rowBytes,
                                    -rowBytes));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            std::copy_n(reinterpret_cast<float const*>(stored->pixel(x, y)), 4, reinterpret_cast<float*>(upward->pixel(x, y)));
    ImagePtr const straight = cpu->straighten(stored);

    struct Case {
        char const* what;
        float angle;
        std::int32_t mode;
        float mix;
        bool straightHost;
    };
    for (Case const& c : {Case{"unturned", 0, 1, 100, false}, Case{"unturned, lines alone", 0, 0, 100, false},
                          Case{"unturned, mix 40", 0, 1, 40, false}, Case{"unturned, straight host", 0, 1, 70, true},
                          Case{"turned", 30, 1, 100, false}, Case{"turned, straight host, lines alone", -65, 0, 55, true}}) {
        SCOPED_TRACE(c.what);
        scanline::Mapping map;
        double const a = double(c.angle) * 3.14159265358979 / 180.0;
        float const co = float(std::cos(a)), sn = float(std::sin(a)), ox = 24, oy = 12;
        if (c.angle != 0) {
            float const m[6] = {co, sn, ox - co * ox - sn * oy, -sn, co, oy + sn * ox - co * oy};
            std::copy(m, m + 6, map.m);
        }
        map.sizeQ = 6.3f, map.ystart = 2.6f, map.yscale = 6.3f / float(P);
        // The path it replaces: the layer as a picture, then the child blending it.
        ImagePtr const L(new Image(straight->descriptor()));
        scanline::layerCpu(*pattern, *straight, *L, F, map, c.mode);
        L->alphaType = Image::ALPHA_STRAIGHT;
        Harness blend("alphaComposite");
        blend.param("mode", Value(std::uint32_t(kit::BlendMode::Normal))).param("applyMix", Value(c.mix));
        blend.input("foreground", L).input("background", straight);
        Request r = Request::whole(frame);
        r.roi = r.dod = F;
        if (c.straightHost) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
        test::Result const want = blend.eval(r, *cpu);
        ASSERT_TRUE(want.ok && want.image);
        scanline::Over const over{.mix = c.mix * 0.01f, .opacity = 100.0f * 0.01f, .preserveRGB = c.straightHost};
        struct Source {
            char const* what;
            ImagePtr picture;
            kit::AlphaRead read;
        };
        for (Source const& src : {Source{"stored", stored, kit::AlphaRead::Straighten},
                                  Source{"rows upward", upward, kit::AlphaRead::Straighten},
                                  Source{"straight", straight, kit::AlphaRead::AsStored}}) {
            SCOPED_TRACE(src.what);
            ImagePtr const got(new Image(straight->descriptor()));
            scanline::layerOverCpu(*pattern, *src.picture, src.read, *got, F, map, c.mode, over);
            EXPECT_EQ(test::maxDifference(*got, *want.image, F), 0.0);
        }
    }
}

// The glow's controls count only with a glow order, the vignette's only while it is on; a change
// of the glow order asks for the glow's controls.
TEST(Scanline, GlowOrderAndVignetteEnableTheirControls) {
    Harness const h("scanlineTexture");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    ID const glow[] = {Values::id(&Params::glowBrightness), Values::id(&Params::glowBlur), Values::id(&Params::glowColor)};
    ID const order = Values::id(&Params::glowOrder), vignette = Values::id(&Params::vignetteOn);
    ID const vignetteSize = Values::id(&Params::vignetteSize), size = Values::id(&Params::size);
    for (GlowOrder o : {GlowOrder::None, GlowOrder::PreGlow, GlowOrder::PostGlow})
        for (bool on : {false, true}) {
            test::RecordingUiContext ctx;
            ctx.values = Values::of({.glowOrder = o, .vignetteOn = on});
            ui->changed(order, ctx);
            for (ID const& id : glow) {
                EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), std::string("update ") + id.c_str()),
                          ctx.transcript.end())
                    << id.c_str();
                ui->update(id, ctx);
                EXPECT_EQ(ctx.enabled[id], o != GlowOrder::None) << id.c_str() << " " << int(o);
            }
            ui->update(vignetteSize, ctx);  // a disabler greys its group while off, leaves it be while on
            auto const sized = ctx.enabled.find(vignetteSize);
            EXPECT_EQ(sized == ctx.enabled.end() || sized->second, on);
            ui->update(size, ctx);
            EXPECT_EQ(ctx.enabled.count(size), 0u);
        }
}

// An input outside the frame gives an output without pixels; a request beside the input a
// transparent one (the pattern is still sized on the frame within the input).
TEST(Scanline, InputsOutsideTheFrameOrTheRequest) {
    Size const frame{64, 48};
    auto const cpu = test::cpuEngine();
    ImagePtr const outside = test::picture(frame, 2, Box(70, 0, 90, 20));
    test::Result const none = scanline({}, outside).eval(Request::whole(frame), *cpu);
    EXPECT_TRUE(!none.image || none.image->dod.intersect(Box(0, 0, 64, 48)).isEmpty());
    ImagePtr const corner = test::picture(frame, 2, Box(0, 0, 20, 20));
    Box const beside(30, 30, 60, 44);
    test::Result const r = scanline({}, corner).eval(Request::tile(frame, beside), *cpu);
    if (r.image) {
        ImagePtr const clear = test::flat(beside, Pixel{0, 0, 0, 0}, Image::ALPHA_STRAIGHT);
        EXPECT_EQ(test::maxDifference(*r.image, *clear, beside), 0.0);
    }
}

}  // namespace
}  // namespace fxx::scanlineTexture_test
