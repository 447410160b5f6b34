// The learning effects through the whole host road: the service program, with our learning
// library in test mode (its environment), renders Depth Map ML, License Plate ML and Witness
// Protection ML on image files (Witness Protection ML also on the built-in frame and over a range of
// frames) and Depth Map ML on the built-in frame, on the CPU and with OpenCL
// (the engines agree within 1e-5 in float files), in tiles as the whole frame, and DeNoise ML (CPU
// only) on a three-frame sequence, each frame the mean of its neighbours as the library's test
// mode makes it; Frame Fixer ML, Retimer ML (also a range of frames on its own, and retiming its
// Source Layer) and UpRes ML (also on the built-in frame) on both engines and in tiles, its alpha
// against the bilinear stretch's formula on an opaque frame, one with a single translucent pixel
// and one with an alpha across it; Motion Blur ML's learned flow; and a wide obscuring blur over
// a photograph, which the CPU makes at a reduced scale (within 1e-3 of OpenCL's).
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/ImageFile.h"
#include "ml/ops/tests/SyntheticFace.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/PlatePicture.h"
#include "tests/support/ServiceTest.h"

namespace fxx::mlService_ocl_test {
namespace {

using test::ImagePtr;

class LearningService : public test::ServiceTest {
protected:
    static void SetUpTestSuite() {
        ::setenv("FXX_ML_TEST", "1", 1);  // before the service starts: it inherits the environment
        ServiceTest::SetUpTestSuite();
    }

    // A picture saved as an 8-bit PNG (straight colour), with the library's marker colour over `marker`.
    static std::string save(std::uint32_t seed, std::string const& name, Box marker = Box()) {
        ImagePtr p = test::picture(Size{96, 64}, seed);
        for (int y = marker.y0; y < marker.y1; ++y)
            for (int x = marker.x0; x < marker.x1; ++x) {
                float* q = p->row<float>(y) + x * 4;
                q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
            }
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        ImagePtr const bytes = cpu->convert(cpu->straighten(p), Image::kFormat_UInt8, Image::kChannelMask_RGBA);
        std::string const path = file(name);
        EXPECT_TRUE(ImageFile::save(bytes, String(path), "PNG", 0));
        return path;
    }

    // A float EXR file the service wrote: its values are premultiplied, as they are stored.
    static ImagePtr readExr(std::string const& path) {
        ImagePtr const image = ImageFile::readEXR(String(path), nullptr);
        EXPECT_TRUE(image) << path;
        if (image) image->alphaType = Image::ALPHA_PREMULT;
        return image;
    }

    // The render's picture (a float EXR file, premultiplied).
    static ImagePtr render(std::vector<std::string> arguments, std::string const& name) {
        arguments.insert(arguments.end(), {"--depth", "float"});
        std::string const out = file(name);
        if (!run(arguments, out)) return nullptr;
        return readExr(out);
    }

    static Box whole(ImagePtr const& p) { return p ? p->dod : Box(); }

    // Frame f of a range rendered to `stem`_%04d.exr.
    static ImagePtr frameOf(std::string const& stem, int f) {
        char number[16];
        std::snprintf(number, sizeof number, "_%04d.exr", f);
        return readExr(file(stem + number));
    }

    // How far a retimed 96 x 64 frame is from the library's test-mode blend of source frames a
    // and b (premultiplied): their mean made straight and opaque.
    static double blendError(Image const& out, Image const& a, Image const& b) {
        double worst = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                auto at = [&](Image const& im, int c) { return double(im.row<float>(y)[x * 4 + c]); };
                double const alpha = 0.5 * (at(a, 3) + at(b, 3));
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(at(out, c) - 0.5 * (at(a, c) + at(b, c)) / alpha));
                worst = std::max(worst, std::fabs(at(out, 3) - 1.0));
            }
        return worst;
    }
};

