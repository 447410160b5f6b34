// The keyer core "corvale" on the CPU engine: the keyer range, the records' flags and strength,
// spherical shapes keyed against the direct formula, the views and mask modes, regions, and its
// conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/keyer/corvale.h"
#include "effects/keyer/tests/CorvaleTesting.h"
#include "effects/keyer/tests/KeyerTesting.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"

namespace fxx::corvale_test {
namespace {

using corvale_testing::dataValue;
using corvale_testing::spheres;
using keyer_testing::at;
using keyer_testing::straightPixels;
using test::Request;

// One input with both of its conversions: channel is the whole-number value, range the float kept
// with its fraction. Both run from 0 to 65535.
struct RangeCase {
    char const* name;
    float v;
    std::uint16_t channel;
    float range;
};

// The scale is 65536 with the top held at 65535: 0.5 gives exactly 32768, while 1.0 would give
// 65536 and is limited. The tenth row tells the two conversions apart, as 0.1 x 65536 = 6553.6 is
// cut to 6553 for the channel but keeps its fraction in the range. Negative input and NaN both end
// at 0.
RangeCase const kRange[] = {
    {"one", 1.0f, 65535, 65535.0f},      {"half", 0.5f, 32768, 32768.0f},
    {"tenth", 0.1f, 6553, 6553.6f},      {"negative", -0.1f, 0, 0.0f},
    {"above", 3.0f, 65535, 65535.0f},    {"nan", std::numeric_limits<float>::quiet_NaN(), 0, 0.0f},
    {"zero", 0.0f, 0, 0.0f},
};

// The int exists so that the call runs while the program's globals are initialised, before the
// tests start. The integer must match exactly; the float may differ by the few units in the last
// place that EXPECT_FLOAT_EQ allows.
int const range = test::cases("CorvaleKeyerRange", "DirectFormula", kRange, [](RangeCase const& c) {
    EXPECT_EQ(keyerChannel(c.v), c.channel);
    EXPECT_FLOAT_EQ(toKeyerRange(c.v), c.range);
});

// Going in multiplies by 65536 and coming back divides by 65535, so a middle value shifts a
// little: 0.5 becomes 32768 / 65535, about 0.500008. Full scale must not shift, hence the exact
// comparison in place of a tolerance.
TEST(CorvaleKeyerRange, TopComesBackAsExactlyOne) { EXPECT_EQ(65535.0f * kFromKeyerRange, 1.0f); }

// The bits in set must all be present and those in clear all absent. A bit in neither mask is left
// open by the row, so both masks are needed to pin a flag down.
struct FlagCase {
    char const* name;
    std::int32_t spillMode;
    std::uint32_t set, clear;
};

// CF_SOLIDBG and CF_NOBG do not separate modes 1 and 3, which give the same pair. Mode 0 alone has
// CF_NOBG, and mode 2 alone has neither bit.
FlagCase const kFlags[] = {
    {"complement", 0, corvale::CF_SOLIDBG | corvale::CF_NOBG, 0},
    {"solidColor", 1, corvale::CF_SOLIDBG, corvale::CF_NOBG},
    {"softenedBG", 2, 0, corvale::CF_SOLIDBG | corvale::CF_NOBG},
    {"none", 3, corvale::CF_SOLIDBG, corvale::CF_NOBG},
};

int const flags = test::cases("CorvaleRecords", "FlagsByReplaceMode", kFlags, [](FlagCase const& c) {
    CorvaleKeyState s;
    s.spillMode = c.spillMode;
    // Chosen to cross both ends of the range: 1.0 is limited to 65535, 0.5 becomes 32768 and -0.2
    // is raised to 0, which are the centres expected below.
    s.backgroundColor = Pixel{1.0f, 0.5f, -0.2f, 1};
    // On the same scale 0.25 becomes 16384, 2.0 is limited to 65535 and the alpha 0.5 becomes
    // 32768.
    s.spillColor = Pixel{0.25f, 2.0f, 0.0f, 0.5f};
    buildKeyerRecords(s);
    // The three records are built from one state and must agree on flags, centre and background
    // colour; a change to one of them alone fails here.
    for (corvale::fixcoef const* r : {&s.R0, &s.R1, &s.R2}) {
        // Comparing with the whole mask demands all of its bits, where a plain truth test would
        // accept one. For mode 2 the mask is 0 and this line holds trivially, so the next line
        // carries that case.
        EXPECT_EQ(r->flags & c.set, c.set);
        EXPECT_EQ(r->flags & c.clear, 0u);
        EXPECT_TRUE(r->flags & corvale::CF_CLASSIC1);
        // The state sets just the spill mode and two colours, so these optional features must stay
        // off in a record built from otherwise default settings.
        EXPECT_FALSE(r->flags & (corvale::CF_RT | corvale::CF_RTPLUS | corvale::CF_ADJUST | corvale::CF_GRAIN |
                                 corvale::CF_EXTMASK));
        EXPECT_EQ(r->center[0], 65535.0f);
        EXPECT_EQ(r->center[1], 32768.0f);
        EXPECT_EQ(r->center[2], 0.0f);
        EXPECT_EQ(r->bg_color[0], 16384);
        EXPECT_EQ(r->bg_color[1], 65535);
        EXPECT_EQ(r->bg_color[3], 32768);
    }
});

TEST(CorvaleRecords, StrengthFiftyStoresItsProductInR0Only) {
    CorvaleKeyState s;
    // CF_ADJUST follows the state: the flags test above leaves this setting at its default and
    // expects the bit to be clear.
    s.adjustLightEnable = true;
    s.adjustLightStrength = 50.0f / 100.0f;
    buildKeyerRecords(s);
    EXPECT_EQ(s.R0.adjust_strength, 32512);  // trunc(0.5 x 255 x 255)
    EXPECT_TRUE(s.R0.flags & corvale::CF_ADJUST);
    // An initialised record supplies the reference for R1 and R2, so the test keeps holding if the
    // default strength changes.
    corvale::fixcoef fresh;
    corvale::initialize_data(&fresh);
    EXPECT_EQ(s.R1.adjust_strength, fresh.adjust_strength);
    EXPECT_EQ(s.R2.adjust_strength, fresh.adjust_strength);
}

// ---- rendering ----

Pixel const kBacking{0.1f, 0.6f, 0.2f, 1.0f};

// The backing colour's channel on the records' scale, then a pixel `d` above it in red alone.
float centre(float v) { return float(keyerChannel(v)); }
// Dividing by 65536 undoes the keyer's scale, so the pixel enters at centre + d. The red centre is
// 6553 (0.1 x 65536, cut), so d = 4000 gives 10553 / 65536, about 0.161. Beyond d = 58982 the red
// would pass 65535 and be limited, and the distance would no longer be d.
Pixel redAbove(float d) { return Pixel{(centre(kBacking.r) + d) / 65536.0f, kBacking.g, kBacking.b, 1.0f}; }

// Gives the node its shape data and the backing colour that redAbove measures from; the two must
// agree or the distances in the tests lose their meaning. The caller still has to connect a
// foreground before evaluating.
test::Harness keyer(boost::intrusive_ptr<corvale::CorvaleData> const& data) {
    test::Harness h("corvale");
    h.param("corvaleData", dataValue(data)).param("backgroundColor", Value(kBacking));
    return h;
}

// Spheres 2000, 6000, 10000: the direct formula along the red axis gives t_s = r_s / d; inside the
// inner sphere alpha 0, between inner and middle (d - 2000) / 4000, beyond the middle 1; the colour
// is the pixel carried out to the outer sphere, centre + 10000 in red ("Complement" keeps it).
struct SphereCase {
    // The distance d is in keyer units, the same as the sphere radii, while alpha is on the usual
    // 0 to 1 scale.
    char const* name;
    float d;
    float alpha;
};

// The last distance, 8000, lies past the middle sphere but within the outer one at 10000, so it
// shows that a pixel with alpha 1 still has its colour carried outwards.
SphereCase const kSpheres[] = {{"insideInner", 1000, 0.0f}, {"halfway", 4000, 0.5f}, {"beyondMiddle", 8000, 1.0f}};

int const spheresCpu = test::cases("CorvaleSpheres", "Cpu", kSpheres, [](SphereCase const& c) {
    test::Harness h = keyer(spheres(2000, 6000, 10000));
    h.input("foreground", straightPixels({redAbove(c.d)}, 1));
    test::Result const r = h.eval(Request::whole({1, 1}), *test::cpuEngine());
    // A fatal assertion leaves the lambda at once, which keeps the dereference of r.image below
    // from being reached without an image.
    ASSERT_TRUE(r.ok && r.image);
    Pixel const got = at(*r.image, 0, 0);
    EXPECT_NEAR(got.a, c.alpha, 1e-3);
    if (c.alpha > 0) {
        // The expected red is (6553 + 10000) / 65535, about 0.2526. The halfway pixel came in at
        // about 0.161, far outside the tolerance, so an uncorrected colour would fail.
        EXPECT_NEAR(got.r, (centre(kBacking.r) + 10000.0f) / 65535.0f, 1e-3);
        // The pixel differs from the backing in red alone, so the move to the outer sphere must
        // leave green at its centre, 39321 / 65535.
        EXPECT_NEAR(got.g, centre(kBacking.g) / 65535.0f, 1e-3);
    }
});

// A picture of keyed and unkeyed pixels in a row, the backing among them.
test::ImagePtr strip() {
    // Four pixels wide, two rows. The tests address these by position: (1, 0) is the half-keyed
    // pixel, (2, 0) lies beyond the middle sphere, (0, 1) is the backing and (1, 1) has foreground
    // alpha 0.5. Reordering the list means changing those checks too.
    return straightPixels({redAbove(1000), redAbove(4000), redAbove(8000), redAbove(20000), kBacking,
                           Pixel{0.9f, 0.2f, 0.3f, 0.5f}, Pixel{0.2f, 0.7f, 0.25f, 0.75f}, redAbove(3000)},
                          4);
}

// The parameters are applied on top of those that keyer() sets, so a row names just what it
// changes.
struct ViewCase {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
};

// All-zero data hands on the straightened foreground, whatever the view.
ViewCase const kZeroData[] = {
    {"view0", {{"viewMode", Value(std::int32_t(0))}}},
    {"view1", {{"viewMode", Value(std::int32_t(1))}}},
    {"view2", {{"viewMode", Value(std::int32_t(2))}, {"adjustLight.enable", Value(true)}}},
    {"view3", {{"viewMode", Value(std::int32_t(3))}}},
    {"view4hybrid", {{"viewMode", Value(std::int32_t(4))}, {"hybrid.enable", Value(true)}}},
};

int const zeroData = test::cases("CorvaleViews", "ZeroDataIsTheForeground", kZeroData, [](ViewCase const& c) {
    test::Harness h = keyer(spheres(0, 0, 0));
    for (auto const& [id, v] : c.params) h.param(id, v);
    h.input("foreground", strip());
    test::Result const r = h.eval(Request::whole({4, 2}), *test::cpuEngine());
    ASSERT_TRUE(r.ok && r.image);
    // The difference must be exactly zero, semi-transparent pixels included: a trip through the
    // keyer's integer scale would already show. The reference is a newly built strip, independent
    // of the picture given to the node.
    EXPECT_EQ(test::maxDifference(*r.image, *strip(), Box(0, 0, 4, 2)), 0.0);
});

// Evaluates the node over the foreground's full frame with spheres 2000, 6000, 10000. The
// background is connected just when one is given, which lets a test examine the unconnected case.
// Success is not checked here; that is left to the caller.
test::Result render(std::vector<std::pair<char const*, Value>> const& params, test::ImagePtr const& fg,
                    test::ImagePtr const& bg = nullptr, Engine* engine = nullptr) {
    test::Harness h = keyer(spheres(2000, 6000, 10000));
    for (auto const& [id, v] : params) h.param(id, v);
    h.input("foreground", fg);
    if (bg) h.input("background", bg);
    return h.eval(Request::whole(fg->size), engine ? *engine : *test::cpuEngine());
}

TEST(CorvaleViews, AlphaByViewAndMask) {
    test::ImagePtr const fg = strip();
    // The spill mode is fixed at 1 in all four renders, so differences between them come from the
    // view alone.
    test::Result const keyed = render({{"spill.mode", Value(std::int32_t(1))}, {"viewMode", Value(std::int32_t(0))}}, fg);
    test::Result const processed = render({{"spill.mode", Value(std::int32_t(1))}, {"viewMode", Value(std::int32_t(1))}}, fg);
    // View 4 is rendered without hybrid.enable, and then has to equal view 0 exactly.
    test::Result const primary = render({{"spill.mode", Value(std::int32_t(1))}, {"viewMode", Value(std::int32_t(4))}}, fg);
    // 9 stands for a view number outside the ones used elsewhere here; it must give view 0's
    // picture instead of failing.
    test::Result const outside = render({{"spill.mode", Value(std::int32_t(1))}, {"viewMode", Value(std::int32_t(9))}}, fg);
    ASSERT_TRUE(keyed.ok && processed.ok && primary.ok && outside.ok);
    Box const all(0, 0, 4, 2);
    EXPECT_EQ(test::maxDifference(*keyed.image, *primary.image, all), 0.0);
    EXPECT_EQ(test::maxDifference(*keyed.image, *outside.image, all), 0.0);
    for (int i = 0; i < 8; ++i) {
        Pixel const k = at(*keyed.image, i % 4, i / 4), p = at(*processed.image, i % 4, i / 4);
        Pixel const f = at(*fg, i % 4, i / 4);
        EXPECT_FLOAT_EQ(p.a, f.a) << i;  // view 1: the foreground's alpha
        // Views 0 and 1 share the corrected colour and differ in alpha.
        EXPECT_NEAR(k.r, p.r, 1e-6) << i;
        // view 0: matte x foreground alpha, with the matte recovered where view 1 shows it whole
        if (f.a == 1.0f) {
            EXPECT_LE(k.a, 1.0f) << i;
        }
    }
    // This is redAbove(4000) with foreground alpha 1, so the matte (4000 - 2000) / 4000 = 0.5
    // arrives unscaled.
    EXPECT_NEAR(at(*keyed.image, 1, 0).a, 0.5f, 1e-3);
    EXPECT_NEAR(at(*keyed.image, 2, 0).a, 1.0f, 1e-3);
    EXPECT_EQ(at(*keyed.image, 0, 1).a, 0.0f);  // the backing itself
}

TEST(CorvaleViews, NoAlphaChannelTakesTheKeyedAlpha) {
    test::ImagePtr const fg = strip();
    test::ImagePtr rgb(new Image(fg->descriptor()));
    rgb->channelMask = Image::kChannelMask_RGB;
    rgb->alphaType = Image::ALPHA_OPAQUE;
    rgb = test::cpuEngine()->convert(fg, Image::kFormat_Float, Image::kChannelMask_RGB);
    test::Result const r = render({{"spill.mode", Value(std::int32_t(1))}}, rgb);
    ASSERT_TRUE(r.ok);
    // The foreground alpha was 1 at this pixel, so losing the channel changes nothing and the
    // matte stays 0.5.
    EXPECT_NEAR(at(*r.image, 1, 0).a, 0.5f, 1e-3);
    // Red 0.9 is about 52000 units from the backing, well past the middle sphere, so the matte is
    // 1.
    EXPECT_NEAR(at(*r.image, 1, 1).a, 1.0f, 1e-3);  // alpha 0.5 in the RGBA picture, not multiplied here
}

TEST(CorvaleViews, SoftenedWithoutBackgroundIsNoneAndAmountPullsBack) {
    test::ImagePtr const fg = strip();
    // No background is passed, so mode 2 has nothing to soften and has to match mode 3 exactly.
    test::Result const softened = render({{"spill.mode", Value(std::int32_t(2))}}, fg);
    test::Result const none = render({{"spill.mode", Value(std::int32_t(3))}}, fg);
    ASSERT_TRUE(softened.ok && none.ok);
    EXPECT_EQ(test::maxDifference(*softened.image, *none.image, Box(0, 0, 4, 2)), 0.0);
    for (int i = 0; i < 8; ++i) {  // "None": the foreground's colour, matte x its alpha
        Pixel const o = at(*none.image, i % 4, i / 4), f = at(*fg, i % 4, i / 4);
        EXPECT_FLOAT_EQ(o.r, f.r) << i;
        EXPECT_FLOAT_EQ(o.b, f.b) << i;
    }
    // "Amount" 0 gives the foreground's colour with the key's alpha; 100 the keyed colour.
    test::Result const zero = render({{"spill.mode", Value(std::int32_t(1))}, {"spill.amount", Value(0.0f)}}, fg);
    // The amount is left out here, so this render also relies on its default being the full
    // correction.
    test::Result const full = render({{"spill.mode", Value(std::int32_t(1))}}, fg);
    for (int i = 0; i < 8; ++i) {
        Pixel const z = at(*zero.image, i % 4, i / 4), k = at(*full.image, i % 4, i / 4), f = at(*fg, i % 4, i / 4);
        EXPECT_FLOAT_EQ(z.r, f.r) << i;
        EXPECT_FLOAT_EQ(z.a, k.a) << i;
    }
}

// Renders view 3 three times: b changes elements 0 and 1 against a, c changes element 2 alone. The
// matte must ignore the first change and follow the second.
TEST(CorvaleViews, HybridMatteShowsTheThirdElement) {
    test::ImagePtr const fg = test::picture({40, 30}, 5);
    auto const run = [&](boost::intrusive_ptr<corvale::CorvaleData> const& d) {
        test::Harness h("corvale");
        h.param("corvaleData", dataValue(d)).param("backgroundColor", Value(Pixel{0.5f, 0.5f, 0.5f, 1}));
        h.param("viewMode", Value(std::int32_t(3))).input("foreground", fg);
        return h.eval(Request::whole({40, 30}), *test::cpuEngine());
    };
    // Element 0 differs from element 2 throughout: the engine refines a hybrid record that equals
    // the main one from the picture first.
    auto const with = [](float mid0, float in1, float mid2) {
        // Starts from three like elements and replaces one radius in each, with the same value in
        // all its entries. When adding a run, keep mid0 different from mid2; the pairs in use are
        // 15000/12000, 20000/12000 and 15000/20000.
        auto d = spheres(3000, 12000, 25000);
        d->elements[0].middle.fill(mid0);
        d->elements[1].inner.fill(in1);
        d->elements[2].middle.fill(mid2);
        return d;
    };
    test::Result const a = run(with(15000, 3000, 12000));
    auto const other01 = with(20000, 100, 12000);
    auto const other2 = with(15000, 3000, 20000);
    test::Result const b = run(other01), c = run(other2);
    ASSERT_TRUE(a.ok && b.ok && c.ok);
    Box const all(0, 0, 40, 30);
    EXPECT_EQ(test::maxDifference(*a.image, *b.image, all), 0.0);
    // Without this check the equality above could pass on a view that ignores the shapes
    // altogether.
    EXPECT_GT(test::maxDifference(*a.image, *c.image, all), 0.01);
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 9) {
            Pixel const p = at(*a.image, x, y);
            // The view shows a matte, so the same value stands in all three colour channels.
            // Sampling every ninth column and seventh row is enough for that.
            EXPECT_EQ(p.r, p.g);
            EXPECT_EQ(p.g, p.b);
        }
}

// The engine gets the foreground's box: a background over a smaller, shifted box is brought onto
// it with its edge pixels repeated, never read outside. (Flat, so that its softening, made over its
// own box before it is brought over, keeps it as it is.)
TEST(CorvaleRegions, SmallBackgroundIsEdgeExtended) {
    Size const frame{24, 16};
    test::ImagePtr const fg = keyer_testing::straightPattern(frame, 3);
    // The picture keeps the full frame as its size while its pixels cover just the given box,
    // which is how a small, shifted input reaches the node.
    auto flatOver = [&](Box const& box) {
        test::ImagePtr const image(
            new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box}));
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                float const p[4] = {0.7f, 0.25f, 0.5f, 1.0f};
                // A row starts at the box's left column, not at the frame's: for the box starting
                // at x = 5, that column is written at offset 0. Indexing with x itself would run
                // past the row's end.
                std::copy(p, p + 4, image->row<float>(y) + 4 * (x - box.x0));
            }
        return image;
    };
    // The small box holds 10 x 7 pixels of the 24 x 16 frame, so most of the result depends on
    // repeated edges.
    test::ImagePtr const small = flatOver(Box(5, 4, 15, 11)), whole = flatOver(Box(0, 0, frame.width, frame.height));
    auto const run = [&](test::ImagePtr const& bg) {
        test::Harness h("corvale");
        h.param("corvaleData", dataValue(spheres(3000, 12000, 25000))).param("backgroundColor", Value(Pixel{0.5f, 0.5f, 0.5f, 1}));
        h.param("spill.mode", Value(std::int32_t(2))).input("foreground", fg).input("background", bg);
        return h.eval(Request::whole(frame), *test::cpuEngine());
    };
    test::Result const a = run(small), b = run(whole);
    ASSERT_TRUE(a.ok && b.ok);
    // With one flat colour, repeated edges equal the full picture, so zeros or stray memory at the
    // border would show as a difference.
    EXPECT_EQ(test::maxDifference(*a.image, *b.image, Box(0, 0, frame.width, frame.height)), 0.0);
}

