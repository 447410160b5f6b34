// Super LED's settings, layout and LED passes against their definitions: known answers for the
// working resolution and the grid, and naive double-precision loops for the shape texture, the cell
// colours and the drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "effects/stylize/superLED/superLED.h"
#include "effects/stylize/superLED/tests/LedReference.h"
#include "framework/Operator.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/Overlay.h"

namespace fxx::superLED_test {
namespace {

using namespace ledref;

using superled::LedGrid;
using superled::Settings;

// Parameter values by identifier; anything else is missing.
class Values : public Operator::InputContext {
public:
    // Keyed by the parameter's full identifier, such as "superLED.scale"; a test may overwrite or
    // add entries before it hands the object to readSettings.
    std::map<std::string, Value> v;
    // The rest of the interface is inert: nothing is prepared or evaluated and the domain is an
    // empty box, so only the parameter values and the EvalContext can shape the settings under
    // test.
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext&) const override {}
    // The time argument is ignored, so each parameter is constant. An identifier that was not set
    // yields an empty Value instead of failing, which lets the tests list just the parameters they
    // care about.
    Value getParam(ID const& id, double) const override {
        auto it = v.find(id.c_str());
        return it == v.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }
};

// Builds an output request for the whole frame: region and domain are equal and start at (0, 0),
// and one scale serves both axes. Tests that need a tile overwrite roi afterwards.
Operator::EvalContext context(int width, int height, float scale) {
    Operator::EvalContext ctx;
    ctx.output.size = Size{width, height};
    ctx.output.roi = Box(0, 0, width, height);
    ctx.output.dod = ctx.output.roi;
    ctx.output.downsample = Point2D{scale, scale};
    return ctx;
}

// Both axes of the LED size are at 100 %, but the gap is 100 % across and 50 % down, so a mix-up
// of the two axes shows in gapScale.y.
Values ledValues(float scale = 18) {
    Values in;
    in.v["superLED.scale"] = Value(scale);
    in.v["superLED.scaleXY"] = Value(Point2D{100, 100});
    in.v["superLED.gap"] = Value(2.0f);
    in.v["superLED.gapXY"] = Value(Point2D{100, 50});
    return in;
}

// F is the frame width over 1920 and k the enlargement that brings a small frame to F = 0.5. For
// 480 pixels F = 0.25 and k = 0.5 / 0.25 = 2, so a scaleXY of 100 becomes 100 x 0.25 x 2 = 50.
TEST(SuperLEDSettings, FactorAndWorkingResolution) {
    struct Case {
        int width, height;
        float scale;
        float ledScale;
        Point2D cellScale;      // scaleXY x final F
        Box box;                // roi and dod after the pass
        Point2D renderScale;
    };
    Case const cases[] = {
        {1920, 1080, 1.0f, 18, {100, 100}, Box(0, 0, 1920, 1080), {1, 1}},
        {3840, 2160, 1.0f, 18, {200, 200}, Box(0, 0, 3840, 2160), {1, 1}},
        // 480 wide at a quarter: k = 2, N = (960, 540), the box re-centred on the enlarged frame.
        {480, 270, 0.25f, 18, {50, 50}, Box(0, 0, 960, 540), {0.5f, 0.5f}},
        // Zero LED size: nothing changes however small the frame.
        {480, 270, 0.25f, 0, {25, 25}, Box(0, 0, 480, 270), {0.25f, 0.25f}},
        // F exactly 0.5 with LEDs of at most 6 pixels: k = 1, the box keeps its origin.
        {960, 540, 0.5f, 5, {50, 50}, Box(0, 0, 960, 540), {0.5f, 0.5f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.width);
        Values const in = ledValues(c.ledScale);
        // Needs a fresh context for each case, because readSettings does not just fill the
        // settings: it also rewrites the output's region, domain, size and downsample to the
        // working resolution.
        Operator::EvalContext ctx = context(c.width, c.height, c.scale);
        Settings s;
        superled::readSettings(s, in, ctx);
        EXPECT_FLOAT_EQ(s.led.cellScale.x, c.cellScale.x);
        EXPECT_FLOAT_EQ(s.led.cellScale.y, c.cellScale.y);
        EXPECT_FLOAT_EQ(s.led.gapScale.y, c.cellScale.y * 0.5f);  // gapXY (100, 50) x F
        EXPECT_EQ(ctx.output.roi, c.box);
        EXPECT_EQ(ctx.output.dod, c.box);
        EXPECT_EQ(ctx.output.size.width, c.box.width());
        EXPECT_FLOAT_EQ(ctx.output.downsample.x, c.renderScale.x);
        // The box and scale of the request survive in the settings, while ctx.output already
        // describes the enlarged frame. For the 480-wide case this is (0, 0, 480, 270) at 0.25
        // beside a working box of 960 x 540 at 0.5.
        EXPECT_EQ(s.led.requestedOutputBox, Box(0, 0, c.width, c.height));
        EXPECT_FLOAT_EQ(s.led.requestedRenderScale.x, c.scale);
    }
}

// The enlargement follows the width alone: a frame far taller than wide is enlarged by the largest
// k whose working frame keeps within a UHD frame's pixels (1 x 300 would have been 960 x 288000),
// and one that cannot be enlarged within them is left as it is.
TEST(SuperLEDSettings, AFrameFarTallerThanWideKeepsWithinAUhdFrame) {
    // In the last case the frame holds 400 x 30000 = 12,000,000 pixels, already more than the
    // 8,294,400 of a UHD frame, so the largest allowed k would be below 1 and the frame has to
    // stay as it is.
    struct Case {
        int width, height;
        bool enlarged;
    };
    double const most = 3840.0 * 2160.0;
    for (Case const c : {Case{1, 300, true}, Case{4, 300, true}, Case{100, 2000, true}, Case{400, 30000, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Values const in = ledValues();
        Operator::EvalContext ctx = context(c.width, c.height, 1.0f);
        Settings s;
        superled::readSettings(s, in, ctx);
        // Wanted: k = 0.5 / F with F = width / 1920, i.e. the frame 960 wide.
        double const wanted = 960.0 / c.width;
        // Makes sure that the plain width rule would overshoot in each case; otherwise the case
        // would pass without ever reaching the pixel limit.
        ASSERT_GT(double(c.width) * c.height * wanted * wanted, most);
        double const k = c.enlarged ? std::sqrt(most / (double(c.width) * c.height)) : 1.0;
        // The size is truncated after a float product, and the expectation has to round the same
        // way. For 1 x 300, k = sqrt(8294400 / 300) = 166.28, giving 166 x 49883 = 8,280,578
        // pixels, just within the limit.
        EXPECT_EQ(ctx.output.size.width, int(float(c.width) * float(k)));
        EXPECT_EQ(ctx.output.size.height, int(float(c.height) * float(k)));
        if (c.enlarged) {
            EXPECT_LE(double(ctx.output.size.width) * ctx.output.size.height, most);
        }
        // The downsample carries the exact k and not the ratio of the truncated sizes, hence a
        // tolerance relative to k.
        EXPECT_NEAR(ctx.output.downsample.x, k, 1e-4 * k);
        // The LEDs keep their size in pixels of the 1920-wide frame: scaleXY 100 x F k.
        EXPECT_NEAR(s.led.cellScale.x, 100.0 * c.width / 1920.0 * k, 1e-4 * s.led.cellScale.x);
    }
}

TEST(SuperLEDSettings, ATileOfASmallFrameMovesWithTheEnlargement) {
    Values const in = ledValues();
    Operator::EvalContext ctx = context(480, 270, 0.25f);
    // Only the origin of the tile moves by the formula below. The expected box then spans a full
    // working frame of 960 x 540 from there: 200 + 960 = 1160 and 100 + 540 = 640, not the tile's
    // own 100 x 100 times two.
    ctx.output.roi = Box(100, 50, 200, 150);
    Settings s;
    superled::readSettings(s, in, ctx);
    // origin = trunc((x0 - W / 2) k + N / 2): (100 - 240) 2 + 480 = 200, (50 - 135) 2 + 270 = 100.
    EXPECT_EQ(ctx.output.roi, Box(200, 100, 1160, 640));
}

// Out-of-range numbers are held at the nearest end of their range: 40 sides become 9, shape 7
// becomes 2, a stagger of -3 becomes 0 and an apply mode of 30 becomes 11. Percentages are stored
// as fractions.
TEST(SuperLEDSettings, StoredValuesOffTheirRangeAreHeld) {
    Values in = ledValues();
    in.v["superLED.polygonSide"] = Value(std::int32_t(40));
    in.v["superLED.ledShapeType"] = Value(std::uint32_t(7));
    in.v["superLED.stagger"] = Value(std::int32_t(-3));
    in.v["alphaComposite.applyMode"] = Value(std::uint32_t(30));
    in.v["superLED.fadeMap.matte.edgeBlurOn"] = Value(true);
    in.v["superLED.fadeMap.amt"] = Value(40.0f);
    Operator::EvalContext ctx = context(1920, 1080, 1);
    Settings s;
    superled::readSettings(s, in, ctx);
    EXPECT_EQ(s.led.polygonSide, 9);
    EXPECT_EQ(s.led.shapeType, 2);
    EXPECT_EQ(s.led.stagger, 0);
    EXPECT_EQ(s.applyMode, 11);
    // The apply mode is a position in a menu and not the compositor's own mode number, so it has
    // to pass through blendModeOf before it reaches "alphaComposite".
    EXPECT_EQ(superled::blendModeOf(s.applyMode), 22);  // "Under"
    EXPECT_EQ(superled::blendModeOf(6), 9);             // "Scale Multiply"
    // The stored switch and the field have opposite senses: edgeBlurOn true means sharpRgb false.
    EXPECT_FALSE(s.fadeMap.sharpRgb);
    EXPECT_FLOAT_EQ(s.fadeMap.amount, 0.4f);
}

// The count is odd so that one cell sits in the middle, and the overhang is shared by both ends:
// offset = (length - count x pitch) / 2. For 1920 and 20 that is (1920 - 97 x 20) / 2 = -10.
TEST(SuperLEDLayout, CellsFitOddAndCentred) {
    struct Case {
        int length;
        float pitch;
        int count;
        float offset;
    };
    // A zero pitch must give no cells rather than a division by zero. The last row shows that the
    // count need not be the smallest odd number that covers the length: three cells of 2.5 would
    // cover 7, yet five are expected, with offset (7 - 12.5) / 2 = -2.75.
    Case const cases[] = {{1920, 20, 97, -10}, {100, 30, 5, -25}, {90, 30, 3, 0}, {100, 0, 0, 0}, {7, 2.5f, 5, -2.75f}};
    for (Case const& c : cases) {
        superled::GridFit const f = superled::fitCells(c.length, c.pitch);
        EXPECT_EQ(f.count, c.count) << c.length << " / " << c.pitch;
        EXPECT_FLOAT_EQ(f.offset, c.offset) << c.length << " / " << c.pitch;
    }
}

// Makes settings whose sizes read directly in pixels: with scale at 100 and cellScale as a
// percentage, an LED is w x h, and the gap is taken at 100 % on both axes. A fade amount of 1
// corresponds to a fadeAmt of 0, since the tests below pair 0.8 with 0.2.
Settings ledSettings(float w, float h, int shape, int sides, float gap = 0) {
    Settings s;
    s.led.scale = 100;
    s.led.cellScale = Point2D{w, h};
    s.led.gap = gap;
    s.led.gapScale = Point2D{100, 100};
    s.led.shapeType = shape;
    s.led.polygonSide = sides;
    s.led.stagger = 0;
    s.fadeMap.amount = 1;
    return s;
}

TEST(SuperLEDLayout, PolygonHeights) {
    struct Case {
        int sides;
        double factor;
    };
    Case const cases[] = {{3, 0.866}, {4, 1.0}, {8, 1.0}, {6, 1.0 / std::sin(M_PI / 3)}, {5, 0.5 * (1 - std::cos(0.8 * M_PI))}};
    for (Case const& c : cases) {
        LedGrid const g = superled::layoutGrid(ledSettings(10, 10, 2, c.sides), Box(0, 0, 100, 100));
        EXPECT_NEAR(g.ledSize.y, 10 * c.factor, 1e-4) << c.sides;
        EXPECT_FLOAT_EQ(g.ledSize.x, 10);
    }
    // Round and square keep the height.
    EXPECT_FLOAT_EQ(superled::layoutGrid(ledSettings(10, 8, 1, 3), Box(0, 0, 100, 100)).ledSize.y, 8);
}

TEST(SuperLEDLayout, StaggeredRowsAlternateTheirStart) {
    Settings s = ledSettings(18, 18, 1, 6, 2);  // pitch 18 + 2 = 20
    s.led.stagger = 1;
    // Five and seven rows differ in whether the middle row has an even or an odd index (2 or 3),
    // which decides which of the two x offsets belongs to the full rows.
    for (int rows : {5, 7}) {
        LedGrid const g = superled::layoutGrid(s, Box(10, 20, 10 + 100, 20 + rows * 20));
        ASSERT_EQ(g.rows, rows);
        // Five columns of 20 fill the 100 pixels exactly (offset 0); one fewer starts 10 further in.
        float const offset = 0 + 10 - 1, alternate = (100 - 4 * 20) / 2.0f + 10 - 1;
        // The middle row keeps all five columns in both cases: with 5 rows that is index 2 and
        // thus xOffset[0], with 7 rows index 3 and thus xOffset[1]. Here offset is 9 and alternate
        // 19, half a pitch apart.
        EXPECT_FLOAT_EQ(g.xOffset[rows == 5 ? 0 : 1], offset);
        EXPECT_FLOAT_EQ(g.xOffset[rows == 5 ? 1 : 0], alternate);
        // A stagger of 1 shifts alternate rows sideways only, so both entries of yOffset agree and
        // either may be used for any row.
        EXPECT_FLOAT_EQ(g.yOffset[0], g.yOffset[1]);
        EXPECT_FLOAT_EQ(g.yOffset[0], float(0 + 20 - 1));
    }
}

TEST(SuperLEDCells, WindowMeansOfBothLayouts) {
    // The box starts away from (0, 0) and its sides are no multiples of the pitches, so code that
    // confuses image coordinates with box coordinates, or forgets the overhanging cells, gives
    // wrong means.
    Box const box(3, 2, 3 + 61, 2 + 45);
    superled::ImagePtr const src = pattern(box, 5);
    for (int stagger : {0, 1, 2})
        for (float pitch : {6.0f, 3.5f}) {
            SCOPED_TRACE(testing::Message() << "stagger " << stagger << " pitch " << pitch);
            // With no gap the pitch equals the LED size, 6 x 7 or 3.5 x 4.5. The fractional one
            // puts the window edges between pixels.
            Settings s = ledSettings(pitch, pitch + 1, 0, 6);
            s.led.stagger = stagger;
            LedGrid const g = superled::layoutGrid(s, box);
            // The cell image has one pixel per LED and shares its origin with the source box, not
            // with (0, 0). Cell (i, j) is therefore found at (box.x0 + i, box.y0 + j).
            superled::ImagePtr cells = picture(Box(box.x0, box.y0, box.x0 + g.columns, box.y0 + g.rows));
            superled::cellColoursCpu(g, *src, nullptr, *cells);
            for (int j = 0; j < g.rows; ++j)
                for (int i = 0; i < g.columns; ++i) {
                    D4 const want = referenceCell(g, *src, i, j, false);
                    Pixel const got = get(*cells, box.x0 + i, box.y0 + j);
                    // Indexing from &got.r walks r, g, b, a and relies on Pixel holding its four
                    // floats side by side in that order. The other tests that compare all channels
                    // use the same access.
                    for (int c = 0; c < 4; ++c) ASSERT_NEAR((&got.r)[c], want.v[c], 1e-5) << i << "," << j << " c" << c;
                }
        }
}

TEST(SuperLEDCells, BlinkAddsAndDeadCellsGoBlack) {
    Box const box(0, 0, 40, 30);
    superled::ImagePtr const src = pattern(box, 9);
    Settings s = ledSettings(4, 4, 0, 6);
    s.flicker.enable = true;
    s.flicker.blinkLEDs = 50;
    s.flicker.blinkIntensity = 40;
    LedGrid const g = superled::layoutGrid(s, box);
    Box const cb(0, 0, g.columns, g.rows);
    superled::ImagePtr plain = picture(cb), blinked = picture(cb), map = picture(cb, 1);
    // Only the sign in the map's alpha matters to the expectations: a third of the cells get 1 and
    // are marked, the others get -1. The factor 2 on y shifts the marks from row to row, so that
    // swapped axes are noticed.
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.columns; ++x) set(*map, x, y, Pixel{0, 0, 0, (x + 2 * y) % 3 == 0 ? 1.0f : -1.0f});
    // With blinkLeds at 0 the cell pass can run without a map, which gives the cell colours as the
    // base for both the blink and the dead-cell comparison.
    LedGrid none = g;
    none.blinkLeds = 0;
    superled::cellColoursCpu(none, *src, nullptr, *plain);
    superled::cellColoursCpu(g, *src, map.get(), *blinked);
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.columns; ++i) {
            Pixel const p = get(*plain, i, j), q = get(*blinked, i, j);
            // The map is read one cell up and left, held at the first row and column.
            int const mx = std::max(i - 1, 0), my = std::max(j - 1, 0);
            // A fully transparent cell does not blink even where the map marks it.
            bool const on = (mx + 2 * my) % 3 == 0 && p.a > 0;
            // The blink adds 40 % of the cell's alpha to the colour, and only the alpha is capped
            // at 1. For alpha 0.8 the red rises by 0.32, while the alpha would reach 1.12 and is
            // held at 1.
            double const b = on ? 0.4 * p.a : 0.0;
            EXPECT_NEAR(q.r, p.r + b, 1e-6);
            EXPECT_NEAR(q.a, std::min(1.0, p.a + b), 1e-6);
        }
    superled::ImagePtr dead = picture(cb);
    // The dead-cell pass reads its map with the same shift of one cell as the blink. It sets the
    // colour to black but keeps the alpha, so a dead LED still covers what lies behind it.
    superled::applyDeadLedsCpu(g, *map, *plain, *dead);
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.columns; ++i) {
            Pixel const p = get(*plain, i, j), q = get(*dead, i, j);
            bool const isDead = (std::max(i - 1, 0) + 2 * std::max(j - 1, 0)) % 3 == 0;
            EXPECT_FLOAT_EQ(q.r, isDead ? 0.0f : p.r);
            EXPECT_FLOAT_EQ(q.a, p.a);
        }
    // A map smaller than the grid is read at its nearest pixel, never beyond it.
    superled::ImagePtr tiny = picture(Box(0, 0, 1, 1), 1);
    set(*tiny, 0, 0, Pixel{0, 0, 0, 1});
    superled::applyDeadLedsCpu(g, *tiny, *plain, *dead);
    EXPECT_FLOAT_EQ(get(*dead, g.columns - 1, g.rows - 1).g, 0.0f);
}

// The texture covers one LED and has at least 5 texels on each axis, so that tiny LEDs keep a
// usable outline. Larger sizes round up: a hexagon 16 wide is 18.475 high and gets a texture of 16
// x 19.
TEST(SuperLEDShape, TextureEqualsItsDefinition) {
    struct Case {
        float w, h;
        int shape, sides;
        bool fade;
    };
    Case const cases[] = {{2, 3, 0, 6, false}, {8, 8, 0, 6, true}, {12, 9, 1, 6, false}, {12, 9, 1, 6, true},
                          {16, 16, 2, 6, false}, {16, 16, 2, 3, true}, {14, 14, 2, 5, false}, {11, 11, 2, 8, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " shape " << c.shape << " sides " << c.sides);
        Settings s = ledSettings(c.w, c.h, c.shape, c.sides);
        s.led.edgeFadeOn = c.fade;
        s.led.edgeFadeAmt = 100;
        s.led.edgeFadeWidth = 60;
        LedGrid const g = superled::layoutGrid(s, Box(0, 0, 64, 64));
        Box const tb = superled::shapeTextureBox(g);
        EXPECT_EQ(tb.width(), std::max(int(std::ceil(g.ledSize.x)), 5));
        superled::ImagePtr tex = picture(tb);
        Point2D const rs{1, 1};
        superled::shapeTextureCpu(g, rs, *tex);
        // The texture starts at (0, 0) whatever the output box, so x and y here are texel
        // positions. Just the alpha is checked, as it carries the coverage that the drawing passes
        // sample.
        for (int y = 0; y < tb.y1; ++y)
            for (int x = 0; x < tb.x1; ++x) ASSERT_NEAR(get(*tex, x, y).a, shapeRef(g, rs, tb.x1, tb.y1, x, y, false), 2e-4) << x << "," << y;
    }
    // A 2 x 3 LED: a 5 x 5 texture, each texel 0.4 x 0.6 LED pixels.
    LedGrid const small = superled::layoutGrid(ledSettings(2, 3, 0, 6), Box(0, 0, 10, 10));
    EXPECT_EQ(superled::shapeTextureBox(small), Box(0, 0, 5, 5));
}

TEST(SuperLEDDraw, DirectDrawingEqualsItsDefinition) {
    Box const box(2, 1, 2 + 70, 1 + 50);
    for (int stagger : {0, 1, 2})
        for (bool fade : {false, true}) {
            SCOPED_TRACE(testing::Message() << "stagger " << stagger << " fade " << fade);
            // LEDs of 9 x 7 with a gap of 3 give a pitch of 12 x 10, so the 70 x 50 box holds
            // whole LEDs, cut ones and gap pixels filled with the gap colour.
            Settings s = ledSettings(9, 7, 1, 6, 3);
            s.led.stagger = stagger;
            s.led.gapFillType = 1;
            s.led.gapFillColor = Pixel{0.2f, 0.1f, 0.6f, 0.8f};
            s.fadeMap.amount = 0.8f;  // fadeAmt 0.2
            Scene sc = scene(s, box, fade);
            superled::drawLedGridCpu(sc.g, *sc.cells, *sc.tex, sc.fade.get(), *sc.out);
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x) {
                    D4 const want = drawRef(sc.g, *sc.cells, *sc.tex, sc.fade.get(), x, y, nullptr, false);
                    Pixel const got = get(*sc.out, x, y);
                    for (int c = 0; c < 4; ++c) ASSERT_NEAR((&got.r)[c], want.v[c], 2e-4) << x << "," << y << " c" << c;
                }
        }
}