TEST_F(LearningService, DepthMapOnBothEnginesWholeAndInTiles) {
    std::string const input = save(3, "depth-input.png");
    struct Case {
        bool onCard;
        char const* mode;
    };
    for (Case const c : {Case{false, "0"}, Case{false, "4"}, Case{true, "1"}}) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> arguments = {"--render", "mlDepthEstimation", "--set",
                                              std::string("outputMode=") + c.mode};
        if (!c.onCard) arguments.insert(arguments.end(), {"-i", input});
        std::vector<std::string> cpu = arguments, ocl = arguments, tiles = arguments;
        cpu.insert(cpu.end(), {"--engine", "cpu"});
        ocl.insert(ocl.end(), {"--engine", "opencl"});
        tiles.insert(tiles.end(), {"--engine", "cpu", "--tile", "16x12"});
        ImagePtr const a = render(cpu, "depth-cpu.exr"), b = render(ocl, "depth-ocl.exr"),
                       c2 = render(tiles, "depth-tiles.exr");
        ASSERT_TRUE(a && b && c2);
        EXPECT_LE(test::maxDifference(*a, *b, whole(a)), 1e-5);
        EXPECT_LE(test::maxDifference(*a, *c2, whole(a)), 1e-6);
        // A depth map, not a blank picture.
        float lo = 1e9f, hi = -1e9f;
        for (int y = a->dod.y0; y < a->dod.y1; ++y)
            for (int x = 0; x < a->dodWidth(); ++x) {
                lo = std::min(lo, a->row<float>(y)[x * 4]);
                hi = std::max(hi, a->row<float>(y)[x * 4]);
            }
        EXPECT_GT(hi - lo, 0.1f);
    }
}

// The obscured picture mixed into the source by the feathered matte on the CPU, a small detection
// and one over most of the frame: each pixel the source moved toward the picture obscured with
// detection off (read premultiplied, as it is stored) by the matte view's value, B (1 - m) + F m
// worked out here, and the source itself where the matte is 0.
TEST_F(LearningService, TheObscuredPictureIsMixedIntoTheSourceByTheFeatheredMatte) {
    struct Case {
        char const* name;
        Box marker;
    };
    Case const detections[] = {{"a small detection", Box(30, 20, 50, 34)}, {"over most of the frame", Box(6, 4, 90, 58)}};
    for (Case const& k : detections) {
        std::string const input = save(11, "mix-input.png", k.marker);
        ImagePtr const source = readPremultiplied(input, true);
        ASSERT_TRUE(source);
        for (char const* scope : {"licensePlateML", "faceDetection"}) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << scope);
            char const* effect = std::string(scope) == "faceDetection" ? "witnessProtection" : "licensePlateML";
            std::vector<std::string> const arguments = {"--render", effect, "-i", input, "--engine", "cpu", "--set",
                                                        std::string(scope) + ".feather=50"};
            std::vector<std::string> matteView = arguments, off = arguments;
            matteView.insert(matteView.end(), {"--view", "matte"});
            off.insert(off.end(), {"--set", std::string(scope) + ".enable=false"});
            ImagePtr const out = render(arguments, "mix-out.exr"), matte = render(matteView, "mix-matte.exr"),
                           obscured = render(off, "mix-off.exr");
            ASSERT_TRUE(out && matte && obscured);
            int partial = 0;
            double worst = 0;
            for (int y = source->dod.y0; y < source->dod.y1; ++y)
                for (int x = source->dod.x0; x < source->dod.x1; ++x) {
                    double const m = matte->row<float>(y)[std::ptrdiff_t(x - matte->dod.x0) * 4];
                    partial += m > 0 && m < 1;
                    float const* b = source->row<float>(y) + std::ptrdiff_t(x - source->dod.x0) * 4;
                    float const* f = obscured->row<float>(y) + std::ptrdiff_t(x - obscured->dod.x0) * 4;
                    float const* o = out->row<float>(y) + std::ptrdiff_t(x - out->dod.x0) * 4;
                    for (int c = 0; c < 4; ++c) {
                        if (m == 0) {
                            ASSERT_EQ(o[c], b[c]) << x << "," << y << " channel " << c;
                        }
                        worst = std::max(worst, std::abs(o[c] - (b[c] * (1 - m) + f[c] * m)));
                    }
                }
            EXPECT_GT(partial, 0);  // the feather made values between 0 and 1
            EXPECT_LE(worst, 1e-5);
        }
    }
}

