/*
 * Checks the text operator from four sides: the interface it declares, the settings it reads from
 * parameters, the key it caches pictures under, and the pixels it returns. Pixel tests go through
 * TextRun_, which keeps one operator alive, remembers parameter values and replays them into a new
 * execution context on each evaluation. The expected picture is drawn by a TextRenderer driven
 * directly, so the operator is compared with the renderer and not with stored images. Cached
 * pictures are recognised by pointer identity, because the key covers the input's size but not its
 * pixels.
 */
#include "ui/TextOperator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/OpAdapter.h"
#include "image/CpuEngine.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/RecordingInitContext.h"
#include "ui/TextImageCache.h"
#include "ui/TextRenderer.h"
#include "ui/tests/TextFixtures.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::px;

TEST(TextOperator, DeclaresItsPortsAndParametersInOrder) {
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("textOp"));
    ASSERT_TRUE(op);
    ASSERT_TRUE(op->init(ctx));
    // Compared as a whole, so a port, parameter or group that is added, dropped or moved fails
    // here. The position of each endGroup counts too: the padding group closes before lineSpacing,
    // which therefore belongs to the textbox group.
    std::vector<std::string> expected{
        "addInput input", "addOutput output", "addParameter text", "addParameter defaultFont", "addParameter boldFont",
        "addParameter italicFont", "addParameter backgroundColor", "addParameter composite", "beginGroup textbox Textbox 0",
        "addParameter fontSize", "addParameter textColor", "addParameter width", "addParameter height", "addParameter position",
        "beginGroup padding Padding 1", "addParameter padding.left", "addParameter padding.right", "addParameter padding.top",
        "addParameter padding.bottom", "endGroup", "addParameter lineSpacing", "addParameter cornerRadius",
        "addParameter textboxColor", "addParameter units", "addParameter alignment", "addParameter sizeMode",
        "addParameter positionModeX", "addParameter positionModeY", "endGroup"};
    EXPECT_EQ(ctx.transcript, expected);

    // Defaults are compared in text form, and the expected text comes from the same Value
    // conversion. No number format is spelled out here, but the type matters: units and sizeMode
    // default to 32-bit integers, not floats.
    struct Expected {
        char const* id;
        char const* label;
        std::string defaultText;
        bool hidden;
    };
    for (Expected const& e : {Expected{"text", "Text", "", true}, Expected{"boldFont", "Bold Font", "", true},
                              Expected{"backgroundColor", "Background Color", Value(Pixel{0, 0, 0, 0}).toString().str(), false},
                              Expected{"composite", "Composite", Value(false).toString().str(), true},
                              Expected{"fontSize", "Width", Value(1.0f).toString().str(), false},
                              Expected{"textColor", "Text Color", Value(Pixel{0, 0, 0, 1}).toString().str(), false},
                              Expected{"width", "Width", Value(25.0f).toString().str(), false},
                              Expected{"padding.bottom", "Bottom", Value(0.0f).toString().str(), false},
                              Expected{"lineSpacing", "Line Spacing", Value(1.0f).toString().str(), false},
                              Expected{"textboxColor", "Background Color", Value(Pixel{0, 0, 0, 0}).toString().str(), false},
                              Expected{"units", "Units", Value(std::int32_t(1)).toString().str(), true},
                              Expected{"sizeMode", "Position Mode", Value(std::int32_t(0)).toString().str(), false},
                              Expected{"positionModeY", "Position Mode Y", Value(std::int32_t(1)).toString().str(), false}}) {
        auto const* p = ctx.parameter(ID(e.id));
        // Must be an ASSERT, since the next lines dereference p. The streamed id tells which row
        // of the table failed.
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_EQ(p->definition.label.str(), e.label) << e.id;
        EXPECT_EQ(p->definition.defaultValue.toString().str(), e.defaultText) << e.id;
        // Masks out the one flag, so other flags on a parameter do not disturb the comparison.
        EXPECT_EQ((p->definition.flags & ParamDef::kFlag_Hidden) != 0, e.hidden) << e.id;
    }
    auto const* fontSize = ctx.parameter(ID("fontSize"));
    EXPECT_EQ(fontSize->definition.sliderMin.toFloat(), 1.0f);
    EXPECT_EQ(fontSize->definition.sliderMax.toFloat(), 1296.0f);
    EXPECT_EQ(ctx.parameter(ID("alignment"))->definition.items, (StringList{"Left", "Center", "Right"}));
    EXPECT_EQ(ctx.parameter(ID("sizeMode"))->definition.items, (StringList{"Auto", "Center"}));
}

