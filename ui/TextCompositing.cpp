// Blending the text box and the glyphs into the renderer's image (premultiplied float RGBA).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/Parallel.h"
#include "image/Image.h"
#include "ui/TextRenderer.h"

namespace fxx {

namespace {

// colour x m + destination x (1 - m); alpha m + destination alpha x (1 - m).
inline void blend(float* p, TextSettings::Color const& c, float m) {
    // The colour is multiplied by m here, so it comes in unpremultiplied and m must already hold
    // its alpha. White at m 0.5 over opaque black gives 0.5 in each colour channel and 0.5 + 1 x
    // 0.5 = 1 alpha.
    float keep = 1.0f - m;
    p[0] = c.r * m + p[0] * keep;
    p[1] = c.g * m + p[1] * keep;
    p[2] = c.b * m + p[2] * keep;
    p[3] = m + p[3] * keep;
}

}  // namespace

// Clips the box to the image's data box before any pixel is touched, then blends it row by row.
// Rows share no pixels, so they can run in parallel.
void TextRenderer::drawTextbox(Image& image, TextSettings const& s) const {
    int const bw = toInt(s.width);
    int const bh = toInt(s.height);
    if (bw <= 0 || bh <= 0 || image.dod.isEmpty()) return;
    int const bx = toInt(s.position.x);
    int const by = toInt(s.position.y);
    Box const box = Box(bx, by, bx + bw, by + bh).intersect(image.dod);
    if (box.isEmpty()) return;
    int const x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    int const W = image.size.width;
    int const H = image.size.height;
    int const r = toInt(std::min(float(W) * 0.5f, s.cornerRadius));
    TextSettings::Color const color = s.backgroundColor;
    float const alpha = color.a;

    // Without rounding each pixel has the same coverage, so a pointer stepping four floats per
    // pixel is enough.
    if (r <= 0) {
        Parallel::forEachRow(y0, y1, [&](int y) {
            float* p = reinterpret_cast<float*>(image.pixel(x0, y));
            for (int x = x0; x < x1; ++x, p += 4) blend(p, color, alpha);
        });
        return;
    }
    // Corner centres of the clipped rectangle: top-left, top-right, bottom-left, bottom-right.
    Parallel::forEachRow(y0, y1, [&](int y) {
        if (y >= H) return;
        for (int x = x0; x < x1 && x < W; ++x) {
            float coverage = 1.0f;
            int cx = 0, cy = 0;
            bool corner = true;
            // The first matching corner wins, which settles the pixels two corner squares share
            // when the box is smaller than 2r.
            if (x < x0 + r && y < y0 + r) {
                cx = x0 + r, cy = y0 + r;
            } else if (x >= x1 - r && y < y0 + r) {
                cx = x1 - r, cy = y0 + r;
            } else if (x < x0 + r && y >= y1 - r) {
                cx = x0 + r, cy = y1 - r;
            } else if (x >= x1 - r && y >= y1 - r) {
                cx = x1 - r, cy = y1 - r;
            } else {
                corner = false;
            }
            if (corner) {
                float dx = float(x - cx);
                float dy = float(y - cy);
                float d = std::sqrt(dx * dx + dy * dy);
                // The edge fades over one pixel beyond the radius. With r = 10, a pixel 8 columns
                // and 7 rows from the centre has d = 10.63 and gets 0.37; at d = 11 or more
                // nothing is drawn.
                coverage = std::clamp(float(r) - d + 1.0f, 0.0f, 1.0f);
            }
            blend(reinterpret_cast<float*>(image.pixel(x, y)), color, coverage * alpha);
        }
    });
}

void TextRenderer::drawLines(std::vector<TextRun> const& lines) const {
    if (lines.empty()) return;
    std::vector<int> const base = baselines(lines);
    int const n = int(lines.size());

    // First pass: where each line starts and which rows its glyphs reach. This also renders
    // every glyph into the cache.
    struct Placed {
        int x = 0;
        std::int64_t top = 0, bottom = 0;  // rows [top, bottom); empty when top >= bottom
    };
    // Sized up front so that each task writes its own element and needs no lock.
    std::vector<Placed> placed(static_cast<std::size_t>(n));
    Parallel::forEachRow(0, n, [&](int i) {
        TextRun const& line = lines[std::size_t(i)];
        Placed& p = placed[std::size_t(i)];
        p.x = lineStart(measure(line.text, line.style));
        // The inverted start values stay as they are when no glyph has any rows, so a line of
        // blanks ends with top > bottom and is left out of the drawing order.
        std::int64_t top = INT64_MAX, bottom = INT64_MIN;
        for (char32_t c : decode(line.text)) {
            CachedGlyph const& g = getGlyph(line.style, c);
            if (g.bitmap.rows <= 0) continue;
            // A glyph's top counts upwards from the baseline: baseline 100, top 30 and 38 rows
            // cover rows 70 to 107, with bottom = 108.
            top = std::min(top, std::int64_t(base[std::size_t(i)]) - g.top);
            bottom = std::max(bottom, std::int64_t(base[std::size_t(i)]) - g.top + g.bitmap.rows);
        }
        p.top = top;
        p.bottom = bottom;
    });

    // Lines whose rows overlap blend into the same pixels: they go to one group, drawn in line
    // order by one thread, so the image is the same as drawing every line one after the other.
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
        if (placed[std::size_t(i)].top < placed[std::size_t(i)].bottom) order.push_back(i);
    }
    // The sweep below needs ascending tops; the index breaks ties so the order is fully
    // determined.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return placed[std::size_t(a)].top < placed[std::size_t(b)].top ||
               (placed[std::size_t(a)].top == placed[std::size_t(b)].top && a < b);
    });
    std::vector<std::vector<int>> groups;
    std::int64_t reach = INT64_MIN;
    for (int i : order) {
        // reach is the largest bottom so far. Rows [0, 40), [35, 75) and [75, 110) give two
        // groups: the second line starts above 40 and joins the first, the third starts at 75 and
        // shares no row with them.
        if (groups.empty() || placed[std::size_t(i)].top >= reach) groups.emplace_back();
        groups.back().push_back(i);
        reach = std::max(reach, placed[std::size_t(i)].bottom);
    }
    // The sweep collected lines by top row, but blending depends on order, so line order is
    // restored.
    for (auto& group : groups) std::sort(group.begin(), group.end());

    Image& image = *image_;
    TextSettings::Color const color = settings_.textColor;
    // Groups have no rows in common, so their threads write to different pixels.
    Parallel::forEachRow(0, int(groups.size()), [&](int g) {
        for (int i : groups[std::size_t(g)]) {
            drawLine(lines[std::size_t(i)], image, placed[std::size_t(i)].x, base[std::size_t(i)], color);
        }
    });
}

