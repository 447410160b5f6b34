// Clean-up of the backing mask that colour detection draws (backing pixels keep their colour,
// the others are white) and an in-place median of packed B, G, R images.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "effects/keyer_engine/CorvaleTools.h"

namespace fxx::corvale {

namespace {

// Tidies a mask of three bytes per pixel, in which a first byte of 255 means open and anything
// else means backing. FilterMask fills pinholes, marks the open areas that are solid enough to
// keep, gives fringe pixels of the key's colour back to the backing, and fills pinholes again. All
// painting happens in place, so pixels visited later see the earlier changes. Median_linear_rect
// is independent of the mask and smooths an image of the same layout.
bool maskOpen(unsigned char const* mask, int width, int x, int y) { return mask[(size_t(y) * width + x) * 3] == 255; }

// Positions outside the image are not counted, so a border pixel can never reach 8.
int maskBackingNeighbours(unsigned char const* mask, int width, int height, int x, int y) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            int const nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            n += !maskOpen(mask, width, nx, ny);
        }
    return n;
}

void maskPaint(unsigned char* mask, int width, int x, int y, RGBVal const& c) {
    unsigned char* p = mask + (size_t(y) * width + x) * 3;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

// Fills an open pixel with at least 7 backing neighbours. A lone open pixel has 8 and goes; of two
// side by side the first has 7, and once it is painted the second has 8. A 2 x 2 block has 5 each
// and stays. The outermost rows and columns are not touched.
void holeFill(unsigned char* mask, int width, int height, RGBVal const& key) {
    if (width <= 2 || height <= 2) return;
    for (int y = 1; y <= height - 2; ++y)
        for (int x = 1; x <= width - 2; ++x)
            if (maskOpen(mask, width, x, y) && maskBackingNeighbours(mask, width, height, x, y) >= 7)
                maskPaint(mask, width, x, y, key);
}

}  // namespace

// True as soon as one of the eight neighbours inside the image is backing; the order of the visits
// does not affect the answer.
bool ExistNeibourhood(unsigned char const* mask, int width, int height, int x, int y) {
    if (!mask || width < 1 || height < 1) return false;
    static constexpr int kOrder[8][2] = {{-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}, {-1, -1}, {0, -1}, {1, -1}};
    for (auto const& d : kOrder) {
        int const nx = x + d[0], ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        if (!maskOpen(mask, width, nx, ny)) return true;
    }
    return false;
}