// The obscuring effects: the detector sees the whole frame whichever tile is rendered, on a small
// picture and with a wide blur (Blur Amount 100 on 540 lines, a sigma of 33.75 pixels, which the
// CPU makes at half scale, within 1e-3 of OpenCL's full blur: a code value of an 8-bit render)
// over a photograph whose detection is on the frame's left edge; the detection obscured and the
// rest of the frame as it was.
TEST_F(LearningService, ObscuredDetectionsOnBothEnginesWholeAndInTiles) {
    // The street photograph mirrored to 960 x 540, the library's marker colour over `marker`.
    auto const photo = [&](Box const& marker, std::string const& name) {
        cv::Mat const p = cv::imread(test::kStreetPhoto, cv::IMREAD_COLOR);
        if (p.empty()) return std::string();
        cv::Mat frame;
        cv::copyMakeBorder(p, frame, 0, std::max(0, 540 - p.rows), 0, std::max(0, 960 - p.cols), cv::BORDER_REFLECT);
        frame = frame(cv::Rect(0, 0, 960, 540)).clone();
        frame(cv::Rect(marker.x0, marker.y0, marker.width(), marker.height())).setTo(cv::Scalar(255, 0, 255));
        std::string const path = file(name);
        return cv::imwrite(path, frame) ? path : std::string();
    };
    struct Case {
        char const* name;
        std::string input;
        char const* blur;
        char const* tileEngine;  // the tiles against this engine's whole frame
        char const* tile;
        double engines;  // CPU against OpenCL
        Box obscured, untouched;
    };
    Case const cases[] = {
        {"a small picture", save(5, "plate-input.png", Box(30, 20, 70, 36)), "blurAmt=60", "opencl", "16x12", 1e-5,
         Box(32, 22, 68, 34), Box(0, 0, 96, 12)},
        {"a wide blur over a photograph", photo(Box(0, 200, 260, 300), "wide-blur-input.png"), "blurAmt=100", "cpu",
         "200x150", 1e-3, Box(10, 210, 250, 290), Box(300, 0, 960, 540)},
    };
    for (Case const& k : cases) {
        ASSERT_FALSE(k.input.empty()) << k.name << ": its picture could not be made";
        ImagePtr const source = readPremultiplied(k.input, true);
        ASSERT_TRUE(source);
        for (char const* effect : {"licensePlateML", "witnessProtection"}) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << effect);
            std::vector<std::string> const arguments = {"--render", effect, "-i", k.input, "--set", k.blur};
            std::vector<std::string> cpu = arguments, ocl = arguments, tiles = arguments;
            cpu.insert(cpu.end(), {"--engine", "cpu"});
            ocl.insert(ocl.end(), {"--engine", "opencl"});
            tiles.insert(tiles.end(), {"--engine", k.tileEngine, "--tile", k.tile});
            ImagePtr const a = render(cpu, "plate-cpu.exr"), b = render(ocl, "plate-ocl.exr"),
                           c = render(tiles, "plate-tiles.exr");
            ASSERT_TRUE(a && b && c);
            EXPECT_LE(test::maxDifference(*a, *b, whole(a)), k.engines);
            ImagePtr const& tiled = std::string(k.tileEngine) == "cpu" ? a : b;
            EXPECT_LE(test::maxDifference(*tiled, *c, whole(tiled)), 1e-6);
            EXPECT_GT(test::maxDifference(*a, *source, k.obscured), 0.05);  // the detection obscured
            EXPECT_LE(test::maxDifference(*a, *source, k.untouched), 1e-5);  // the rest as it was
        }
    }
}

// Witness Protection ML on the built-in frame, and over a range of frames whose marker moves: each
// frame obscures its own detection and leaves where the others' were, alike on both engines.
TEST_F(LearningService, WitnessProtectionOnTheBuiltInFrameAndOverAFrameRange) {
    ImagePtr const cardCpu = render({"--render", "witnessProtection", "--engine", "cpu"}, "witness-card-cpu.exr");
    ImagePtr const cardOcl = render({"--render", "witnessProtection", "--engine", "opencl"}, "witness-card-ocl.exr");
    ASSERT_TRUE(cardCpu && cardOcl);
    EXPECT_LE(test::maxDifference(*cardCpu, *cardOcl, whole(cardCpu)), 1e-5);

    std::vector<Box> const markers{Box(4, 20, 20, 36), Box(40, 20, 56, 36), Box(76, 20, 92, 36)};
    std::vector<std::string> arguments = {"--render", "witnessProtection", "--depth", "float", "--set", "blurAmt=60",
                                          "--frames", "0-2"};
    std::vector<ImagePtr> sources;
    for (std::size_t k = 0; k < markers.size(); ++k) {
        std::string const in = save(std::uint32_t(60 + k), "witness_" + std::to_string(k) + ".png", markers[k]);
        arguments.insert(arguments.end(), {"-i", in});
        sources.push_back(readPremultiplied(in, true));
    }
    std::vector<std::vector<ImagePtr>> results;
    for (char const* engine : {"cpu", "opencl"}) {
        std::vector<std::string> a = arguments;
        a.insert(a.end(), {"--engine", engine});
        ASSERT_TRUE(run(a, file(std::string("witnessed_") + engine + "_%04d.exr"))) << engine;
        std::vector<ImagePtr> frames;
        for (std::size_t k = 0; k < markers.size(); ++k) {
            char name[48];
            std::snprintf(name, sizeof name, "witnessed_%s_%04zu.exr", engine, k);
            frames.push_back(readExr(file(name)));
            ASSERT_TRUE(frames.back()) << engine << " " << k;
        }
        results.push_back(frames);
    }
    auto const inner = [](Box const& b) { return Box(b.x0 + 4, b.y0 + 4, b.x1 - 4, b.y1 - 4); };
    for (std::size_t k = 0; k < markers.size(); ++k) {
        SCOPED_TRACE(k);
        ImagePtr const& out = results[0][k];
        EXPECT_LE(test::maxDifference(*out, *results[1][k], whole(out)), 1e-5);
        for (std::size_t j = 0; j < markers.size(); ++j) {
            double const d = test::maxDifference(*out, *sources[k], inner(markers[j]));
            if (j == k) EXPECT_GT(d, 0.05) << "frame " << k << "'s detection not obscured";
            else EXPECT_LE(d, 1e-5) << "frame " << k << " obscures frame " << j << "'s detection";
        }
    }
}

