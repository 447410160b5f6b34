/*
 * Draws a test picture into a new surface, computing each row as RGBA floats in one reused buffer
 * and handing it to the row writer, which stores it in the surface.
 */
#include "host/fxservice/TestCard.h"

#include <vector>

#include "host/fxservice/FramePixels.h"

namespace fxservice {

IOSurfaceRef testCard(OSType format, int width, int height) {
    static float const bars[7][3] = {{0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.0f}, {0.0f, 0.75f, 0.75f},
                                     {0.0f, 0.75f, 0.0f},   {0.75f, 0.0f, 0.75f}, {0.75f, 0.0f, 0.0f},
                                     {0.0f, 0.0f, 0.75f}};
    IOSurfaceRef card = IOSurfaceCreate({std::size_t(width), std::size_t(height), format});
    if (!card) return nullptr;
    FrameRows const rows(card, true);
    // At height 360 the bars end at row 240, the ramp at 300, and the squares measure 30.
    int const barsEnd = height * 2 / 3;
    int const rampEnd = height * 5 / 6;
    // At least 1, since heights under 12 would otherwise divide by zero below.
    int const square = height / 12 > 0 ? height / 12 : 1;
    std::vector<float> row(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = row.data() + 4 * x;
            if (y < barsEnd) {
                // At width 640, column 91 gives bar 0 and column 92 bar 1.
                float const* bar = bars[x * 7 / width];
                p[0] = bar[0], p[1] = bar[1], p[2] = bar[2];
            } else if (y < rampEnd) {
                float const v = width > 1 ? float(x) / float(width - 1) : 0.0f;
                p[0] = p[1] = p[2] = v;
            } else {
                float const v = ((x / square) + (y / square)) % 2 ? 1.0f : 0.0f;
                p[0] = p[1] = p[2] = v;
            }
            // With alpha 1, premultiplied and plain colours are equal.
            p[3] = 1.0f;
        }
        rows.setPremultipliedFloat(y, row.data());
    }
    return card;
}

}  // namespace fxservice