// Runs "textOp" as a child, the way effects use it.
struct TextRun_ {
    OpAdapter adapter;
    boost::intrusive_ptr<CpuEngine> engine{new CpuEngine};
    // Refers to the engine through a plain pointer set in eval(), so the engine member has to live
    // as long as this context is used.
    Operator::EvalContext ctx;
    // Replayed in insertion order, without removing duplicates: a later set() of the same id is
    // applied after the earlier one, which is how the cache test turns composite on and off again.
    // Only the id pointer is stored, so pass string literals or something else that outlives the
    // run.
    std::vector<std::pair<char const*, Value>> params;

    // EXPECT and not ASSERT, because the fatal macros return from the function and cannot be used
    // in a constructor.
    TextRun_() { EXPECT_TRUE(adapter.init(ID("textOp"), static_cast<Host const*>(nullptr))); }

    TextRun_& set(char const* id, Value const& v) {
        params.emplace_back(id, v);
        return *this;
    }
    TextRun_& fonts() {
        return set("defaultFont", Value(test::regularFont())).set("boldFont", Value(test::boldFont())).set("italicFont", Value(test::italicFont()));
    }
    // Evaluates over the whole data window of the input, which must not be null. Gives null when
    // evalOp reports failure, while exceptions from the operator pass through to the test. The
    // context is reset first so that no image or scale is left over from the previous call.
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
    auto const& op = static_cast<TextOperator const&>(*adapter.op());
    // The text form is what enters the cache key, so equal text means that untouched parameters
    // and default settings share a key.
    EXPECT_EQ(op.readSettings(ec).toString(", "), TextSettings().toString(", "));
}

TEST(TextOperator, ReadsHundredthsAndChoices) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("textOp"), static_cast<Host const*>(nullptr)));
    OpAdapter::ExecContext ec(adapter);
    // Width arrives as a double and padding.left as an integer, so reading has to convert number
    // types as well as scale them.
    ec.setParam(ID("width"), Value(50.0)).setParam(ID("padding.left"), Value(std::int32_t(10)))
        .setParam(ID("position"), Value(0.25f)).setParam(ID("fontSize"), Value(42.666668f))
        .setParam(ID("units"), Value("Absolute")).setParam(ID("positionModeX"), Value("Sideways"))
        .setParam(ID("cornerRadius"), Value(3.0f));
    TextSettings s = static_cast<TextOperator const&>(*ec.op()).readSettings(ec);
    EXPECT_EQ(s.width, 0.5f);
    // Written as a product because EXPECT_EQ compares floats exactly, and 10 * 0.01f need not have
    // the same bits as 0.1f.
    EXPECT_EQ(s.padding.left, 10 * 0.01f);
    // One scalar fills both coordinates and, unlike width and padding, is not divided by 100.
    EXPECT_EQ(s.position.x, 0.25f);
    EXPECT_EQ(s.position.y, 0.25f);
    // The fraction is cut off, not rounded: 42.67 gives 42, where rounding would give 43.
    EXPECT_EQ(s.fontSize, 42.0f);
    EXPECT_EQ(s.units, 0);
    // An unknown item reads as -1 without an error at this stage.
    EXPECT_EQ(s.positionMode.x, -1);
    EXPECT_EQ(s.cornerRadius, 0.03f);
}

