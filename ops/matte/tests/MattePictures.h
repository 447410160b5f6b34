#pragma once
// Pictures for the matte operators' tests: float host images written pixel by pixel or from a
// function of the position, and readers of their components; a host of a chosen capability word.
#include <functional>
#include <initializer_list>
#include <vector>

#include "core/Host.h"
#include "image/Image.h"
#include "ops/colour/tests/Chart.h"

namespace fxx::test {

// A float host image of the frame's size over `dod`, each pixel from fn(x, y) (four floats; a
// narrower layout keeps the first channels, a one-channel image the first component).
inline boost::intrusive_ptr<Image> image(Size frame, Box dod, Image::ChannelMask mask, Image::AlphaType alpha,
                                         std::function<Pixel(int, int)> const& fn) {
    Image::Descriptor const d{frame, Image::kFormat_Float, mask, Image::alphaFor(mask, alpha), dod};
    boost::intrusive_ptr<Image> out(new Image(d));
    int const channels = Image::channelCount(mask);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            Pixel const p = fn(x, y);
            float const v[4] = {p.r, p.g, p.b, p.a};
            float* o = reinterpret_cast<float*>(out->pixel(x, y));
            for (int c = 0; c < channels; ++c) o[c] = v[c];
        }
    return out;
}

// One row of pixels, data box (0, 0, n, 1).
inline boost::intrusive_ptr<Image> row(std::vector<Pixel> const& pixels, Image::ChannelMask mask = Image::kChannelMask_RGBA,
                                       Image::AlphaType alpha = Image::ALPHA_PREMULT) {
    int const n = int(pixels.size());
    return image(Size{n, 1}, Box(0, 0, n, 1), mask, alpha, [&](int x, int) { return pixels[std::size_t(x)]; });
}

// A one-channel matte of the frame's size over `dod`, from fn(x, y).
inline boost::intrusive_ptr<Image> matte(Size frame, Box dod, std::function<float(int, int)> const& fn) {
    return image(frame, dod, Image::kChannelMask_A, Image::ALPHA_OPAQUE, [&](int x, int y) {
        float const v = fn(x, y);
        return Pixel{v, v, v, v};
    });
}

// Component c of pixel (x, y) of a float host image: at(image, x, y, c) of ops/colour/tests/Chart.h
// (one definition: test files that include both headers share unity batches).

// Pixel (x, y) as four floats, read as a kernel reads it (one channel in all four), or 0 outside
// the data box.
inline Pixel pixelAt(Image const& image, int x, int y) {
    if (!image.dod.contains(x, y)) return Pixel{0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    switch (Image::channelCount(image.channelMask)) {
    case 4: return Pixel{p[0], p[1], p[2], p[3]};
    case 2: return Pixel{p[0], p[1], 0.0f, 1.0f};
    default: return Pixel{p[0], p[0], p[0], p[0]};
    }
}

// A host that reports the given capability word.
class FlagsHost : public Host {
public:
    explicit FlagsHost(std::uint32_t flags) : flags_(flags) {}
    ID name() const override { return ID("test"); }
    std::uint32_t flags() const override { return flags_; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }

private:
    std::uint32_t flags_;
};

}  // namespace fxx::test