TEST(SuperLEDDraw, AFadedCellIsDrawnSmallerAboutTheSameCentre) {
    // A fade value of 0.5 with fadeAmt 0.2 draws at 0.5 x 0.8 + 0.2 = 0.6 of the size.
    Box const box(0, 0, 40, 40);
    Settings s = ledSettings(20, 20, 0, 6, 0);
    s.fadeMap.amount = 0.8f;  // fadeAmt 0.2
    Scene sc = scene(s, box, false);
    Box const cb = sc.cells->dod;
    // With all cells opaque white, a pixel's alpha depends on the LED's shape alone, and the two
    // drawings can be compared at different positions.
    for (int y = cb.y0; y < cb.y1; ++y)
        for (int x = cb.x0; x < cb.x1; ++x) set(*sc.cells, x, y, Pixel{1, 1, 1, 1});
    superled::ImagePtr fade = picture(cb, 1), full = picture(box);
    for (int y = cb.y0; y < cb.y1; ++y)
        for (int x = cb.x0; x < cb.x1; ++x) set(*fade, x, y, Pixel{0, 0, 0, 0.5f});
    // The two drawings share grid, cells and texture and differ only in the fade map; a null map
    // means full size.
    superled::drawLedGridCpu(sc.g, *sc.cells, *sc.tex, fade.get(), *sc.out);
    superled::drawLedGridCpu(sc.g, *sc.cells, *sc.tex, nullptr, *full);
    // The faded LED at d equals the full one at the centre + (d - centre) / 0.6.
    LedGrid const& g = sc.g;
    int checked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            double const fx = x - g.xOffset[0], fy = y - g.yOffset[0];
            int const col = int(fx / g.xySize.x), row = int(fy / g.xySize.y);
            double const ox = fx - col * g.xySize.x, oy = fy - row * g.xySize.y;
            if (col < 0 || row < 0 || ox <= 1 || oy <= 1) continue;
            // Maps a pixel of the shrunken LED back to the full one about the cell's centre, which
            // is 10 for a pitch of 20. At ox = 13 this gives 10 + 3 / 0.6 = 15.
            double const sx = 10 + (ox - 10) / 0.6, sy = 10 + (oy - 10) / 0.6;
            // Only positions that land on whole pixels of the full drawing are compared, because
            // there is no value in between to read. With ox at 7, 10 and 13 the partners are 5, 10
            // and 15.
            if (std::fabs(sx - std::round(sx)) > 1e-6 || std::fabs(sy - std::round(sy)) > 1e-6) continue;
            if (sx < 2 || sy < 2 || sx > 18 || sy > 18) continue;
            int const X = int(std::round(g.xOffset[0] + col * g.xySize.x + sx)), Y = int(std::round(g.yOffset[0] + row * g.xySize.y + sy));
            if (!box.contains(X, Y)) continue;
            EXPECT_NEAR(get(*sc.out, x, y).a, get(*full, X, Y).a, 1e-4) << x << "," << y;
            ++checked;
        }
    // The filters above skip most pixels; this keeps the test from passing when they skip all of
    // them.
    EXPECT_GT(checked, 0);
}

