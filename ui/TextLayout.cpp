// Between the fonts and the pixels: units, markup, line breaking, box size and placement.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "image/Image.h"
#include "ui/TextRenderer.h"

namespace fxx {

namespace {

// Truncation toward zero in single precision, as every length of the settings is rounded.
float whole(float v) { return std::trunc(v); }

// A width as the line breaker compares it: truncated, then taken modulo 2^32, so a negative
// width becomes a very large one and breaks no line.
std::uint32_t wrapWidthOf(float width) {
    // The cast goes through a signed 64-bit integer because converting a negative floating-point
    // value straight to unsigned is undefined. For example -5.7 becomes -5 and then 4294967291.
    // NaN gives 0; magnitudes of 2^32 and more give the maximum.
    double t = std::trunc(double(width));
    if (!(t == t)) return 0;
    if (t >= 4294967296.0) return UINT32_MAX;
    if (t <= -4294967296.0) return UINT32_MAX;
    return std::uint32_t(std::int64_t(t));
}

// compare stops at the end of the text, so a tag cut off there simply doesn't match. `at` must not
// exceed the text's size, or compare throws.
bool startsWith(std::string const& text, std::size_t at, char const* tag) {
    return text.compare(at, std::char_traits<char>::length(tag), tag) == 0;
}

}  // namespace

// The order matters: wrapping needs pixel units and the sized font, the box size needs the
// finished lines, and centring needs the box size. settings_ is converted in place along the way,
// so later steps read pixels.
TextRenderer::ImagePtr TextRenderer::render() {
    checkFonts();
    applyUnits();
    applyFontSize();
    std::vector<TextRun> lines = wrapLines(parseMarkup());
    computeBoxSize(lines);
    placeBox();
    // The box goes first so the glyphs blend over it; a fully transparent one is skipped.
    if (settings_.backgroundColor.a > 0.0f) drawTextbox(*image_, settings_);
    drawLines(lines);
    return image_;
}

// Turns fractions of the frame into whole pixels: at a width of 1920, a box width of 0.5 becomes
// 960 and a left padding of 0.01 becomes 19. Only the corner radius and the font size follow the
// render scale, both by its vertical part.
void TextRenderer::applyUnits() {
    float const W = float(image_ ? image_->size.width : 0);
    float const H = float(image_ ? image_->size.height : 0);
    float const s = renderScale_[1];
    TextSettings& t = settings_;
    if (t.units == TextSettings::RELATIVE) {
        t.width = whole(t.width * W);
        t.height = whole(t.height * H);
        t.position.x = whole(t.position.x * W);
        t.position.y = whole(t.position.y * H);
        t.cornerRadius = whole(t.cornerRadius * W * s);
        t.padding.left = whole(t.padding.left * W);
        t.padding.right = whole(t.padding.right * W);
        t.padding.top = whole(t.padding.top * H);
        t.padding.bottom = whole(t.padding.bottom * H);
        // Marks the lengths as pixels, so they are not multiplied by the frame again.
        t.units = TextSettings::ABSOLUTE;
    } else if (t.units == TextSettings::ABSOLUTE) {
        t.cornerRadius = whole(t.cornerRadius * s);
    }
    // Applies whatever the units are: size 25 at scale 0.5 becomes 12.
    t.fontSize = whole(t.fontSize * s);
}

// Cuts the text into runs of one style and spacing. Pending text is flushed before a tag takes
// effect, so it keeps the old style: "a<b>b</b>" gives "a" in default and "b" in bold. Bold and
// italic are flags, not a nesting count, so one closing tag ends any number of opening ones.
std::vector<TextRun> TextRenderer::parseMarkup() const {
    std::vector<TextRun> runs;
    std::string pending;
    std::string style = "default";
    bool bold = false;
    bool italic = false;
    // Negative means the run sets no spacing and the settings' value applies.
    float spacing = -1.0f;
    auto flush = [&] {
        if (!pending.empty()) {
            runs.push_back({pending, style, spacing});
            pending.clear();
        }
    };
    std::string const& t = text_;
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '\n') {
            flush();
            // A line break is a run of its own, which wrapLines recognises by its text.
            runs.push_back({"\n", style, spacing});
            ++i;
        } else if (c != '<') {
            pending += c;
            ++i;
        } else if (startsWith(t, i, "<b>")) {
            flush();
            style = italic ? "bolditalic" : "bold";
            bold = true;
            i += 3;
        } else if (startsWith(t, i, "</b>")) {
            flush();
            style = italic ? "italic" : "default";
            bold = false;
            i += 4;
        } else if (startsWith(t, i, "<i>")) {
            flush();
            style = bold ? "bolditalic" : "italic";
            italic = true;
            i += 3;
        } else if (startsWith(t, i, "</i>")) {
            flush();
            style = bold ? "bold" : "default";
            italic = false;
            i += 4;
        } else if (startsWith(t, i, "<ls=")) {
            flush();
            std::size_t close = t.find('>', i);
            if (close == std::string::npos) {
                // Without a closing bracket the tag is ordinary text: the '<' is kept and the scan
                // resumes right after it.
                pending += '<';
                ++i;
            } else {
                try {
                    // stof reads a leading number and ignores what follows it, so "1.5x" gives
                    // 1.5.
                    spacing = std::stof(t.substr(i + 4, close - (i + 4)));
                } catch (std::logic_error const&) {  // no number, or out of range
                    spacing = -1.0f;
                }
                i = close + 1;
            }
        } else if (startsWith(t, i, "</ls>")) {
            flush();
            spacing = -1.0f;
            i += 5;
        } else {
            pending += c;
            ++i;
        }
    }
    flush();
    return runs;
}

