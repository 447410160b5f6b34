// Super LED's OpenCL passes: each equals the CPU pass where both follow one rule (within 1e-5, the
// float arithmetic of the device), and the double-precision reference of its own rule where the
// engines differ (cell means divided by the window's length, the shapes' centres and rim filters,
// the masked sample leaving transparent texels out, the gap tests and clamps of the drawings).
#include <gtest/gtest.h>

#include <cmath>

#include "effects/stylize/superLED/superLED.h"
#include "effects/stylize/superLED/tests/LedReference.h"
#include "image/Engine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::superLED_ocl_test {
namespace {

using namespace ledref;

Engine& gpu() { return test::openclEngine(); }
superled::ImagePtr up(superled::ImagePtr const& host) { return gpu().upload(host); }
superled::ImagePtr down(superled::ImagePtr const& device) { return gpu().download(device); }
superled::ImagePtr deviceLike(superled::ImagePtr const& host) { return gpu().create(host->descriptor(), Image::kType_Engine); }

Settings ledSettings(float w, float h, int shape, int sides, float gap, int stagger = 0) {
    Settings s;
    s.led.scale = 100;
    s.led.cellScale = Point2D{w, h};
    s.led.gap = gap;
    s.led.gapScale = Point2D{100, 100};
    s.led.shapeType = shape;
    s.led.polygonSide = sides;
    s.led.stagger = stagger;
    s.led.gapFillType = 1;
    s.led.gapFillColor = Pixel{0.2f, 0.1f, 0.6f, 0.8f};
    s.fadeMap.amount = 0.8f;
    return s;
}

double maxDiff(Image const& a, Image const& b) { return test::maxDifference(a, b, a.dod.intersect(b.dod)); }

TEST(SuperLEDOpenCL, ShapeTexturesEqualTheirRule) {
    struct Case {
        float w, h;
        int shape, sides;
        bool fade;
    };
    Case const cases[] = {{2, 3, 0, 6, false}, {8, 8, 0, 6, true}, {12, 9, 1, 6, false}, {12, 9, 1, 6, true},
                          {16, 16, 2, 6, false}, {16, 16, 2, 3, true}, {14, 14, 2, 5, false}, {11, 11, 2, 8, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " shape " << c.shape << " sides " << c.sides);
        Settings s = ledSettings(c.w, c.h, c.shape, c.sides, 0);
        s.led.edgeFadeOn = c.fade;
        s.led.edgeFadeAmt = 100;
        s.led.edgeFadeWidth = 60;
        LedGrid const g = superled::layoutGrid(s, Box(0, 0, 64, 64));
        superled::ImagePtr const host = picture(superled::shapeTextureBox(g));
        superled::ImagePtr const dev = deviceLike(host);
        Point2D const rs{0.5f, 0.5f};
        superled::shapeTextureGpu(gpu(), g, rs, *dev);
        superled::ImagePtr const tex = down(dev);
        Box const tb = tex->dod;
        for (int y = 0; y < tb.y1; ++y)
            for (int x = 0; x < tb.x1; ++x) {
                Pixel const t = get(*tex, x, y);
                ASSERT_NEAR(t.a, shapeRef(g, rs, tb.x1, tb.y1, x, y, true), 2e-4) << x << "," << y;
                // The coverage alone, as on the CPU: the colour is 0 (the round shape once held 1).
                ASSERT_EQ(t.r == 0.0f && t.g == 0.0f && t.b == 0.0f, true) << x << "," << y;
            }
    }
}

TEST(SuperLEDOpenCL, CellMeansAndDeadLeds) {
    Box const box(3, 2, 3 + 61, 2 + 45);
    superled::ImagePtr const src = pattern(box, 5);
    superled::ImagePtr const srcDev = up(src);
    for (int stagger : {0, 2})
        for (float pitch : {6.0f, 3.5f}) {
            SCOPED_TRACE(testing::Message() << "stagger " << stagger << " pitch " << pitch);
            LedGrid const g = superled::layoutGrid(ledSettings(pitch, pitch + 1, 0, 6, 0, stagger), box);
            Box const cb(box.x0, box.y0, box.x0 + g.columns, box.y0 + g.rows);
            superled::ImagePtr const cells = down(superled::cellColoursGpu(gpu(), g, *srcDev, nullptr, cb));
            for (int j = 0; j < g.rows; ++j)
                for (int i = 0; i < g.columns; ++i) {
                    D4 const want = referenceCell(g, *src, i, j, true);
                    Pixel const got = get(*cells, cb.x0 + i, cb.y0 + j);
                    for (int c = 0; c < 4; ++c) ASSERT_NEAR((&got.r)[c], want.v[c], 1e-5) << i << "," << j;
                }
            if (pitch != 6.0f) continue;
            // Whole-number cells: both engines, blinking and dead LEDs included, agree.
            LedGrid blink = g;
            blink.blinkLeds = 40, blink.blinkIntensity = 60;
            superled::ImagePtr map = picture(cb, 1);
            for (int y = cb.y0; y < cb.y1; ++y)
                for (int x = cb.x0; x < cb.x1; ++x) set(*map, x, y, Pixel{0, 0, 0, (x * 3 + y) % 4 == 0 ? 0.5f : -0.5f});
            superled::ImagePtr const mapDev = up(map);
            superled::ImagePtr const onGpu = down(superled::cellColoursGpu(gpu(), blink, *srcDev, mapDev.get(), cb));
            superled::ImagePtr const onCpu = picture(cb);
            superled::cellColoursCpu(blink, *src, map.get(), *onCpu);
            EXPECT_LT(maxDiff(*onGpu, *onCpu), 1e-5);
            superled::ImagePtr const deadDev = deviceLike(onCpu), deadCpu = picture(cb);
            superled::applyDeadLedsGpu(gpu(), *mapDev, *up(onCpu), *deadDev);
            superled::applyDeadLedsCpu(blink, *map, *onCpu, *deadCpu);
            EXPECT_EQ(maxDiff(*down(deadDev), *deadCpu), 0.0);
        }
}

TEST(SuperLEDOpenCL, DrawingsEqualTheirRule) {
    Box const box(2, 1, 2 + 70, 1 + 50);
    for (int stagger : {0, 2})
        for (bool fade : {false, true}) {
            SCOPED_TRACE(testing::Message() << "stagger " << stagger << " fade " << fade);
            Scene sc = scene(ledSettings(9, 7, 1, 6, 3, stagger), box, fade);
            superled::ImagePtr const cellsDev = up(sc.cells), texDev = up(sc.tex);
            superled::ImagePtr const fadeDev = fade ? up(sc.fade) : nullptr;
            superled::ImagePtr const outDev = deviceLike(sc.out);
            superled::drawLedGridGpu(gpu(), sc.g, *cellsDev, *texDev, fadeDev.get(), *outDev);
            superled::ImagePtr const drawn = down(outDev);
            superled::ImagePtr const over = pattern(box, 12);
            superled::ImagePtr const overOut = deviceLike(sc.out);
            superled::drawLedsOverImageGpu(gpu(), sc.g, *up(over), *cellsDev, *texDev, fadeDev.get(), *overOut);
            superled::ImagePtr const drawnOver = down(overOut);
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x) {
                    D4 const want = drawRef(sc.g, *sc.cells, *sc.tex, sc.fade.get(), x, y, nullptr, true);
                    D4 const wantOver = drawRef(sc.g, *sc.cells, *sc.tex, sc.fade.get(), x, y, over.get(), true);
                    Pixel const got = get(*drawn, x, y), gotOver = get(*drawnOver, x, y);
                    for (int c = 0; c < 4; ++c) {
                        ASSERT_NEAR((&got.r)[c], want.v[c], 2e-4) << x << "," << y << " c" << c;
                        ASSERT_NEAR((&gotOver.r)[c], wantOver.v[c], 2e-4) << "over " << x << "," << y << " c" << c;
                    }
                }
            // Spreading and the zero-size fill follow one rule on both engines.
            superled::ImagePtr const spreadDev = deviceLike(sc.out), spreadCpu = picture(box);
            superled::spreadCellsGpu(gpu(), sc.g, *cellsDev, *spreadDev);
            superled::spreadCellsCpu(sc.g, *sc.cells, *spreadCpu);
            EXPECT_EQ(maxDiff(*down(spreadDev), *spreadCpu), 0.0);
            LedGrid zero = sc.g;
            zero.ledSize = Point2D{0, 8};
            superled::ImagePtr const src = pattern(box, 4);
            superled::ImagePtr const fillDev = deviceLike(sc.out), fillCpu = picture(box);
            superled::fillSize0Gpu(gpu(), zero, *up(src), *fillDev);
            superled::fillSize0Cpu(zero, *src, *fillCpu);
            EXPECT_LT(maxDiff(*down(fillDev), *fillCpu), 1e-6);
        }
}