// An LED with no width has no shape to draw, so the gap colour fills the frame, weighted by the
// source alpha. At a source alpha of 0.5 the red is 0.5 x 0.5 = 0.25 and the alpha 0.75 x 0.5 =
// 0.375.
TEST(SuperLEDDraw, ZeroSizeFillsWithTheGapColourTimesAlpha) {
    Box const box(0, 0, 12, 9);
    superled::ImagePtr const src = pattern(box, 4);
    for (float gapX : {2.0f, 0.0f}) {
        LedGrid g;
        g.ledSize = Point2D{0, 8};
        g.gap = Point2D{gapX, 2};
        g.gapColor = Pixel{0.5f, 0.25f, 1, 0.75f};
        superled::ImagePtr out = picture(box);
        superled::fillSize0Cpu(g, *src, *out);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) {
                // If the horizontal gap is zero as well, the cells have no extent across and the
                // output must be fully transparent, although the vertical gap is still 2.
                double const a = get(*src, x, y).a, k = gapX != 0 ? 1.0 : 0.0;
                EXPECT_FLOAT_EQ(get(*out, x, y).r, float(0.5 * a * k));
                EXPECT_FLOAT_EQ(get(*out, x, y).a, float(0.75 * a * k));
            }
    }
}

TEST(SuperLEDDraw, SpreadingAndDrawingOverAPicture) {
    Box const box(0, 0, 48, 40);
    Settings s = ledSettings(7, 6, 1, 6, 2);
    s.led.gapFillType = 1;
    s.led.gapFillColor = Pixel{0, 0, 0, 1};
    Scene sc = scene(s, box, false);
    superled::ImagePtr spread = picture(box), over = picture(box);
    // Spreading writes each cell's colour over the pixels the cell covers, turning the
    // one-pixel-per-LED image into a picture of the output's size.
    superled::spreadCellsCpu(sc.g, *sc.cells, *spread);
    superled::drawLedsOverImageCpu(sc.g, *spread, *sc.cells, *sc.tex, nullptr, *over);
    superled::drawLedGridCpu(sc.g, *sc.cells, *sc.tex, nullptr, *sc.out);
    // Over a picture the colour is the picture's; the band test admits its first row and column.
    superled::ImagePtr const picture2 = pattern(box, 12);
    // The colour now comes from the picture under each pixel, while the cells, the texture and the
    // grid still go into the drawing; the reference takes the same picture as its extra argument.
    superled::drawLedsOverImageCpu(sc.g, *picture2, *sc.cells, *sc.tex, nullptr, *over);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
            D4 const want = drawRef(sc.g, *sc.cells, *sc.tex, nullptr, x, y, picture2.get(), false);
            Pixel const got = get(*over, x, y);
            for (int c = 0; c < 4; ++c) ASSERT_NEAR((&got.r)[c], want.v[c], 2e-4) << x << "," << y << " c" << c;
        }
    LedGrid const& g = sc.g;
    int const col = 2, row = 3;
    // Picks a pixel just inside cell (2, 3). The extra 0.5 before rounding up keeps it clear of
    // the cell's border, where float rounding could hand it to a neighbour. The x offset is chosen
    // by the row's parity.
    int const x = int(std::ceil(g.xOffset[row % 2] + col * g.xySize.x + 0.5)), y = int(std::ceil(g.yOffset[0] + row * g.xySize.y + 0.5));
    Pixel const k = get(*sc.cells, col, row), p = get(*spread, x, y);
    EXPECT_FLOAT_EQ(p.r, k.r);
    EXPECT_FLOAT_EQ(p.a, k.a);
}

