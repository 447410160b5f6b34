// The Blur effect "multiBlur" on the CPU engine: its declarations, margins and UI rules, and its
// pixels against independent references at the radius it derives (OpenCV's bordered filtering
// for box and pyramid, a direct recursion for the Gaussian), on whole frames and on tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effects/blur/multiBlur.h"
#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Cases.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/Conformance.h"
#include "tests/support/TypedValues.h"

namespace fxx::multiBlur_test {
namespace {

using Values = test::TypedValues<ops::MultiBlur>;
using Quality = ops::MultiBlur::Quality;

using test::Drive;
using test::Picture;
using test::Request;

boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

struct CreationRecord : OperatorManager::Hook {
    void created(ID const& id, Operator*) override { ids.push_back(id.str()); }
    std::vector<std::string> ids;
};

TEST(MultiBlur, CreatesBothChildrenAndDeclaresOnlyItsOwnParameters) {
    CreationRecord record;
    OperatorManager::get().addHook(&record);
    boost::intrusive_ptr<Operator> op(Operator::create("multiBlur"));
    test::RecordingInitContext ctx;
    bool const ok = op && op->init(ctx);
    OperatorManager::get().removeHook(&record);
    ASSERT_TRUE(ok);
    EXPECT_EQ(record.ids, (std::vector<std::string>{"multiBlur", "pyramidBlur", "blur"}));
    ASSERT_EQ(ctx.inputs.size(), 1u);
    EXPECT_EQ(ctx.inputs[0].id, "input");
    EXPECT_EQ(ctx.inputs[0].definition.label, "Input");
    ASSERT_EQ(ctx.outputs.size(), 1u);
    EXPECT_EQ(ctx.outputs[0].id, "output");

    struct Expected {
        char const* id;
        char const* label;
        ParamDef::Type type;
        std::string value;
        std::string min, max;
        std::uint32_t flags;
        std::vector<std::string> items;
    };
    Expected const expected[] = {
        {"quality", "Blur Quality", ParamDef::kType_Enum, Value(1).toString().str(), "", "", 0x5,
         {"Box", "Pyramid", "Pyramid Smoother", "Gaussian"}},
        {"blur", "Blur", ParamDef::kType_Float, Value(50.0f).toString().str(), Value(0.0f).toString().str(),
         Value(1000.0f).toString().str(), 0x0, {}},
        {"blurScale", "Blur", ParamDef::kType_Pair, Value(Point2D{100, 100}).toString().str(),
         Value(Point2D{0, 0}).toString().str(), Value(Point2D{500, 500}).toString().str(), 0x0, {}},
        {"edgeMode", "Edge Mode", ParamDef::kType_Enum, Value(2).toString().str(), "", "", 0x1,
         {"Transparent", "Repeat", "Reflect"}},
    };
    ASSERT_EQ(ctx.parameters.size(), std::size(expected));  // nothing of the children's
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        Expected const& e = expected[i];
        ParamDef const& d = ctx.parameters[i].definition;
        SCOPED_TRACE(e.id);
        EXPECT_EQ(ctx.parameters[i].id, e.id);
        EXPECT_EQ(d.label, e.label);
        EXPECT_EQ(d.type, e.type);
        EXPECT_EQ(d.defaultValue.toString().str(), e.value);
        if (!e.min.empty()) {
            EXPECT_EQ(d.sliderMin.toString().str(), e.min);
            EXPECT_EQ(d.sliderMax.toString().str(), e.max);
        }
        EXPECT_EQ(std::uint32_t(d.flags), e.flags);
        std::vector<std::string> items;
        for (String const& item : d.items) items.push_back(item.str());
        EXPECT_EQ(items, e.items);
    }
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("multiBlur")), 0xa0003u);
    EXPECT_EQ(OperatorManager::get().operatorLabel(ID("multiBlur")), "MultiBlur");
}

struct MarginCase {
    char const* name;
    int quality;
    float blur;
    Point2D scale;
    Request request;
    Box roi;
    Box dod;
    bool result;
};

Box const kHd(0, 0, 1920, 1080);
Box const kTile(100, 200, 164, 264);