TEST_F(LearningService, DenoiseASequenceFrameByFrame) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i) inputs.push_back(save(std::uint32_t(40 + i), "noisy_" + std::to_string(i) + ".png"));
    std::vector<std::string> arguments = {"--render", "mlDenoise", "--engine", "cpu",
                                          "--frames", "0-2",       "--depth",  "float"};
    for (std::string const& in : inputs) arguments.insert(arguments.end(), {"-i", in});
    ASSERT_TRUE(run(arguments, file("clean_%04d.exr")));
    std::vector<ImagePtr> src;
    for (std::string const& in : inputs) src.push_back(readPremultiplied(in, true));
    int const asked[3][3] = {{1, 0, 1}, {0, 1, 2}, {1, 2, 1}};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        ImagePtr const out = frameOf("clean", f);
        ASSERT_TRUE(out);
        double worst = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int k : asked[f]) sum += src[std::size_t(k)]->row<float>(y)[x * 4 + c];
                    worst = std::max(worst, std::fabs(out->row<float>(y)[x * 4 + c] - sum / 3.0));
                }
        EXPECT_LT(worst, 1e-4);
    }
}

// Frame Fixer ML on ten frames, Bad Frame 5 and Repair Duration 3: frames 5, 6 and 7 are the blend
// of frames 4 and 8 at 25, 50 and 75 % (straight, opaque), the others the input; both engines and
// tiles give the same frames.
TEST_F(LearningService, FrameFixerRepairsARunOfTenFrames) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 10; ++i) inputs.push_back(save(std::uint32_t(60 + i), "clip_" + std::to_string(i) + ".png"));
    std::vector<ImagePtr> src;
    for (std::string const& in : inputs) src.push_back(readPremultiplied(in, true));
    std::vector<std::string> base = {"--render", "mlFrameFixer", "--frames", "0-9", "--depth", "float",
                                     "--set", "badFrame=5", "--set", "duration=3"};
    for (std::string const& in : inputs) base.insert(base.end(), {"-i", in});
    struct Run {
        char const* name;
        std::vector<std::string> extra;
    };
    std::vector<std::vector<ImagePtr>> results;
    for (Run const& r : {Run{"cpu", {"--engine", "cpu"}}, Run{"ocl", {"--engine", "opencl"}},
                         Run{"tiles", {"--engine", "cpu", "--tile", "16x12"}}}) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), r.extra.begin(), r.extra.end());
        ASSERT_TRUE(run(arguments, file(std::string("fixed_") + r.name + "_%04d.exr")));
        std::vector<ImagePtr> frames;
        for (int f = 0; f < 10; ++f) {
            frames.push_back(frameOf(std::string("fixed_") + r.name, f));
            ASSERT_TRUE(frames.back());
        }
        results.push_back(frames);
    }
    for (int f = 0; f < 10; ++f) {
        SCOPED_TRACE(f);
        ImagePtr const& out = results[0][std::size_t(f)];
        EXPECT_LE(test::maxDifference(*out, *results[1][std::size_t(f)], whole(out)), 1e-5);
        EXPECT_LE(test::maxDifference(*out, *results[2][std::size_t(f)], whole(out)), 1e-6);
        if (f < 5 || f > 7) {
            EXPECT_LE(test::maxDifference(*out, *src[std::size_t(f)], whole(out)), 1e-6);
            continue;
        }
        double const k = (f - 4) / 4.0, worst = [&] {
            double w = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 96; ++x) {
                    auto at = [&](Image const& i, int c) { return double(i.row<float>(y)[x * 4 + c]); };
                    double const a = (1 - k) * at(*src[4], 3) + k * at(*src[8], 3);
                    for (int c = 0; c < 3; ++c)
                        w = std::max(w, std::fabs(at(*out, c) - ((1 - k) * at(*src[4], c) + k * at(*src[8], c)) / a));
                    w = std::max(w, std::fabs(at(*out, 3) - 1.0));
                }
            return w;
        }();
        EXPECT_LT(worst, 1e-4);
    }
}