// ---- auxiliary stages ----

TEST(SuperLEDAux, MaskedBilinearSample) {
    superled::ImagePtr img = picture(Box(0, 0, 4, 3));
    // Blue lies above 1 on purpose, to show that the sample is capped; the other channels vary
    // along x, y or both, so a swapped weight is noticed.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) set(*img, x, y, Pixel{0.1f * x, 0.2f * y, 1.5f, 0.25f * (x + y)});
    struct Case {
        float x, y;
    };
    // The points cover a pixel centre, the inside, the right and lower edges, the strip just left
    // of the image where column -1 is missing but column 0 is present, and (-2, 0), where no
    // neighbour lies inside.
    Case const cases[] = {{1, 1}, {1.5f, 0.25f}, {3.1f, 1.5f}, {3.5f, 2.5f}, {-0.9f, -0.2f}, {-2, 0}, {2.75f, 1.0f}};
    for (Case const& c : cases) {
        Pixel const got = superled::getInterpolatePixel(*img, c.x, c.y);
        D4 const want = sampleRef(*img, c.x, c.y, false);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR((&got.r)[k], want.v[k], 1e-6) << c.x << "," << c.y;
    }
    // Right edge: column x0 + 1 outside, fx = 0.5: divided by 1 - fx.
    Pixel const edge = superled::getInterpolatePixel(*img, 3.5f, 0);
    // Without the division by the weight that remains, the sample would fade towards the edge: 0.3
    // x 0.5 = 0.15 instead of 0.15 / 0.5 = 0.3.
    EXPECT_NEAR(edge.r, 0.3f, 1e-6);
    EXPECT_FLOAT_EQ(superled::getInterpolatePixel(*img, 1, 1).b, 1.0f);  // capped
}

