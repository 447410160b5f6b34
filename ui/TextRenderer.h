#pragma once
// Draws a text with a small markup into a host float RGBA image: fonts through FreeType, a glyph
// cache, line layout and the blending of the box and the glyphs. One renderer serves one
// evaluation of the text operator:
//
//   TextRenderer r(text, settings, image);    // image: host memory, four float channels
//   r.loadFont(path, "default");               // also "bold" and "italic"; empty paths are skipped
//   r.setRenderScale(scale.x, scale.y);
//   r.render();                                // draws into the image and returns it
//
// Texts are UTF-8. Characters are code points: a byte sequence that is not UTF-8 stands for the
// replacement character, and a character the font has no glyph for is drawn (and measured) as
// '?' when the font has that, so a file name in any script still renders.
//
// Markup: "<b>" "</b>" bold, "<i>" "</i>" italic, "<ls=" number ">" "</ls>" line spacing, and
// newlines. Every change of style, every spacing tag and every newline ends the current line.
//
// Threads: lines are drawn on several threads that share the renderer. Every FreeType call on a
// face is made under the FreeType mutex; the glyph cache has a shared mutex of its own, and a
// glyph is loaded with the cache mutex taken first, the FreeType mutex second, never the other
// way round. Fonts are loaded, checked and the units converted on the calling thread before any
// worker starts. Failures are TextExceptions (font failures are logged first, as lines beginning
// "ERROR: SLX+ Text - ").
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Exception.h"
#include "core/Intrusive.h"
#include "core/String.h"
#include "ui/TextSettings.h"

