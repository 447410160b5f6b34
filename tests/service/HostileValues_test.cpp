// Values a user reaches inside every limit that once broke a render, driven through the service
// program (`fxservice --jobs -`, one run per suite) under a 4 GB address-space limit, on frames of
// 160 x 90: settings whose memory grew past what the frame needs, settings that gave NaN or
// infinity, and pictures with one bad pixel, which must stay a pixel and not blank the frame.
#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/SweepSupport.h"
#include "tests/support/TempDir.h"

namespace fxx::hostile_test {
namespace {

using sweep::Service;

constexpr int kWidth = 160, kHeight = 90;
constexpr double kSeconds = 120;  // one render's longest wait
constexpr rlim_t kAddressSpace = 4000000000;

// Every render of the suite under an address-space limit: an allocation past what the frame needs
// fails the render (or crashes it) instead of taking the machine's memory. Sanitizer builds reserve
// far more address space than that for themselves; there the allocator's own limit stands in.
class MemoryLimit {
public:
    MemoryLimit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (options + ":max_allocation_size_mb=4000:allocator_may_return_null=1").c_str(), 1);
#else
        // The C library reserves an arena of address space for each thread that allocates, 64 MB
        // apiece: on a machine of many cores the service's threads would reserve more than the
        // limit without using the memory. Two arenas keep the limit on what the renders use.
        setenv("MALLOC_ARENA_MAX", "2", 1);
        getrlimit(RLIMIT_AS, &before_);
        rlimit const limited{std::min(kAddressSpace, before_.rlim_max), before_.rlim_max};
        setrlimit(RLIMIT_AS, &limited);
#endif
    }
    ~MemoryLimit() {
#if !(defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
        setrlimit(RLIMIT_AS, &before_);
#endif
    }

private:
    rlimit before_{};
};

// RGBA floats of a picture, row by row.
struct Picture {
    std::vector<float> pixels;
    float* at(int x, int y) { return &pixels[(std::size_t(y) * kWidth + std::size_t(x)) * 4]; }
};

bool writeExr(std::string const& path, Picture const& p) { return sweep::writeExr(path, kWidth, kHeight, p.pixels); }

// Where the bad pixels sit: apart from each other, off the frame's centre (where lights and rays
// start) and away from the edges.
constexpr int kNanX = 40, kNanY = 30, kHugeX = 120, kHugeY = 60;

class HostileValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir;
        ASSERT_TRUE(sweep::runsIn(folder_->path(), kWidth, kHeight));
        // The photo as float pixels (its 8-bit values / 255, opaque), clean and with bad pixels.
        cv::Mat const photo = cv::imread(folder_->file("photo0.png"));
        ASSERT_FALSE(photo.empty());
        Picture clean{std::vector<float>(std::size_t(kWidth) * kHeight * 4)};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                cv::Vec3b const c = photo.at<cv::Vec3b>(y, x);
                float* q = clean.at(x, y);
                q[0] = c[2] / 255.0f, q[1] = c[1] / 255.0f, q[2] = c[0] / 255.0f, q[3] = 1.0f;
            }
        Picture black = clean, bad = clean;
        float* const b = black.at(kNanX, kNanY);
        b[0] = b[1] = b[2] = 0.0f;
        float* const n = bad.at(kNanX, kNanY);
        n[0] = n[1] = n[2] = std::numeric_limits<float>::quiet_NaN();
        float* const h = bad.at(kHugeX, kHugeY);
        h[0] = h[1] = h[2] = 1e10f;
        clean_ = new Picture(clean);
        ASSERT_TRUE(writeExr(folder_->file("clean.exr"), clean));
        ASSERT_TRUE(writeExr(folder_->file("black.exr"), black));
        ASSERT_TRUE(writeExr(folder_->file("bad.exr"), bad));
        limit_ = new MemoryLimit;
        service_ = new Service;
    }
    static void TearDownTestSuite() {
        delete service_;
        delete limit_;
        delete clean_;
        delete folder_;
        service_ = nullptr;
        limit_ = nullptr;
        clean_ = nullptr;
        folder_ = nullptr;
    }

    static std::string file(std::string const& name) { return folder_->file(name); }

    // The line rendered into a float EXR: its pixels, or nothing (a failure recorded with the line
    // and what the service said).
    static std::optional<std::vector<float>> render(std::string const& line) {
        std::string const out = file("out.exr");
        std::remove(out.c_str());
        Service::Result const r = service_->run(line + " -o " + out + " --depth float -q", kSeconds);
        char const* const ends[] = {"done", "failed", "crashed", "hung"};
        EXPECT_TRUE(r.end == Service::End::Done) << line << "\n  " << ends[int(r.end)] << ": " << r.output;
        if (r.end != Service::End::Done) return std::nullopt;
        std::optional<std::vector<float>> pixels = sweep::readExr(out);
        EXPECT_TRUE(pixels) << line << ": no picture";
        if (pixels) {
            EXPECT_EQ(pixels->size(), std::size_t(kWidth) * kHeight * 4) << line;
        }
        return pixels && pixels->size() == std::size_t(kWidth) * kHeight * 4 ? pixels : std::nullopt;
    }

    // Pixels whose colour or alpha is not a finite number.
    static int nonFinite(std::vector<float> const& p) {
        int n = 0;
        for (std::size_t i = 0; i < p.size(); i += 4)
            n += !(std::isfinite(p[i]) && std::isfinite(p[i + 1]) && std::isfinite(p[i + 2]) && std::isfinite(p[i + 3]));
        return n;
    }

    static test::TempDir* folder_;
    static MemoryLimit* limit_;
    static Service* service_;
    static Picture* clean_;
};

test::TempDir* HostileValues::folder_ = nullptr;
MemoryLimit* HostileValues::limit_ = nullptr;
Service* HostileValues::service_ = nullptr;
Picture* HostileValues::clean_ = nullptr;

// A film glow's secondary glow scaled past the frame (every value inside its limits) once asked
// for 15 GB and more: the primary glow was rendered over everything the secondary one reads, many
// frames wide. The film glow inside the transitions, the audio visualiser and Color Link is the
// same child. Video Glitch once kept a record of every frame number up to the one rendered.
TEST_F(HostileValues, memoryStaysWithinWhatTheFrameReaches) {
    std::string const glow = "rgbScale.blueScale=1000 --set @secondaryGlow.enable=true --set @secondaryGlow.glowRadius=283 "
                             "--set @secondaryGlow.glowRadiusXY=500,500";
    auto settings = [&](std::string const& prefix) {
        std::string s = "--set " + prefix + glow;
        for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, prefix);
        return s;
    };
    std::string const clip = " -i " + file("photo0.png") + " --layer background=" + file("photo1.png") +
                             " --clip 0-24 --frame 12";
    struct Case {
        std::string line;
    } const cases[] = {
        {"--render filmGlow -i " + file("photo0.png") + " --engine cpu --set rgbScale.enable=true " + settings("")},
        {"--render filmGlow -i " + file("photo0.png") + " --engine opencl --set rgbScale.enable=true " + settings("")},
        {"--render swishGlow" + clip + " --engine cpu --set filmGlow.rgbScale.enable=true " + settings("filmGlow.")},
        {"--render swishFilmRoll" + clip + " --engine cpu --set filmGlow.rgbScale.enable=true " + settings("filmGlow.")},
        {"--render dissolveFilmGlowTransition" + clip + " --engine opencl --set filmGlow.rgbScale.enable=true " +
         settings("filmGlow.")},
        {"--render audioVis -i " + file("photo0.png") + " --engine cpu --set av.audioPath=" + file("tones.wav") +
         " --set filmGlow.enable=true " + settings("filmGlow.")},
        {"--render colorLink -i " + file("photo0.png") + " --engine cpu --set filmGlow.enable=true " + settings("filmGlow.")},
        {"--render videoGlitch -i " + file("photo0.png") + " --engine cpu --frame 1000000000"},
    };
    for (Case const& c : cases) {
        if (std::optional<std::vector<float>> p = render(c.line)) {
            EXPECT_EQ(nonFinite(*p), 0) << c.line;
        }
    }
}

