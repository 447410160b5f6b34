#pragma once
// What the text tests share: font paths, float images, a log capture and a direct FreeType
// computation of widths, metrics and glyph bitmaps to hold the renderer against.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Log.h"
#include "image/Image.h"
#include "tests/support/TempDir.h"

namespace fxx::test {

// The package's fonts.
inline std::string shippedFont(char const* name) { return sourceRoot() + "/resources/fonts/" + name; }
inline std::string regularFont() { return shippedFont("Inter-Regular.otf"); }
inline std::string boldFont() { return shippedFont("Inter-Bold.otf"); }
inline std::string italicFont() { return shippedFont("Inter-Italic.otf"); }
// A font with a kerning table ("A" then "V" kern closer), and a monospaced one whose characters
// all advance alike, so line breaking can be worked out by counting characters.
inline std::string kerningFont() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }
inline std::string monoFont() { return "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"; }

// A host float RGBA image over (0, 0, w, h), every pixel the given premultiplied colour.
inline boost::intrusive_ptr<Image> floatImage(int w, int h, float r = 0, float g = 0, float b = 0, float a = 1) {
    Image::Descriptor d{Size{w, h}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, Box(0, 0, w, h)};
    boost::intrusive_ptr<Image> image(new Image(d));
    fill(*image, image->dod, Pixel{r, g, b, a});
    return image;
}

inline float const* px(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y)); }

// Collects what the process log receives while it lives.
class LogCapture : public LogHandler {
public:
    using LogHandler::operator<<;
    LogCapture() {
        if (!Log::instance()) own_ = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
        Log::instance()->addHandler(this);
    }
    ~LogCapture() override { Log::instance()->removeHandler(this); }
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string const& text() const { return text_; }

private:
    std::unique_ptr<Log> own_;
    std::string text_;
};

// FreeType used directly, as the oracle of measuring and glyph rendering.
class DirectFace {
public:
    DirectFace(std::string const& path, unsigned pixels) {
        EXPECT_EQ(FT_Init_FreeType(&library_), 0);
        EXPECT_EQ(FT_New_Face(library_, path.c_str(), 0, &face_), 0) << path;
        if (face_) FT_Set_Pixel_Sizes(face_, 0, pixels);
    }
    ~DirectFace() {
        if (face_) FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    DirectFace(DirectFace const&) = delete;
    DirectFace& operator=(DirectFace const&) = delete;

    static long floorDiv64(long v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

    // Whole-pixel advances plus whole-pixel kerning between neighbours.
    long width(std::u32string const& text) const {
        long sum = 0;
        FT_UInt previous = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            FT_UInt index = FT_Get_Char_Index(face_, text[i]);
            FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT);
            if (i > 0) {
                FT_Vector k{0, 0};
                FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &k);
                sum += floorDiv64(k.x);
            }
            sum += floorDiv64(face_->glyph->advance.x);
            previous = index;
        }
        return sum;
    }
    long kerning(char32_t a, char32_t b) const {
        FT_Vector k{0, 0};
        FT_Get_Kerning(face_, FT_Get_Char_Index(face_, a), FT_Get_Char_Index(face_, b), FT_KERNING_DEFAULT, &k);
        return k.x;
    }
    int lineHeight() const { return int(face_->size->metrics.height >> 6); }
    int ascender() const { return int(face_->size->metrics.ascender >> 6); }

    struct Glyph {
        int left = 0, top = 0, rows = 0, width = 0;
        long advance = 0;
        std::vector<unsigned char> coverage;  // rows x width, top row first
        unsigned char at(int i, int j) const { return coverage[std::size_t(i * width + j)]; }
    };
    Glyph render(char32_t c) const {
        Glyph g;
        FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_RENDER);
        FT_GlyphSlot slot = face_->glyph;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.rows = int(slot->bitmap.rows);
        g.width = int(slot->bitmap.width);
        g.advance = slot->advance.x;
        for (int i = 0; i < g.rows; ++i) {
            for (int j = 0; j < g.width; ++j) g.coverage.push_back(slot->bitmap.buffer[i * slot->bitmap.pitch + j]);
        }
        return g;
    }
    FT_Face face() const { return face_; }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

}  // namespace fxx::test
