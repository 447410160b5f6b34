#pragma once
// The service program's pictures as the tests of the blur effects compare them: premultiplied
// doubles, 16-bit files at their depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/filter/tests/BlurReference.h"
#include "tests/support/ServiceTest.h"

namespace fxx::test {

// An image file as premultiplied doubles (files hold straight colour; 16-bit files keep their
// samples).
inline Picture readPicture(std::string const& path) {
    ImageFile::DecodeOptions options;
    options.keepDepth = true;
    boost::intrusive_ptr<Image> image =
        ImageFile::decode(System::readFile(String(path)), nullptr, Image::kChannelMask_RGBA, options);
    EXPECT_TRUE(image) << path;
    if (!image) return Picture(Box(0, 0, 0, 0), 4);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Picture p = pictureOf(*cpu->convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA));
    for (std::size_t i = 0; i < p.v.size(); i += 4)
        for (int c = 0; c < 3; ++c) p.v[i + c] *= p.v[i + 3];
    return p;
}

// The service fixture with pictures as the blur tests compare them.
class PictureServiceTest : public ServiceTest {
protected:
    // Renders and reads the result back; an empty picture after a failed run.
    static Picture render(std::vector<std::string> arguments, std::string const& name) {
        std::string const out = file(name);
        if (!run(std::move(arguments), out)) return Picture(Box(0, 0, 0, 0), 4);
        return readPicture(out);
    }

    // A picture saved as a PNG file (straight colour with varying alpha); its path.
    static std::string savePattern(Size size, std::uint32_t seed, char const* name) {
        Box const frame(0, 0, size.width, size.height);
        boost::intrusive_ptr<Image> picture = pattern(frame, size, seed);
        for (int y = frame.y0; y < frame.y1; ++y) {
            float* p = reinterpret_cast<float*>(picture->pixel(0, y));
            for (int x = frame.x0; x < frame.x1; ++x, p += 4)
                for (int c = 0; c < 3; ++c) p[c] = p[3] > 0 ? p[c] / p[3] : 0.0f;
        }
        picture->alphaType = Image::ALPHA_STRAIGHT;
        std::string const path = file(name);
        EXPECT_TRUE(ImageFile::save(picture, String(path), "PNG", 100));
        return path;
    }
};

}  // namespace fxx::test