// Settings inside their limits that once gave infinity or NaN: Film Stocks' master and blue gamma at
// their tops (a negative exponent: black raised to infinity, spread by the diffusion), Light Leaks'
// parabola at the smallest scales (its curve overflowing to infinity over infinity, on the CPU),
// Develop's white point at the smallest float above 0 (every value divided into infinity).
TEST_F(HostileValues, settingsInsideTheirLimitsGiveNumbers) {
    std::string const leaks = " --set generator.1.shape=Parabola --set scale=0.1 --set scaleX=0.1 --set scaleY=0.1 "
                              "--set generator.1.scale=0.01 --set generator.1.scaleX=0.1 --set generator.1.scaleY=0.1";
    for (char const* engine : {"cpu", "opencl"}) {
        std::string const on = std::string(" --engine ") + engine;
        std::string const stocks = "--render filmStocks -i " + file("black.exr") + on +
                                   " --set ccMasGam=100 --set ccBluGam=100 --set dAmount=300";
        if (std::optional<std::vector<float>> p = render(stocks)) {
            EXPECT_EQ(nonFinite(*p), 0) << stocks;
        }
        std::string const light = "--render lightLeaks -i " + file("clean.exr") + on + leaks;
        if (std::optional<std::vector<float>> p = render(light)) {
            EXPECT_EQ(nonFinite(*p), 0) << light;
        }

        // Develop with its other values at their defaults is the colour over the white point: the
        // point counts as 1e-5 at the least.
        std::string const develop = "--render develop -i " + file("clean.exr") + on + " --set whitePoint=1e-45";
        std::optional<std::vector<float>> p = render(develop);
        if (!p) continue;
        EXPECT_EQ(nonFinite(*p), 0) << develop;
        double worst = 0;
        for (std::size_t i = 0; i < p->size(); ++i) {
            double const expected = i % 4 == 3 ? clean_->pixels[i] : clean_->pixels[i] / 1e-5;
            worst = std::max(worst, std::abs((*p)[i] - expected) / std::max(1.0, expected));
        }
        EXPECT_LT(worst, 1e-4) << develop;
    }
}

// One NaN pixel and one pixel of 1e10 (a CG render's bad samples) once turned every value of 29
// effects into NaN (the frame-wide recursions and running sums of the blurs, the gradient solve,
// the FFT convolution, the rays' smear), and the huge one that of the film and atmospheric glows.
// Now a bad sample may stay bad, and a resampling footprint around it (a warp's or a mosaic
// cell's) may read it, but no further: every effect the service lists on the CPU, the blurs and
// glows again on OpenCL, and the transitions that glow in the middle of their clip.
TEST_F(HostileValues, oneBadPixelStaysWhereItIs) {
    constexpr int kFootprint = 25;  // at most a 5 x 5 neighbourhood of each bad pixel
    std::vector<std::pair<std::string, std::string>> const listing = sweep::parseListing(sweep::runOnce({"--list"}));
    ASSERT_GT(listing.size(), 150u);
    std::vector<std::string> lines;
    for (auto const& [id, mark] : listing) {
        if (mark.find("not built") != std::string::npos) continue;
        sweep::Effect const e = sweep::describe(id);
        std::string line = "--render " + id + " -i " + file("bad.exr") + " --frame 0 --engine cpu";
        for (std::string const& image : e.images) line += " --layer " + image + "=" + file("clean.exr");
        for (std::string const& audio : e.audio) line += " --set \"" + audio + "=" + file("tones.wav") + "\"";
        lines.push_back(line);
    }
    for (char const* id : {"vyxGlow", "filmGlow", "atmosphericGlow", "multiBlur", "channelMultiBlur", "dayForNight",
                           "deband", "fog", "lensBlur", "rays", "glowDarks", "superLED"})
        lines.push_back(std::string("--render ") + id + " -i " + file("bad.exr") + " --engine opencl");
    for (char const* id : {"swishFilmRoll", "swishGlow", "dissolveFilmGlowTransition"})
        lines.push_back(std::string("--render ") + id + " -i " + file("bad.exr") + " --layer background=" +
                        file("clean.exr") + " --clip 0-24 --frame 12 --engine cpu");
    for (std::string const& line : lines) {
        if (std::optional<std::vector<float>> p = render(line)) {
            EXPECT_LE(nonFinite(*p), kFootprint) << line;
        }
    }
}

