// The renderer's life, its fonts, measuring and the glyph cache. Layout is in TextLayout.cpp, the
// blending of box and glyphs in TextCompositing.cpp.
#include "ui/TextRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "core/Log.h"
#include "image/Image.h"

namespace fxx {

namespace {

// What decode emits for bytes that are not UTF-8. Few fonts need to contain it, because glyphIndex
// falls back to kSubstitute.
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kSubstitute = U'?';

void logError(std::string const& line) {
    // Without a log instance the line is dropped; callers throw as well, so the failure is not
    // lost.
    if (Log* log = Log::instance()) *log << ("ERROR: SLX+ Text - " + line + "\n");
}

// The character as UTF-8, for messages.
std::string spell(char32_t c) {
    // The inverse of decode for one character. U+00E9 takes the second branch: 0xE9 >> 6 is 3,
    // giving C3, and the low six bits are 0x29, giving A9.
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

}  // namespace

TextRenderer::TextRenderer(String const& text, TextSettings const& settings, ImagePtr image)
    : text_(text.str()), settings_(settings), image_(std::move(image)) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw TextException("Could not initialize FreeType library");
    library_ = library;
}

TextRenderer::~TextRenderer() {
    // Faces go before the library. FT_Done_FreeType frees the faces still open, so closing them
    // afterwards would touch freed memory.
    for (auto& entry : fonts_) FT_Done_Face(entry.second);
    fonts_.clear();
    FT_Done_FreeType(library_);
}

void TextRenderer::loadFont(String const& path, String const& style) {
    if (path.length() == 0 || style.length() == 0) return;
    std::string name = style.str();
    // Checked before the file is opened, so a rejected duplicate leaves no open face behind and
    // the first face stays in use.
    if (fonts_.count(name) != 0) {
        logError("font: " + name + " is already loaded");
        throw TextException("Font: " + name + " is already loaded");
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library_, path.c_str(), 0, &face) != 0) {
        logError("font: " + name + " failed to load");
        throw TextException("Failed to load font: " + name);
    }
    // From here the map owns the face, and the destructor closes it.
    fonts_.emplace(name, face);
}

void TextRenderer::checkFonts() const {
    if (!image_) throw TextException("Image not set");
    Image const& image = *image_;
    if (image.type != Image::kType_Host || image.data == nullptr || image.format != Image::kFormat_Float ||
        Image::channelCount(image.channelMask) != 4) {
        throw TextException("Text image must be a four-channel float image in host memory");
    }
    // One face of any style is enough to pass. A style that is used without being loaded is caught
    // later, by face().
    if (fonts_.empty()) {
        logError("no fonts loaded");
        throw TextException("No fonts loaded");
    }
    if (text_.find('*') != std::string::npos && fonts_.count("bold") == 0) {
        logError("Bold font is not loaded");
        throw TextException("Bold font is not loaded");
    }
    if (text_.find('_') != std::string::npos && fonts_.count("italic") == 0) {
        logError("Italic font is not loaded");
        throw TextException("Italic font is not loaded");
    }
}

// Must run before the first getGlyph: the glyph cache is keyed by style and character only, so a
// glyph rendered at an earlier size would be returned unchanged.
void TextRenderer::applyFontSize() {
    // The size is a whole number of pixels; FreeType takes at least one. Glyph bitmaps grow with
    // the square of the size, so a size far beyond any frame is held at kMaxPixelSize.
    float size = settings_.fontSize;
    // The range is tested on the float, before the conversion, because converting an out-of-range
    // float to an integer is undefined. 24 stays 24, 5000 becomes 4096, and 0.5 or NaN becomes 0,
    // which FreeType raises to one pixel.
    FT_UInt pixels = size >= 1.0f ? (size < float(kMaxPixelSize) ? FT_UInt(size) : FT_UInt(kMaxPixelSize)) : 0u;
    for (auto& entry : fonts_) {
        if (FT_Set_Pixel_Sizes(entry.second, 0, pixels) != 0) {
            throw TextException("Failed to set font size " + std::to_string(pixels) + " on font '" + entry.first + "'");
        }
    }
}

// There is no fallback to another style. The map is read without a lock, which holds only because
// fonts are not loaded once the workers run.
FT_FaceRec_* TextRenderer::face(std::string const& style) const {
    auto it = fonts_.find(style);
    if (it == fonts_.end()) throw TextException("Font '" + style + "' is not loaded");
    return it->second;
}

std::uint32_t TextRenderer::glyphIndex(FT_FaceRec_* face, char32_t character, std::string const& style) const {
    FT_UInt index = FT_Get_Char_Index(face, FT_ULong(character));
    // FreeType uses index 0 for a missing glyph. The message below names the character asked for,
    // not the question mark tried in its place.
    if (index == 0 && character != kSubstitute) index = FT_Get_Char_Index(face, FT_ULong(kSubstitute));
    if (index == 0) {
        throw TextException("Glyph for character '" + spell(character) + "' not found in font '" + style + "'");
    }
    return index;
}