TEST(SuperLEDOpenCL, AuxiliaryStagesAndNoiseMerge) {
    Box const box(0, 0, 9, 6);
    superled::ImagePtr const src = pattern(box, 2), blurred = pattern(Box(1, 1, 7, 5), 8);
    superled::ImagePtr const edgeDev = deviceLike(src), edgeCpu = picture(box);
    superled::edgeBlurredGpu(gpu(), *up(src), *up(blurred), *edgeDev);
    superled::edgeBlurredCpu(*src, *blurred, *edgeCpu);
    EXPECT_LT(maxDiff(*down(edgeDev), *edgeCpu), 1e-6);

    superled::ImagePtr const upCpu = picture(Box(0, 0, 25, 15));
    superled::ImagePtr const upDev = deviceLike(upCpu);
    superled::scaleImageGpu(gpu(), *up(src), Point2D{0.45f, 0.45f}, false, *upDev);
    superled::scaleImageCpu(*src, Point2D{0.45f, 0.45f}, false, *upCpu);
    EXPECT_EQ(maxDiff(*down(upDev), *upCpu), 0.0);  // beyond the source both take its nearest edge pixel

    superled::ImagePtr const small = picture(Box(0, 0, 5, 3));
    superled::ImagePtr const smallDev = deviceLike(small);
    superled::scaleImageGpu(gpu(), *up(upCpu), Point2D{5.3f, 5.3f}, true, *smallDev);
    superled::ImagePtr const got = down(smallDev);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            Pixel const p = get(*got, x, y);
            D4 const want = sampleRef(*upCpu, x * 5.3f, y * 5.3f, true);
            for (int c = 0; c < 4; ++c) EXPECT_NEAR((&p.r)[c], want.v[c], 1e-5);
        }

    superled::ImagePtr n[3];
    for (int k = 0; k < 3; ++k) {
        n[k] = picture(box, 1);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x) set(*n[k], x, y, Pixel{0, 0, 0, std::sin(float(x * 7 + y * 3 + k * 11)) });
    }
    superled::ImagePtr const mergedCpu = picture(box, 1);
    superled::ImagePtr const mergedDev = deviceLike(mergedCpu);
    superled::combineNoiseMapsGpu(gpu(), *up(n[0]), *up(n[1]), *up(n[2]), *mergedDev);
    superled::combineNoiseMapsCpu(*n[0], *n[1], *n[2], *mergedCpu);
    EXPECT_EQ(maxDiff(*down(mergedDev), *mergedCpu), 0.0);
}

// The same grid on OpenCL: the texture transform's tent filter at the same points.
TEST(SuperLEDOpenCL, FadeMapOnTheGrid) { expectFadeMapOnTheGrid(&gpu(), true); }

// The OpenCL LED stage through the effect (its kernels on device pictures) equals the passes by the
// OpenCL rules.
TEST(SuperLEDOpenCL, LedFramesEqualTheirDefinition) { expectLedFramesByHand(gpu(), true); }

}  // namespace
}  // namespace fxx::superLED_ocl_test
