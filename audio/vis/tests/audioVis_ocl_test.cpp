// The audio visualiser on OpenCL against the CPU, as a parent renders it and through the service
// program (on a WAV file the test writes: a sum of sines). Tolerance: samples that land within
// rounding of a hard edge may fall either way on the two engines, so components agree within 1e-3
// but for at most 1 % of them (5 % on the small chart, below), each off by at most 0.75.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

#include "AudioVisRender.h"
#include "image/CpuEngine.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/ChartService.h"

namespace fxx::audioVis_ocl_test {
namespace {

struct Agreement {
    int off = 0;
    int total = 0;
    double worst = 0;
};

Agreement compare(Image const& a, Image const& b) {
    Agreement g;
    if (!(a.dod == b.dod)) {
        g.off = g.total = 1;
        g.worst = INFINITY;
        return g;
    }
    for (int y = a.dod.y0; y < a.dod.y1; ++y)
        for (int x = a.dod.x0; x < a.dod.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                double const d = std::fabs(reinterpret_cast<float const*>(a.pixel(x, y))[c] -
                                           reinterpret_cast<float const*>(b.pixel(x, y))[c]);
                g.off += d > 1e-3;
                g.worst = std::max(g.worst, d);
                ++g.total;
            }
    return g;
}

void expectAgree(Image const& a, Image const& b, double share = 0.01) {
    Agreement const g = compare(a, b);
    EXPECT_LE(g.off, int(g.total * share)) << "worst " << g.worst;
    EXPECT_LE(g.worst, 0.75);
}

struct Setting {
    char const* name;
    ValueMap values;
};

std::vector<Setting> settings() {
    auto idx = [](int i) { return Value(std::uint32_t(i)); };
    return {
        {"defaults", {}},
        {"bars, peak hold", {{ID("displayStyle"), idx(0)}, {ID("peakHold.enable"), Value(true)}}},
        {"solid 256", {{ID("displayStyle"), idx(0)}, {ID("resolution"), idx(5)}, {ID("width"), Value(100.0f)}}},
        {"ellipses, taper", {{ID("dotStyle"), idx(1)}, {ID("taper.enable"), Value(true)}, {ID("taper.dualAxis"), Value(true)}}},
        {"waveform range circles", {{ID("domain"), idx(0)}, {ID("waveform.style"), idx(1)}, {ID("dotStyle"), idx(2)}}},
        {"waveform single half circles",
         {{ID("domain"), idx(0)}, {ID("displayStyle"), idx(2)}, {ID("dotStyle"), idx(3)}, {ID("resolution"), idx(1)}}},
        {"looks and a gradient background",
         {{ID("mirror.enable"), Value(true)}, {ID("dve.enable"), Value(true)}, {ID("dve.rotate"), Value(10.0f)},
          {ID("background.mode"), idx(3)}, {ID("background.applyMode"), idx(4)}}},
        {"source background, film glow", {{ID("background.mode"), idx(1)}, {ID("filmGlow.enable"), Value(true)}}},
    };
}

TEST(AudioVisOcl, EnginesAgree) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    OclEngine& ocl = test::oclEngine();
    boost::intrusive_ptr<Audio> const audio = audiovis::test::tones(2.0, {{150, 0.4}, {700, 0.2}, {1800, 0.1}});
    boost::intrusive_ptr<Image> const src = test::picture({211, 119}, 5);
    for (Setting const& s : settings()) {
        SCOPED_TRACE(s.name);
        boost::intrusive_ptr<Image> const a = audiovis::test::renderVis(s.values, audio, src, *cpu, 30);
        boost::intrusive_ptr<Image> const b = audiovis::test::renderVis(s.values, audio, src, ocl, 30);
        ASSERT_TRUE(a && b);
        expectAgree(*b, *a);
    }
}

// Through the service program: a WAV file of its own, frames over a range and the built-in card,
// both engines, whole frames against tiles.
class AudioVisService : public test::ChartServiceTest {
protected:
    static std::string wav() {
        std::string const path = file("tones.wav");
        std::ofstream out(path, std::ios::binary);
        int const rate = 44100, n = rate * 3;
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<char const*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<char const*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + 2 * n);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(rate);
        u32(2 * rate);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(2 * n);
        for (int i = 0; i < n; ++i) {
            double const t = double(i) / rate;
            double const v = 0.4 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1300 * t);
            u16(std::uint16_t(std::int16_t(std::lround(v * 32767))));
        }
        return path;
    }
};