std::uint32_t TextRenderer::measure(std::string const& text, std::string const& style) const {
    FT_Face f = face(style);
    // Held for the whole loop: a face has a single glyph slot that each load overwrites, so no
    // other thread may load between FT_Load_Glyph and the reading of the advance. glyphIndex takes
    // no lock itself, as this mutex is not recursive.
    std::lock_guard<std::mutex> lock(freetypeMutex_);
    if (text.empty()) return 0;
    std::int64_t width = 0;
    FT_UInt previous = 0;
    bool first = true;
    for (char32_t c : decode(text)) {
        FT_UInt index = glyphIndex(f, c, style);
        if (FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) != 0) {
            throw TextException("Failed to load glyph for character: " + spell(c));
        }
        if (!first) {
            FT_Vector kerning{0, 0};
            FT_Get_Kerning(f, previous, index, FT_KERNING_DEFAULT, &kerning);
            // Each length is floored on its own, not the sum: two advances of 672 (10.5 pixels)
            // add up to 20, not 21. A kerning of -70 counts as -2.
            width += floorPixels(kerning.x);
        }
        width += floorPixels(f->glyph->advance.x);
        previous = index;
        first = false;
    }
    // Kerning could in theory pull a text below zero; it never measures negative.
    if (width < 0) width = 0;
    if (width > std::int64_t(UINT32_MAX)) width = UINT32_MAX;
    return std::uint32_t(width);
}

CachedGlyph const& TextRenderer::getGlyph(std::string const& style, char32_t character) const {
    GlyphKey key{style, character};
    {
        // Hits need only the shared lock, so threads drawing cached glyphs do not hold each other
        // up. It is released at the end of the block because a shared_mutex cannot be upgraded in
        // place.
        std::shared_lock<std::shared_mutex> lock(glyphMutex_);
        auto it = glyphs_.find(key);
        if (it != glyphs_.end()) return it->second;
    }
    std::unique_lock<std::shared_mutex> lock(glyphMutex_);
    // Looked up again, since another thread may have added the glyph between the two locks.
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    FT_Face f = face(style);
    // A glyph without pixels, such as a space, keeps this empty bitmap but still gets its advance,
    // and is cached like the others. If loading throws, nothing is cached.
    CachedGlyph glyph;
    {
        std::lock_guard<std::mutex> ft(freetypeMutex_);
        FT_UInt index = glyphIndex(f, character, style);
        if (FT_Load_Glyph(f, index, FT_LOAD_RENDER) != 0) {
            throw TextException("Failed to load glyph for character: " + spell(character));
        }
        FT_GlyphSlot slot = f->glyph;
        FT_Bitmap const& bm = slot->bitmap;
        glyph.index = index;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.advance = slot->advance.x;
        // Only 8-bit coverage is read when drawing; other pixel modes (which FT_LOAD_RENDER does
        // not produce for outline fonts) draw nothing.
        if (bm.buffer != nullptr && bm.rows > 0 && bm.width > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            glyph.bitmap.rows = int(bm.rows);
            glyph.bitmap.width = int(bm.width);
            glyph.bitmap.pitch = bm.pitch;
            // Rows may be padded, so the copy is sized by the pitch, not the width: 12 rows with a
            // pitch of 16 take 192 bytes even if the glyph is 13 wide. The slot's own buffer is
            // lost at the next load.
            std::size_t bytes = std::size_t(bm.rows) * std::size_t(bm.pitch < 0 ? -bm.pitch : bm.pitch);
            // A bottom-up bitmap's buffer pointer addresses its last row in memory order.
            unsigned char const* start = bm.pitch >= 0 ? bm.buffer : bm.buffer + std::ptrdiff_t(bm.rows - 1) * bm.pitch;
            glyph.bitmap.buffer.assign(start, start + bytes);
        }
    }
    // References into an unordered_map survive rehashing, so callers may keep this one while other
    // threads add glyphs.
    return glyphs_.emplace(std::move(key), std::move(glyph)).first->second;
}

std::vector<char32_t> TextRenderer::decode(std::string const& text, std::vector<std::size_t>* ends) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    if (ends) ends->clear();
    auto const* s = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        char32_t c = b;
        std::size_t length = 1;
        if (b >= 0x80) {
            std::size_t need = 0;
            char32_t minimum = 0;
            if ((b & 0xE0) == 0xC0) {
                need = 1, c = b & 0x1F, minimum = 0x80;
            } else if ((b & 0xF0) == 0xE0) {
                need = 2, c = b & 0x0F, minimum = 0x800;
            } else if ((b & 0xF8) == 0xF0) {
                need = 3, c = b & 0x07, minimum = 0x10000;
            }
            // need counts the continuation bytes, and the strict comparison keeps the reads below
            // inside the text. E2 82 at the very end has need 2 and n - i 2, so it is refused. A
            // stray continuation byte leaves need at 0 and is refused too.
            bool valid = need > 0 && need < n - i;
            for (std::size_t k = 1; valid && k <= need; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) valid = false;
                c = (c << 6) | (s[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are not characters.
            valid = valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
            if (valid) {
                length = need + 1;
            } else {
                // length stays 1, so only the lead byte is consumed. The overlong pair C0 80 gives
                // two replacement characters: C0 decodes to 0, below its minimum of 0x80, and 80
                // cannot start a sequence.
                c = kReplacement;
            }
        }
        out.push_back(c);
        i += length;
        // Byte offsets just past each character, parallel to the result: a two-byte character
        // followed by "a" gives 2 and 3. Cutting the text at these offsets never splits a sequence
        // accepted as valid.
        if (ends) ends->push_back(i);
    }
    return out;
}

}  // namespace fxx