TEST(SuperLEDAux, EdgeBlurredCompositeReadsTheNearestBlurredPixel) {
    Box const box(0, 0, 9, 6);
    superled::ImagePtr const src = pattern(box, 2);
    // The blurred image is smaller than the output, with valid pixels from 1 to 6 across and 1 to
    // 4 down; positions outside are held to that range.
    superled::ImagePtr const blurred = pattern(Box(1, 1, 7, 5), 8);
    superled::ImagePtr out = picture(box);
    superled::edgeBlurredCpu(*src, *blurred, *out);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            Pixel const S = get(*src, x, y), B = get(*blurred, std::clamp(x, 1, 6), std::clamp(y, 1, 4)), o = get(*out, x, y);
            EXPECT_NEAR(o.g, S.g * S.a + B.g * (1 - S.a), 1e-6);
            // The alphas are added and capped, not composited like the colour. Two alphas of 0.5
            // give 1, where an "over" would give 0.75.
            EXPECT_NEAR(o.a, std::min(1.0f, S.a + B.a), 1e-6);
        }
}

TEST(SuperLEDAux, ScalingWritesEveryPixel) {
    superled::ImagePtr const src = pattern(Box(0, 0, 10, 6), 6);
    superled::ImagePtr up = picture(Box(0, 0, 25, 15));
    // Fills the target with a value the source cannot produce, so that a pixel the scaling leaves
    // out keeps -7 and fails the comparison.
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 25; ++x) set(*up, x, y, Pixel{-7, -7, -7, -7});
    // The point is the step in source pixels for each output pixel, not the enlargement. Without
    // the filter flag the position is truncated and held at the last pixel: x = 24 gives 10.8, so
    // 10, held at 9.
    superled::scaleImageCpu(*src, Point2D{0.45f, 0.45f}, false, *up);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 25; ++x) {
            int const sx = std::min(int(x * 0.45f), 9), sy = std::min(int(y * 0.45f), 5);
            EXPECT_FLOAT_EQ(get(*up, x, y).b, get(*src, sx, sy).b) << x << "," << y;
        }
    superled::ImagePtr down = picture(Box(0, 0, 5, 3));
    // With the flag set the pass samples bilinearly, and a step of 5 takes the 25 x 15 picture
    // down to 5 x 3 by reading at multiples of 5.
    superled::scaleImageCpu(*up, Point2D{5, 5}, true, *down);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_NEAR(get(*down, x, y).r, sampleRef(*up, x * 5.0, y * 5.0, false).v[0], 1e-6);
}

