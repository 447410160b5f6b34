#pragma once
// Effects through the service program on one chart: an opaque 96 x 64 picture with colours across
// 0..1, written as an 8-bit PNG and read back as the service reads it; renders go to float EXR
// files. The tests compare the service's float results with a stated tolerance.
#include <algorithm>
#include <cmath>
#include <functional>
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

// One effect with its settings ("ID=VALUE"), what it makes of a pixel when it has a per-pixel
// definition, and how closely the engines and the tilings agree.
struct ChartSetting {
    char const* name;
    char const* effect;
    std::vector<std::string> sets;
    std::function<Pixel(Pixel const&)> expected;
    double engines = 1e-5;  // OpenCL against the CPU
    double tiles = 0.0;     // tiles against the whole frame
};

class ChartServiceTest : public ServiceTest {
protected:
    // Each setting on the image file on both engines: the CPU against its definition (where it has
    // one) within `definition`, OpenCL against the CPU within the setting's tolerance.
    static void expectImageFileOnBothEngines(std::vector<ChartSetting> const& settings, double definition) {
        Box const frame = source_->dod;
        for (ChartSetting const& s : settings) {
            SCOPED_TRACE(s.name);
            std::vector<std::string> arguments = {"--render", s.effect, "-i", *input_};
            for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
            std::vector<std::string> cpu = arguments, ocl = arguments;
            cpu.insert(cpu.end(), {"--engine", "cpu"});
            ocl.insert(ocl.end(), {"--engine", "opencl"});
            boost::intrusive_ptr<Image> const onCpu = render(cpu), onOcl = render(ocl);
            ASSERT_TRUE(onCpu && onOcl);
            ASSERT_EQ(onCpu->dod, frame);
            if (s.expected) {
                double worst = 0;
                for (int y = frame.y0; y < frame.y1; ++y)
                    for (int x = frame.x0; x < frame.x1; ++x) {
                        Pixel const want = s.expected(source(x, y));
                        float const* got = reinterpret_cast<float const*>(onCpu->pixel(x, y));
                        for (int c = 0; c < 4; ++c) worst = std::max(worst, scaled(got[c], (&want.r)[c]));
                    }
                EXPECT_LT(worst, definition);
            }
            EXPECT_LE(scaledDifference(*onOcl, *onCpu), s.engines);
        }
    }

    // Each setting on the built-in frame (no input file) on both engines, which agree, and on the
    // file in tiles that divide the frame and tiles that do not against the whole frame on each
    // engine.
    static void expectTestCardAndTilesOnBothEngines(std::vector<ChartSetting> const& settings) {
        for (ChartSetting const& s : settings) {
            boost::intrusive_ptr<Image> byEngine[2];
            for (int e = 0; e < 2; ++e) {
                char const* const engine = e ? "opencl" : "cpu";
                SCOPED_TRACE(::testing::Message() << s.name << ", " << engine);
                std::vector<std::string> arguments = {"--render", s.effect, "--engine", engine};
                for (std::string const& set : s.sets) arguments.insert(arguments.end(), {"--set", set});
                byEngine[e] = render(arguments);
                ASSERT_TRUE(byEngine[e]);
                std::vector<std::string> onFile = arguments;
                onFile.insert(onFile.end(), {"-i", *input_});
                boost::intrusive_ptr<Image> const whole = render(onFile);
                ASSERT_TRUE(whole);
                for (char const* tile : {"32", "50x30"}) {
                    std::vector<std::string> tiled = onFile;
                    tiled.insert(tiled.end(), {"--tile", tile});
                    boost::intrusive_ptr<Image> const tiles = render(tiled);
                    ASSERT_TRUE(tiles);
                    EXPECT_LE(scaledDifference(*tiles, *whole), s.tiles) << tile;
                }
            }
            EXPECT_LE(scaledDifference(*byEngine[1], *byEngine[0]), s.engines) << s.name;
        }
    }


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