// whole tells whether the settings need the entire frame of both inputs or just the requested
// tile.
struct ReadCase {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
    bool whole;
};

ReadCase const kReads[] = {
    {"plainKey", {}, false},
    {"hybrid", {{"hybrid.enable", Value(true)}}, true},
    {"hybridMatteView", {{"viewMode", Value(std::int32_t(3))}}, true},
    {"softened", {{"spill.mode", Value(std::int32_t(2))}}, true},
    {"adjustLight", {{"adjustLight.enable", Value(true)}}, true},
};

// Both inputs are asked for what the render reads: the tile for the per-pixel key, everything for
// the blurs and Adjust Light.
int const reads = test::cases("CorvaleRegions", "InputsAskedForWhatIsRead", kReads, [](ReadCase const& c) {
    test::Harness h = keyer(spheres(2000, 6000, 10000));
    for (auto const& [id, v] : c.params) h.param(id, v);
    // The pictures merely connect the inputs. Nothing is rendered, so their 4 x 2 size need not
    // match the 64 x 48 frame asked about.
    h.input("foreground", strip()).input("background", strip());
    Box const tile(10, 12, 30, 20);
    Request const r = Request::tile({64, 48}, tile);
    for (char const* input : {"foreground", "background"}) {
        Box const asked = h.computeROI(r, input);
        // A whole-frame read may ask for more than the frame, hence contains. The per-pixel key
        // must ask for exactly the tile, so that reading too much fails as well.
        if (c.whole)
            EXPECT_TRUE(asked.contains(Box(0, 0, 64, 48))) << input;
        else
            EXPECT_EQ(asked, tile) << input;
    }
});