// ---- noise maps ----

TEST(SuperLEDNoise, RunsAndMerge) {
    // noiseRuns turns the amounts into the parameters of three "perlinNoise" runs; its second
    // argument selects dead cells (1) or blinking (0), each with its own seed and amounts. The
    // second dead run uses the seed plus 50 (7 + 50 = 57), the third the plain seed.
    LedGrid g;
    g.deadLeds = 100, g.deadRandomness = 100, g.deadSeed = 7;
    g.blinkLeds = 30, g.blinkRandomness = 100, g.flickerSeed = 3, g.blinkSpeed = 0.05f;
    superled::NoiseRuns const dead = superled::noiseRuns(g, 1, 50, 25);
    EXPECT_FLOAT_EQ(dead.offset[0], 80);
    EXPECT_FLOAT_EQ(dead.offset[1], 80);
    EXPECT_EQ(dead.seed[1], 57);
    EXPECT_EQ(dead.seed[2], 7);
    EXPECT_FLOAT_EQ(dead.zpos, 20);
    superled::NoiseRuns const blink = superled::noiseRuns(g, 0, 50, 25);
    EXPECT_FLOAT_EQ(blink.offset[1], 0);
    // The blink's depth in the noise follows time: 0.05 x 50 / 25 x 10 = 1.
    EXPECT_FLOAT_EQ(blink.zpos, float(0.05 * 50 / 25 * 10));

    // Three "perlinNoise" runs merged by hand (amounts at which each branch of the merge occurs).
    g.deadLeds = 55, g.deadRandomness = 50;
    superled::NoiseRuns const half = superled::noiseRuns(g, 1, 50, 25);
    EXPECT_FLOAT_EQ(half.offset[1], -10);
    Box const box(0, 0, 32, 24);
    superled::ImagePtr maps[3];
    auto cpu = test::cpuEngine();
    // Only the third run moves along z. The first and the third share a seed in the dead-cell
    // case, so the depth is what tells them apart.
    for (int r = 0; r < 3; ++r) {
        test::Harness noise("perlinNoise");
        noise.param("detail", Value(0.0f)).param("amplitude", Value(100.0f)).param("offset", Value(half.offset[r]))
            .param("seed", Value(half.seed[r])).param("zpos", Value(r == 2 ? half.zpos : 0.0f));
        test::Result const res = noise.eval(test::Request::whole({32, 24}), *cpu);
        ASSERT_TRUE(res.ok);
        maps[r] = res.image;
    }
    superled::ImagePtr merged = picture(box, 1);
    // The merge can only remove marks: where the second run is not negative and the first is
    // positive, the third decides. With 0.4, 0.1 and -0.2 the result is -0.2 and the cell is
    // unmarked; a first value of 0 or less is kept whatever the others hold.
    superled::combineNoiseMapsCpu(*maps[0], *maps[1], *maps[2], *merged);
    int fromN2 = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            float const a = get(*maps[0], x, y).a, b = get(*maps[1], x, y).a, c = get(*maps[2], x, y).a;
            float const want = b < 0 ? a : a > 0 ? c : a;
            fromN2 += b >= 0 && a > 0;
            EXPECT_FLOAT_EQ(get(*merged, x, y).a, want);
        }
    // Shows that the third run was really used somewhere, since the equalities above would also
    // hold if that branch never occurred.
    EXPECT_GT(fromN2, 0);
}

// A 97 x 55 grid reads a 1920 x 1080 fade map at (i x 1920 / 97, j x 1080 / 55) with Catmull-Rom.
TEST(SuperLEDAux, FadeMapOnTheGrid) { expectFadeMapOnTheGrid(nullptr, false); }

// ---- the LED stage end to end ----

// The CPU's LED frame through the effect equals its passes by their definitions.
TEST(SuperLEDRender, LedFramesEqualTheirDefinition) { expectLedFramesByHand(*test::cpuEngine(), false); }

// ---- the children by hand ----

// Super LED with its finishing stages off but those named, on a 960 x 540 frame (no change of
// working resolution).
struct ByHand {
    // At 960 pixels F is exactly 0.5 and k is 1. The default LED of 18 with a gap of 2 is then 9
    // with a gap of 1, a pitch of 10 pixels.
    Size frame{960, 540};
    superled::ImagePtr src = pattern(Box(0, 0, 960, 540), 4);