// Retimer ML at speed 50 over ten frames: even frames show source frame t / 2, odd ones the mean
// of frames (t - 1) / 2 and (t + 1) / 2 (straight, opaque); both engines and tiles give the same
// frames, and a range rendered on its own gives the frames of the whole run (the speed integral
// starts at frame 0 whatever the range).
TEST_F(LearningService, RetimerAtHalfSpeedOnBothEnginesInTilesAndRanges) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 10; ++i) inputs.push_back(save(std::uint32_t(90 + i), "retime_" + std::to_string(i) + ".png"));
    std::vector<ImagePtr> src;
    for (std::string const& in : inputs) src.push_back(readPremultiplied(in, true));
    std::vector<std::string> base = {"--render", "mlRetimer", "--depth", "float", "--set", "speed=50"};
    for (std::string const& in : inputs) base.insert(base.end(), {"-i", in});
    struct Run {
        char const* name;
        char const* frames;
        std::vector<std::string> extra;
    };
    std::vector<std::vector<ImagePtr>> results;
    for (Run const& r :
         {Run{"cpu", "0-9", {"--engine", "cpu"}}, Run{"ocl", "0-9", {"--engine", "opencl"}},
          Run{"tiles", "0-9", {"--engine", "opencl", "--tile", "16x12"}}, Run{"range", "3-5", {"--engine", "cpu"}}}) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), {"--frames", r.frames});
        arguments.insert(arguments.end(), r.extra.begin(), r.extra.end());
        ASSERT_TRUE(run(arguments, file(std::string("retimed_") + r.name + "_%04d.exr")));
        std::vector<ImagePtr> frames(10);
        int const first = r.frames[0] - '0', last = r.frames[2] - '0';
        for (int f = first; f <= last; ++f) {
            frames[std::size_t(f)] = frameOf(std::string("retimed_") + r.name, f);
            ASSERT_TRUE(frames[std::size_t(f)]) << r.name << " " << f;
        }
        results.push_back(frames);
    }
    for (int f = 0; f < 10; ++f) {
        SCOPED_TRACE(f);
        ImagePtr const& out = results[0][std::size_t(f)];
        EXPECT_LE(test::maxDifference(*out, *results[1][std::size_t(f)], whole(out)), 1e-5);
        EXPECT_LE(test::maxDifference(*results[1][std::size_t(f)], *results[2][std::size_t(f)], whole(out)), 1e-6);
        if (f >= 3 && f <= 5) {
            EXPECT_EQ(test::maxDifference(*out, *results[3][std::size_t(f)], whole(out)), 0.0);
        }
        EXPECT_LT(blendError(*out, *src[std::size_t(f / 2)], *src[std::size_t((f + 1) / 2)]), 1e-4);
    }

    // The built-in frame (the same at every time) at half speed: the card itself, straight and
    // opaque, alike on both engines.
    ImagePtr const cardCpu = render({"--render", "mlRetimer", "--set", "speed=50", "--frame", "3", "--engine", "cpu"},
                                    "retime-card-cpu.exr");
    ImagePtr const cardOcl = render(
        {"--render", "mlRetimer", "--set", "speed=50", "--frame", "3", "--engine", "opencl"}, "retime-card-ocl.exr");
    ASSERT_TRUE(cardCpu && cardOcl);
    EXPECT_LE(test::maxDifference(*cardCpu, *cardOcl, whole(cardCpu)), 1e-5);
    ImagePtr const card = render({"--render", "mlRetimer", "--set", "speed=100", "--frame", "0", "--engine", "cpu"},
                                 "retime-card-plain.exr");
    ASSERT_TRUE(card);
    EXPECT_LE(test::maxDifference(*cardCpu, *card, whole(card)), 1e-5);
}