MarginCase const kMarginCases[] = {
    // ceil(50 / 1000 x 1080) = 54 pixels; a pass reads 54 + 2
    MarginCase{"pyramid", 1, 50, {100, 100}, {kTile, kHd}, Box(44, 144, 220, 320), Box(-54, -54, 1974, 1134), true},
    MarginCase{"box", 0, 50, {100, 100}, {kTile, kHd}, Box(44, 144, 220, 320), Box(-54, -54, 1974, 1134), true},
    // 0.7037 x 54 = 37.9998: two passes of 38 + 2
    MarginCase{"smoother", 2, 50, {100, 100}, {kTile, kHd}, Box(20, 120, 244, 344), Box(-54, -54, 1974, 1134),
               true},
    // 50 x 0.65 / 1000 x 1080 x 1.25 = 43.875: lines of 6 x 43.875 = 263.25
    MarginCase{"gaussian", 3, 50, {100, 100}, {kTile, kHd}, Box(-164, -64, 428, 528), Box(-54, -54, 1974, 1134),
               true},
    MarginCase{"halfResolution", 1, 50, {100, 100},
               {kTile, Box(0, 0, 960, 540), Size{960, 540}, Point2D{0.5f, 0.5f}}, Box(71, 171, 193, 293),
               Box(-27, -27, 987, 567), true},
    MarginCase{"noHorizontalScale", 1, 50, {0, 100}, {kTile, kHd}, Box(100, 144, 164, 320), Box(0, -54, 1920, 1134),
               true},
    // 75 and 10 thousandths: 81 and 10.8 pixels
    MarginCase{"scaled", 1, 50, {150, 20}, {kTile, kHd}, Box(17, 187, 247, 277), Box(-81, -11, 2001, 1091), true},
    MarginCase{"pixelAspect2", 1, 50, {100, 100}, {kTile, kHd, Size{1920, 1080}, Point2D{1, 1}, 2.0f},
               Box(71, 144, 193, 320), Box(-27, -54, 1947, 1134), true},
    MarginCase{"zero", 1, 0, {100, 100}, {kTile, kHd}, kTile, kHd, true},
    MarginCase{"infinite", 1, 50, {100, 100}, {Box::infiniteBox(), Box::infiniteBox()}, Box::infiniteBox(),
               Box::infiniteBox(), true},
    MarginCase{"empty", 1, 50, {100, 100}, {Box(), Box()}, Box(), Box(), false}};

// The requested region grows by what the chosen blur reads around it: a box or pyramid pass its
// taps (the radius in pixels, rounded up) and two samples more, the smoother two such passes at
// 0.7037 of the radius, the Gaussian its lines (six of its sizes, 0.65 x 1.25 of the radius). The
// domain grows by the radius in pixels, rounded up.
int const margins =
    test::cases("MultiBlurMargin", "GrowsTheRegionByWhatTheBlurReads", kMarginCases, [](MarginCase const& c) {
        Drive blur("multiBlur");
        Values::set(blur, {.quality = Quality(c.quality), .blur = c.blur, .scale = c.scale});
        auto [result, out] = blur.prepare(c.request);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out.roi, c.roi);
        EXPECT_EQ(out.dod, c.dod);
    });

// ---- pixels ----------------------------------------------------------------------------------

Size const kFrame{160, 120};
Box const kWhole(0, 0, 160, 120);

struct PixelCase {
    char const* name;
    int quality;
    int edgeMode;
    float blur;
    Point2D scale;
    Box input;      // the input's data box
    Box roi;        // the region asked for; the output's domain is the frame
    EdgeMode used;  // the edge mode the blur must show
};

// What the effect must give over the region: the input premultiplied (here it is already),
// widened with zeros to the frame, filtered at the radius blur x scale / 100 in thousandths of the
// frame height (the Gaussian's size 0.65 of it, its sigma half that size x 1.25 in pixels).
Picture expectedPicture(PixelCase const& c, Image const& input) {
    Picture const src = test::pictureOf(input);
    float const rx = c.blur * (c.scale.x * 0.01f), ry = c.blur * (c.scale.y * 0.01f);
    float const h = float(kFrame.height);
    if (c.quality == 3) {
        Picture padded(kWhole, 4);
        for (int y = kWhole.y0; y < kWhole.y1; ++y)
            for (int x = kWhole.x0; x < kWhole.x1; ++x)
                for (int k = 0; k < 4; ++k) padded.at(x, y, k) = src.read(x, y, k);
        double const sx = std::min<double>(rx * 0.65f / 1000.0f * h * 1.25f / 2.0f, kWhole.width());
        double const sy = std::min<double>(ry * 0.65f / 1000.0f * h * 1.25f / 2.0f, kWhole.height());
        return test::gaussianReference(padded, kWhole, sx, sy);
    }
    double const px = rx / 1000.0f * h, py = ry / 1000.0f * h;
    if (c.quality == 2) {
        double const sx = 0.7037f * float(px), sy = 0.7037f * float(py);
        Box const first = c.input == kWhole ? kWhole : c.roi;
        Picture const mid = test::separableReference(src, first, true, sx, sy, c.used);
        return test::separableReference(mid, c.roi, true, sx, sy, c.used);
    }
    return test::separableReference(src, c.roi, c.quality == 1, px, py, c.used);
}