TEST(TextOperator, CacheKeySpellsOutEverythingThePictureDependsOn) {
    ImagePtr input = test::floatImage(1920, 1080);
    std::string key = TextOperator::cacheKey(*input, Pixel{0, 0, 0, 1}, "/f/R.otf", "/f/B.otf", "", "Hi", TextSettings(), {1, 1});
    // The four background components follow each other with six decimals and no separator, and the
    // empty italic path leaves two commas in a row.
    EXPECT_EQ(key, "1920,1080,0.0000000.0000000.0000001.000000,/f/R.otf,/f/B.otf,,Hi," + TextSettings().toString(", ") +
                       ",renderScale: {1.000000, 1.000000}");
    // A proxy render has a key of its own; so has a tile.
    EXPECT_NE(TextOperator::cacheKey(*input, Pixel{0, 0, 0, 1}, "/f/R.otf", "/f/B.otf", "", "Hi", TextSettings(), {0.5f, 0.5f}), key);
    // Changes the shared input, so it has to come after the checks that use the full data window.
    // The narrowed window only appends a suffix to the key.
    input->dod = Box(0, 0, 960, 540);
    EXPECT_EQ(TextOperator::cacheKey(*input, Pixel{0, 0, 0, 1}, "/f/R.otf", "/f/B.otf", "", "Hi", TextSettings(), {1, 1}),
              key + ",dataBox: {0, 0, 960, 540}");
}

TEST(TextOperator, WithoutFontsTheEvaluationFails) {
    TextRun_ run;
    run.set("text", Value("no fonts"));
    try {
        run.eval(test::floatImage(64, 32));
        // FAIL returns from the test, so the handler below sees only what the evaluation threw.
        FAIL() << "rendered without fonts";
    } catch (std::exception const& e) {
        EXPECT_STREQ(e.what(), "No fonts loaded");
    }
}

TEST(TextOperator, AnUnknownUnitsItemHasNoKeyAndFailsBeforeRendering) {
    TextRun_ run;
    // Fonts are loaded so that the missing-font error cannot be what ends the evaluation. The
    // exact exception type sets this failure apart from the renderer's own.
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
    // No input was set, and no fonts either. The result is false and not the "No fonts loaded"
    // exception, so the missing input is noticed first. TextRun_ cannot be used here because its
    // eval() reads the input's size.
    EXPECT_FALSE(ec.evalOp(ID("output"), ctx));
}

// The picture the operator makes equals the renderer's own, drawn on the background colour with
// the settings the parameters describe.
TEST(TextOperator, ReplacesTheInputWithTextOnTheBackground) {
    TextRun_ run;
    std::string const text = "Replace <b>me</b>";
    run.fonts().set("text", Value(text)).set("backgroundColor", Value(Pixel{0, 0, 0, 1}))
        .set("textColor", Value(Pixel{1, 1, 1, 1})).set("fontSize", Value(30.0f)).set("padding.left", Value(10.0f));
    // A colour found in neither text nor background, so input pixels leaking into the result would
    // break the comparison with the picture drawn on black.
    ImagePtr input = test::floatImage(320, 200, 0.3f, 0.6f, 0.9f, 1);
    ImagePtr out = run.eval(input);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->dod, input->dod);

    TextSettings s;
    s.fontSize = 30;
    // The renderer takes fractions where the parameter takes hundredths: padding.left 10 becomes
    // 0.1, computed as a product to match the operator bit for bit.
    s.padding.left = 10 * 0.01f;
    s.textColor = {1, 1, 1, 1};
    ImagePtr expected = test::floatImage(320, 200, 0, 0, 0, 1);
    // Draws into the expected image in place. The italic face can be left out, as the text has
    // neither italic markup nor an underscore.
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
    // The corner shows plain background: colour times alpha, so red 1 * 0.5 = 0.5 and green 0.5 *
    // 0.5 = 0.25, with alpha kept at 0.5.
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
            // Premultiplied "over": where the text picture has alpha 0 the input comes through
            // whole, where it has alpha 1 the input vanishes. ASSERT_FLOAT_EQ allows for small
            // rounding differences in the arithmetic.
            for (int c = 0; c < 4; ++c) ASSERT_FLOAT_EQ(px(*composited, x, y)[c], t[c] + i[c] * (1 - t[3]));
        }
    }
    // A proxy render scale is laid out afresh.
    run.set("composite", Value(false));
    ImagePtr proxy = run.eval(test::floatImage(200, 100, 0.2f, 0.2f, 0.2f, 1), {0.5f, 0.5f});
    EXPECT_NE(proxy.get(), first.get());
    // A new pointer alone would only prove a cache miss; differing pixels show that the scale also
    // changed the drawing.
    EXPECT_FALSE(test::samePixels(*proxy, *first, first->dod));
}

}  // namespace
}  // namespace fxx
