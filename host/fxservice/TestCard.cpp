#include "host/fxservice/TestCard.h"

namespace fxservice {

fxx::headless::HostImage testCard(int width, int height) {
    static float const bars[7][3] = {{0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.0f}, {0.0f, 0.75f, 0.75f},
                                     {0.0f, 0.75f, 0.0f},   {0.75f, 0.0f, 0.75f}, {0.75f, 0.0f, 0.0f},
                                     {0.0f, 0.0f, 0.75f}};
    fxx::headless::HostImage card(width, height);
    int const barsEnd = height * 2 / 3;
    int const rampEnd = height * 5 / 6;
    int const square = height / 12 > 0 ? height / 12 : 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = card.at(x, y);
            if (y < barsEnd) {
                float const* bar = bars[x * 7 / width];
                p[0] = bar[0], p[1] = bar[1], p[2] = bar[2];
            } else if (y < rampEnd) {
                float const v = width > 1 ? float(x) / float(width - 1) : 0.0f;
                p[0] = p[1] = p[2] = v;
            } else {
                float const v = ((x / square) + (y / square)) % 2 ? 1.0f : 0.0f;
                p[0] = p[1] = p[2] = v;
            }
            p[3] = 1.0f;
        }
    return card;
}

}  // namespace fxservice
