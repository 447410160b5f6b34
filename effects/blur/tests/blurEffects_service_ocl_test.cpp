// The blur effects through the whole host road: the service program renders each effect on an
// image file and on its built-in frame, on the CPU and with OpenCL, whole and in tiles. The
// engines must agree within the effect's stated tolerance, tiles must give the whole frame, and
// settings that leave the picture alone must give back the source.
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/blur/tests/ServiceRun.h"
#include "effects/blur/tests/SltReference.h"

namespace fxx::blurEffects_service_ocl_test {
namespace {

using test::Picture;

// Tolerances of the engines through the road (16-bit files, a rounding step 1.5e-5): the channel
// blurs sum the same weights in the same order (2e-4 on the bright test card; the YUV blur's
// straightening and conversion back scale that, and its tiles, further), the smear's
// relaxed-maths kernel lands bilinear taps a little differently from the CPU, as the directional
// blur's turns do (1e-3).
struct EffectCase {
    char const* name;
    char const* effect;
    std::vector<std::string> settings;
    double engines;          // CPU against OpenCL, of full scale
    double tiles = 2.0 / 65535;  // tiles against the whole frame
    bool tiled = true;           // false: the result depends on the region computed
    bool matteLayer = false;     // a matte file bound to the layer "matte"
};
void PrintTo(EffectCase const& c, std::ostream* os) { *os << c.name; }

std::vector<EffectCase> const& cases() {
    static std::vector<EffectCase> const all = {
        {"channelBlur", "channelMultiBlur", {"blur=40"}, 2e-4},
        {"channelBlurGaussian", "channelMultiBlur", {"quality=Gaussian", "scaleX=200"}, 2e-4},
        {"smearBlur", "smearBlur", {}, 1e-3},
        {"smearSpin", "smearBlur", {"transform.angleEnd=20", "transform.scaleEnd=100", "edgeMode=Repeat"}, 1e-3},
        {"prism", "prismBlur", {"transform.positionEnd=0.05,0"}, 1e-3},
        {"radialZoom", "radialBlur", {"blurMode=Zoom", "rotationAmount=10"}, 1e-3},
        {"radialBlur", "radialBlur", {"radialAmount=-40", "applyMode=Normal", "applyMix=60"}, 1e-3},
        {"directional", "directionalBlur", {}, 1e-3},
        {"channelYuv", "channelYUVMultiBlur", {"scaleLuma=40"}, 1e-3, 1e-4},
        // The matte layer's alpha is the matte. The running sums of the frame's 640-pixel lines reach
        // hundreds, so a window's difference of two sums keeps about 1e-4 (the kernel divides
        // relaxed).
        {"slt", "sltBlur", {"radius=30"}, 3e-4, 2.0 / 65535, true, true},
        {"sltPyramidTransparent", "sltBlur", {"quality=Pyramid", "edgeMode=Transparent", "radiusXY=150,50"}, 3e-4,
         2.0 / 65535, true, true},
        // The detail block filters at the scale of the region it computes: no tiles.
        {"detail", "vyxDetail", {"course=2", "fine=-3"}, 1e-3, 0, false},
        // The fine band alone lifted: on the CPU its one smoothing, the recombination made as the last
        // columns' pass goes.
        {"detailFine", "vyxDetail", {"fine=2"}, 1e-3, 0, false},
        {"detailMatte", "vyxDetail", {"medium=3", "matte.enable=1", "matte.blur=20"}, 1e-3, 0, false},
        {"channelYuvGaussian", "channelYUVMultiBlur", {"quality=Gaussian", "scaleV=450"}, 1e-3, 1e-4},
        {"directionalVertical", "directionalBlur", {"angle=0", "quality=Box", "edgeMode=Repeat"}, 1e-3},
    };
    return all;
}

class BlurEffectService : public test::PictureServiceTest, public ::testing::WithParamInterface<EffectCase> {
protected:
    std::vector<std::string> arguments(std::vector<std::string> base) const {
        for (std::string const& s : GetParam().settings) base.insert(base.end(), {"--set", s});
        return base;
    }
};

// An image file and the built-in frame on both engines; tiles on both.
TEST_P(BlurEffectService, RendersOnBothEnginesWholeAndInTiles) {
    EffectCase const& c = GetParam();
    std::string const input = savePattern(Size{128, 96}, 21, "input.png");
    for (bool card : {false, true}) {
        SCOPED_TRACE(card ? "test card" : "image file");
        std::vector<std::string> base = {"--render", c.effect, "--depth", "float"};
        if (!card) base.insert(base.end(), {"-i", input});
        // A matte of the frame's size (the built-in frame is 640 x 360).
        if (c.matteLayer)
            base.insert(base.end(), {"--layer", "matte=" + savePattern(card ? Size{640, 360} : Size{128, 96}, 4,
                                                                        card ? "card-matte.png" : "matte.png")});
        std::vector<std::string> const args = arguments(base);
        std::vector<std::string> cpu = args, ocl = args;
        cpu.insert(cpu.end(), {"--engine", "cpu"});
        ocl.insert(ocl.end(), {"--engine", "opencl"});
        Picture const onCpu = render(cpu, "cpu.png");
        Picture const onOcl = render(ocl, "ocl.png");
        ASSERT_GT(onCpu.box.width(), 0);
        ASSERT_EQ(onOcl.box, onCpu.box);
        EXPECT_LT(test::maxDifference(onCpu, onOcl, onCpu.box), c.engines + 1.0 / 65535);
        if (card || !c.tiled) continue;
        for (auto const& [engine, whole] : {std::pair{"cpu", &onCpu}, std::pair{"opencl", &onOcl}})
            for (char const* tile : {"32", "50x30"}) {
                std::vector<std::string> tiled = args;
                tiled.insert(tiled.end(), {"--engine", engine, "--tile", tile});
                Picture const tiles = render(tiled, "tiled.png");
                ASSERT_EQ(tiles.box, whole->box) << engine << " " << tile;
                EXPECT_LT(test::maxDifference(tiles, *whole, whole->box), c.tiles) << engine << " " << tile;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, BlurEffectService, ::testing::ValuesIn(cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// SLT Blur without a matte layer blurs the whole frame by its radius: a plain box blur with the end
// pixels repeated, horizontal then vertical, here at the largest radius, whose windows (181 and
// 183 pixels) are wider than the 160-pixel frame. (It once took the picture's own brightness as the
// matte: the radius jumped from pixel to pixel and the picture broke into vertical streaks.)
class SltBlurService : public test::PictureServiceTest {};

TEST_F(SltBlurService, WithoutAMatteLayerItIsABoxBlurOfItsRadius) {
    std::string const input = savePattern(Size{160, 90}, 9, "slt-source.png");
    Picture const src = test::readPicture(input);
    double const r = double(1000.0f * (90.0f / 1000.0f * (100.0f * 0.01f)));
    int const K = int(std::floor(r));
    double const f = r - K;
    // One pass along x of the line formula with a full matte, in doubles.
    auto pass = [&](Picture const& s) {
        Picture out(Box(s.box.y0, s.box.x0, s.box.y1, s.box.x1), 4);  // written transposed
        for (int y = s.box.y0; y < s.box.y1; ++y)
            for (int x = s.box.x0; x < s.box.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    auto px = [&](int i) { return s.at(std::clamp(i, s.box.x0, s.box.x1 - 1), y, c); };
                    double d0 = 0;
                    for (int i = x - K; i <= x + K; ++i) d0 += px(i);
                    double const d1 = (d0 + px(x - K - 1) + px(x + K + 1)) / (2 * K + 3);
                    d0 /= 2 * K + 1;
                    out.at(y, x, c) = d0 + (d1 - d0) * f;
                }
        return out;
    };
    Picture const want = pass(pass(src));
    for (char const* engine : {"cpu", "opencl"}) {
        Picture const got = render({"--render", "sltBlur", "-i", input, "--engine", engine, "--depth", "float", "--set",
                                    "radius=1000"},
                                   "slt-wide.png");
        ASSERT_EQ(got.box, src.box) << engine;
        EXPECT_LT(test::maxDifference(got, want, src.box), 2e-4) << engine;
    }
}

// Under a soft elliptical matte layer at radii up to the frame's height, each pixel takes the
// window of its own radii (SltReference.h) on both engines: no streaks down the frame, where
// separable passes at each pixel's radius gathered the sharp rows outside the matte into it.
TEST_F(SltBlurService, UnderASoftMatteEachPixelTakesTheWindowOfItsOwnRadii) {
    Size const size{80, 45};
    std::string const input = savePattern(size, 12, "slt-soft-source.png");
    Box const frame(0, 0, size.width, size.height);
    boost::intrusive_ptr<Image> ellipse(
        new Image(Image::Descriptor{size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, frame}));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            double const u = (x + 0.5) / size.width * 2 - 1, v = (y + 0.5) / size.height * 2 - 1;
            double const e = std::max(0.0, 1 - (u * u + v * v));
            float* p = reinterpret_cast<float*>(ellipse->pixel(x, y));
            p[0] = p[1] = p[2] = 1.0f;
            p[3] = float(e * e * (3 - 2 * e));
        }
    std::string const matteFile = file("slt-soft-matte.png");
    ASSERT_TRUE(ImageFile::save(ellipse, String(matteFile), "PNG", 100));
    Picture const src = test::readPicture(input), matte = test::readPicture(matteFile);
    for (char const* radius : {"300", "1000"}) {
        float const r = float(std::atof(radius)) * (45.0f / 1000.0f * (100.0f * 0.01f));
        Picture const want = test::slt::underMatte(src, [&](int x, int y) { return matte.at(x, y, 3); }, r, r, 1, true, true);
        for (char const* engine : {"cpu", "opencl"}) {
            SCOPED_TRACE(std::string("radius ") + radius + ", " + engine);
            Picture const got = render({"--render", "sltBlur", "-i", input, "--layer", "matte=" + matteFile, "--engine", engine,
                                        "--depth", "float", "--set", std::string("radius=") + radius},
                                       "slt-soft.png");
            ASSERT_EQ(got.box, src.box);
            EXPECT_LT(test::maxDifference(got, want, src.box), 2e-4);
        }
    }
}

// A path's angles reach past one turn: Prism Blur from 720 to 360 degrees turns as from 360 to 0
// (the same maps), far from its input (the host once held 720 at a turn's limit, 360, and the
// path did not turn at all).
class SmearTurnsService : public test::PictureServiceTest {};

TEST_F(SmearTurnsService, PrismBlurTurnsPastOneTurn) {
    std::string const input = savePattern(Size{128, 96}, 11, "turns.png");
    Picture const src = test::readPicture(input);
    auto turned = [&](char const* from, char const* to) {
        return render({"--render", "prismBlur", "-i", input, "--depth", "float", "--set", from, "--set", to, "--set",
                       "transform.scaleStart=100", "--set", "transform.scaleEnd=100"},
                      "turned.png");
    };
    Picture const two = turned("transform.angleStart=720", "transform.angleEnd=360");
    Picture const one = turned("transform.angleStart=360", "transform.angleEnd=0");
    ASSERT_EQ(two.box, src.box);
    ASSERT_EQ(one.box, src.box);
    EXPECT_LT(test::maxDifference(two, one, src.box), 1e-3);
    EXPECT_GT(test::maxDifference(two, src, src.box), 0.1);
}

struct IdentityCase {
    char const* name;
    char const* effect;
    std::vector<std::string> settings;
    double tolerance = 2.0 / 65535;
};
void PrintTo(IdentityCase const& c, std::ostream* os) { *os << c.name; }

class BlurEffectIdentity : public test::PictureServiceTest, public ::testing::WithParamInterface<IdentityCase> {};

// Settings that leave the picture alone give back the source file, on both engines.
TEST_P(BlurEffectIdentity, GivesBackTheSource) {
    IdentityCase const& c = GetParam();
    std::string const input = savePattern(Size{96, 64}, 5, "source.png");
    Picture const src = test::readPicture(input);
    for (char const* engine : {"cpu", "opencl"}) {
        std::vector<std::string> args = {"--render", c.effect, "-i", input, "--engine", engine, "--depth", "float"};
        for (std::string const& s : c.settings) args.insert(args.end(), {"--set", s});
        Picture const out = render(args, "identity.png");
        ASSERT_EQ(out.box, src.box) << engine;
        EXPECT_LT(test::maxDifference(out, src, src.box), c.tolerance) << engine;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Effects, BlurEffectIdentity,
    ::testing::Values(IdentityCase{"channelBlurZero", "channelMultiBlur", {"blur=0"}},
                      IdentityCase{"smearGlobalTransformZero", "smearBlur", {"transform.xformScale=0"}},
                      IdentityCase{"prismGlobalTransformZero", "prismBlur", {"transform.xformScale=0"}},
                      IdentityCase{"radialNothing", "radialBlur", {"radialAmount=0"}},
                      // The two conversions' rounded coefficients miss an exact round trip by up to 1e-3.
                      IdentityCase{"channelYuvNothing", "channelYUVMultiBlur", {"blur=0"}, 1e-3},
                      IdentityCase{"detailNothing", "vyxDetail", {}},
                      IdentityCase{"sltNothing", "sltBlur", {"radius=0"}},
                      IdentityCase{"directionalNothing", "directionalBlur", {"blur=0", "angle=90"}}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fxx::blurEffects_service_ocl_test
