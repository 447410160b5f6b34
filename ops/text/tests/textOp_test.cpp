// "textOp": its case table, its settings, its picture against the renderer's own, the cache.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "ui/TextRenderer.h"
#include "ui/TextSettings.h"
#include "ui/tests/TextFixtures.h"

namespace fxx::textOp_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::px;

// Runs "textOp" as a child, the way effects use it.
struct TextRun_ {
    OpAdapter adapter;
    boost::intrusive_ptr<CpuEngine> engine{new CpuEngine};
    Operator::EvalContext ctx;
    std::vector<std::pair<char const*, Value>> params;

    TextRun_() { EXPECT_TRUE(adapter.init(ID("textOp"), static_cast<Host const*>(nullptr))); }

    TextRun_& set(char const* id, Value const& v) {
        params.emplace_back(id, v);
        return *this;
    }
    TextRun_& fonts() {
        return set("defaultFont", Value(test::regularFont())).set("boldFont", Value(test::boldFont())).set("italicFont", Value(test::italicFont()));
    }
    ImagePtr eval(ImagePtr const& input, Point2D scale = {1, 1}) {
        ctx = Operator::EvalContext();
        ctx.output.engine = engine.get();
        ctx.output.size = input->size;
        ctx.output.roi = input->dod;
        ctx.output.downsample = scale;
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), input);
        for (auto const& [id, v] : params) ec.setParam(ID(id), v);
        if (!ec.evalOp(ID("output"), ctx)) return nullptr;
        return ctx.image;
    }
};

TEST(TextOperator, SettingsFromDefaultParametersHaveTheDefaultTextForm) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("textOp"), static_cast<Host const*>(nullptr)));
    OpAdapter::ExecContext ec(adapter);
    EXPECT_EQ(readTextSettings(ec).toString(", "), TextSettings().toString(", "));
}

TEST(TextOperator, WithoutFontsTheEvaluationFails) {
    TextRun_ run;
    run.set("text", Value("no fonts"));
    try {
        run.eval(test::floatImage(64, 32));
        FAIL() << "rendered without fonts";
    } catch (std::exception const& e) {
        EXPECT_STREQ(e.what(), "No fonts loaded");
    }
}

TEST(TextOperator, AnUnknownUnitsItemHasNoKeyAndFailsBeforeRendering) {
    TextRun_ run;
    run.fonts().set("text", Value("units")).set("units", Value("Furlongs"));
    EXPECT_THROW(run.eval(test::floatImage(64, 32)), std::out_of_range);
}

TEST(TextOperator, NoInputImageMeansNoOutput) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("textOp"), static_cast<Host const*>(nullptr)));
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    Operator::EvalContext ctx;
    ctx.output.engine = engine.get();
    OpAdapter::ExecContext ec(adapter);
    EXPECT_FALSE(ec.evalOp(ID("output"), ctx));
}

// The picture the operator makes equals the renderer's own, drawn on the background colour with
// the settings the parameters describe.
TEST(TextOperator, ReplacesTheInputWithTextOnTheBackground) {
    TextRun_ run;
    std::string const text = "Replace <b>me</b>";
    run.fonts().set("text", Value(text)).set("backgroundColor", Value(Pixel{0, 0, 0, 1}))
        .set("textColor", Value(Pixel{1, 1, 1, 1})).set("fontSize", Value(30.0f)).set("padding.left", Value(10.0f));
    ImagePtr input = test::floatImage(320, 200, 0.3f, 0.6f, 0.9f, 1);
    ImagePtr out = run.eval(input);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->dod, input->dod);

    TextSettings s;
    s.fontSize = 30;
    s.padding.left = 10 * 0.01f;
    s.textColor = {1, 1, 1, 1};
    ImagePtr expected = test::floatImage(320, 200, 0, 0, 0, 1);
    TextRenderer r(String(text), s, expected);
    r.loadFont(String(test::regularFont()), String("default"));
    r.loadFont(String(test::boldFont()), String("bold"));
    r.render();
    EXPECT_TRUE(test::samePixels(*out, *expected, out->dod));
    // Opaque everywhere, and some text was drawn.
    float brightest = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            ASSERT_EQ(px(*out, x, y)[3], 1.0f);
            brightest = std::max(brightest, px(*out, x, y)[0]);
        }
    }
    EXPECT_EQ(brightest, 1.0f);
}

