/*
 * Sets up the error and information message adapters on a real operator and CPU engine and checks
 * their parameters, the text settings read back from them and the rendered pixels. A test that
 * renders sets the default parameters from the evaluation context first, then adds text and input,
 * evaluates the output and finds the result in the context's image. Exact glyph positions are held
 * against metrics taken from FreeType directly.
 */
#include "ui/TextErrorMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/ResourceProvider.h"
#include "image/CpuEngine.h"
#include "image/ResourceManager.h"
#include "ui/TextRenderer.h"
#include "ui/tests/TextFixtures.h"

namespace fxx::TextErrorMessage_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::px;

// Everything an evaluation needs. Member order matters: resources is built from provider, and ctx
// points back at resources, so a copy's context would still point into the original.
struct Message {
    FileResourceProvider provider;
    ResourceManager resources{provider, String(test::sourceRoot() + "/resources")};
    OpAdapter adapter;
    boost::intrusive_ptr<CpuEngine> engine{new CpuEngine};
    Operator::EvalContext ctx;

    explicit Message(int width = 1920, int height = 1080) {
        EXPECT_TRUE(adapter.init(ID("textOp"), static_cast<Host const*>(nullptr)));
        ctx.output.engine = engine.get();
        ctx.output.resources = &resources;
        ctx.output.size = Size{width, height};
        ctx.output.roi = Box(0, 0, width, height);
    }
};

// The sizes are a thirtieth of the width: 1920 / 30 = 64 and 1280 / 30 = 42.666668. The height is
// 100 in every case, so a size derived from the height would fail.
TEST(ErrorMessage, FontSizeFollowsTheFrameWidth) {
    struct Case {
        int width;
        float fontSize;
        float truncated;  // what the text operator draws with
    };
    for (Case const& c : {Case{1920, 64, 64}, Case{3840, 128, 128}, Case{1280, 42.666668f, 42}, Case{720, 24, 24}}) {
        Message m(c.width, 100);
        ErrorMessageAdapter message(m.adapter);
        message.setDefaultParams(m.ctx);
        EXPECT_EQ(message.getParam(ID("fontSize")).toFloat(), c.fontSize) << c.width;
        TextSettings s = readTextSettings(message);
        EXPECT_EQ(s.fontSize, c.truncated) << c.width;
    }
}

TEST(ErrorMessage, ReturnsItselfAndResolvesTheFontsOnEveryCall) {
    Message m;
    ErrorMessageAdapter message(m.adapter);
    EXPECT_EQ(&message.setDefaultParams(m.ctx), static_cast<OpAdapter::ExecContext*>(&message));
    std::string root = test::sourceRoot() + "/resources";
    EXPECT_EQ(message.getParam(ID("defaultFont")).toString().str(), root + "/fonts/Inter-Regular.otf");
    EXPECT_EQ(message.getParam(ID("boldFont")).toString().str(), root + "/fonts/Inter-Bold.otf");
    EXPECT_EQ(message.getParam(ID("italicFont")).toString().str(), root + "/fonts/Inter-Italic.otf");
    // Nothing is rendered here, so the folder need not exist. The second call has to build the
    // path from the changed variable instead of keeping the first result.
    m.resources.setVariable(String("RESOURCES"), String("/elsewhere"));
    message.setDefaultParams(m.ctx);
    EXPECT_EQ(message.getParam(ID("italicFont")).toString().str(), "/elsewhere/fonts/Inter-Italic.otf");
}

