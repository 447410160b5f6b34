#pragma once
// Effects through the service program on one chart: an opaque 96 x 64 picture with colours across
// 0..1, written as an 8-bit PNG and read back as the service reads it; renders go to float EXR
// files. The tests compare the service's float results with a stated tolerance.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ops/colour/tests/Chart.h"
#include "tests/support/ServiceTest.h"

namespace fxx::test {

// The difference of a and b relative to the larger of 1 and b.
inline double scaled(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

// The largest difference of two float RGBA images over the first's data box, relative to the
// larger of 1 and the second's value (infinity when the boxes differ).
inline double scaledDifference(Image const& a, Image const& b) {
    if (!(a.dod == b.dod)) return INFINITY;
    double worst = 0;
    for (int y = a.dod.y0; y < a.dod.y1; ++y)
        for (int x = a.dod.x0; x < a.dod.x1; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, scaled(reinterpret_cast<float const*>(a.pixel(x, y))[c],
                                               reinterpret_cast<float const*>(b.pixel(x, y))[c]));
    return worst;
}

class ChartServiceTest : public ServiceTest {
protected:
    static void SetUpTestSuite() {
        ServiceTest::SetUpTestSuite();
        Box const frame(0, 0, 96, 64);
        boost::intrusive_ptr<Image> const picture = chart(frame, 4, 11, 0.0f, 1.0f);
        for (int y = 0; y < frame.y1; ++y)
            for (int x = 0; x < frame.x1; ++x) reinterpret_cast<float*>(picture->pixel(x, y))[3] = 1.0f;
        input_ = new std::string(file("input.png"));
        ASSERT_TRUE(ImageFile::save(picture, String(*input_), "PNG", 100));
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        boost::intrusive_ptr<Image> const decoded =
            ImageFile::decode(System::readFile(String(*input_)), nullptr, Image::kChannelMask_RGBA, {});
        ASSERT_TRUE(decoded);
        source_ = cpu->convert(decoded, Image::kFormat_Float, Image::kChannelMask_RGBA).detach();
        ASSERT_TRUE(source_);
    }
    static void TearDownTestSuite() {
        if (source_) intrusive_ptr_release(source_);
        source_ = nullptr;
        delete input_;
        input_ = nullptr;
        ServiceTest::TearDownTestSuite();
    }

    // Renders into a float EXR file and reads it back; null after a failed run.
    static boost::intrusive_ptr<Image> render(std::vector<std::string> arguments) {
        std::string const out = file("out.exr");
        arguments.insert(arguments.end(), {"--depth", "float"});
        return run(std::move(arguments), out) ? ImageFile::readEXR(String(out), nullptr) : nullptr;
    }

    // The input file's pixel (x, y) as the service reads it: 8-bit samples over 255.
    static Pixel source(int x, int y) {
        float const* p = reinterpret_cast<float const*>(source_->pixel(x, y));
        return Pixel{p[0], p[1], p[2], p[3]};
    }

    static inline std::string* input_ = nullptr;
    static inline Image* source_ = nullptr;
};

}  // namespace fxx::test