// Walks a pen along the baseline from x, drawing each glyph's bitmap relative to it. Glyphs
// outside the image still move the pen, so a partial data box gets its text at the same positions
// as the whole frame.
void TextRenderer::drawLine(TextRun const& line, Image& image, int x, int baseline, TextSettings::Color const& color) const {
    if (line.text.empty()) return;
    FT_Face f = face(line.style);
    std::int64_t const W = image.size.width;
    std::int64_t const H = image.size.height;
    std::int64_t pen = x;
    std::uint32_t previous = 0;
    for (char32_t c : decode(line.text)) {
        CachedGlyph const& g = getGlyph(line.style, c);
        // Index 0 means there is no previous glyph yet, or that the font had none for the last
        // character; neither is kerned.
        if (previous != 0) {
            FT_Vector kerning{0, 0};
            {
                // Lines of different groups are drawn at the same time and may use the same face,
                // so the FreeType call is serialised.
                std::lock_guard<std::mutex> lock(freetypeMutex_);
                FT_Get_Kerning(f, previous, g.index, FT_KERNING_DEFAULT, &kerning);
            }
            pen += floorPixels(kerning.x);
        }
        CachedGlyph::Bitmap const& bm = g.bitmap;
        for (int i = 0; i < bm.rows; ++i) {
            std::int64_t y = std::int64_t(baseline) - g.top + i;
            if (y < 0 || y >= H || y < image.dod.y0 || y >= image.dod.y1) continue;
            for (int j = 0; j < bm.width; ++j) {
                std::uint8_t byte = bm.at(i, j);
                if (byte == 0) continue;
                std::int64_t px = pen + g.left + j;
                if (px < 0 || px >= W || px < image.dod.x0 || px >= image.dod.x1) continue;
                // The glyph's 8-bit coverage scales the text alpha: byte 128 at alpha 0.5 blends
                // with about 0.25.
                float coverage = float(byte) / 255.0f;
                blend(reinterpret_cast<float*>(image.pixel(int(px), int(y))), color, coverage * color.a);
            }
        }
        previous = g.index;
        // Blank glyphs skip the loops above but still advance the pen, which is what makes spaces
        // visible.
        pen += floorPixels(g.advance);
    }
}

}  // namespace fxx