// The smears sum every pixel's path of samples: a bad pixel reads as 0 there, or every pixel whose
// zoom ray or spin arc crosses it turned NaN (Radial Blur at a large amount or a turn, Prism Blur
// over a wide scale range, the zoom and spin dissolves over their clip), on both engines.
TEST_F(HostileValues, aSmearReadsABadPixelAsNothing) {
    std::string const clip = " --layer background=" + file("clean.exr") + " --clip 0-24 --frame 12";
    struct Case {
        char const* effect;
        std::string settings;
    } const cases[] = {
        {"radialBlur", " --set radialAmount=100"},
        {"radialBlur", " --set blurMode=Zoom --set radialAmount=60 --set rotationAmount=40 --set edgeMode=Transparent"},
        {"prismBlur", " --set transform.scaleStart=140 --set transform.scaleEnd=70"},
        {"smearBlur", " --set transform.angleEnd=30 --set edgeMode=Repeat"},
        {"dissolveCrashZoomTransition", clip},
        {"dissolveSpinBlurTransition", clip},
    };
    for (char const* engine : {"cpu", "opencl"})
        for (Case const& c : cases) {
            std::string const line =
                std::string("--render ") + c.effect + " -i " + file("bad.exr") + " --engine " + engine + c.settings;
            if (std::optional<std::vector<float>> p = render(line)) {
                EXPECT_LE(nonFinite(*p), 1) << line;
            }
        }
}

// A swirl turns each place by the map's value at it, so that on a photo as its own map
// neighbouring pixels sample far apart and the resampler's footprints widen to the spread of their
// places: every footprint over the bad pixel once averaged it into NaN, 58 to 76 pixels of the
// frame. Polar Warp's footprints widen towards its centre and across its angular gap, and a long
// filter reaches far: with many copies around the circle, the Sinc, or turned so that the gap
// falls on the bad pixel, 100 to 2,700 pixels were NaN. A footprint now leaves a bad tap out, on
// both engines.
TEST_F(HostileValues, swirledDisplacementKeepsABadPixelToItself) {
    constexpr int kFootprint = 25;
    struct Case {
        char const* effect;
        char const* settings;
    } const cases[] = {
        {"polarDisplace", " --set swirling=30"},
        {"polarDisplace", " --set swirling=60"},
        {"polarDisplace", " --set swirling=100"},
        {"polarWarp", " --frame 1 --set outerR=5.81954059 --set angleSpeed=500 --set filter=2 --set centerXY=-0.370690024,-0.455066734"},
        {"polarWarp", " --set angleRepeats=100"},
        {"polarWarp", " --set filter=7"},
    };
    for (char const* engine : {"cpu", "opencl"})
        for (Case const& c : cases) {
            std::string const line = std::string("--render ") + c.effect + " -i " + file("bad.exr") + " --engine " + engine + c.settings;
            if (std::optional<std::vector<float>> p = render(line)) {
                EXPECT_LE(nonFinite(*p), kFootprint) << line;
            }
        }
}

}  // namespace
}  // namespace fxx::hostile_test