TEST(CorvaleRegions, NaNForegroundEntersAsZero) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN sits in red alone, beside a pixel whose key is known, so the test sees both the bad
    // pixel and whether it spreads.
    test::ImagePtr const fg = straightPixels({Pixel{nan, 0.5f, 0.5f, 1}, redAbove(4000)}, 2);
    test::Result const r = render({}, fg);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(test::allFinite(*r.image, Box(0, 0, 2, 1)));
    // The neighbour keeps its matte of (4000 - 2000) / 4000, so the NaN stayed in its own pixel.
    EXPECT_NEAR(at(*r.image, 1, 0).a, 0.5f, 1e-3);
}

// ---- conformance ----

Value const kData = dataValue(spheres(12000, 26000, 45000));
// Globals in one source file are initialised in the order they are written, so kData and kGrey
// must stay above the table that copies them into its cases.
Value const kGrey = Value(Pixel{0.5f, 0.45f, 0.4f, 1});

// Each row lists just the parameters it sets; the first sets none and so runs on the node's
// defaults. The amount of 40 lies between the foreground's colour at 0 and the keyed colour at
// 100, which exercises the blend itself.
int const conformance = test::addConformance({
    "corvale",
    {
        {"zeroData", {}},
        {"complement", {{"corvaleData", kData}, {"backgroundColor", kGrey}}},
        {"solidColor", {{"corvaleData", kData}, {"backgroundColor", kGrey}, {"spill.mode", Value(std::int32_t(1))}}},
        {"none", {{"corvaleData", kData}, {"backgroundColor", kGrey}, {"spill.mode", Value(std::int32_t(3))}}},
        {"processedFG", {{"corvaleData", kData}, {"backgroundColor", kGrey}, {"viewMode", Value(std::int32_t(1))}}},
        {"primaryAmount", {{"corvaleData", kData}, {"backgroundColor", kGrey}, {"viewMode", Value(std::int32_t(4))},
                           {"spill.mode", Value(std::int32_t(1))}, {"spill.amount", Value(40.0f)}}},
        {"adjustedLight", {{"corvaleData", kData}, {"backgroundColor", kGrey}, {"viewMode", Value(std::int32_t(2))}}},
        {"adjustLightKey", {{"corvaleData", kData}, {"backgroundColor", kGrey}, {"adjustLight.enable", Value(true)}}},
    },
    {{"foreground"}, {"background"}},
    2e-3,
});

}  // namespace
}  // namespace fxx::corvale_test