// Retimer ML with a Source Layer (--layer source=...): the layer is what is retimed, fetched at the
// same retimed source times as the input would be, so at half speed output frame f blends layer
// frames f / 2 and (f + 1) / 2, on both engines and in tiles; the input is not read.
TEST_F(LearningService, RetimerRetimesItsSourceLayer) {
    std::vector<std::string> base = {"--render", "mlRetimer", "--depth", "float", "--set", "speed=50", "--frames", "0-9"};
    std::vector<ImagePtr> layer;
    for (int i = 0; i < 10; ++i) {
        std::string const n = std::to_string(i);
        base.insert(base.end(), {"-i", save(std::uint32_t(20 + i), "plain_" + n + ".png"), "--layer",
                                 "source=" + save(std::uint32_t(40 + 3 * i), "layer_" + n + ".png")});
        layer.push_back(readPremultiplied(file("layer_" + n + ".png"), true));
    }
    for (std::vector<std::string> const& extra : {std::vector<std::string>{"--engine", "cpu"}, std::vector<std::string>{"--engine", "opencl"},
                                                  std::vector<std::string>{"--engine", "cpu", "--tile", "16x12"}}) {
        SCOPED_TRACE(extra.back());
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ASSERT_TRUE(run(arguments, file("layered_%04d.exr")));
        for (int f = 0; f < 10; ++f) {
            SCOPED_TRACE(f);
            ImagePtr const out = frameOf("layered", f);
            ASSERT_TRUE(out);
            EXPECT_LT(blendError(*out, *layer[std::size_t(f / 2)], *layer[std::size_t((f + 1) / 2)]), 1e-4);
        }
    }
}

// UpRes ML at 200 % of a 96 x 64 picture: the frame shows the centre window (48, 32, 144, 96) of the
// enlarged picture, its colour OpenCV's bilinear resize of the picture the host hands over; both
// engines and tiles agree; the built-in frame renders on both engines alike.
TEST_F(LearningService, UpResOnBothEnginesInTilesAndOnTheBuiltInFrame) {
    std::string const input = save(21, "upres-input.png");
    ImagePtr const source = readPremultiplied(input, true);
    std::vector<std::string> const arguments = {"--render", "mlUpRes", "-i", input, "--set", "sharpen=0"};
    std::vector<std::string> cpu = arguments, ocl = arguments, tiles = arguments;
    cpu.insert(cpu.end(), {"--engine", "cpu"});
    ocl.insert(ocl.end(), {"--engine", "opencl"});
    tiles.insert(tiles.end(), {"--engine", "opencl", "--tile", "16x12"});
    ImagePtr const a = render(cpu, "upres-cpu.exr"), b = render(ocl, "upres-ocl.exr"),
                   c = render(tiles, "upres-tiles.exr");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->dod, Box(0, 0, 96, 64));
    EXPECT_LE(test::maxDifference(*a, *b, whole(a)), 1e-5);
    EXPECT_LE(test::maxDifference(*b, *c, whole(b)), 1e-6);
    cv::Mat m(64, 96, CV_32FC4), big;
    for (int y = 0; y < 64; ++y) std::memcpy(m.ptr<float>(y), source->row<float>(y), 96 * 16);
    cv::resize(m, big, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    double worst = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            for (int k = 0; k < 3; ++k)
                worst = std::max(
                    worst, double(std::fabs(a->row<float>(y)[x * 4 + k] - big.ptr<float>(y + 32)[(x + 48) * 4 + k])));
    EXPECT_LE(worst, 1e-5);

    // With the default sharpening, on the built-in frame.
    ImagePtr const cardCpu = render({"--render", "mlUpRes", "--engine", "cpu"}, "upres-card-cpu.exr");
    ImagePtr const cardOcl = render({"--render", "mlUpRes", "--engine", "opencl"}, "upres-card-ocl.exr");
    ASSERT_TRUE(cardCpu && cardOcl);
    EXPECT_LE(test::maxDifference(*cardCpu, *cardOcl, whole(cardCpu)), 1e-4);
}