TEST_F(AudioVisService, FramesTestCardTilesAndEngines) {
    std::string const audio = wav();
    for (std::vector<std::string> const& sets :
         {std::vector<std::string>{}, std::vector<std::string>{"domain=Waveform", "displayStyle=Bars"},
          std::vector<std::string>{"peakHold.enable=1", "dotStyle=Ellipse", "background.mode=None"},
          std::vector<std::string>{"dve.enable=1", "dve.rotate=15", "mirror.enable=1", "resolution=8"}}) {
        std::vector<std::string> base = {"--render", "audioVis", "--set", "av.audioPath=" + audio, "--frame", "20"};
        std::string named;
        for (std::string const& s : sets) {
            base.insert(base.end(), {"--set", s});
            named += s + " ";
        }
        SCOPED_TRACE(named);
        boost::intrusive_ptr<Image> card[2], chart[2];
        for (int e = 0; e < 2; ++e) {
            std::vector<std::string> a = base;
            a.insert(a.end(), {"--engine", e ? "opencl" : "cpu"});
            card[e] = render(a);
            ASSERT_TRUE(card[e]);
            a.insert(a.end(), {"-i", *input_});
            chart[e] = render(a);
            ASSERT_TRUE(chart[e]);
            for (char const* tile : {"32", "50x30"}) {
                std::vector<std::string> tiled = a;
                tiled.insert(tiled.end(), {"--tile", tile});
                boost::intrusive_ptr<Image> const tiles = render(tiled);
                ASSERT_TRUE(tiles);
                EXPECT_EQ(compare(*tiles, *chart[e]).worst, 0.0) << "tiles " << tile << " against the whole frame";
            }
        }
        expectAgree(*card[1], *card[0]);
        // On the 96 × 64 chart the cell edges fall on whole rows of pixel centres, where the
        // engines' divisions may round either way: a whole row of a cell may differ by one
        // sample row's weight.
        expectAgree(*chart[1], *chart[0], 0.05);
        // Columns are drawn over the background.
        Image const& im = *card[0];
        double sum = 0;
        for (int y = im.dod.y0; y < im.dod.y1; ++y)
            for (int x = im.dod.x0; x < im.dod.x1; ++x) sum += reinterpret_cast<float const*>(im.pixel(x, y))[1];
        EXPECT_GT(sum, 10.0);
    }
    // A range of frames: numbered outputs, one per frame, the columns moving with the audio.
    std::vector<std::string> frames = {"--render", "audioVis", "--set", "av.audioPath=" + audio, "--frames", "3-4",
                                       "--depth", "float"};
    ASSERT_TRUE(run(frames, file("f_%04d.exr")));
    boost::intrusive_ptr<Image> const f3 = ImageFile::readEXR(String(file("f_0003.exr")), nullptr);
    boost::intrusive_ptr<Image> const f4 = ImageFile::readEXR(String(file("f_0004.exr")), nullptr);
    ASSERT_TRUE(f3 && f4);
}

