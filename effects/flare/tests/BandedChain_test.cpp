// The Lens Flare drawn a band of rows at a time against the same flare drawn element by element
// over the whole region, to the bit: the built-in flare and flares of other element kinds and
// orders, whole frames and tiles, over a source and alone, premultiplied and straight; and each
// element that is laid over its bands (drawn alone once) against its own render over a background.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "effects/flare/FlareData.h"
#include "effects/flare/FlareElement.h"
#include "effects/flare/Lanes.h"
#include "effects/flare/lensFlare.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::BandedChain_test {
namespace {

using test::ImagePtr;
using ElementPtr = boost::intrusive_ptr<FlareData::Element>;

// Same data box, same alpha form and the same bytes on every row.
void expectSameBits(ImagePtr const& got, ImagePtr const& want, Box const& over, std::string const& what) {
    ASSERT_TRUE(got && want) << what;
    ASSERT_EQ(got->format, want->format) << what;
    EXPECT_EQ(got->alphaType, want->alphaType) << what;
    Box const box = want->dod.intersect(over);
    ASSERT_EQ(got->dod.intersect(over), box) << what;
    for (int y = box.y0; y < box.y1; ++y)
        ASSERT_EQ(std::memcmp(got->pixel(box.x0, y), want->pixel(box.x0, y), std::size_t(box.width()) * want->pixelBytes), 0)
            << what << ": row " << y;
}

// The built-in flare's elements, then `extra` (identifier and stored values, axis values as a fresh
// element holds them), in this order; without `builtIn` only the extra ones.
Value flareOf(bool builtIn, std::vector<std::pair<char const*, ValueMap>> const& extra) {
    test::Harness const fresh("lensFlare");
    boost::intrusive_ptr<FlareData> data(new FlareData);
    if (builtIn)
        for (ElementPtr const& e : FlareData::of(fresh.adapter().getParam(ID("flare")))->elements()) data->addElement(e);
    int n = 0;
    for (auto const& [id, values] : extra) {
        ElementPtr e(new FlareData::Element(ID(id), String(("Extra " + std::to_string(++n)).c_str())));
        data->addElement(e);
        e->adapter.setParams(values);
    }
    return Value(boost::intrusive_ptr<CustomValueType>(data));
}

struct FlareCase {
    char const* name;
    Value flare;
    ValueMap params;     // the effect's own
    Size frame;
    Box tile;            // empty: the whole frame
    bool source;         // "output" over a picture, else "flare" alone
    bool straight = false;
    bool bytes = false;  // the source in 8 bits
};
void PrintTo(FlareCase const& c, std::ostream* os) { *os << c.name; }

std::vector<FlareCase> flareCases() {
    ValueMap const soft{{ID("blur"), Value(3.0)}};
    ValueMap const spikesFirst{{ID("count"), Value(std::int32_t(30))}, {ID("blur"), Value(2.0)}, {ID("scale"), Value(60.0)}};
    ValueMap const raysFirst{{ID("count"), Value(std::int32_t(8))}, {ID("blur"), Value(0.0)}, {ID("scale"), Value(40.0)}};
    ValueMap const polygons{{ID("count"), Value(std::int32_t(9))}, {ID("scale"), Value(40.0)}};
    ValueMap polygonsSoft = polygons;
    polygonsSoft[ID("blur")] = Value(4.0);
    Value const builtIn = flareOf(true, {});
    // Elements drawn alone first (the running image starts as one), unsoftened rays, polygon rows
    // per band and softened, circles softened through their child.
    Value const kinds = flareOf(false, {{"flare_spikes", spikesFirst},
                                        {"flare_disc", {}},
                                        {"flare_fanRays", raysFirst},
                                        {"flare_polygons", polygons},
                                        {"flare_polygons", polygonsSoft},
                                        {"flare_circles", soft},
                                        {"flare_ellipse", {}}});
    Value const raysOnly = flareOf(false, {{"flare_spiralRays", {}}});
    ValueMap const dissolveLike{{ID("scale"), Value(500.0)}, {ID("brightness"), Value(400.0)},
                                {ID("position"), Value(Point2D{0.1f, -0.2f})}};
    ValueMap const farOff{{ID("position"), Value(Point2D{0.7f, 0.45f})}, {ID("angle"), Value(30.0)}};
    return {
        {"builtInAlone", builtIn, {}, {320, 200}, Box(), false},
        {"builtInOverASource", builtIn, {}, {320, 200}, Box(), true},
        {"builtInTile", builtIn, {}, {320, 200}, Box(21, 37, 290, 171), true},
        {"builtInLargeAsTheDissolveDrawsIt", builtIn, dissolveLike, {256, 150}, Box(), true},
        {"builtInOffTheFrameTurned", builtIn, farOff, {256, 150}, Box(), false},
        {"builtInStraightHost", builtIn, {}, {256, 150}, Box(), true, true},
        {"builtInOverAnEightBitSource", builtIn, {}, {256, 150}, Box(), true, false, true},
        {"otherKindsAndOrder", kinds, {}, {300, 170}, Box(), true},
        {"otherKindsTile", kinds, {}, {300, 170}, Box(0, 70, 173, 169), false},
        {"otherKindsStraightHost", kinds, {}, {300, 170}, Box(), false, true},
        {"oneLaidElement", raysOnly, {}, {200, 100}, Box(), true},
    };
}

// The case's lens flare rendered twice, with a switch of the flare off and then on (each setter
// gives the former setting, put back after).
std::pair<test::Result, test::Result> offAndOn(FlareCase const& c, bool (*set)(bool)) {
    auto const cpu = test::cpuEngine();
    test::Harness h("lensFlare");
    h.param("flare", c.flare);
    for (auto const& [id, value] : c.params) h.param(id.str().c_str(), value);
    if (c.source) {
        ImagePtr const source = test::picture(c.frame, 5);
        h.input("input", c.bytes ? cpu->convert(source, Image::kFormat_UInt8, Image::kChannelMask_RGBA) : source);
    }
    test::Request r = c.tile.isEmpty() ? test::Request::whole(c.frame) : test::Request::tile(c.frame, c.tile);
    if (c.straight) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
    char const* const output = c.source ? "output" : "flare";
    bool const was = set(false);
    test::Result off = h.eval(r, *cpu, output);
    set(true);
    test::Result on = h.eval(r, *cpu, output);
    set(was);
    return {std::move(off), std::move(on)};
}

class LensFlareInBands : public ::testing::TestWithParam<FlareCase> {};

TEST_P(LensFlareInBands, GiveTheWholeRegionsBits) {
    FlareCase const& c = GetParam();
    auto const [whole, bands] = offAndOn(c, flare::setDrawsInBands);
    ASSERT_TRUE(whole.ok && bands.ok);
    expectSameBits(bands.image, whole.image, Box::infiniteBox(), c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, LensFlareInBands, ::testing::ValuesIn(flareCases()),
                         [](::testing::TestParamInfo<FlareCase> const& info) { return std::string(info.param.name); });

// Softened elements blurred only near what they drew against the blurs over the whole region:
// within 1e-5 of it in float (the recursion's tail past the cut lies below float precision of
// the drawing) and within one code value in 8 bits, over the same data box.
class LensFlareCutBlurs : public ::testing::TestWithParam<FlareCase> {};

TEST_P(LensFlareCutBlurs, KeepTheWholeBlursPixels) {
    FlareCase const& c = GetParam();
    auto const [whole, cut] = offAndOn(c, flare::setCutsBlurs);
    ASSERT_TRUE(whole.ok && cut.ok && whole.image && cut.image);
    ASSERT_EQ(cut.image->dod, whole.image->dod) << c.name;
    ASSERT_EQ(cut.image->format, whole.image->format) << c.name;
    Box const box = whole.image->dod;
    int const channels = whole.image->pixelBytes / (whole.image->format == Image::kFormat_Float ? 4 : 1);
    for (int y = box.y0; y < box.y1; ++y)
        for (int i = 0; i < box.width() * channels; ++i) {
            double a = 0, b = 0, bound = 1;
            if (whole.image->format == Image::kFormat_Float) {
                a = reinterpret_cast<float const*>(cut.image->pixel(box.x0, y))[i];
                b = reinterpret_cast<float const*>(whole.image->pixel(box.x0, y))[i];
                bound = 1e-5;
            } else {
                a = cut.image->pixel(box.x0, y)[i];
                b = whole.image->pixel(box.x0, y)[i];
            }
            ASSERT_LE(std::fabs(a - b), bound) << c.name << " at " << box.x0 + i / channels << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, LensFlareCutBlurs, ::testing::ValuesIn(flareCases()),
                         [](::testing::TestParamInfo<FlareCase> const& info) { return std::string(info.param.name); });

// ---- an element laid over a band ----

struct LaidCase {
    char const* name;
    char const* id;
    ValueMap params;
    bool colorized = false;  // laid as FlareElement::layColorized lays it, else as blend does
};
void PrintTo(LaidCase const& c, std::ostream* os) { *os << c.name; }

class LaidElement : public ::testing::TestWithParam<std::tuple<LaidCase, int>> {};

// What evalLaid makes of the element drawn alone over the frame is its render over a background
// over the frame, on a band of rows, in both modes.
TEST_P(LaidElement, IsItsRenderOverTheBackground) {
    auto const& [c, mode] = GetParam();
    auto const cpu = test::cpuEngine();
    Size const frame{180, 120};
    Box const band(0, 41, 180, 77);
    ImagePtr const background = test::picture(frame, 9);
    ValueMap values = c.params;
    values[ID("blend")] = Value(std::int32_t(mode));
    test::Harness h(c.id);
    for (auto const& [id, value] : values) h.param(id.str().c_str(), value);

    FlareElement const& op = dynamic_cast<FlareElement const&>(h.op());
    OpAdapter::ExecContext const probe(h.adapter(), nullptr, values);
    ASSERT_EQ(op.banding(probe), FlareElement::Banding::Laid);
    ImagePtr const alone = h.eval(test::Request::whole(frame), *cpu).image;
    h.input("input", background);
    ImagePtr const want = h.eval(test::Request::whole(frame), *cpu).image;

    OpAdapter::ExecContext ec(h.adapter(), nullptr, values);
    ec.setInput(kit::kInputId, background);
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(test::Request::tile(frame, band), cpu.get());
    op.evalLaid(ec, alone, ctx);
    expectSameBits(ctx.image, want, band, std::string(c.name) + (mode == 0 ? " Add" : " Screen"));
}

// A background over part of a frame of 180 x 120 (transparent black beyond) in the alpha form
// given, whose rows 41, 50, 51 and 76 hold alphas the straightening cannot divide (0, below
// 0.0001, negative, NaN), alphas of 1 and above and colours beyond their alpha.
ImagePtr unusualBackground(Size frame, Image::AlphaType alpha) {
    ImagePtr const image = test::picture(frame, 9, Box(-3, 30, 171, 120));
    image->alphaType = alpha;
    float const nan = std::nanf(""), inf = INFINITY;
    float const alphas[] = {0.0f, 0.00005f, 0.0001f, -0.5f, nan, 1.0f, 2.5f, 0.3f, -0.0f, inf, 0.00009999f};
    for (int y : {41, 50, 51, 76})
        for (int x = -3; x < 171; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = 0.7f, p[1] = -0.2f, p[2] = 3.0f, p[3] = alphas[std::size_t(x + y + 3) % std::size(alphas)];
        }
    return image;
}

// The unusual background of unknown alpha form: what evalLaid lays it under, its
// pixels straightened and premultiplied again as they are read, is the lay of the one-pass
// flare::straightenedPremultiplied image of it (the element's own render reads its background
// so), eight pixels at a time and one at a time.
TEST_P(LaidElement, StraightensTheBackgroundAsItsStraightenedPremultipliedImage) {
    auto const& [c, mode] = GetParam();
    auto const cpu = test::cpuEngine();
    Size const frame{180, 120};
    Box const band(0, 41, 180, 77);
    ImagePtr const background = unusualBackground(frame, Image::ALPHA_UNKNOWN);
    ValueMap values = c.params;
    values[ID("blend")] = Value(std::int32_t(mode));
    test::Harness h(c.id);
    for (auto const& [id, value] : values) h.param(id.str().c_str(), value);
    FlareElement const& op = dynamic_cast<FlareElement const&>(h.op());
    ImagePtr const alone = h.eval(test::Request::whole(frame), *cpu).image;

    for (bool const lanes : {true, false}) {
        bool const was = flare::setLanes(lanes);
        Operator::EvalContext want;
        want.output = test::outputContext(test::Request::tile(frame, band), cpu.get());
        want.image = alone;
        ImagePtr const straightened = flare::straightenedPremultiplied(*cpu, background);
        Box const cover = band.intersect(straightened->dod);
        auto const blendMode = FlareElement::BlendMode(mode);
        if (c.colorized)
            op.layColorized(straightened, want, blendMode, cover);
        else
            op.blend(straightened, want, blendMode, cover);

        OpAdapter::ExecContext ec(h.adapter(), nullptr, values);
        ec.setInput(kit::kInputId, background);
        Operator::EvalContext got;
        got.output = want.output;
        op.evalLaid(ec, alone, got);
        flare::setLanes(was);
        expectSameBits(got.image, want.image, band,
                       std::string(c.name) + (mode == 0 ? " Add" : " Screen") + (lanes ? "" : ", one at a time"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaidElement,
    ::testing::Combine(::testing::Values(LaidCase{"fanRays", "flare_fanRays", {{ID("blur"), Value(3.0)}}},
                                         LaidCase{"spiralRays", "flare_spiralRays", {}},
                                         LaidCase{"spikes", "flare_spikes", {{ID("brightness"), Value(180.0)}}, true},
                                         LaidCase{"softPolygons", "flare_polygons", {{ID("blur"), Value(5.0)}}},
                                         LaidCase{"softCircles", "flare_circles", {{ID("blur"), Value(5.0)}}}),
                       ::testing::Values(0, 1)),
    [](auto const& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 0 ? "Add" : "Screen");
    });

// ---- an element that reads its background by rows ----

struct RowsCase {
    char const* name;
    char const* id;
    ValueMap params;
};
void PrintTo(RowsCase const& c, std::ostream* os) { *os << c.name; }

class ElementOverRows : public ::testing::TestWithParam<std::tuple<RowsCase, int, Image::AlphaType>> {};

// An element that straightens and premultiplies each row of its background again as it reads it
// gives the bits of its render over the background made so in a pass before (the switch off), over
// the unusual background in both alpha forms that take the conversion, in both modes, eight
// pixels at a time and one at a time, over the frame and over a tile.
TEST_P(ElementOverRows, GivesTheBitsOfTheBackgroundStraightenedBefore) {
    auto const& [c, mode, alpha] = GetParam();
    auto const cpu = test::cpuEngine();
    Size const frame{180, 120};
    ValueMap values = c.params;
    values[ID("blend")] = Value(std::int32_t(mode));
    test::Harness h(c.id);
    for (auto const& [id, value] : values) h.param(id.str().c_str(), value);
    h.input("input", unusualBackground(frame, alpha));
    for (test::Request const& r : {test::Request::whole(frame), test::Request::tile(frame, Box(7, 33, 151, 80))})
        for (bool const lanes : {true, false}) {
            bool const lanesWere = flare::setLanes(lanes);
            bool const was = flare::setStraightensAsRead(false);
            test::Result const before = h.eval(r, *cpu);
            flare::setStraightensAsRead(true);
            test::Result const asRead = h.eval(r, *cpu);
            flare::setStraightensAsRead(was);
            flare::setLanes(lanesWere);
            ASSERT_TRUE(before.ok && asRead.ok);
            expectSameBits(asRead.image, before.image, Box::infiniteBox(),
                           std::string(c.name) + (mode == 0 ? " Add" : " Screen") + (lanes ? "" : ", one at a time"));
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementOverRows,
    ::testing::Combine(::testing::Values(RowsCase{"disc", "flare_disc", {{ID("scale"), Value(60.0)}}},
                                         RowsCase{"ellipse", "flare_ellipse", {}},
                                         RowsCase{"polygons", "flare_polygons", {{ID("count"), Value(std::int32_t(9))}}},
                                         RowsCase{"circles", "flare_circles", {}}),
                       ::testing::Values(0, 1), ::testing::Values(Image::ALPHA_UNKNOWN, Image::ALPHA_PREMULT)),
    [](auto const& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 0 ? "Add" : "Screen") +
               (std::get<2>(info.param) == Image::ALPHA_PREMULT ? "Premultiplied" : "UnknownAlpha");
    });

}  // namespace
}  // namespace fxx::BandedChain_test