Box const kInside(12, 9, 150, 111);

PixelCase const kPixelCases[] = {
    // 50 / 1000 x 120 = 6 pixels
    PixelCase{"boxTransparent", 0, 0, 50, {100, 100}, kWhole, kWhole, EdgeMode::Transparent},
    PixelCase{"boxRepeat", 0, 1, 50, {100, 100}, kWhole, kWhole, EdgeMode::Repeat},
    PixelCase{"boxReflect", 0, 2, 50, {100, 100}, kWhole, kWhole, EdgeMode::Reflect},
    PixelCase{"pyramidTransparent", 1, 0, 40, {150, 60}, kWhole, kWhole, EdgeMode::Transparent},
    PixelCase{"pyramidRepeat", 1, 1, 40, {150, 60}, kWhole, kWhole, EdgeMode::Repeat},
    PixelCase{"pyramidReflect", 1, 2, 40, {150, 60}, kWhole, kWhole, EdgeMode::Reflect},
    PixelCase{"smootherTransparent", 2, 0, 70, {100, 50}, kWhole, kWhole, EdgeMode::Transparent},
    PixelCase{"smootherRepeat", 2, 1, 70, {100, 50}, kWhole, kWhole, EdgeMode::Repeat},
    PixelCase{"smootherReflect", 2, 2, 70, {100, 50}, kWhole, kWhole, EdgeMode::Reflect},
    PixelCase{"gaussian", 3, 2, 100, {100, 40}, kWhole, kWhole, EdgeMode::Transparent},
    PixelCase{"gaussianHorizontalOnly", 3, 0, 60, {100, 0}, kWhole, kWhole, EdgeMode::Transparent},
    // an input smaller than the domain: everything outside it is transparent, whatever the mode
    PixelCase{"smallerInputPyramid", 1, 2, 40, {100, 100}, kInside, kWhole, EdgeMode::Transparent},
    PixelCase{"smallerInputBox", 0, 1, 40, {100, 100}, kInside, kWhole, EdgeMode::Transparent},
    PixelCase{"smallerInputGaussian", 3, 2, 60, {100, 100}, kInside, Box(40, 30, 100, 80),
              EdgeMode::Transparent},
    PixelCase{"zeroBlur", 1, 2, 0, {100, 100}, kWhole, kWhole, EdgeMode::Reflect}};

int const pixels = test::cases("MultiBlurPixels", "MatchIndependentReferences", kPixelCases, [](PixelCase const& c) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(c.input, kFrame, 17);
    Drive blur("multiBlur");
    Values::set(blur, {.quality = Quality(c.quality), .blur = c.blur, .scale = c.scale, .edgeMode = EdgeMode(c.edgeMode)});
    bool ok = false;
    auto ctx = blur.eval({c.roi, kWhole, kFrame}, *engine, input, nullptr, &ok);
    ASSERT_TRUE(ok);
    Picture const expected = expectedPicture(c, *input);
    EXPECT_EQ(ctx.output.roi, c.roi);
    EXPECT_EQ(ctx.image->dod, c.roi);
    EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expected, c.roi), 2e-5);
});