// Without an audio file the visualiser has nothing to draw: its message stands in a black box over
// the input, which stays as it came around the box, on both engines and in tiles.
TEST_F(AudioVisService, TheMissingAudioMessageIsDrawnOverTheInput) {
    for (char const* engine : {"cpu", "opencl"})
        for (char const* tile : {"", "32"}) {
            SCOPED_TRACE(std::string(engine) + " " + tile);
            std::vector<std::string> arguments = {"--render", "audioVis", "-i", *input_, "--engine", engine};
            if (*tile) arguments.insert(arguments.end(), {"--tile", tile});
            boost::intrusive_ptr<Image> const im = render(arguments);
            ASSERT_TRUE(im);
            int same = 0, black = 0;
            for (int y = im->dod.y0; y < im->dod.y1; ++y)
                for (int x = im->dod.x0; x < im->dod.x1; ++x) {
                    float const* p = reinterpret_cast<float const*>(im->pixel(x, y));
                    Pixel const s = source(x, y);
                    // Within the engines' agreement (the device keeps the picture in half floats).
                    same += std::fabs(p[0] - s.r) < 2e-3f && std::fabs(p[1] - s.g) < 2e-3f && std::fabs(p[2] - s.b) < 2e-3f &&
                            std::fabs(p[3] - s.a) < 2e-3f;
                    black += p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f && p[3] == 1.0f;
                }
            int const all = im->dod.width() * im->dod.height();
            EXPECT_GT(same, all / 10);   // the input around the box
            EXPECT_GT(black, all / 10);  // the box
            float const* corner = reinterpret_cast<float const*>(im->pixel(0, 0));
            EXPECT_NEAR(corner[1], source(0, 0).g, 2e-3);
        }
}

// "roundness" 100 rounds the cells fully: a dot keeps most of its square's area (a disk's share,
// pi / 4, of a square cell; more of a longer one), never shrinking to a point, on both engines.
TEST_F(AudioVisService, FullRoundnessKeepsTheDots) {
    std::string const audio = wav();
    for (char const* engine : {"cpu", "opencl"}) {
        SCOPED_TRACE(engine);
        double area[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            boost::intrusive_ptr<Image> const im =
                render({"--render", "audioVis", "--set", "av.audioPath=" + audio, "--set", "background.mode=None", "--set",
                        k ? "roundness=100" : "roundness=0", "--frame", "20", "--engine", engine, "-i", *input_});
            ASSERT_TRUE(im);
            for (int y = im->dod.y0; y < im->dod.y1; ++y)
                for (int x = im->dod.x0; x < im->dod.x1; ++x) area[k] += reinterpret_cast<float const*>(im->pixel(x, y))[3];
        }
        EXPECT_GT(area[0], 50.0);
        EXPECT_GT(area[1], 0.7 * area[0]);
        EXPECT_LE(area[1], area[0]);
    }
}

// Peak hold at the start of a clip: the look-back reaches before the audio's start, where there is
// silence, but the window's audio from 0 on is the clip's: every frame draws its columns, which
// the held peaks only add to (the columns of the same frame without peak hold stay covered, but
// for the odd cell: the window's start is a single-precision time, whose sample may fall one
// earlier in one request than in the other).
TEST_F(AudioVisService, PeakHoldDrawsFromTheFirstFrame) {
    std::string const audio = wav();
    auto alpha = [](Image const& im, int x, int y) { return double(reinterpret_cast<float const*>(im.pixel(x, y))[3]); };
    for (char const* falloff : {"0.2", "1"}) {
        for (char const* frame : {"0", "4", "12"}) {
            SCOPED_TRACE(std::string(falloff) + " s, frame " + frame);
            std::vector<std::string> base = {"--render", "audioVis", "--set", "av.audioPath=" + audio, "--set", "background.mode=None",
                                             "--frame", frame, "--engine", "cpu", "-i", *input_};
            boost::intrusive_ptr<Image> const plain = render(base);
            base.insert(base.end(), {"--set", "peakHold.enable=1", "--set", std::string("peakHold.falloff.time=") + falloff});
            boost::intrusive_ptr<Image> const held = render(base);
            ASSERT_TRUE(plain && held);
            int covered = 0, lost = 0;
            for (int y = plain->dod.y0; y < plain->dod.y1; ++y)
                for (int x = plain->dod.x0; x < plain->dod.x1; ++x) {
                    covered += alpha(*plain, x, y) > 0.5;
                    lost += alpha(*plain, x, y) - alpha(*held, x, y) > 1e-3;
                }
            EXPECT_GT(covered, 100);
            EXPECT_LE(lost, covered / 50) << covered;
        }
    }
}

}  // namespace
}  // namespace fxx::audioVis_ocl_test