// FreeType's handle types (FT_Library, FT_Face), kept out of this header.
struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace fxx {

class Image;

// Whole pixels of a 26.6 fixed-point length (kerning, advances), rounded toward negative infinity.
inline std::int64_t floorPixels(std::int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

// A failure of text rendering, with a message of its own.
class TextException : public Exception {
public:
    explicit TextException(std::string text) : Exception(nullptr), text_(std::move(text)) {}
    char const* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// A stretch of text in one style: after parsing, what lies between two markup changes; after line
// breaking, exactly one line of the box.
struct TextRun {
    std::string text;   // without markup
    std::string style;  // "default", "bold", "italic" or "bolditalic" (never loaded)
    float lineSpacing = -1.0f;  // negative: the settings' line spacing applies
    bool operator==(TextRun const&) const = default;
};

struct GlyphKey {
    std::string style;
    char32_t character;
    bool operator==(GlyphKey const&) const = default;
};

struct GlyphKeyHash {
    std::size_t operator()(GlyphKey const& key) const noexcept {
        return std::hash<std::string>()(key.style) ^ std::size_t(key.character);
    }
};

// A rendered glyph: its 8-bit coverage bitmap (a private copy of FreeType's), the offsets of the
// bitmap from the pen (left, and top above the baseline) and the horizontal advance in 26.6
// fixed point.
struct CachedGlyph {
    struct Bitmap {
        int rows = 0;
        int width = 0;
        int pitch = 0;  // bytes from one row to the next; negative for bottom-up bitmaps
        std::vector<std::uint8_t> buffer;  // rows x |pitch| bytes
        // The coverage byte of row i, column j.
        std::uint8_t at(int i, int j) const {
            std::ptrdiff_t row = pitch >= 0 ? std::ptrdiff_t(i) * pitch : std::ptrdiff_t(rows - 1 - i) * -pitch;
            return buffer[std::size_t(row + j)];
        }
    };
    Bitmap bitmap;
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t advance = 0;
    std::uint32_t index = 0;  // the glyph index in its face (for kerning)
};

class TextRenderer {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;

    // Copies the text, the settings and the image reference; starts FreeType ("Could not
    // initialize FreeType library" when it cannot).
    TextRenderer(String const& text, TextSettings const& settings, ImagePtr image);
    ~TextRenderer();
    TextRenderer(TextRenderer const&) = delete;
    TextRenderer& operator=(TextRenderer const&) = delete;

    // Opens a font file as the face of a style. An empty path or style loads nothing.
    void loadFont(String const& path, String const& style);
    void setRenderScale(float x, float y) {
        renderScale_[0] = x;
        renderScale_[1] = y;
    }
    // Lays out and draws; returns the image.
    ImagePtr render();

    // ---- the steps of render, in order ----

    // An image to draw on (host memory, four float channels) and the fonts the text needs.
    void checkFonts() const;
    // Turns the settings into pixels; RELATIVE settings become ABSOLUTE, so this runs once.
    void applyUnits();
    // Sets every face to the settings' font size (at most kMaxPixelSize pixels).
    void applyFontSize();
    static constexpr unsigned kMaxPixelSize = 4096;
    std::vector<TextRun> parseMarkup() const;
    std::vector<TextRun> wrapLines(std::vector<TextRun> const& runs) const;
    // Breaks a word wider than the wrap width into lines of as many characters as fit (at least
    // one each).
    void splitWord(TextRun const& word, std::uint32_t wrapWidth, std::vector<TextRun>& lines) const;
    // The box's width and height in the settings: measured (AUTO) or truncated (MANUAL).
    void computeBoxSize(std::vector<TextRun> const& lines);
    // The box's position: centred on the axes whose position mode asks for it.
    void placeBox();
    void drawTextbox(Image& image, TextSettings const& settings) const;
    void drawLines(std::vector<TextRun> const& lines) const;
    void drawLine(TextRun const& line, Image& image, int x, int baseline, TextSettings::Color const& color) const;

    // ---- measuring and glyphs (any thread) ----

    // The width of a text in whole pixels: advances and kerning of its characters.
    std::uint32_t measure(std::string const& text, std::string const& style) const;
    // The rendered glyph, loaded on first use; the reference stays valid for the renderer's life.
    CachedGlyph const& getGlyph(std::string const& style, char32_t character) const;

    // ---- layout figures ----

    // The "default" face's line height and ascender in whole pixels.
    int lineHeight() const;
    int ascender() const;
    // The line's spacing (the settings' when it has none) times the line height, truncated.
    int lineAdvance(TextRun const& line) const;
    // The baseline of every line, from the box's top padding down.
    std::vector<int> baselines(std::vector<TextRun> const& lines) const;
    // Where a line of measured width m starts, by the alignment.
    int lineStart(std::uint32_t measured) const;

    TextSettings const& settings() const { return settings_; }
    TextSettings& settings() { return settings_; }
    ImagePtr const& image() const { return image_; }

    // The UTF-8 characters of a text; a byte that does not begin a valid sequence gives U+FFFD
    // and decoding resumes at the next byte. `end` receives where each character ends.
    static std::vector<char32_t> decode(std::string const& text, std::vector<std::size_t>* ends = nullptr);

    // v truncated toward zero as an int, NaN as 0, clamped to +-2^30 so that sums of a few such
    // numbers stay in range.
    static int toInt(float v) {
        if (!(v == v)) return 0;
        if (v >= 1073741824.0f) return 1073741824;
        if (v <= -1073741824.0f) return -1073741824;
        return int(v);
    }

private:
    FT_FaceRec_* face(std::string const& style) const;
    // The glyph index of a character in a face, with the substitutions above; FreeType mutex held.
    std::uint32_t glyphIndex(FT_FaceRec_* face, char32_t character, std::string const& style) const;

    std::string text_;
    TextSettings settings_;
    FT_LibraryRec_* library_ = nullptr;
    std::unordered_map<std::string, FT_FaceRec_*> fonts_;
    mutable std::unordered_map<GlyphKey, CachedGlyph, GlyphKeyHash> glyphs_;
    mutable std::shared_mutex glyphMutex_;
    mutable std::mutex freetypeMutex_;
    ImagePtr image_;
    float renderScale_[2] = {1.0f, 1.0f};
};

}  // namespace fxx
