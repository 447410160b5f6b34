#pragma once
// Pictures for the colour operators' tests: float host images with colours spread over the usual
// range and beyond it (negative values, values above 1), and a reader of their components.
#include <cmath>
#include <cstdint>

#include "image/Image.h"

namespace fxx::test {

// A float host image over `dod` (frame 160 x 90): each component a smooth, irregular function of
// the position from the seed, spread over [low, high]; for RGBA, alpha over [0.25, 1] with the
// alpha state given (premultiplied: the colour multiplied by it).
inline boost::intrusive_ptr<Image> chart(Box const& dod, int channels, std::uint32_t seed, float low = -0.2f,
                                         float high = 1.4f, Image::AlphaType alpha = Image::ALPHA_STRAIGHT) {
    Image::ChannelMask const mask = channels == 4 ? Image::kChannelMask_RGBA
                                    : channels == 2 ? Image::kChannelMask_Dual
                                                    : Image::kChannelMask_A;
    Image::Descriptor const d{Size{160, 90}, Image::kFormat_Float, mask, channels == 4 ? alpha : Image::ALPHA_OPAQUE,
                              dod};
    boost::intrusive_ptr<Image> image(new Image(d));
    float const s = float(seed % 89) * 0.61f;
    for (int y = dod.y0; y < dod.y1; ++y) {
        float* p = image->row<float>(y);
        for (int x = dod.x0; x < dod.x1; ++x, p += channels)
            for (int c = channels - 1; c >= 0; --c) {
                float const w = 0.5f + 0.5f * std::sin(float(x) * (0.13f + 0.05f * float(c)) +
                                                       float(y) * (0.09f - 0.02f * float(c)) + s + 1.7f * float(c));
                p[c] = c == 3 ? 0.25f + 0.75f * w : low + (high - low) * w;
                if (channels == 4 && c < 3 && alpha == Image::ALPHA_PREMULT) p[c] *= p[3];
            }
    }
    return image;
}

// Component c of pixel (x, y) of a float host image.
inline float at(Image const& image, int x, int y, int c = 0) {
    return reinterpret_cast<float const*>(image.pixel(x, y))[c];
}

}  // namespace fxx::test