// A frame rendered in tiles gives the whole-frame picture: each tile's input is the region
// prepare asks for, cut from the frame (as a host cuts source tiles), so the edge mode acts at the
// frame's edges only. Tiles that divide the frame and tiles that do not. The pixels agree to float
// rounding: the box and pyramid sums run from each region's first pixel (a few units of the sixth
// decimal apart after a line), the Gaussian's lines from six of its sizes before the region.
TEST(MultiBlur, TilesMeetTheWholeFrame) {
    auto engine = cpu();
    test::ImagePtr const input = test::pattern(kWhole, kFrame, 23);
    for (int quality = 0; quality < 4; ++quality)
        for (int mode : {0, 1, 2}) {
            if (quality == 3 && mode != 2) continue;  // the Gaussian has no edge mode
            Drive blur("multiBlur");
            Values::set(blur, {.quality = Quality(quality), .blur = 60, .edgeMode = EdgeMode(mode)});
            Picture const whole = test::pictureOf(*blur.eval({kWhole, kWhole, kFrame}, *engine, input).image);
            PixelCase const c{"", quality, mode, 60.0f, {100, 100}, kWhole, kWhole,
                              quality == 3 ? EdgeMode::Transparent : EdgeMode(mode)};
            EXPECT_LT(test::maxDifference(whole, expectedPicture(c, *input), kWhole), 2e-5) << "quality " << quality;
            for (Size tileSize : {Size{64, 40}, Size{37, 29}})
                for (int y = 0; y < kWhole.y1; y += tileSize.height)
                    for (int x = 0; x < kWhole.x1; x += tileSize.width) {
                        Box const tile(x, y, std::min(x + tileSize.width, kWhole.x1), std::min(y + tileSize.height, kWhole.y1));
                        Box const asked = blur.prepare({tile, kWhole, kFrame}).second.roi.intersect(kWhole);
                        test::ImagePtr const cut = engine->copyPadded(input, asked);
                        auto ctx = blur.eval({tile, kWhole, kFrame}, *engine, cut);
                        ASSERT_EQ(ctx.image->dod, tile);
                        EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), whole, tile),
                                  quality == 1 || quality == 2 ? 1e-5 : 1e-6)
                            << "quality " << quality << " mode " << mode << " tile " << x << "," << y;
                    }
        }
}

TEST(MultiBlur, NoInputMeansNoOutput) {
    auto engine = cpu();
    bool ok = true;
    auto ctx = Drive("multiBlur").eval({kWhole, kWhole, kFrame}, *engine, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ctx.image, nullptr);
}

// ---- UI rules -------------------------------------------------------------------------------

struct ResizingContext : test::RecordingUiContext {
    bool resizing = false;
    bool outputDodResizingEnabled() const override { return resizing; }
};

TEST(MultiBlur, EdgeModeIsOffForTheGaussianAndWhenTheOutputMayGrow) {
    boost::intrusive_ptr<Operator> op(Operator::create("multiBlur"));
    ASSERT_TRUE(op);
    UiDefinition const* ui = op->uiDef();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui, boost::intrusive_ptr<Operator>(Operator::create("multiBlur"))->uiDef());  // one per process

    ID const edgeMode = Values::id(&Values::Params::edgeMode), blur = Values::id(&Values::Params::blur);
    std::string const updatesEdge = std::string("update ") + edgeMode.c_str();
    // "expand" is the host's notice that the output may grow, no parameter of the effect.
    for (ID const& id : {Values::id(&Values::Params::quality), ID("expand"), blur}) {
        ResizingContext ctx;
        ui->changed(id, ctx);
        bool const updates = id != blur;
        EXPECT_EQ(std::count(ctx.transcript.begin(), ctx.transcript.end(), updatesEdge), updates ? 1 : 0) << id.c_str();
    }
    struct UpdateCase {
        Quality quality;
        bool resizing;
        bool enabled;
    };
    for (UpdateCase c : {UpdateCase{Quality::Gaussian, false, false}, UpdateCase{Quality::Pyramid, false, true},
                         UpdateCase{Quality::Box, false, true}, UpdateCase{Quality::PyramidSmoother, true, false}}) {
        ResizingContext ctx;
        ctx.resizing = c.resizing;
        ctx.values = Values::of({.quality = c.quality});
        ui->update(edgeMode, ctx);
        ASSERT_EQ(ctx.enabled.count(edgeMode), 1u);
        EXPECT_EQ(ctx.enabled[edgeMode], c.enabled) << "quality " << int(c.quality) << " resizing " << c.resizing;
    }
    ResizingContext other;
    ui->update(blur, other);
    EXPECT_EQ(other.enabled.count(edgeMode), 0u);
}

int const conformance = test::addConformance(
    {"multiBlur",
     {{"box", {{"quality", Value(0)}, {"blur", Value(60.0f)}, {"edgeMode", Value(1)}}},
      {"pyramid", {{"quality", Value(1)}, {"blur", Value(80.0f)}, {"blurScale", Value(Point2D{100, 50})}}},
      {"smoother", {{"quality", Value(2)}, {"blur", Value(70.0f)}, {"edgeMode", Value(0)}}},
      {"gaussian", {{"quality", Value(3)}, {"blur", Value(90.0f)}}}},
     {{"input"}},
     3e-5});

}  // namespace
}  // namespace fxx::multiBlur_test