TEST(ErrorMessage, SettingsGiveTheLookOfEveryMessage) {
    Message m;
    ErrorMessageAdapter message(m.adapter);
    message.setDefaultParams(m.ctx);
    // This is the colour behind the whole frame, opaque black. The settings' backgroundColor
    // checked at the end belongs to the text box and has alpha 0.
    EXPECT_EQ(message.getParam(ID("backgroundColor")).toPixel(), (Pixel{0, 0, 0, 1}));
    EXPECT_EQ(message.getParam(ID("textColor")).toPixel(), (Pixel{1, 1, 1, 1}));
    EXPECT_FALSE(message.getParam(ID("composite")).toBool());
    // In pixels of a 1920 x 1080 frame: paddings just under a tenth, white centred text, no box.
    TextSettings s = readTextSettings(message);
    TextRenderer r(String(""), s, test::floatImage(1920, 1080));
    // Must run before the values are read, as it turns fractions into pixels of the renderer's
    // image. A padding just under 0.1 of 1920 is 191.99998, truncated to 191.
    r.applyUnits();
    TextSettings const& t = r.settings();
    EXPECT_EQ(t.padding.left, 191.0f);
    EXPECT_EQ(t.padding.right, 191.0f);
    EXPECT_EQ(t.padding.top, 107.0f);
    EXPECT_EQ(t.padding.bottom, 107.0f);
    EXPECT_EQ(t.fontSize, 64.0f);
    EXPECT_EQ(t.lineSpacing, 1.25f);
    EXPECT_EQ(t.sizeMode, TextSettings::AUTO);
    EXPECT_EQ(t.alignment, TextSettings::CENTER);
    EXPECT_EQ(t.positionMode.x, TextSettings::POSITION_CENTER);
    EXPECT_EQ(t.positionMode.y, TextSettings::POSITION_CENTER);
    EXPECT_EQ(t.backgroundColor.a, 0.0f);
}

// The bounding box of the pixels that are not black.
Box inked(Image const& image) {
    Box box;
    for (int y = image.dod.y0; y < image.dod.y1; ++y) {
        for (int x = image.dod.x0; x < image.dod.x1; ++x) {
            if (px(image, x, y)[0] > 0) {
                // The first lit pixel sets the box instead of growing it, or the corner of the
                // empty box would be drawn in. x1 and y1 are exclusive: a single pixel at (5, 7)
                // gives (5, 7, 6, 8).
                box = box.isEmpty() ? Box(x, y, x + 1, y + 1)
                                    : Box(std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1));
            }
        }
    }
    return box;
}

TEST(ErrorMessage, AMessageReplacesTheFrameWithCentredWhiteText) {
    Message m;
    ErrorMessageAdapter message(m.adapter);
    std::string const text = "No audio file selected";
    // The input is grey, so if it showed through, inked would return the whole frame and the edge
    // checks below would fail.
    message.setDefaultParams(m.ctx).setParam(ID("text"), Value(text)).setInput(ID("input"), test::floatImage(1920, 1080, 0.5f, 0.5f, 0.5f, 1));
    ASSERT_TRUE(message.evalOp(ID("output"), m.ctx));
    Image const& out = *m.ctx.image;
    ASSERT_EQ(out.dod, Box(0, 0, 1920, 1080));
    for (int y = 0; y < 1080; y += 7) {
        for (int x = 0; x < 1920; x += 7) ASSERT_EQ(px(out, x, y)[3], 1.0f);
    }
    // One line of 64-pixel text: the box is the measured line plus the paddings, centred; the line
    // starts at the box's left padding and sits on the ascender below its top padding.
    test::DirectFace face(test::regularFont(), 64);
    std::u32string wide(text.begin(), text.end());
    long width = face.width(wide);
    int boxW = int(width) + 2 * 191;
    int boxH = int(1.25f * float(face.lineHeight())) + 2 * 107;
    int left = (1920 - boxW) / 2 + 191;
    int baseline = (1080 - boxH) / 2 + 107 + face.ascender();
    Box ink = inked(out);
    ASSERT_FALSE(ink.isEmpty());
    int tallest = 0;
    for (char32_t c : wide) tallest = std::max(tallest, face.render(c).top);
    EXPECT_EQ(ink.x0, left + face.render(U'N').left);
    EXPECT_EQ(ink.y0, baseline - tallest);
    auto d = face.render(U'd');  // the last glyph ends its own bitmap width past its pen
    // left + width is the pen after the last glyph; taking off its advance gives the pen it was
    // drawn from. If the pen ends at 1000 and the glyph has advance 40, left 3 and width 30, the
    // ink ends at 993.
    EXPECT_EQ(ink.x1, left + width - test::DirectFace::floorDiv64(d.advance) + d.left + d.width);
}