// UpRes ML's alpha is the frame's as the "extract" child measures it at its defaults (the band
// window at 1 of width 1.6: a smoothstep from 1 - 1.6 x 0.6666 up to 1, so 1 stays 1) stretched
// bilinearly to 200 % (the "scale" child's mapping: enlarged pixel (X, Y) reads the frame at
// (X / 2, Y / 2)), against those formulas on the frame as the service reads it: on a frame opaque
// but for one translucent pixel (so the alpha of an opaque frame, known without a stretch, is not
// taken for it), an opaque one and one with an alpha across it; on the CPU whole (the result made
// in the host's destination) and in tiles, and with OpenCL; the third frame of three the same as
// the first.
TEST_F(LearningService, UpResStretchesTheFramesAlpha) {
    struct Frame {
        char const* name;
        float (*alpha)(int x, int y);
    };
    Frame const frames[] = {
        {"one-translucent", [](int x, int y) { return x == 40 && y == 30 ? 0.25f : 1.0f; }},
        {"opaque", [](int, int) { return 1.0f; }},
        {"ramp", [](int x, int y) { return float(40 + x + y) / 200.0f; }},
    };
    struct Road {
        char const* name;
        std::vector<std::string> arguments;
        double bound;
    };
    Road const roads[] = {{"cpu", {"--engine", "cpu"}, 2e-6},
                          {"cpu tiles", {"--engine", "cpu", "--tile", "16x12"}, 2e-6},
                          {"opencl", {"--engine", "opencl"}, 1e-5}};
    for (Frame const& f : frames) {
        ImagePtr p = test::picture(Size{96, 64}, 5);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                float* q = p->row<float>(y) + x * 4;
                q[3] = f.alpha(x, y);
                for (int c = 0; c < 3; ++c) q[c] = std::min(q[c], q[3]);
            }
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        std::string const input = file(std::string("upres-alpha-") + f.name + ".png");
        ASSERT_TRUE(ImageFile::save(cpu->convert(cpu->straighten(p), Image::kFormat_UInt8, Image::kChannelMask_RGBA),
                                    String(input), "PNG", 0));
        ImagePtr const source = readPremultiplied(input, true);
        ASSERT_TRUE(source);
        auto const frameAlpha = [&](int x, int y) {
            double const low = 1.0 - 1.6 * 0.6666, a = double(source->row<float>(y)[x * 4 + 3]);
            double const t = std::clamp((a - low) / (1.0 - low), 0.0, 1.0);
            return t * t * (3.0 - 2.0 * t);
        };
        for (Road const& r : roads) {
            SCOPED_TRACE(::testing::Message() << f.name << ", " << r.name);
            // Three frames of the picture: from the second render on, the host's destination takes
            // the result the render before made (its offer, image/OutputOffer.h), the first is
            // copied into it; they are the same to the bit.
            std::vector<std::string> arguments = {"--render", "mlUpRes", "-i", input, "-i", input, "-i", input,
                                                  "--set", "sharpen=0", "--depth", "float"};
            arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
            ASSERT_TRUE(run(arguments, file("upres-alpha_%04d.exr")));
            ImagePtr const first = frameOf("upres-alpha", 0), out = frameOf("upres-alpha", 2);
            ASSERT_TRUE(first && out);
            ASSERT_EQ(out->dod, Box(0, 0, 96, 64));
            EXPECT_EQ(test::maxDifference(*out, *first, whole(out)), 0.0);
            // Output (x, y) is enlarged pixel (x + 48, y + 32): the frame's middle, no tap past its edge.
            double worst = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 96; ++x) {
                    int const X = x + 48, Y = y + 32, x0 = X / 2, y0 = Y / 2;
                    double const fx = X % 2 ? 0.5 : 0.0, fy = Y % 2 ? 0.5 : 0.0;
                    double const want = (1 - fy) * ((1 - fx) * frameAlpha(x0, y0) + fx * frameAlpha(x0 + 1, y0)) +
                                        fy * ((1 - fx) * frameAlpha(x0, y0 + 1) + fx * frameAlpha(x0 + 1, y0 + 1));
                    worst = std::max(worst, std::fabs(double(out->row<float>(y)[x * 4 + 3]) - want));
                }
            EXPECT_LE(worst, r.bound);
        }
    }
}

// Motion Blur ML on its learned path: the flow child reads the marker moving (5, 3) pixels a frame
// (the layer "source" left unconnected stands in for the input at every frame), and the frame is
// blurred along that motion, alike on both engines.
TEST_F(LearningService, MotionBlurLearnsTheMotionOfASequence) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i)
        inputs.push_back(save(std::uint32_t(7), "moving_" + std::to_string(i) + ".png",
                              Box(20 + 5 * i, 16 + 3 * i, 36 + 5 * i, 28 + 3 * i)));
    ImagePtr const source = readPremultiplied(inputs[1], true);
    std::vector<std::string> base = {"--render", "mlMotionBlur", "--frames", "1-1", "--depth", "float"};
    for (std::string const& in : inputs) base.insert(base.end(), {"-i", in});
    std::vector<std::string> cpu = base, ocl = base;
    cpu.insert(cpu.end(), {"--engine", "cpu"});
    ocl.insert(ocl.end(), {"--engine", "opencl"});
    ASSERT_TRUE(run(cpu, file("blurred_cpu_%04d.exr")));
    ASSERT_TRUE(run(ocl, file("blurred_ocl_%04d.exr")));
    ImagePtr const a = readExr(file("blurred_cpu_0001.exr")), b = readExr(file("blurred_ocl_0001.exr"));
    ASSERT_TRUE(a && b);
    EXPECT_LE(test::maxDifference(*a, *b, whole(a)), 1e-4);
    EXPECT_GT(test::maxDifference(*a, *source, whole(a)), 0.1);  // blurred, not handed on
}

