#include "effects/keyer/tests/KeyerTesting.h"

namespace fxx::keyer_testing {

ImagePtr straightPixels(std::vector<Pixel> const& pixels, int width) {
    int const height = int((pixels.size() + std::size_t(width) - 1) / std::size_t(width));
    Size const frame{width, height};
    Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                              Box(0, 0, width, height)};
    ImagePtr image(new Image(d));
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
        Pixel const p = i < pixels.size() ? pixels[i] : Pixel{0, 0, 0, 0};
        float* o = image->row<float>(int(i) / width) + (int(i) % width) * 4;
        o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
    }
    return image;
}

ImagePtr straightPattern(Size frame, std::uint32_t seed) {
    ImagePtr image = test::picture(frame, seed);
    for (int y = image->dod.y0; y < image->dod.y1; ++y) {
        float* p = image->row<float>(y);
        for (int x = image->dod.x0; x < image->dod.x1; ++x, p += 4)
            for (int c = 0; c < 3; ++c) p[c] /= p[3];
    }
    image->alphaType = Image::ALPHA_STRAIGHT;
    return image;
}

Pixel at(Image const& image, int x, int y) {
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    if (Image::channelCount(Image::ChannelMask(image.channelMask)) == 1) return Pixel{p[0], p[0], p[0], p[0]};
    return Pixel{p[0], p[1], p[2], p[3]};
}

}  // namespace fxx::keyer_testing