// Fills lines greedily, word by word. A line never spans two runs, since what is pending at the
// end of a run is pushed, so one style per line is enough.
std::vector<TextRun> TextRenderer::wrapLines(std::vector<TextRun> const& runs) const {
    TextSettings const& t = settings_;
    float inner = t.sizeMode == TextSettings::MANUAL ? whole(t.width - t.padding.left - t.padding.right)
                                                     : float(image_ ? image_->size.width : 0) - t.padding.left - t.padding.right;
    std::uint32_t const wrap = wrapWidthOf(inner);

    std::vector<TextRun> lines;
    std::string pending;
    std::uint64_t lineWidth = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        TextRun const& run = runs[r];
        TextRun const* next = r + 1 < runs.size() ? &runs[r + 1] : nullptr;
        float const spacing = run.lineSpacing >= 0.0f ? run.lineSpacing : t.lineSpacing;
        // The run before the break has already been pushed as a line, so nothing is left to do
        // here.
        if (run.text == "\n") continue;

        std::size_t start = 0;
        // A word keeps its trailing blank, so "to be" yields "to " and "be". After the last word
        // start becomes size + 1, which ends the loop; a run ending in a blank gives one empty
        // word, skipped below.
        while (start <= run.text.size()) {
            std::size_t blank = run.text.find(' ', start);
            std::string word = blank == std::string::npos ? run.text.substr(start) : run.text.substr(start, blank - start + 1);
            start = blank == std::string::npos ? run.text.size() + 1 : blank + 1;
            if (word.empty()) continue;
            std::uint32_t w = measure(word, run.style);
            // The sum is 64-bit and cannot wrap. With wrap 100 and 70 already used, a word of 40
            // starts a new line, while one of 30 still fits.
            if (lineWidth + w > wrap) {
                if (!pending.empty()) {
                    lines.push_back({pending, run.style, spacing});
                    pending.clear();
                    lineWidth = 0;
                }
                if (w <= wrap) {
                    pending = word;
                    lineWidth = w;
                } else {
                    // Even an empty line is too narrow for this word, so it is cut into lines of
                    // its own and the next word starts afresh.
                    splitWord({word, run.style, spacing}, wrap, lines);
                    if (next && next->text == "\n" && next->lineSpacing < 0.0f) lines.back().lineSpacing = t.lineSpacing;
                    lineWidth = 0;
                }
            } else {
                pending += word;
                lineWidth += w;
            }
        }
        if (!pending.empty()) {
            // A line's spacing sets the gap below it, so the following run has a say: if that run
            // has no spacing of its own, the settings' value is used.
            float lineSpacing = next && next->lineSpacing < 0.0f ? t.lineSpacing : spacing;
            lines.push_back({pending, run.style, lineSpacing});
            pending.clear();
            lineWidth = 0;
        }
    }
    return lines;
}