void FilterMask(unsigned char const* source, unsigned char* mask, int width, int height, int index,
                RGBVal const* colours, int count) {
    if (!source || !mask || !colours || width < 1 || height < 1 || count < 1) return;
    // Keeps the byte count of the three-channel image within a 32-bit int.
    if (long(width) * long(height) > 0x7fffffffL / 3) return;
    // A colour index outside the list has no key colour to reclaim with: holes are filled with
    // the most frequent colour then, and nothing is reclaimed.
    bool const known = index >= 0 && index < count;
    int dominant = 0;
    // The strict comparison lets the first of several equally frequent colours win.
    for (int i = 1; i < count; ++i)
        if (colours[i].count > colours[dominant].count) dominant = i;
    RGBVal const key = colours[known ? index : dominant];
    holeFill(mask, width, height, key);
    std::vector<unsigned char> deep;
    try {
        // If this allocation fails, the mask keeps the result of the first hole fill and nothing
        // more is done.
        deep.assign(size_t(width) * size_t(height), 0);
    } catch (...) {
        return;
    }
    auto isDeep = [&](int x, int y) { return deep[size_t(y) * width + x] != 0; };
    if (width >= 5 && height >= 5)
        for (int y = 2; y <= height - 3; ++y)
            for (int x = 2; x <= width - 3; ++x) {
                // A pixel is deep when the whole 5 x 5 block around it is open. Deep pixels are
                // never given back to the backing below.
                if (!maskOpen(mask, width, x, y)) continue;
                bool all = true;
                for (int dy = -2; dy <= 2 && all; ++dy)
                    for (int dx = -2; dx <= 2 && all; ++dx) all = maskOpen(mask, width, x + dx, y + dy);
                if (all) deep[size_t(y) * width + x] = 1;
            }
    if (width >= 3 && height >= 3)
        for (int y = 1; y <= height - 2; ++y)
            for (int x = 1; x <= width - 2; ++x) {
                if (!maskOpen(mask, width, x, y) || isDeep(x, y)) continue;
                int open = 0, deepCount = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (!dx && !dy) continue;
                        open += maskOpen(mask, width, x + dx, y + dy);
                        deepCount += isDeep(x + dx, y + dy);
                    }
                // Grows the deep area by pixels whose eight neighbours are all open and at least
                // four of them deep. Marks set earlier in the scan count too, so growth can carry
                // on to the right and down.
                if (open == 8 && deepCount > 3) deep[size_t(y) * width + x] = 1;
            }
    // Fringe pixels are reclaimed only if the chosen colour is also the most frequent one. Each
    // painted pixel is backing for the next test, so reclaiming can spread through shallow open
    // pixels.
    if (known && dominant == index) {
        int const R = key.r, G = key.g, B = key.b;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (!maskOpen(mask, width, x, y) || isDeep(x, y) || !ExistNeibourhood(mask, width, height, x, y))
                    continue;
                unsigned char const* s = source + (size_t(y) * width + x) * 3;
                int const sB = s[0], sG = s[1], sR = s[2];
                bool paint = false;
                // The first matching rule for the key applies. Key R, G, B = 20, 40, 200 gives 60
                // < 250, so a source pixel 30, 60, 180 must pass 90 < 230 and a total difference
                // of 50 against 119, and is painted. A dark key such as 10, 30, 10 also lands
                // here, as 40 < 60. Otherwise the key's largest channel must be the largest in the
                // pixel too; a key with a tie for the largest paints nothing.
                if (R + G < B + 50)
                    paint = sR + sG < sB + 50 && std::abs(sB - B) + std::abs(sG - G) + std::abs(sR - R) <= 119;
                else if (R > G && R > B)
                    paint = sR > sB && sR > sG;
                else if (G > R && G > B)
                    paint = sG > sB && sG > sR;
                if (paint) maskPaint(mask, width, x, y, key);
            }
    }
    // Reclaiming can leave new pinholes, hence the second pass.
    holeFill(mask, width, height, key);
}

int compareByte(void const* a, void const* b) {
    return *static_cast<unsigned char const*>(b) < *static_cast<unsigned char const*>(a) ? -1 : 1;
}

void Median_linear_rect(unsigned char* image, int16_t width, int16_t height, int16_t windowWidth,
                        int16_t windowHeight) {
    if (!image || width < 1 || height < 1 || windowWidth < 1 || windowHeight < 1) return;
    // Halving rounds an even window up to the next odd size: 4 gives a half width of 2 and a
    // window of 5.
    int const hw = windowWidth / 2, hh = windowHeight / 2;
    if (!(width - hw > hw) || !(height - hh > hh)) return;
    // The gathered window is (2 hw + 1) x (2 hh + 1); its middle element is the median.
    int const n = (2 * hw + 1) * (2 * hh + 1);
    std::vector<unsigned char> values;
    try {
        values.resize(size_t(n));
    } catch (...) {
        return;
    }
    // Pixels closer to the edge than half a window keep their values. Results are written back at
    // once, so later windows contain values already filtered.
    for (int y = hh; y < height - hh; ++y)
        for (int x = hw; x < width - hw; ++x)
            for (int c = 0; c < 3; ++c) {
                int i = 0;
                for (int dy = -hh; dy <= hh; ++dy)
                    for (int dx = -hw; dx <= hw; ++dx) values[size_t(i++)] = image[(size_t(y + dy) * width + (x + dx)) * 3 + c];
                // n is odd, so the middle element is the same in descending as in ascending order.
                std::nth_element(values.begin(), values.begin() + n / 2, values.end(), std::greater<unsigned char>());
                image[(size_t(y) * width + x) * 3 + c] = values[size_t(n / 2)];
            }
}

}  // namespace fxx::corvale