    // Lifts the alpha from 0..1 to 0.3..1. Transparent areas would make differences between two
    // results vanish and weaken the comparisons.
    ByHand() {
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                Pixel p = get(*src, x, y);
                p.a = 0.3f + 0.7f * p.a;  // every pixel visible
                set(*src, x, y, p);
            }
    }
    // Runs the effect on the CPU with flicker, key light and prism blur off, so the result is the
    // LED stage plus whatever the given values switch on. Each call has its own harness, hence no
    // parameter carries over from one run to the next.
    test::Result led(std::map<std::string, Value> const& values, superled::ImagePtr const& input) const {
        test::Harness h("superLED");
        h.input("input", input).param("flicker.enable", Value(false)).param("keyLight.enable", Value(false)).param("prismBlur.enable", Value(false));
        for (auto const& [id, v] : values) h.param(id.c_str(), v);
        return h.eval(test::Request::whole(frame), *test::cpuEngine());
    }
    // Runs another effect alone on the same frame and engine. The tests feed it the output of
    // led() to rebuild by hand what Super LED should have done internally.
    test::Result child(char const* id, std::map<std::string, Value> const& values, std::map<std::string, superled::ImagePtr> const& inputs) const {
        test::Harness h(id);
        for (auto const& [k, v] : values) h.param(k.c_str(), v);
        for (auto const& [k, v] : inputs) h.input(k.c_str(), v);
        return h.eval(test::Request::whole(frame), *test::cpuEngine());
    }
};

TEST(SuperLEDChildren, BlendAndTransformReachTheirChildren) {
    ByHand const b;
    test::Result const none = b.led({}, b.src);  // "None": the LED frame itself
    ASSERT_TRUE(none.ok && none.image);
    // "Under" (position 11) is "alphaComposite"'s mode 22, over the working source.
    test::Result const under = b.led({{"alphaComposite.applyMode", Value(std::uint32_t(11))}}, b.src);
    test::Result const underByHand =
        b.child("alphaComposite", {{"mode", Value(std::int32_t(22))}}, {{"foreground", none.image}, {"background", b.src}});
    ASSERT_TRUE(under.ok && underByHand.ok);
    Box const box(0, 0, 960, 540);
    EXPECT_LT(test::maxDifference(*under.image, *underByHand.image, box), 1e-5);
    // The lower bound proves that the stage changed the picture; without it, two results that both
    // equal the plain LED frame would pass. The tests below pair their comparisons in the same
    // way.
    EXPECT_GT(test::maxDifference(*under.image, *none.image, box), 0.1);
    // The transform's scale times its multiplier: 50 % of (100, 80) is "dve"'s (50, 40).
    test::Result const moved = b.led({{"textureDve.enable", Value(true)},
                                      {"textureDve.scaleMultiplier", Value(50.0f)},
                                      {"textureDve.scale", Value(Point2D{100, 80})}},
                                     b.src);
    test::Result const movedByHand = b.child("dve", {{"scale", Value(Point2D{50, 40})}}, {{"input", none.image}});
    ASSERT_TRUE(moved.ok && movedByHand.ok);
    EXPECT_LT(test::maxDifference(*moved.image, *movedByHand.image, box), 1e-5);
    EXPECT_GT(test::maxDifference(*moved.image, *none.image, box), 0.1);
}

// A matte fade map without blur and with "Blurred RGB" off lays the source over itself: the LEDs
// take its colours with alpha min(1, 2a). At amount 0 the map leaves the LEDs their size.
TEST(SuperLEDChildren, SharpMatteFadeMapDoublesTheAlpha) {
    // Doubling shows only where the alpha is below 1: a source alpha of 0.3 becomes 0.6, and
    // anything from 0.5 up becomes 1. The colours stay as they are.
    ByHand const b;
    test::Result const faded = b.led({{"superLED.fadeMap.enable", Value(true)},
                                      {"superLED.fadeMap.amt", Value(0.0f)},
                                      {"superLED.fadeMap.matte.blur", Value(0.0f)}},
                                     b.src);
    superled::ImagePtr doubled = picture(b.src->dod);
    for (int y = 0; y < b.frame.height; ++y)
        for (int x = 0; x < b.frame.width; ++x) {
            Pixel p = get(*b.src, x, y);
            p.a = std::min(1.0f, 2 * p.a);
            set(*doubled, x, y, p);
        }
    test::Result const byHand = b.led({}, doubled);
    ASSERT_TRUE(faded.ok && byHand.ok);
    EXPECT_LT(test::maxDifference(*faded.image, *byHand.image, b.src->dod), 1e-5);
    EXPECT_GT(test::maxDifference(*faded.image, *b.led({}, b.src).image, b.src->dod), 0.1);
}

// Dead LEDs are the cells the merged noise marks: three "perlinNoise" runs over one pixel per LED,
// merged by hand and read one cell up and left. The map is the noise itself, never its conversion
// to four channels (whose alpha is 1, which once made every LED dead).
TEST(SuperLEDChildren, DeadLedsAreTheCellsTheMergedNoiseMarks) {
    ByHand const b;
    test::Result const alive = b.led({}, b.src);
    test::Result const dead = b.led({{"superLED.deadLeds", Value(50.0f)}, {"superLED.randLeds", Value(50.0f)}}, b.src);
    ASSERT_TRUE(alive.ok && dead.ok);
    // led() is given only the two dead-LED amounts, so size, gap, shape and stagger here have to
    // equal the effect's defaults at F = 0.5. If a default changes, this layout must change with
    // it, or the cells are looked up in the wrong places.
    Settings s;
    s.led.scale = 18, s.led.cellScale = Point2D{50, 50}, s.led.gap = 2, s.led.gapScale = Point2D{50, 50};
    s.led.shapeType = 1, s.led.stagger = 1, s.led.deadLeds = 50, s.led.randLeds = 50;
    LedGrid const g = superled::layoutGrid(s, Box(0, 0, 960, 540));
    Box const cells(0, 0, g.columns, g.rows);
    superled::NoiseRuns const n = superled::noiseRuns(g, 1, 0, 0);
    superled::ImagePtr maps[3];
    for (int r = 0; r < 3; ++r) {
        test::Harness noise("perlinNoise");
        noise.param("detail", Value(0.0f)).param("amplitude", Value(100.0f)).param("offset", Value(n.offset[r]))
            .param("seed", Value(n.seed[r])).param("zpos", Value(r == 2 ? n.zpos : 0.0f));
        // Asks for a tile as large as the grid within the 960 x 540 frame, not for a frame of the
        // grid's size, so each noise pixel stands for one LED while the noise still sees the real
        // frame.
        test::Result const res = noise.eval(test::Request::tile(b.frame, cells), *test::cpuEngine());
        ASSERT_TRUE(res.ok && res.image);
        maps[r] = res.image;
    }
    int deadCells = 0, cellsSeen = 0;
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.columns; ++i) {
            int const mx = std::max(i - 1, 0), my = std::max(j - 1, 0);
            float const a = get(*maps[0], mx, my).a, c1 = get(*maps[1], mx, my).a, c2 = get(*maps[2], mx, my).a;
            // The same merge as combineNoiseMapsCpu, written out; a cell is dead where the merged
            // value is above 0.
            bool const isDead = (c1 < 0 ? a : a > 0 ? c2 : a) > 0;
            // The centre of the cell's LED.
            int const x = int(g.xOffset[j % 2] + (float(i) + 0.5f) * g.xySize.x), y = int(g.yOffset[0] + (float(j) + 0.5f) * g.xySize.y);
            // The grid overhangs the frame on both sides, so some LED centres lie outside the
            // picture and cannot be checked.
            if (x < 0 || y < 0 || x >= 960 || y >= 540) continue;
            ++cellsSeen;
            Pixel const got = get(*dead.image, x, y), lit = get(*alive.image, x, y);
            if (isDead) {
                ++deadCells;
                // Exact zero is right here, as a dead cell is black before it is drawn. Likewise
                // the cells that stay lit must match the run without dead LEDs bit for bit, not
                // just closely.
                EXPECT_EQ(got.r + got.g + got.b, 0.0f) << i << "," << j;
            } else {
                EXPECT_EQ(got.r, lit.r) << i << "," << j;
                EXPECT_EQ(got.b, lit.b) << i << "," << j;
            }
        }
    // Between a tenth and nine tenths of the cells must be dead. This catches a map that marks
    // every cell or none, either of which would leave one branch above nearly untested.
    EXPECT_GT(deadCells, cellsSeen / 10);
    EXPECT_LT(deadCells, cellsSeen * 9 / 10);
}