// Each piece is the longest run of characters that fits. Cuts fall on the byte ends reported by
// decode, so no multi-byte character is split. With 10-pixel characters and a width of 25,
// "abcdef" becomes "ab", "cd", "ef".
void TextRenderer::splitWord(TextRun const& word, std::uint32_t wrapWidth, std::vector<TextRun>& lines) const {
    std::vector<std::size_t> ends;
    std::size_t const count = decode(word.text, &ends).size();
    std::size_t first = 0;  // the first character not yet placed
    while (first < count) {
        std::size_t from = first == 0 ? 0 : ends[first - 1];
        std::size_t take = 0;
        for (std::size_t n = 1; first + n <= count; ++n) {
            if (measure(word.text.substr(from, ends[first + n - 1] - from), word.style) > wrapWidth) break;
            take = n;
        }
        // A character wider than the line is placed anyway; otherwise the loop would never
        // advance.
        if (take == 0) take = 1;
        lines.push_back({word.text.substr(from, ends[first + take - 1] - from), word.style, word.lineSpacing});
        first += take;
    }
}

// FreeType gives sizes in 1/64 pixel, so 2368 >> 6 is 37. The value depends on the size set on the
// face, and the default face serves for lines of every style.
int TextRenderer::lineHeight() const { return int(face("default")->size->metrics.height >> 6); }

int TextRenderer::ascender() const { return int(face("default")->size->metrics.ascender >> 6); }

// The distance from this line's baseline to the next: spacing 1.25 with a line height of 37 gives
// 46.
int TextRenderer::lineAdvance(TextRun const& line) const {
    float spacing = line.lineSpacing < 0.0f ? settings_.lineSpacing : line.lineSpacing;
    return toInt(spacing * float(lineHeight()));
}

// A manual box keeps its given size. Otherwise the box wraps the text: a widest line of 300 with
// paddings of 10 gives 320, and two advances of 46 give a height of 112.
void TextRenderer::computeBoxSize(std::vector<TextRun> const& lines) {
    TextSettings& t = settings_;
    if (t.sizeMode == TextSettings::MANUAL) {
        t.width = whole(t.width);
        t.height = whole(t.height);
        return;
    }
    lineHeight();  // the "default" face must exist even without lines
    std::uint32_t widest = 0;
    std::int64_t total = 0;
    for (TextRun const& line : lines) {
        widest = std::max(widest, measure(line.text, line.style));
        total += lineAdvance(line);
    }
    t.width = (float(widest) + t.padding.left) + t.padding.right;
    t.height = (float(total) + t.padding.top) + t.padding.bottom;
}

// Centres only the axes set to it. A box larger than the frame gets a negative position: width
// 2000 in 1920 starts at -40.
void TextRenderer::placeBox() {
    float const W = float(image_ ? image_->size.width : 0);
    float const H = float(image_ ? image_->size.height : 0);
    TextSettings& t = settings_;
    if (t.positionMode.x == TextSettings::POSITION_CENTER) t.position.x = whole((W - t.width) * 0.5f);
    if (t.positionMode.y == TextSettings::POSITION_CENTER) t.position.y = whole((H - t.height) * 0.5f);
}

// The first baseline lies one ascender below the top padding; each later one follows by the
// advance of the line before it.
std::vector<int> TextRenderer::baselines(std::vector<TextRun> const& lines) const {
    std::vector<int> result;
    result.reserve(lines.size());
    std::int64_t y = std::int64_t(toInt(settings_.position.y + settings_.padding.top)) + ascender();
    for (TextRun const& line : lines) {
        // Half the int range leaves room for later additions, while y itself runs on in 64 bits.
        result.push_back(int(std::clamp<std::int64_t>(y, INT32_MIN / 2, INT32_MAX / 2)));
        y += lineAdvance(line);
    }
    return result;
}

int TextRenderer::lineStart(std::uint32_t measured) const {
    TextSettings const& t = settings_;
    std::int64_t x0 = toInt(t.position.x + t.padding.left);
    std::int64_t inner = toInt(t.width - t.padding.left - t.padding.right);
    std::int64_t m = measured;
    std::int64_t x = x0;
    if (t.alignment == TextSettings::RIGHT) x = x0 + inner - m;
    // The shift rounds down, also below zero: a line of 131 in a space of 100 starts 16 pixels
    // left of the padding and overhangs on both sides.
    if (t.alignment == TextSettings::CENTER) x = x0 + ((inner - m) >> 1);
    return int(std::clamp<std::int64_t>(x, INT32_MIN / 2, INT32_MAX / 2));
}

}  // namespace fxx
