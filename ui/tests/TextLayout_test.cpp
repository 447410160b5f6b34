/*
 * Follows a text through the renderer's layout steps and checks them one by one: markup is parsed
 * into styled runs, runs are wrapped into lines, and the lines give the box size, the baselines
 * and the horizontal starts. The later groups check how settings become pixels and where the box
 * is placed. Line breaking uses a monospaced font measured with FreeType directly, so the expected
 * breaks come from counting characters and not from the code under test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/TextRenderer.h"
#include "ui/tests/TextFixtures.h"

namespace fxx {

// Found by argument-dependent lookup, so it lives beside TextRun.
static void PrintTo(TextRun const& r, std::ostream* os) {
    *os << "{'" << r.text << "', " << r.style << ", " << r.lineSpacing << "}";
}

}  // namespace fxx

namespace fxx::TextLayout_test {
namespace {

using Runs = std::vector<TextRun>;
using test::DirectFace;

// ---- markup ----

struct MarkupCase {
    std::string text;
    // The expected runs in order; a line spacing of -1 marks a run without a spacing of its own.
    Runs runs;
};
void PrintTo(MarkupCase const& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class TextMarkup : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(TextMarkup, SplitsIntoStyledRuns) {
    // Splitting markup needs neither fonts nor an image, so none is given.
    TextRenderer r(String(GetParam().text), TextSettings(), nullptr);
    EXPECT_EQ(r.parseMarkup(), GetParam().runs);
}

// Bold and italic are switched independently, so tags may close out of order: when bold ends
// inside italic, the rest stays italic. A newline is a run of its own and carries the spacing in
// force. A number too large for a float, such as 1e60, counts as none, while a negative one is
// kept here and only ignored when lines are wrapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextMarkup,
    ::testing::Values(
        MarkupCase{"", {}},
        MarkupCase{"plain text", {{"plain text", "default", -1}}},
        MarkupCase{"a\n\nb", {{"a", "default", -1}, {"\n", "default", -1}, {"\n", "default", -1}, {"b", "default", -1}}},
        MarkupCase{"word <b>bold</b> end", {{"word ", "default", -1}, {"bold", "bold", -1}, {" end", "default", -1}}},
        MarkupCase{"<i>x<b>y</b>z</i>", {{"x", "italic", -1}, {"y", "bolditalic", -1}, {"z", "italic", -1}}},
        MarkupCase{"<b>x<i>y</b>z</i>w", {{"x", "bold", -1}, {"y", "bolditalic", -1}, {"z", "italic", -1}, {"w", "default", -1}}},
        MarkupCase{"<ls=2.5>a\nb</ls>c", {{"a", "default", 2.5f}, {"\n", "default", 2.5f}, {"b", "default", 2.5f}, {"c", "default", -1}}},
        // Leading blanks are skipped and trailing characters ignored; no number means no spacing.
        MarkupCase{"<ls= 1.5xyz>a", {{"a", "default", 1.5f}}},
        MarkupCase{"<ls=abc>a", {{"a", "default", -1}}},
        MarkupCase{"<ls=>a", {{"a", "default", -1}}},
        MarkupCase{"<ls=1e60>a", {{"a", "default", -1}}},
        MarkupCase{"<ls=-3>a", {{"a", "default", -3}}},
        // Without a '>' the tag ends the line and stays as text.
        MarkupCase{"a<ls=2 b", {{"a", "default", -1}, {"<ls=2 b", "default", -1}}},
        // Tags match exactly and case-sensitively.
        MarkupCase{"<bold> <B>x</ls", {{"<bold> <B>x</ls", "default", -1}}},
        MarkupCase{"External file not found at the previous location:\n<ls=1.0><i>/a/b.mov</i></ls>\nPlease reselect.",
                   {{"External file not found at the previous location:", "default", -1},
                    {"\n", "default", -1},
                    {"/a/b.mov", "italic", 1.0f},
                    {"\n", "default", -1},
                    {"Please reselect.", "default", -1}}}));

// ---- line breaking, with a monospaced font so widths are character counts ----

class MonoLayout : public ::testing::Test {
protected:
    static constexpr unsigned kSize = 20;

    void SetUp() override {
        DirectFace face(test::monoFont(), kSize);
        advance = int(DirectFace::floorDiv64(face.render(U'a').advance));
        lineHeight = face.lineHeight();
        ascender = face.ascender();
        // With an advance of 0 the boxes would no longer differ by their character counts. A fatal
        // failure in SetUp skips the test body.
        ASSERT_GT(advance, 0);
    }

    // A renderer whose MANUAL box holds `chars` characters between paddings 3 and 4.
    std::unique_ptr<TextRenderer> layout(std::string const& text, float chars, int imageWidth = 2000) {
        TextSettings s;
        s.units = TextSettings::ABSOLUTE;
        s.sizeMode = TextSettings::MANUAL;
        // Left, right, top and bottom, all different so that a mixed-up side shows in the results.
        s.padding = {3, 4, 5, 6};
        // The 7 is left plus right padding. With an advance of 12, ten characters give 127, which
        // leaves 120 for the text.
        s.width = chars * float(advance) + 7.0f;
        s.height = 100;
        s.lineSpacing = 1.25f;
        s.fontSize = float(kSize);
        auto r = std::make_unique<TextRenderer>(String(text), s, test::floatImage(imageWidth, 50));
        for (char const* style : {"default", "bold", "italic"}) r->loadFont(String(test::monoFont()), String(style));
        r->applyUnits();
        r->applyFontSize();
        return r;
    }

    Runs wrap(std::string const& text, float chars) {
        auto r = layout(text, chars);
        return r->wrapLines(r->parseMarkup());
    }

    int advance = 0;
    int lineHeight = 0;
    int ascender = 0;
};

TEST_F(MonoLayout, WordsFillLinesUpToTheWrapWidth) {
    // The trailing blank counts and stays with its word: the first line is exactly 10 characters,
    // and the third word would make it 14.
    EXPECT_EQ(wrap("aaaa bbbb cccc", 10), (Runs{{"aaaa bbbb ", "default", 1.25f}, {"cccc", "default", 1.25f}}));
    // Consecutive blanks are words of one blank.
    EXPECT_EQ(wrap("a  b", 10), (Runs{{"a  b", "default", 1.25f}}));
    // Two newlines give no empty line.
    EXPECT_EQ(wrap("a\n\nb", 10), (Runs{{"a", "default", 1.25f}, {"b", "default", 1.25f}}));
    // Style changes end lines.
    EXPECT_EQ(wrap("word <b>bold</b>", 40), (Runs{{"word ", "default", 1.25f}, {"bold", "bold", 1.25f}}));
    // The empty text gives no line.
    EXPECT_EQ(wrap("", 10), Runs{});
}

TEST_F(MonoLayout, OwnSpacingHoldsBetweenTheRunsLinesOnly) {
    // No newline follows this run, so its last line keeps the run's own 2.
    EXPECT_EQ(wrap("<ls=2>aaaa bbbb cccc</ls>", 10), (Runs{{"aaaa bbbb ", "default", 2}, {"cccc", "default", 2}}));
    // A newline without spacing after the run gives its last line the settings' spacing.
    EXPECT_EQ(wrap("<ls=2>aaaa bbbb cccc</ls>\nz", 10),
              (Runs{{"aaaa bbbb ", "default", 2}, {"cccc", "default", 1.25f}, {"z", "default", 1.25f}}));
    // A negative spacing is no spacing.
    EXPECT_EQ(wrap("<ls=-2>aaaa bbbb cccc", 10), (Runs{{"aaaa bbbb ", "default", 1.25f}, {"cccc", "default", 1.25f}}));
}

TEST_F(MonoLayout, TheMissingFileMessageLaysOutAsThreeLines) {
    std::string const message =
        "External file not found at the previous location:\n<ls=1.0><i>/Volumes/Media/Footage/Interview_Take_04.mov</i></ls>\n"
        "Please reselect the external file.";
    // The path fits on one line of 44 characters here. The newline after it lies outside the
    // spacing tag, so the line gets 1.25 and the 1.0 leaves no trace.
    EXPECT_EQ(wrap(message, 100), (Runs{{"External file not found at the previous location:", "default", 1.25f},
                                        {"/Volumes/Media/Footage/Interview_Take_04.mov", "italic", 1.25f},
                                        {"Please reselect the external file.", "default", 1.25f}}));
    // Narrower: the path's own spacing shows only between the lines it is broken into.
    EXPECT_EQ(wrap(message, 30), (Runs{{"External file not found at ", "default", 1.25f},
                                       {"the previous location:", "default", 1.25f},
                                       {"/Volumes/Media/Footage/Intervi", "italic", 1.0f},
                                       {"ew_Take_04.mov", "italic", 1.25f},
                                       {"Please reselect the external ", "default", 1.25f},
                                       {"file.", "default", 1.25f}}));
}

TEST_F(MonoLayout, WideWordsSplitByCharacters) {
    EXPECT_EQ(wrap("abcdefghijklmnopqrstuvwxy", 10),
              (Runs{{"abcdefghij", "default", 1.25f}, {"klmnopqrst", "default", 1.25f}, {"uvwxy", "default", 1.25f}}));
    // At least one character per line, even when one character is wider than the box.
    EXPECT_EQ(wrap("abc", 0.5f), (Runs{{"a", "default", 1.25f}, {"b", "default", 1.25f}, {"c", "default", 1.25f}}));
    // Breaks fall between characters, never inside one.
    auto r = layout("", 2);
    Runs lines;
    // Called directly: five characters of two bytes each, at two per line, give pieces of 2, 2 and
    // 1. The pieces go into lines, each with the spacing of the word.
    r->splitWord({"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "default", 3}, std::uint32_t(2 * advance), lines);
    EXPECT_EQ(lines, (Runs{{"\xC3\xA9\xC3\xA9", "default", 3}, {"\xC3\xA9\xC3\xA9", "default", 3}, {"\xC3\xA9", "default", 3}}));
}

TEST_F(MonoLayout, ANegativeInnerWidthBreaksNothing) {
    auto r = layout("aaaa bbbb cccc dddd", 0);
    r->settings().width = 2;  // smaller than the paddings
    // The inner width is 2 - 7 = -5. A width that is merely too small, such as half a character,
    // still breaks after every character; a negative one turns wrapping off.
    EXPECT_EQ(r->wrapLines(r->parseMarkup()), (Runs{{"aaaa bbbb cccc dddd", "default", 1.25f}}));
}

TEST_F(MonoLayout, AutoSizeWrapsAtTheImageWidthLessPadding) {
    // AUTO mode ignores the manual width made for 0 characters. The image width less paddings 3
    // and 4 leaves room for 10.
    auto r = layout("aaaa bbbb cccc", 0, 10 * advance + 7);
    r->settings().sizeMode = TextSettings::AUTO;
    EXPECT_EQ(r->wrapLines(r->parseMarkup()), (Runs{{"aaaa bbbb ", "default", 1.25f}, {"cccc", "default", 1.25f}}));
}

TEST_F(MonoLayout, AutoBoxIsTheWidestLineAndTheSumOfAdvancesPlusPadding) {
    auto r = layout("", 0);
    r->settings().sizeMode = TextSettings::AUTO;
    Runs lines{{"abc", "default", 1.25f}, {"abcdefg ", "default", 2.0f}, {"ab", "default", -1}};
    r->computeBoxSize(lines);
    EXPECT_EQ(r->settings().width, float(8 * advance + 3 + 4));
    // Each line's advance is truncated on its own, and -1 falls back to the settings' 1.25. A line
    // height of 23 would give 28 + 46 + 28 = 102, where truncating only the sum would give 103.
    int advances = int(1.25f * float(lineHeight)) + 2 * lineHeight + int(1.25f * float(lineHeight));
    EXPECT_EQ(r->settings().height, float(advances + 5 + 6));

    auto empty = layout("", 0);
    empty->settings().sizeMode = TextSettings::AUTO;
    empty->computeBoxSize({});
    EXPECT_EQ(empty->settings().width, 7.0f);
    EXPECT_EQ(empty->settings().height, 11.0f);
}

TEST_F(MonoLayout, ManualBoxIsTruncated) {
    auto r = layout("", 0);
    r->settings().width = 100.7f;
    r->settings().height = 20.2f;
    // In MANUAL mode the line does not change the box; the set size only loses its fraction.
    r->computeBoxSize({{"abc", "default", 1}});
    EXPECT_EQ(r->settings().width, 100.0f);
    EXPECT_EQ(r->settings().height, 20.0f);
}

TEST_F(MonoLayout, BaselinesStepByEachLinesAdvance) {
    auto r = layout("", 0);
    r->settings().position = {10.0f, 20.7f};
    Runs lines{{"a", "default", 1.25f}, {"b", "default", 0.5f}, {"c", "default", -1}};
    // The fraction of the position is dropped before the top padding 5 and the ascender are added.
    // Each step uses the spacing of the line above, so the last line's has no effect: a line
    // height of 23 would give steps of 28 and 11.
    int first = 20 + 5 + ascender;
    EXPECT_EQ(r->baselines(lines), (std::vector<int>{first, first + int(1.25f * float(lineHeight)),
                                                     first + int(1.25f * float(lineHeight)) + int(0.5f * float(lineHeight))}));
}

TEST_F(MonoLayout, LinesStartByTheAlignment) {
    auto r = layout("", 0);
    TextSettings& s = r->settings();
    s.position = {50, 0};
    s.width = 101 + 7;  // inner width 101
    struct Case {
        std::int32_t alignment;
        std::uint32_t measured;
        int start;
    };
    // The text area starts at 50 + 3 = 53. A line of 40 leaves 61 free: right-aligned it starts at
    // 53 + 61, centred at 53 + 30, as 30.5 is rounded down. A line of 104 leaves -3, and half of
    // that rounds down to -2, where integer division would give -1.
    for (Case const& c : {Case{TextSettings::LEFT, 40, 53}, Case{TextSettings::RIGHT, 40, 53 + 61},
                          Case{TextSettings::CENTER, 40, 53 + 30},
                          // wider than the box: centred lines overhang both sides, rounding down
                          Case{TextSettings::CENTER, 104, 53 - 2}, Case{TextSettings::RIGHT, 104, 53 - 3}}) {
        s.alignment = c.alignment;
        EXPECT_EQ(r->lineStart(c.measured), c.start) << c.alignment << " " << c.measured;
    }
}

// ---- units and placement ----

TEST(TextUnits, RelativeSettingsBecomePixelsOnce) {
    TextSettings s;  // RELATIVE
    s.width = 0.25f;
    s.height = 0.25f;
    s.position = {-0.1f, 0.5f};
    // Just under 0.1 as a float, hence 191 and not 192 below.
    s.padding = {10 * 0.01f, 10 * 0.01f, 10 * 0.01f, 10 * 0.01f};
    s.cornerRadius = 0.05f;
    s.fontSize = 64;
    TextRenderer r(String(""), s, test::floatImage(1920, 1080));
    // The radius is taken from the width and then scaled: 0.05 x 1920 x 0.5 = 48. The font size
    // goes from 64 to 32, while box, position and paddings are not scaled.
    r.setRenderScale(0.25f, 0.5f);  // only the vertical scale counts
    r.applyUnits();
    TextSettings const& t = r.settings();
    EXPECT_EQ(t.units, TextSettings::ABSOLUTE);
    EXPECT_EQ(t.width, 480.0f);
    EXPECT_EQ(t.height, 270.0f);
    EXPECT_EQ(t.position.x, -192.0f);
    EXPECT_EQ(t.position.y, 540.0f);
    EXPECT_EQ(t.padding.left, 191.0f);  // 0.099999994 x 1920 = 191.99998
    EXPECT_EQ(t.padding.right, 191.0f);
    EXPECT_EQ(t.padding.top, 107.0f);
    EXPECT_EQ(t.padding.bottom, 107.0f);
    EXPECT_EQ(t.cornerRadius, 48.0f);
    EXPECT_EQ(t.fontSize, 32.0f);
}

TEST(TextUnits, AbsoluteSettingsScaleOnlyFontAndRadius) {
    TextSettings s;
    s.units = TextSettings::ABSOLUTE;
    s.width = 300;
    s.height = 40;
    s.position = {12.5f, 7};
    s.cornerRadius = 11;
    s.fontSize = 64;
    TextRenderer r(String(""), s, test::floatImage(1920, 1080));
    r.setRenderScale(0.5f, 0.5f);
    r.applyUnits();
    EXPECT_EQ(r.settings().width, 300.0f);
    EXPECT_EQ(r.settings().position.x, 12.5f);
    // 11 x 0.5 = 5.5 is truncated, whereas the position above keeps its fraction.
    EXPECT_EQ(r.settings().cornerRadius, 5.0f);
    EXPECT_EQ(r.settings().fontSize, 32.0f);
}

TEST(TextPlacement, CentredAxesCentreTheBox) {
    struct Case {
        std::int32_t modeX, modeY;
        float width, height;
        float x, y;
    };
    // Mode 1 centres an axis and 0 keeps its position. (640 - 200) / 2 = 220, and (480 - 101) / 2
    // = 189.5 is cut to 189. A width of 701 gives -30.5 and then -30: towards zero, unlike the
    // starts of centred lines, which round down.
    for (Case const& c : {Case{1, 1, 200, 101, 220, 189}, Case{0, 1, 200, 100, 7, 190}, Case{1, 0, 201, 100, 219, 9},
                          // a box larger than the image overhangs both sides
                          Case{1, 1, 701, 500, -30, -10},
                          // modes outside the list keep the position
                          Case{-1, -1, 200, 100, 7, 9}}) {
        TextSettings s;
        s.units = TextSettings::ABSOLUTE;
        s.positionMode = {c.modeX, c.modeY};
        s.width = c.width;
        s.height = c.height;
        s.position = {7, 9};
        TextRenderer r(String(""), s, test::floatImage(640, 480));
        // Works from the size as it stands, so the size has to be settled before the box is
        // placed.
        r.placeBox();
        EXPECT_EQ(r.settings().position.x, c.x);
        EXPECT_EQ(r.settings().position.y, c.y);
    }
}

}  // namespace
}  // namespace fxx::TextLayout_test