TEST(TextOperator, AStraightInputGivesAPremultipliedBackground) {
    TextRun_ run;
    run.fonts().set("text", Value("Straight")).set("backgroundColor", Value(Pixel{1, 0.5f, 0, 0.5f})).set("fontSize", Value(20.0f));
    ImagePtr input = test::floatImage(100, 60, 0.2f, 0.2f, 0.2f, 1);
    input->alphaType = Image::ALPHA_STRAIGHT;
    ImagePtr out = run.eval(input);
    ASSERT_TRUE(out);
    float const* corner = px(*out, 0, 0);
    EXPECT_EQ(corner[0], 0.5f);
    EXPECT_EQ(corner[1], 0.25f);
    EXPECT_EQ(corner[2], 0.0f);
    EXPECT_EQ(corner[3], 0.5f);
}

TEST(TextOperator, ASecondEvaluationComesFromTheCache) {
    TextRun_ run;
    run.fonts().set("text", Value("Cached once")).set("textColor", Value(Pixel{1, 1, 1, 1})).set("fontSize", Value(24.0f));
    ImagePtr first = run.eval(test::floatImage(200, 100, 0.2f, 0.2f, 0.2f, 1));
    // Other input pixels, same size: the stored picture comes back as it was.
    ImagePtr second = run.eval(test::floatImage(200, 100, 0.9f, 0.1f, 0.1f, 1));
    EXPECT_EQ(second.get(), first.get());

    // With "composite" (not part of the key) the new input shows through the stored picture.
    run.set("composite", Value(true));
    ImagePtr input = test::floatImage(200, 100, 0.9f, 0.1f, 0.1f, 1);
    ImagePtr composited = run.eval(input);
    ASSERT_TRUE(composited);
    for (int y = 0; y < 100; y += 3) {
        for (int x = 0; x < 200; x += 3) {
            float const* t = px(*first, x, y);
            float const* i = px(*input, x, y);
            for (int c = 0; c < 4; ++c) ASSERT_FLOAT_EQ(px(*composited, x, y)[c], t[c] + i[c] * (1 - t[3]));
        }
    }
    // A proxy render scale is laid out afresh.
    run.set("composite", Value(false));
    ImagePtr proxy = run.eval(test::floatImage(200, 100, 0.2f, 0.2f, 0.2f, 1), {0.5f, 0.5f});
    EXPECT_NE(proxy.get(), first.get());
    EXPECT_FALSE(test::samePixels(*proxy, *first, first->dod));
}

// The text drawn on the host either replaces the input or goes over it on the engine; both
// engines give the same bits in its place, and within the device's division ("alphaComposite"
// straightens what it lays over) over the input.
int const conformance = test::addConformance(
    {"textOp",
     {{"replaces",
       {{"text", Value("Tile <b>me</b>")}, {"defaultFont", Value(test::regularFont())}, {"boldFont", Value(test::boldFont())},
        {"fontSize", Value(14.0f)}, {"textColor", Value(Pixel{1, 1, 1, 1})}, {"backgroundColor", Value(Pixel{0, 0, 0, 1})}}},
      {"composites",
       {{"text", Value("Over")}, {"defaultFont", Value(test::regularFont())}, {"fontSize", Value(20.0f)},
        {"textColor", Value(Pixel{1, 0.8f, 0.2f, 1})}, {"textboxColor", Value(Pixel{0.1f, 0.2f, 0.3f, 0.5f})},
        {"composite", Value(true)}}}},
     {{"input"}},
     1e-6});

}  // namespace
}  // namespace fxx::textOp_test
