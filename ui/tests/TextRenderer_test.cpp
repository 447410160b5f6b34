/*
 * Checks measuring and glyph bitmaps against DirectFace, an oracle that uses the same font file at
 * the same pixel size, then covers the failures and the UTF-8 decoding. Measuring tests obtain
 * their renderer from sized(), which carries out the preparation that measure() and getGlyph()
 * rely on. Tests that call render() only load fonts beforehand. Several tests depend on glyph
 * entries keeping their address for the renderer's lifetime.
 */
#include "ui/TextRenderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/tests/TextFixtures.h"

namespace fxx::TextRenderer_test {
namespace {

using test::DirectFace;

// With absolute units the font size is the pixel size: 16 here measures like a 16 pixel face of
// the oracle, even though the image is only 64 by 32.
TextSettings absolute(float fontSize) {
    TextSettings s;
    s.units = TextSettings::ABSOLUTE;
    s.fontSize = fontSize;
    return s;
}

// A renderer over a small image with fonts loaded and sized, ready to measure.
std::unique_ptr<TextRenderer> sized(std::string const& font, float fontSize, std::string const& text = "") {
    // The text may stay empty, because measure() and getGlyph() take their characters as
    // arguments.
    auto r = std::make_unique<TextRenderer>(String(text), absolute(fontSize), test::floatImage(64, 32));
    // Keep this order: the face is loaded, the units are resolved, and only then is the size
    // applied. Measuring comes after all three.
    r->loadFont(String(font), String("default"));
    r->applyUnits();
    r->applyFontSize();
    return r;
}

// The same text in two forms: utf8 goes through the renderer's decoder, characters goes to the
// oracle already decoded. They differ where a '?' is expected to stand in for something.
struct MeasureCase {
    std::string font;
    unsigned size;
    std::string utf8;
    std::u32string characters;  // what the oracle measures
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MeasureCase. Without it, failures would print the parameter as raw bytes.
void PrintTo(MeasureCase const& c, std::ostream* os) { *os << c.font << " " << c.size << " '" << c.utf8 << "'"; }

class TextMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(TextMeasure, EqualsWholePixelAdvancesAndKerningFromFreeType) {
    MeasureCase const& c = GetParam();
    auto r = sized(c.font, float(c.size));
    DirectFace oracle(c.font, c.size);
    EXPECT_EQ(r->measure(c.utf8, "default"), std::uint32_t(oracle.width(c.characters)));
}

// In the last case 0xFF and 0xC3 each become one '?', while the bracket after 0xC3 survives, since
// it is no continuation byte. Two literals are split on purpose: "\xA5" "b" keeps b out of the hex
// escape, and U"a?" U"?(b" avoids spelling a trigraph.
INSTANTIATE_TEST_SUITE_P(
    Fonts, TextMeasure,
    ::testing::Values(MeasureCase{test::regularFont(), 16, "Hello, World", U"Hello, World"},
                      MeasureCase{test::regularFont(), 64, "Tyrannosaurus rex 0123", U"Tyrannosaurus rex 0123"},
                      MeasureCase{test::boldFont(), 37, "AVATAR Wa", U"AVATAR Wa"},
                      MeasureCase{test::kerningFont(), 64, "AVATAR Wa To", U"AVATAR Wa To"},
                      MeasureCase{test::kerningFont(), 13, "LT Yo", U"LT Yo"},
                      MeasureCase{test::regularFont(), 40, "", U""},
                      // Non-ASCII text is UTF-8: é and ü are characters of the font.
                      MeasureCase{test::regularFont(), 40, "caf\xC3\xA9 M\xC3\xBCnchen", U"caf\u00E9 M\u00FCnchen"},
                      // Characters the font lacks, and bytes that are no UTF-8, measure as '?'.
                      MeasureCase{test::regularFont(), 40, "a\xE6\x97\xA5" "b", U"a?b"},
                      MeasureCase{test::regularFont(), 40, "a\xFF\xC3(b", U"a?" U"?(b"}));

TEST(TextRenderer, KerningPullsAVCloserWhenTheFontHasIt) {
    auto r = sized(test::kerningFont(), 64);
    DirectFace oracle(test::kerningFont(), 64);
    // Guards the test itself: with a font lacking this pair, the comparisons below would say
    // nothing about kerning.
    ASSERT_LT(oracle.kerning(U'A', U'V'), 0) << "the kerning font has no A-V pair";
    std::uint32_t pair = r->measure("AV", "default");
    EXPECT_LT(pair, r->measure("A", "default") + r->measure("V", "default"));
    // Kerning comes in 64ths of a pixel and is floored to whole pixels, so -100 would count as -2,
    // not -1. The sums are widened to signed long because a negative kerning added to an unsigned
    // width would wrap around.
    EXPECT_EQ(long(pair), long(r->measure("A", "default") + r->measure("V", "default")) +
                              DirectFace::floorDiv64(oracle.kerning(U'A', U'V')));
    // One character measures its advance alone.
    EXPECT_EQ(long(r->measure("A", "default")), DirectFace::floorDiv64(oracle.render(U'A').advance));
}

TEST(TextRenderer, GlyphsAreFreeTypesBitmapsRenderedOnce) {
    auto r = sized(test::regularFont(), 48);
    DirectFace oracle(test::regularFont(), 48);
    for (char32_t c : std::u32string(U"Ag_\u00E9")) {
        // Held by reference across further getGlyph() calls, so adding entries must not move the
        // existing ones.
        CachedGlyph const& g = r->getGlyph("default", c);
        DirectFace::Glyph expected = oracle.render(c);
        EXPECT_EQ(g.left, expected.left);
        EXPECT_EQ(g.top, expected.top);
        EXPECT_EQ(g.advance, expected.advance);
        // Sizes are asserted before the loops, which index both bitmaps by the expected rows and
        // width.
        ASSERT_EQ(g.bitmap.rows, expected.rows);
        ASSERT_EQ(g.bitmap.width, expected.width);
        for (int i = 0; i < expected.rows; ++i) {
            for (int j = 0; j < expected.width; ++j) ASSERT_EQ(g.bitmap.at(i, j), expected.at(i, j));
        }
        // The same entry on every later call.
        EXPECT_EQ(&r->getGlyph("default", c), &g);
    }
    // A blank has an advance but no bitmap.
    CachedGlyph const& blank = r->getGlyph("default", U' ');
    // The product is zero if either dimension is, so a blank may still report one nonzero side.
    EXPECT_EQ(blank.bitmap.rows * blank.bitmap.width, 0);
    EXPECT_GT(blank.advance, 0);
}

TEST(TextRenderer, ThreadsFetchingTheSameGlyphsShareOneEntry) {
    auto r = sized(test::regularFont(), 32);
    std::string const letters = "abcdefghijklmnopqrstuvwxyz";
    // Sized before any thread starts. Each thread appends only to its own element, so the test
    // needs no lock of its own.
    std::vector<std::vector<CachedGlyph const*>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // t is captured by value because the loop goes on changing it; the rest is by reference
        // and outlives the threads thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (char c : letters) seen[t].push_back(&r->getGlyph("default", char32_t(c)));
                // Mixes measuring into the fetches, so both paths reach the glyphs at the same
                // time.
                r->measure(letters, "default");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Each list holds 20 * 26 = 520 addresses in the same order, so equality means that no thread
    // ever got a duplicate entry for a letter.
    for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(TextRenderer, FontSizesBeyondAnyFrameAreHeld) {
    auto r = sized(test::regularFont(), 1.0e9f);
    // The requested billion pixels must behave exactly like the maximum size. Full stop and comma
    // keep the bitmaps small even then.
    DirectFace oracle(test::regularFont(), TextRenderer::kMaxPixelSize);
    EXPECT_EQ(r->measure(".,", "default"), std::uint32_t(oracle.width(U".,")));
    EXPECT_EQ(r->getGlyph("default", U'.').bitmap.rows, oracle.render(U'.').rows);
}

// setup loads the fonts of a case and may itself be what throws. logged is the complete captured
// log, so an empty string demands that nothing was logged.
struct FailureCase {
    char const* name;
    std::string text;
    std::function<void(TextRenderer&)> setup;
    std::string message;
    std::string logged;
};
void PrintTo(FailureCase const& c, std::ostream* os) { *os << c.name; }

class TextFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TextFailures, ThrowWithTheirMessageAndLogLine) {
    FailureCase const& c = GetParam();
    test::LogCapture log;
    // If nothing throws, this text fails the comparison below and says why.
    std::string message = "(nothing thrown)";
    try {
        // Construction, setup and rendering share one try block, since loading errors come from
        // setup and the others from render().
        TextRenderer r(String(c.text), absolute(20), test::floatImage(200, 50));
        c.setup(r);
        r.render();
    } catch (std::exception const& e) {
        message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(log.text(), c.logged);
}

void load(TextRenderer& r, std::string const& path, char const* style) { r.loadFont(String(path), String(style)); }

// An empty path is no error when loading; it just leaves the renderer without fonts, so the case
// ends like noFonts. The markup checks look at the characters of the text, which is why plain "5 *
// 3" and "file_name" need extra faces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFailures,
    ::testing::Values(
        FailureCase{"noFonts", "hello", [](TextRenderer&) {}, "No fonts loaded", "ERROR: SLX+ Text - no fonts loaded\n"},
        FailureCase{"emptyPathLoadsNothing", "hello", [](TextRenderer& r) { r.loadFont(String(""), String("default")); },
                    "No fonts loaded", "ERROR: SLX+ Text - no fonts loaded\n"},
        FailureCase{"twice", "hello",
                    [](TextRenderer& r) {
                        load(r, test::regularFont(), "default");
                        // The style name is what clashes, even though the file is a different one.
                        load(r, test::boldFont(), "default");
                    },
                    "Font: default is already loaded", "ERROR: SLX+ Text - font: default is already loaded\n"},
        FailureCase{"missingFile", "hello", [](TextRenderer& r) { load(r, "/nonexistent/font.otf", "bold"); },
                    "Failed to load font: bold", "ERROR: SLX+ Text - font: bold failed to load\n"},
        FailureCase{"notAFont", "hello", [](TextRenderer& r) { load(r, test::sourceRoot() + "/resources/fonts/OFL.txt", "italic"); },
                    "Failed to load font: italic", "ERROR: SLX+ Text - font: italic failed to load\n"},
        // '*' and '_' ask for bold and italic faces whatever the markup says.
        FailureCase{"starWithoutBold", "5 * 3", [](TextRenderer& r) { load(r, test::regularFont(), "default"); },
                    "Bold font is not loaded", "ERROR: SLX+ Text - Bold font is not loaded\n"},
        FailureCase{"underscoreWithoutItalic", "file_name", [](TextRenderer& r) { load(r, test::regularFont(), "default"); },
                    "Italic font is not loaded", "ERROR: SLX+ Text - Italic font is not loaded\n"},
        // Bold markup without '*' passes the check and fails when the bold style is measured.
        FailureCase{"boldMarkupWithoutFace", "a <b>b</b>", [](TextRenderer& r) { load(r, test::regularFont(), "default"); },
                    "Font 'bold' is not loaded", ""},
        // No font is ever loaded for bold italic.
        FailureCase{"boldItalic", "<b><i>x</i></b>",
                    [](TextRenderer& r) {
                        load(r, test::regularFont(), "default");
                        load(r, test::boldFont(), "bold");
                        load(r, test::italicFont(), "italic");
                    },
                    "Font 'bolditalic' is not loaded", ""},
        // The box needs the default face's metrics.
        FailureCase{"noDefaultFace", "x", [](TextRenderer& r) { load(r, test::boldFont(), "bold"); },
                    "Font 'default' is not loaded", ""}));

TEST(TextRenderer, WithoutAnImageNothingRenders) {
    TextRenderer r(String("x"), absolute(20), nullptr);
    // The font is loaded so that the missing image is the only thing left to complain about. A
    // null image is accepted by the constructor and reported by render().
    r.loadFont(String(test::regularFont()), String("default"));
    try {
        r.render();
        FAIL() << "rendered without an image";
    } catch (TextException const& e) {
        EXPECT_STREQ(e.what(), "Image not set");
    }
}

TEST(TextRenderer, OnlyFloatRgbaHostImagesAreDrawnOn) {
    // Each image breaks one condition only: this one has the right channels in the wrong format,
    // the next the right format with the wrong channels.
    boost::intrusive_ptr<Image> bytes(new Image(8, 8, Image::kFormat_UInt8, Image::kChannelMask_RGBA));
    boost::intrusive_ptr<Image> alpha(new Image(8, 8, Image::kFormat_Float, Image::kChannelMask_A));
    for (auto const& image : {bytes, alpha}) {
        TextRenderer r(String("x"), absolute(20), image);
        r.loadFont(String(test::regularFont()), String("default"));
        EXPECT_THROW(r.render(), TextException);
    }
}

// ends holds, for each decoded character, the byte offset just past it. A three-byte character
// followed by x therefore gives 3 and 4.
struct DecodeCase {
    std::string bytes;
    std::u32string characters;
    std::vector<std::size_t> ends;
};

// A rejected sequence costs one U+FFFD per byte, as decoding resumes at the very next byte. The
// truncated pair thus yields two replacements ending at 1 and 2. C0 AF would be an overlong '/',
// ED A0 80 the surrogate U+D800, and F4 90 80 80 the value U+110000.
TEST(TextRenderer, DecodesUtf8AndReplacesWhatIsNot) {
    for (DecodeCase const& c : {
             DecodeCase{"ab", U"ab", {1, 2}},
             DecodeCase{"\xC3\xA9", U"\u00E9", {2}},
             DecodeCase{"\xE6\x97\xA5x", U"\u65E5x", {3, 4}},
             DecodeCase{"\xF0\x9F\x98\x80", U"\U0001F600", {4}},
             // truncated, stray continuation, overlong, surrogate, past U+10FFFF
             DecodeCase{"\xE6\x97", U"\uFFFD\uFFFD", {1, 2}},
             DecodeCase{"\x80" "a", U"\uFFFDa", {1, 2}},
             DecodeCase{"\xC0\xAF", U"\uFFFD\uFFFD", {1, 2}},
             DecodeCase{"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", {1, 2, 3}},
             DecodeCase{"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", {1, 2, 3, 4}},
         }) {
        std::vector<std::size_t> ends;
        std::vector<char32_t> decoded = TextRenderer::decode(c.bytes, &ends);
        EXPECT_EQ(std::u32string(decoded.begin(), decoded.end()), c.characters);
        EXPECT_EQ(ends, c.ends);
    }
}

}  // namespace
}  // namespace fxx::TextRenderer_test
