// The Blur effect "multiBlur" on the CPU engine: its declarations, margins and UI rules, and its
// pixels against independent references at the radius it derives (OpenCV's bordered filtering
// for box and pyramid, a direct recursion for the Gaussian), on whole frames and on tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/OperatorManager.h"
#include "core/UiDefinition.h"
#include "image/CpuEngine.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx {
namespace {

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
    float blur;
    Point2D scale;
    Request request;
    Box roi;
    Box dod;
    bool result;
};
void PrintTo(MarginCase const& c, std::ostream* os) { *os << c.name; }

class MultiBlurMargin : public ::testing::TestWithParam<MarginCase> {};

// The requested region becomes the output's whole domain grown by the radius in pixels, rounded
// up; the domain grows the same way.
TEST_P(MultiBlurMargin, GrowsTheDomainByTheRadius) {
    MarginCase const& c = GetParam();
    Drive blur("multiBlur");
    blur.param("blur", Value(c.blur)).param("blurScale", Value(c.scale));
    auto [result, out] = blur.prepare(c.request);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out.roi, c.roi);
    EXPECT_EQ(out.dod, c.dod);
}

Box const kHd(0, 0, 1920, 1080);

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiBlurMargin,
    ::testing::Values(
        // ceil(50 / 1000 x 1080) = 54
        MarginCase{"hd", 50, {100, 100}, {Box(0, 0, 10, 10), kHd}, Box(-54, -54, 1974, 1134),
                   Box(-54, -54, 1974, 1134), true},
        MarginCase{"halfResolution", 50, {100, 100},
                   {Box(0, 0, 10, 10), Box(0, 0, 960, 540), Size{960, 540}, Point2D{0.5f, 0.5f}},
                   Box(-27, -27, 987, 567), Box(-27, -27, 987, 567), true},
        MarginCase{"noHorizontalScale", 50, {0, 100}, {Box(0, 0, 10, 10), kHd}, Box(0, -54, 1920, 1134),
                   Box(0, -54, 1920, 1134), true},
        MarginCase{"scaled", 50, {150, 20}, {Box(0, 0, 10, 10), kHd}, Box(-81, -11, 2001, 1091),
                   Box(-81, -11, 2001, 1091), true},
        MarginCase{"pixelAspect2", 50, {100, 100}, {Box(0, 0, 10, 10), kHd, Size{1920, 1080}, Point2D{1, 1}, 2.0f},
                   Box(-27, -54, 1947, 1134), Box(-27, -54, 1947, 1134), true},
        MarginCase{"zero", 0, {100, 100}, {Box(0, 0, 10, 10), kHd}, kHd, kHd, true},
        MarginCase{"infinite", 50, {100, 100}, {Box(0, 0, 10, 10), Box::infiniteBox()}, Box::infiniteBox(),
                   Box::infiniteBox(), true},
        MarginCase{"empty", 50, {100, 100}, {Box(0, 0, 10, 10), Box()}, Box(), Box(), false}));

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
void PrintTo(PixelCase const& c, std::ostream* os) { *os << c.name; }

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

class MultiBlurPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(MultiBlurPixels, MatchIndependentReferences) {
    PixelCase const& c = GetParam();
    auto engine = cpu();
    test::ImagePtr input = test::pattern(c.input, kFrame, 17);
    Drive blur("multiBlur");
    blur.param("quality", Value(c.quality)).param("edgeMode", Value(c.edgeMode));
    blur.param("blur", Value(c.blur)).param("blurScale", Value(c.scale));
    bool ok = false;
    auto ctx = blur.eval({c.roi, kWhole, kFrame}, *engine, input, nullptr, &ok);
    ASSERT_TRUE(ok);
    Picture const expected = expectedPicture(c, *input);
    if (c.quality == 3 && !(c.input == kWhole)) {
        // The Gaussian's input was widened to the domain, and so was the region.
        EXPECT_EQ(ctx.output.roi, kWhole);
        EXPECT_EQ(ctx.image->dod, kWhole);
    } else {
        EXPECT_EQ(ctx.image->dod, c.roi);
    }
    EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expected, c.roi), 2e-5);
}

Box const kInside(12, 9, 150, 111);

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiBlurPixels,
    ::testing::Values(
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
        PixelCase{"zeroBlur", 1, 2, 0, {100, 100}, kWhole, kWhole, EdgeMode::Reflect}));

// A frame rendered in tiles gives the whole-frame picture: the input holds the whole frame (the
// region prepare asks for), each tile is asked for on its own.
TEST(MultiBlur, TilesMeetTheWholeFrame) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(kWhole, kFrame, 23);
    for (int quality = 0; quality < 4; ++quality) {
        Drive blur("multiBlur");
        blur.param("quality", Value(quality)).param("edgeMode", Value(2)).param("blur", Value(60.0f));
        Picture const whole = test::pictureOf(*blur.eval({kWhole, kWhole, kFrame}, *engine, input).image);
        PixelCase const c{"", quality, 2, 60.0f, {100, 100}, kWhole, kWhole,
                          quality == 3 ? EdgeMode::Transparent : EdgeMode::Reflect};
        EXPECT_LT(test::maxDifference(whole, expectedPicture(c, *input), kWhole), 2e-5) << "quality " << quality;
        double const tolerance = quality == 3 ? 1e-4 : 2e-5;  // the Gaussian's lines start near the tile
        for (int y = 0; y < kWhole.y1; y += 40)
            for (int x = 0; x < kWhole.x1; x += 64) {
                Box const tile(x, y, std::min(x + 64, kWhole.x1), std::min(y + 40, kWhole.y1));
                auto ctx = blur.eval({tile, kWhole, kFrame}, *engine, input);
                ASSERT_TRUE(blursize::contains(ctx.image->dod, tile));
                EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), whole, tile), tolerance)
                    << "quality " << quality << " tile " << x << "," << y;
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

    for (char const* id : {"quality", "expand", "blur"}) {
        ResizingContext ctx;
        ui->changed(ID(id), ctx);
        bool const updates = std::string(id) != "blur";
        EXPECT_EQ(std::count(ctx.transcript.begin(), ctx.transcript.end(), "update edgeMode"), updates ? 1 : 0) << id;
    }
    struct UpdateCase {
        int quality;
        bool resizing;
        bool enabled;
    };
    for (UpdateCase c : {UpdateCase{3, false, false}, UpdateCase{1, false, true}, UpdateCase{0, false, true},
                         UpdateCase{2, true, false}}) {
        ResizingContext ctx;
        ctx.resizing = c.resizing;
        ctx.values[ID("quality")] = Value(c.quality);
        ui->update(ID("edgeMode"), ctx);
        ASSERT_EQ(ctx.enabled.count(ID("edgeMode")), 1u);
        EXPECT_EQ(ctx.enabled[ID("edgeMode")], c.enabled) << "quality " << c.quality << " resizing " << c.resizing;
    }
    ResizingContext other;
    ui->update(ID("blur"), other);
    EXPECT_EQ(other.enabled.count(ID("edgeMode")), 0u);
}

}  // namespace
}  // namespace fxx