// ---- the user interface ----

TEST(SuperLEDUi, RulesFollowTheirSwitches) {
    test::Harness led("superLED");
    UiDefinition const* ui = led.op().uiDef();
    ASSERT_NE(ui, nullptr);
    test::RecordingUiContext ctx;
    // Evaluates one enabling rule in isolation. The three group switches are on by default so that
    // a case names only what it changes, and the given values are written last so that they can
    // turn a switch off again.
    auto enabledAfter = [&](char const* id, std::map<std::string, Value> values) {
        ctx.values.clear();
        ctx.values[ID("superLED.fadeMap.enable")] = Value(true);
        ctx.values[ID("videoGlitch.lineShift")] = Value(true);
        ctx.values[ID("filmGlow.enable")] = Value(true);
        for (auto const& [k, v] : values) ctx.values[ID(k.c_str())] = v;
        // Old results are dropped before the update, so the lookup below cannot return a state
        // left by an earlier case; an update that sets nothing for this identifier fails there.
        ctx.enabled.clear();
        ui->update(ID(id), ctx);
        return ctx.enabled.at(ID(id));
    };
    EXPECT_FALSE(enabledAfter("superLED.polygonSide", {{"superLED.ledShapeType", Value(std::uint32_t(1))}}));
    EXPECT_TRUE(enabledAfter("superLED.polygonSide", {{"superLED.ledShapeType", Value(std::uint32_t(2))}}));
    // Matte parameters: only with the map on and of type Matte; "Flicker Affects Map" by Channel.
    EXPECT_TRUE(enabledAfter("superLED.fadeMap.matte.blur", {{"superLED.fadeMap.srctype", Value(std::uint32_t(0))}}));
    EXPECT_FALSE(enabledAfter("superLED.fadeMap.matte.blur", {{"superLED.fadeMap.srctype", Value(std::uint32_t(1))}}));
    // The type is 1 here, not Matte, and the parameter is still enabled: this rule looks at the
    // channel, where 0 enables it and 4 does not.
    EXPECT_TRUE(enabledAfter("superLED.fadeMap.matte.usePostFlickerSrc",
                             {{"superLED.fadeMap.srctype", Value(std::uint32_t(1))}, {"superLED.fadeMap.matte.channel", Value(std::uint32_t(0))}}));
    EXPECT_FALSE(enabledAfter("superLED.fadeMap.matte.usePostFlickerSrc", {{"superLED.fadeMap.matte.channel", Value(std::uint32_t(4))}}));
    EXPECT_TRUE(enabledAfter("superLED.fadeMap.grad.angle", {{"superLED.fadeMap.srctype", Value(std::uint32_t(1))}}));
    // The map's own switch outranks its type: the angle is disabled although type 1 alone would
    // enable it.
    EXPECT_FALSE(enabledAfter("superLED.fadeMap.grad.angle", {{"superLED.fadeMap.enable", Value(false)}, {"superLED.fadeMap.srctype", Value(std::uint32_t(1))}}));
    EXPECT_FALSE(enabledAfter("superLED.gapFillColor", {{"superLED.gapFillType", Value(std::uint32_t(0))}}));
    // The glitch switch greys everything below it, the shake included.
    EXPECT_FALSE(enabledAfter("videoGlitch.shake.x", {{"videoGlitch.lineShift", Value(false)}, {"videoGlitch.enableShake", Value(true)}}));
    EXPECT_FALSE(enabledAfter("videoGlitch.density", {{"videoGlitch.lineShift", Value(false)}}));
    EXPECT_TRUE(enabledAfter("videoGlitch.density", {}));

    // Removes what the updates above may have recorded, so that the entries checked next come from
    // this change alone.
    ctx.transcript.clear();
    ui->changed(ID("superLED.fadeMap.srctype"), ctx);
    // A change of the type must refresh both parameter groups, the matte first, because one is
    // enabled as the other is disabled. More entries may follow; the check just makes the two
    // lookups valid.
    ASSERT_GE(ctx.transcript.size(), 2u);
    EXPECT_EQ(ctx.transcript[0], "update superLED.fadeMap.matte.*");
    EXPECT_EQ(ctx.transcript[1], "update superLED.fadeMap.grad.*");

    // The caller owns the overlay that is handed out, so it is taken into a unique_ptr at once.
    std::unique_ptr<Overlay> const overlay(ui->overlay());
    EXPECT_NE(overlay, nullptr);
}

}  // namespace
}  // namespace fxx::superLED_test
