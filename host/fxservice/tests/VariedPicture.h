#pragma once
// A still for route tests that compare two ways of writing the same result: premultiplied pixels
// with alpha from 1/255 to 1 and colour up to it, different in every pixel, so a row or channel
// written from the wrong place shows.
#include "outside/headless/HostImage.h"

namespace fxtest {

inline fxx::headless::HostImage variedPremultipliedPicture(int w, int h) {
    fxx::headless::HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            int const alpha = 1 + (x * 53 + y * 29) % 255;
            p[3] = float(alpha) / 255.0f;
            for (int c = 0; c < 3; ++c) p[c] = float((x * 7 + y * 13 + c * 71) % (alpha + 1)) / 255.0f;
        }
    return image;
}

}  // namespace fxtest