// In test mode the marker matte is smoothed pixel by pixel in the same way: a pixel the marker
// covers in the frames around it (their weights reaching half the window's) is in the matte.
TEST_F(LearningService, SmoothMotionSmoothsTheMarkerOverTime) {
    Box const marker(30, 20, 60, 44);
    std::vector<std::string> arguments = {"--render", "witnessProtection", "--view", "matte", "--frame", "3", "--set",
                                          "faceDetection.feather=0"};
    for (int i = 0; i < 7; ++i)
        arguments.insert(arguments.end(), {"-i", save(4, "marker" + std::to_string(i) + ".png", i == 3 ? Box() : marker)});
    for (int level : {0, 2}) {
        std::vector<std::string> a = arguments;
        a.insert(a.end(), {"--set", "faceDetection.smoothingLevel=" + std::to_string(level)});
        ImagePtr const m = render(a, "marker-matte.exr");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->row<float>(30)[40 * 4], level == 0 ? 0.0f : 1.0f) << level;
        EXPECT_EQ(m->row<float>(5)[5 * 4], 0.0f) << level;
    }
}

// Witness Protection ML in real mode over a pan of seven frames of a synthetic face (OpenCV's
// cascade), the face matte shown: "Smooth Motion" smooths the detections over time as its levels
// say. Level 0 takes each frame alone; from level 2 on a face missing from one frame of the run is
// filled in and a face found in one frame alone dropped, so the blur does not flicker; level 1, the
// mildest, weighs the frame itself above its neighbours together and fills in nothing.
class LearningServiceRealMode : public LearningService {
protected:
    static void SetUpTestSuite() {
        ::unsetenv("FXX_ML_TEST");
        ServiceTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        ServiceTest::TearDownTestSuite();
        ::setenv("FXX_ML_TEST", "1", 1);
    }

    // Frame i of a clip of seven: the face at (160 + 4 (i - 3), 120) on a 320x240 ground where
    // `shown` says, the ground alone elsewhere.
    static std::vector<std::string> clip(std::string const& name, std::vector<bool> const& shown) {
        std::vector<std::string> files;
        boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
        for (int i = 0; i < 7; ++i) {
            std::optional<Point2D> const face =
                shown[std::size_t(i)] ? std::optional<Point2D>(Point2D{160.0f + 4.0f * float(i - 3), 120.0f}) : std::nullopt;
            ImagePtr const bytes = cpu->convert(test::syntheticFrame(Size{320, 240}, face), Image::kFormat_UInt8,
                                                Image::kChannelMask_RGBA);
            files.push_back(file(name + std::to_string(i) + ".png"));
            EXPECT_TRUE(ImageFile::save(bytes, String(files.back()), "PNG", 0));
        }
        return files;
    }

    // The face matte of frame n at the smoothing level: its value at (x, y).
    static float matteAt(std::vector<std::string> const& files, int level, int n, int x, int y) {
        std::vector<std::string> arguments = {"--render", "witnessProtection", "--view", "matte", "--frame",
                                              std::to_string(n), "--set", "faceDetection.feather=0", "--set",
                                              "faceDetection.smoothingLevel=" + std::to_string(level)};
        for (std::string const& f : files) arguments.insert(arguments.end(), {"-i", f});
        ImagePtr const m = render(arguments, "witness-matte.exr");
        EXPECT_TRUE(m);
        return m ? m->row<float>(y)[std::ptrdiff_t(x) * 4] : -1.0f;
    }
};

TEST_F(LearningServiceRealMode, SmoothMotionSmoothsTheFacesOverTime) {
    // Frame 3 of the pan lacks the face.
    std::vector<std::string> const pan = clip("pan", {true, true, true, false, true, true, true});
    EXPECT_EQ(matteAt(pan, 0, 2, 156, 120), 1.0f) << "the cascade finds the face";
    EXPECT_EQ(matteAt(pan, 0, 3, 160, 120), 0.0f);
    EXPECT_EQ(matteAt(pan, 1, 3, 160, 120), 0.0f);
    for (int level : {2, 3, 4}) EXPECT_EQ(matteAt(pan, level, 3, 160, 120), 1.0f) << level;
    EXPECT_EQ(matteAt(pan, 4, 4, 164, 120), 1.0f);
    // A face in frame 3 alone.
    std::vector<std::string> const once = clip("once", {false, false, false, true, false, false, false});
    EXPECT_EQ(matteAt(once, 0, 3, 160, 120), 1.0f);
    EXPECT_EQ(matteAt(once, 1, 3, 160, 120), 1.0f);
    for (int level : {2, 4}) EXPECT_EQ(matteAt(once, level, 3, 160, 120), 0.0f) << level;
}

}  // namespace
}  // namespace fxx::mlService_ocl_test