TEST(ErrorMessage, PathsWithCharactersBeyondAsciiStillRender) {
    Message m(640, 360);
    ErrorMessageAdapter message(m.adapter);
    // Holds two-byte and three-byte UTF-8 characters and the byte FF, which is never valid UTF-8.
    // A hex escape swallows every hex digit after it, so each one here is followed by a backslash,
    // a slash or a dot.
    std::string const text =
        "External file not found at the previous location:\n<ls=1.0><i>/Users/Zo\xC3\xAB/\xE6\x97\xA5\xE6\x9C\xAC/clip\xFF.mov</i></ls>\n"
        "Please reselect the external file.";
    message.setDefaultParams(m.ctx).setParam(ID("text"), Value(text)).setInput(ID("input"), test::floatImage(640, 360));
    ASSERT_NO_THROW(message.evalOp(ID("output"), m.ctx));
    ASSERT_TRUE(m.ctx.image);
    EXPECT_FALSE(inked(*m.ctx.image).isEmpty());
}

TEST(ErrorMessage, WithoutAResourceManagerTheFontsFailToLoad) {
    Message m(320, 200);
    // Has to come before setDefaultParams, which resolves the font paths through this context.
    m.ctx.output.resources = nullptr;
    ErrorMessageAdapter message(m.adapter);
    message.setDefaultParams(m.ctx).setParam(ID("text"), Value("x")).setInput(ID("input"), test::floatImage(320, 200));
    EXPECT_EQ(message.getParam(ID("defaultFont")).toString().str(), ErrorMessageAdapter::kRegularFont);
    try {
        message.evalOp(ID("output"), m.ctx);
        FAIL() << "rendered with unresolved font paths";
    } catch (std::exception const& e) {
        EXPECT_STREQ(e.what(), "Failed to load font: default");
    }
}

// The information style: the error style's fonts, paddings, size and colour, a black background at
// 0.8 alpha and "composite" on, so the same text leaves the picture visible behind it: away from
// the letters every pixel is the picture under 0.8 black.
TEST(InfoMessage, TheSameTextLeavesThePictureVisibleBehindIt) {
    Message m(640, 360);
    InfoMessageAdapter info(m.adapter);
    EXPECT_EQ(&info.setDefaultParams(m.ctx), static_cast<OpAdapter::ExecContext*>(&info));
    EXPECT_TRUE(info.getParam(ID("composite")).toBool());
    EXPECT_EQ(info.getParam(ID("backgroundColor")).toPixel(), (Pixel{0, 0, 0, 0.8f}));
    // Both adapters wrap the same m.adapter. The picture checks below also show that setting the
    // error defaults afterwards does not turn composite off for info.
    ErrorMessageAdapter error(m.adapter);
    error.setDefaultParams(m.ctx);
    for (char const* id : {"defaultFont", "boldFont", "italicFont", "padding.left", "padding.top", "lineSpacing", "fontSize", "textColor"})
        EXPECT_EQ(info.getParam(ID(id)).toString().str(), error.getParam(ID(id)).toString().str()) << id;

    ImagePtr const picture = test::floatImage(640, 360, 0.5f, 0.25f, 1.0f, 1);
    info.setParam(ID("text"), Value("Map details")).setInput(ID("input"), picture);
    ASSERT_TRUE(info.evalOp(ID("output"), m.ctx));
    Image const& out = *m.ctx.image;
    bool lettered = false;  // white letters over the darkened picture
    for (int y = 0; y < 360 && !lettered; ++y)
        for (int x = 0; x < 640 && !lettered; ++x) lettered = px(out, x, y)[1] > 0.9f;
    EXPECT_TRUE(lettered);
    // Two corners and a point near the top edge, clear of the centred text. Black at 0.8 lets a
    // fifth through: 0.5 x 0.2 = 0.1, 0.25 x 0.2 = 0.05, 1 x 0.2 = 0.2, and alpha is 0.8 + 0.2 =
    // 1.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{639, 359}, std::pair{320, 5}}) {
        float const* p = px(out, x, y);
        EXPECT_NEAR(p[0], 0.1f, 1e-5);
        EXPECT_NEAR(p[1], 0.05f, 1e-5);
        EXPECT_NEAR(p[2], 0.2f, 1e-5);
        EXPECT_NEAR(p[3], 1.0f, 1e-5);
    }
}

}  // namespace
}  // namespace fxx::TextErrorMessage_test
