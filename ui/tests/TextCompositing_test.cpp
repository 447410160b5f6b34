/*
 * Tests the text renderer from its single steps up to whole pictures. Boxes are compared with
 * coverage worked out by hand, and glyphs with bitmaps rendered separately from the same font.
 * Whole messages are compared with a copy drawn line by line and with a stored picture. The steps
 * build on each other: fonts are loaded before units and font size are applied, and lines are
 * wrapped and the box is sized and placed before anything is drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/CpuEngine.h"
#include "image/ImageFile.h"
#include "tests/support/ImageFixture.h"
#include "ui/TextRenderer.h"
#include "ui/tests/TextFixtures.h"

namespace fxx::TextCompositing_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::px;

TextSettings boxSettings(float x, float y, float w, float h, float radius, TextSettings::Color color) {
    TextSettings s;
    // In absolute units the numbers are pixels, so a box at 5 with width 20 covers columns 5 to
    // 24.
    s.units = TextSettings::ABSOLUTE;
    s.position = {x, y};
    s.width = w;
    s.height = h;
    s.cornerRadius = radius;
    s.backgroundColor = color;
    return s;
}

// ---- the box ----

TEST(TextBox, HalfAlphaBoxOverOpaqueBlackIsHalfItsColourAndOpaque) {
    ImagePtr image = test::floatImage(40, 30);
    TextRenderer r(String(""), TextSettings(), image);
    // The settings passed here decide the box; the renderer itself was built with default ones.
    r.drawTextbox(*image, boxSettings(5, 6, 20, 10, 0, {0.8f, 0.4f, 1.0f, 0.5f}));
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            bool inside = x >= 5 && x < 25 && y >= 6 && y < 16;
            float const* p = px(*image, x, y);
            // The image holds colours multiplied by alpha: 0.8 * 0.5 = 0.4 over black. Alpha
            // becomes 0.5 + 1 * (1 - 0.5) = 1.
            EXPECT_EQ(p[0], inside ? 0.4f : 0.0f);
            EXPECT_EQ(p[1], inside ? 0.2f : 0.0f);
            EXPECT_EQ(p[2], inside ? 0.5f : 0.0f);
            EXPECT_EQ(p[3], 1.0f);
        }
    }
}

// Coverage of a few pixels of a box with rounded corners: r - distance to the corner centre + 1,
// clamped to [0, 1]. The box is white with alpha 1 over transparent black, so the alpha is the
// coverage.
struct CornerCase {
    char const* name;
    // x1 and y1 hold the width and height here and not the far corner, so Box(20, 10, 40, 30) ends
    // at column 60 and row 40.
    Box box;         // x, y, width, height of the settings as a box
    float radius;
    int imageWidth;
    int x, y;        // the pixel
    float coverage;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(CornerCase const& c, std::ostream* os) { *os << c.name; }

class TextBoxCorners : public ::testing::TestWithParam<CornerCase> {};

TEST_P(TextBoxCorners, CoverageFallsOffAroundTheCornerCentres) {
    CornerCase const& c = GetParam();
    // Starts fully transparent, so that the alpha read back is the coverage alone.
    ImagePtr image = test::floatImage(c.imageWidth, 60, 0, 0, 0, 0);
    TextRenderer r(String(""), TextSettings(), image);
    r.drawTextbox(*image, boxSettings(float(c.box.x0), float(c.box.y0), float(c.box.x1), float(c.box.y1), c.radius, {1, 1, 1, 1}));
    EXPECT_NEAR(px(*image, c.x, c.y)[3], c.coverage, 1e-5f);
}

// For "nearEdge" the corner centre is (30, 20), so pixel (21, 15) is sqrt(81 + 25) = 10.30 away
// and 10 - 10.30 + 1 = 0.70 is covered. "clampedToOne" is sqrt(98) = 9.90 away, which would give
// 1.10. In "clippedNear" the visible part starts at (0, 0), so the centre is (5, 5) and the
// coverage 6 - 5.66 = 0.34.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBoxCorners,
    ::testing::Values(
        // radius 10, box at (20, 10): the corner pixel lies sqrt(200) from its centre
        CornerCase{"corner", Box(20, 10, 40, 30), 10, 100, 20, 10, 0.0f},
        CornerCase{"nearEdge", Box(20, 10, 40, 30), 10, 100, 21, 15, 11.0f - std::sqrt(106.0f)},
        CornerCase{"clampedToOne", Box(20, 10, 40, 30), 10, 100, 23, 13, 1.0f},
        CornerCase{"bottomRight", Box(20, 10, 40, 30), 10, 100, 59, 39, 0.0f},
        CornerCase{"bottomRightInner", Box(20, 10, 40, 30), 10, 100, 55, 35, std::min(1.0f, 11.0f - std::sqrt(50.0f))},
        CornerCase{"edgeMiddle", Box(20, 10, 40, 30), 10, 100, 20, 25, 1.0f},
        // the radius is limited to half the image width (8 here), not half the box's
        CornerCase{"radiusLimited", Box(0, 0, 16, 40), 50, 16, 1, 3, std::clamp(9.0f - std::sqrt(49.0f + 25.0f), 0.0f, 1.0f)},
        CornerCase{"radiusLimitedCentre", Box(0, 0, 16, 40), 50, 16, 8, 8, 1.0f},
        // partly outside the image: the rounded corners sit at the visible part's corners
        CornerCase{"clippedCorner", Box(-10, -10, 40, 30), 5, 100, 0, 0, 0.0f},
        CornerCase{"clippedInside", Box(-10, -10, 40, 30), 5, 100, 5, 5, 1.0f},
        CornerCase{"clippedNear", Box(-10, -10, 40, 30), 5, 100, 1, 1, 6.0f - std::sqrt(32.0f)}));

TEST(TextBox, OnlyTheVisiblePartOfTheDataBoxIsTouched) {
    // Rows between guard bytes; the data box starts away from the origin.
    test::GuardedImage image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(3, 4, 30, 20), Image::ALPHA_PREMULT));
    // The frame is larger than the data box, so being inside the frame does not yet mean that a
    // pixel has memory behind it.
    image->size = Size{40, 30};
    fill(*image, image->dod, Pixel{0, 0, 0, 0});
    TextRenderer r(String(""), TextSettings(), image.image);
    // Square and rounded boxes are both drawn across all four edges of the data.
    for (float radius : {0.0f, 6.0f}) {
        r.drawTextbox(*image, boxSettings(-5, -5, 100, 100, radius, {1, 0, 0, 1}));
        EXPECT_TRUE(image.guardsIntact());
    }
    EXPECT_EQ(px(*image, 10, 10)[0], 1.0f);
    // An empty box or one outside the image draws nothing.
    ImagePtr plain = test::floatImage(10, 10, 0, 0, 0, 0);
    // Less than one pixel wide, which counts as empty.
    r.drawTextbox(*plain, boxSettings(2, 2, 0.9f, 5, 0, {1, 1, 1, 1}));
    r.drawTextbox(*plain, boxSettings(20, 2, 5, 5, 0, {1, 1, 1, 1}));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(px(*plain, x, y)[3], 0.0f);
}

// ---- glyphs ----

class GlyphDrawing : public ::testing::Test {
protected:
    // Prepares a renderer for drawing single lines, without parsing or layout. The font is
    // registered as "default", the style name that the runs in these tests carry.
    std::unique_ptr<TextRenderer> renderer(ImagePtr const& image, std::string const& font, float size) {
        TextSettings s;
        s.units = TextSettings::ABSOLUTE;
        s.fontSize = size;
        auto r = std::make_unique<TextRenderer>(String(""), s, image);
        r->loadFont(String(font), String("default"));
        r->applyUnits();
        r->applyFontSize();
        return r;
    }
};

TEST_F(GlyphDrawing, HalfAlphaTextOverOpaqueBlackAtFullCoverage) {
    ImagePtr image = test::floatImage(60, 60);
    auto r = renderer(image, test::regularFont(), 48);
    r->drawLine({"I", "default", 1}, *image, 10, 45, {0.6f, 1.0f, 0.2f, 0.5f});
    // Renders the same font at the same size by itself, to supply the expected coverage.
    test::DirectFace oracle(test::regularFont(), 48);
    auto g = oracle.render(U'I');
    int full = 0;
    for (int i = 0; i < g.rows; ++i) {
        for (int j = 0; j < g.width; ++j) {
            // The coverage of the glyph times the text's alpha of 0.5; over black, each stored
            // colour is the text colour times this product.
            float a = float(g.at(i, j)) / 255.0f * 0.5f;
            // `left` counts to the right from the pen and `top` upwards from the baseline, so the
            // first bitmap row lies at 45 - top.
            float const* p = px(*image, 10 + g.left + j, 45 - g.top + i);
            EXPECT_FLOAT_EQ(p[0], 0.6f * a);
            EXPECT_FLOAT_EQ(p[1], 1.0f * a);
            EXPECT_FLOAT_EQ(p[3], 1.0f);
            if (g.at(i, j) == 255) {
                ++full;
                EXPECT_FLOAT_EQ(p[0], 0.3f);
                EXPECT_FLOAT_EQ(p[2], 0.1f);
            }
        }
    }
    // Without such a pixel the exact checks in the branch above would not have run at all.
    EXPECT_GT(full, 0) << "the stem of I has fully covered pixels";
}

TEST_F(GlyphDrawing, PixelsLeftOfOrAboveTheImageAreSkippedNotWrapped) {
    // Drawn 7 columns and 9 rows further up-left, the picture is the same one shifted; nothing
    // appears at the right or bottom edge.
    std::string const text = "Wavy";
    ImagePtr reference = test::floatImage(120, 60, 0, 0, 0, 0);
    ImagePtr shifted = test::floatImage(120, 60, 0, 0, 0, 0);
    auto a = renderer(reference, test::regularFont(), 40);
    auto b = renderer(shifted, test::regularFont(), 40);
    a->drawLine({text, "default", 1}, *reference, 2, 40, {1, 1, 1, 1});
    // The pen starts at (-5, 31), which puts the beginning of the word outside the image.
    b->drawLine({text, "default", 1}, *shifted, 2 - 7, 40 - 9, {1, 1, 1, 1});
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 120; ++x) {
            // The last 7 columns and 9 rows have no counterpart in the reference and must stay
            // empty.
            float expected = (x + 7 < 120 && y + 9 < 60) ? px(*reference, x + 7, y + 9)[3] : 0.0f;
            ASSERT_EQ(px(*shifted, x, y)[3], expected) << x << "," << y;
        }
    }
}

TEST_F(GlyphDrawing, KerningMovesTheSecondGlyph) {
    test::DirectFace oracle(test::kerningFont(), 64);
    ImagePtr pair = test::floatImage(200, 80, 0, 0, 0, 0);
    ImagePtr single = test::floatImage(200, 80, 0, 0, 0, 0);
    auto r = renderer(pair, test::kerningFont(), 64);
    r->drawLine({"AV", "default", 1}, *pair, 10, 70, {1, 1, 1, 1});
    // V alone, placed where A's advance plus the pair's kerning puts it.
    long x = 10 + test::DirectFace::floorDiv64(oracle.render(U'A').advance) + test::DirectFace::floorDiv64(oracle.kerning(U'A', U'V'));
    // Advance and kerning are in 64ths of a pixel and each is floored on its own, which can differ
    // from flooring the sum: 2790 and -100 give 43 - 2 = 41, but 2690 gives 42. Both letters go
    // through one renderer, as drawLine takes its target image as an argument.
    r->drawLine({"A", "default", 1}, *single, 10, 70, {1, 1, 1, 1});
    r->drawLine({"V", "default", 1}, *single, int(x), 70, {1, 1, 1, 1});
    EXPECT_TRUE(test::samePixels(*pair, *single, pair->dod));
}

TEST_F(GlyphDrawing, DataBoxesAwayFromTheOriginStayInBounds) {
    test::GuardedImage image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(5, 8, 70, 40), Image::ALPHA_PREMULT));
    image->size = Size{80, 50};
    fill(*image, image->dod, Pixel{0, 0, 0, 0});
    auto r = renderer(image.image, test::regularFont(), 40);
    // The data covers columns 5 to 69 and rows 8 to 39, so these positions push the letters and
    // their descenders over its edges.
    for (int x : {-20, 0, 30, 60}) {
        for (int baseline : {0, 20, 45, 70}) r->drawLine({"Qgjy", "default", 1}, *image, x, baseline, {1, 1, 1, 1});
    }
    EXPECT_TRUE(image.guardsIntact());
}

// ---- whole renders ----

TextSettings messageSettings(float lineSpacing) {
    TextSettings s;
    s.units = TextSettings::ABSOLUTE;
    // The box takes its size from the text, so the lines have to be measured before it can be
    // placed.
    s.sizeMode = TextSettings::AUTO;
    s.padding = {12, 12, 8, 8};
    s.lineSpacing = lineSpacing;
    s.fontSize = 22;
    s.alignment = TextSettings::CENTER;
    s.backgroundColor = {0.1f, 0.2f, 0.4f, 0.8f};
    s.cornerRadius = 14;
    s.textColor = {1, 0.9f, 0.6f, 1};
    return s;
}

// Every line drawn in line order on one thread, the reference for the threaded drawing.
ImagePtr renderOneByOne(std::string const& text, TextSettings const& settings, int w, int h) {
    ImagePtr image = test::floatImage(w, h, 0.05f, 0.05f, 0.05f, 1);
    TextRenderer r(String(text), settings, image);
    r.loadFont(String(test::regularFont()), String("default"));
    r.loadFont(String(test::boldFont()), String("bold"));
    r.loadFont(String(test::italicFont()), String("italic"));
    r.checkFonts();
    // The order matters from here on: the font size must be set before lines are wrapped, the box
    // size comes from the wrapped lines, and the position depends on that size.
    r.applyUnits();
    r.applyFontSize();
    std::vector<TextRun> lines = r.wrapLines(r.parseMarkup());
    r.computeBoxSize(lines);
    r.placeBox();
    // Drawn before the text, which is blended on top. r.settings() is passed because it holds the
    // box as laid out above, unlike the function's argument.
    r.drawTextbox(*image, r.settings());
    std::vector<int> base = r.baselines(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each line is measured in its own style, so a bold line is centred by its bold width.
        r.drawLine(lines[i], *image, r.lineStart(r.measure(lines[i].text, lines[i].style)), base[i], r.settings().textColor);
    }
    return image;
}

ImagePtr renderThreaded(std::string const& text, TextSettings const& settings, int w, int h) {
    // Background and fonts must match those in renderOneByOne, otherwise the two pictures could
    // not be compared.
    ImagePtr image = test::floatImage(w, h, 0.05f, 0.05f, 0.05f, 1);
    TextRenderer r(String(text), settings, image);
    r.loadFont(String(test::regularFont()), String("default"));
    r.loadFont(String(test::boldFont()), String("bold"));
    r.loadFont(String(test::italicFont()), String("italic"));
    // render() performs the steps after font loading by itself, from the markup to the finished
    // lines.
    return r.render();
}

TEST(TextRender, ManyLinesInParallelMatchLinesOneByOne) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += (i % 3 == 0 ? "<b>Line " : i % 3 == 1 ? "<i>gjpq Qy " : "Ayg ") + std::to_string(i) + (i % 3 == 0 ? "</b>\n" : i % 3 == 1 ? "</i>\n" : "\n");
    // Spacings below 1 make neighbouring lines share rows.
    for (float spacing : {1.25f, 0.6f, 0.0f}) {
        ImagePtr expected = renderOneByOne(text, messageSettings(spacing), 400, 900);
        ImagePtr actual = renderThreaded(text, messageSettings(spacing), 400, 900);
        // Where lines overlap, the result depends on the order of blending, so equal pixels mean
        // that the threads keep to line order on shared rows.
        EXPECT_TRUE(test::samePixels(*actual, *expected, actual->dod)) << "line spacing " << spacing;
    }
}

// A short message with the package's fonts against a picture made once and checked by eye.
TEST(TextRender, ShortMessageMatchesTheStoredReference) {
    // The two escapes are the UTF-8 bytes of an accented e, so a character of more than one byte
    // is covered as well.
    std::string const text = "Audio file not found:\n<ls=1.0><i>/Users/Shared/Caf\xC3\xA9 Takes/take_07.wav</i></ls>\n<b>Please choose a file.</b>";
    ImagePtr image = renderThreaded(text, messageSettings(1.25f), 360, 180);
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    // Converted to 8 bits per channel, so that it can be saved as PNG and compared with the
    // decoded picture byte for byte.
    ImagePtr bytes = engine->convert(image, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    std::string const path = test::sourceRoot() + "/ui/tests/data/text_message.png";
    // With this variable set, the stored picture is replaced first and the comparison then runs
    // against the new file. Leave it unset for a real check.
    if (std::getenv("FXX_WRITE_TEXT_REFERENCE")) {
        ASSERT_TRUE(ImageFile::save(bytes, String(path), "PNG", 0));
    }
    ImagePtr stored;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        // Holds 1048576 bytes, and a single fread fills it at most once, so the stored picture has
        // to be smaller than that.
        std::vector<unsigned char> data(1 << 20);
        std::size_t n = std::fread(data.data(), 1, data.size(), f);
        std::fclose(f);
        stored = ImageFile::decode(StringBuffer::fromData(data.data(), n), nullptr, Image::kChannelMask_RGBA);
    }
    ASSERT_TRUE(stored);
    // The loops below use the same indices for both pictures, so their boxes must be equal first.
    ASSERT_EQ(stored->dod, bytes->dod);
    // FreeType releases may anti-alias a little differently; the layout itself must not move.
    int worst = 0;
    for (int y = 0; y < bytes->dodHeight(); ++y) {
        for (int x = 0; x < bytes->dodWidth(); ++x) {
            // Compares the three colour channels and leaves alpha out.
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(int(bytes->pixel(x, y)[c]) - int(stored->pixel(x, y)[c])));
            }
        }
    }
    EXPECT_LE(worst, 8);
}

}  // namespace
}  // namespace fxx::TextCompositing_test
