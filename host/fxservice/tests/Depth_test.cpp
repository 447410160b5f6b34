// Depth end to end: EXR and 16-bit files render through float tiles and come out as deep as asked,
// values above 1 kept.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <algorithm>

#include "host/fxservice/Effects.h"
#include "host/fxservice/FrameRead.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::Depth_test {

using fxtest::Pixels;

namespace {

// A bright picture: a ramp up to 4 with a soft alpha edge.
std::array<float, 4> bright(int x, int y) {
    float const a = x < 8 ? 0.5f : 1.0f;
    float const v = 4.0f * float(x) / 63.0f;
    return {v * a, 0.25f * a, float(y) / 35.0f * a, a};
}

// The Blur effect's own float result on the frame, rendered through the headless host on float
// tiles in memory.
Pixels effectOnFloatTiles(IOSurfaceRef const& frame, std::vector<std::string> const& settings) {
    fxx::headless::Host host;
    std::string error;
    std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, "multiBlur", &error);
    EXPECT_TRUE(session) << error;
    if (!session) return {};
    for (std::string const& s : settings) EXPECT_TRUE(fxservice::setParameter(*session, s, &error)) << error;
    session->instance->parameters().setConstant(6, std::int32_t(3));  // the CPU
    session->instance->timeline().setFrameRate(25, 1);
    session->instance->setClip(fxx::headless::Clip::surfaces([frame](std::int64_t) { return frame; }, 100));
    fxx::headless::RenderRequest request;
    request.format = kCVPixelFormatType_128RGBAFloat;
    request.keepSurface = true;
    fxx::headless::RenderResult const result = session->instance->render(request);
    EXPECT_TRUE(result.ok) << result.failure;
    return result.surface ? fxtest::framePixels(result.surface) : Pixels{};
}

}  // namespace

// An EXR renders through float tiles; the EXR written (half by default, float when asked) holds the
// effect's own float result, values above 1 included, as OpenEXR reads it back.
TEST(Depth, ExrRendersThroughFloatTilesAndComesOutUnclamped) {
    fxx::test::TempDir dir;
    std::string const in = dir.file("bright.exr");
    fxtest::exrWrite(in, 64, 36, bright);
    std::vector<std::string> const settings{"blur=60", "quality=Gaussian"};
    IOSurfaceRef const frame = fxservice::readFrame(
        in, kCVPixelFormatType_128RGBAFloat, [](int w, int h) { return IOSurfaceCreate({std::size_t(w), std::size_t(h), kCVPixelFormatType_128RGBAFloat}); },
        nullptr);
    ASSERT_TRUE(frame);
    Pixels const expected = effectOnFloatTiles(frame, settings);
    ASSERT_EQ(expected.width, 64);
    EXPECT_GT(*std::max_element(expected.values.begin(), expected.values.end()), 2.0);

    struct Case {
        std::string depth;
        bool halves;
    } const cases[] = {{"", true}, {"half", true}, {"float", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE("--depth " + c.depth);
        fxservice::RenderOptions o;
        o.effect = "multiBlur";
        o.inputs = {in};
        o.output = dir.file("out" + c.depth + ".exr");
        o.assignments = settings;
        o.engine = "cpu";
        o.depth = c.depth;
        auto [status, err] = fxtest::render(o);
        ASSERT_EQ(status, 0) << err;
        Pixels const got = fxtest::exrRead(o.output);
        ASSERT_EQ(got.width, 64);
        double worst = 0;
        for (std::size_t i = 0; i < got.values.size(); ++i) {
            // A half tile holds the result in half samples already; float tiles are halved on writing.
            double const want = c.halves ? double(float(Imath::half(float(expected.values[i])))) : expected.values[i];
            worst = std::max(worst, std::fabs(got.values[i] - want) / std::max(1.0, std::fabs(want)));
        }
        EXPECT_LE(worst, c.depth == "half" ? 1.0 / 1024 : 0.0);
        EXPECT_GT(*std::max_element(got.values.begin(), got.values.end()), 2.0);
    }
}

// A 16-bit file through the identity comes out with the very samples it went in with; an 8-bit one
// asked for 16 bits comes out with every sample times 257.
TEST(Depth, SixteenBitSamplesSurviveTheRender) {
    fxx::test::TempDir dir;
    fxtest::startVips();
    int const w = 33, h = 17;
    std::vector<std::uint16_t> words;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                words.push_back(c == 3 ? std::uint16_t(20000 + 1357 * x + 911 * y) : std::uint16_t((x * 1987 + y * 313 + c * 7777) % 65536));
    VipsImage* image = vips_image_new_from_memory(words.data(), words.size() * 2, w, h, 4, VIPS_FORMAT_USHORT);
    image->Type = VIPS_INTERPRETATION_RGB16;
    ASSERT_EQ(vips_image_write_to_file(image, dir.file("deep.png").c_str(), nullptr), 0);
    g_object_unref(image);
    Pixels const source = fxtest::vipsRead(dir.file("deep.png"));
    for (char const* out : {"deep_out.png", "deep_out.tif"}) {
        fxservice::RenderOptions o;
        o.effect = "polarWarp";
        o.inputs = {dir.file("deep.png")};
        o.output = dir.file(out);
        o.engine = "cpu";
        auto [status, err] = fxtest::render(o);
        ASSERT_EQ(status, 0) << err;
        EXPECT_EQ(fxtest::largestDifference(fxtest::vipsRead(o.output), source), 0.0) << out;
    }
    // Colour straightened from premultiplied float, then rounded: exact wherever alpha is not tiny.
    fxservice::RenderOptions o;
    o.effect = "polarWarp";
    o.output = dir.file("card16.png");
    o.depth = "16";
    o.engine = "cpu";
    auto [status, err] = fxtest::render(o);
    ASSERT_EQ(status, 0) << err;
    o.output = dir.file("card8.png");
    o.depth.clear();
    ASSERT_EQ(fxtest::render(o).first, 0);
    Pixels const deep = fxtest::vipsRead(dir.file("card16.png")), shallow = fxtest::vipsRead(dir.file("card8.png"));
    ASSERT_EQ(deep.values.size(), shallow.values.size());
    double worst = 0;
    for (std::size_t i = 0; i < deep.values.size(); ++i) worst = std::max(worst, std::fabs(deep.values[i] - 257.0 * shallow.values[i]));
    EXPECT_LE(worst, 128.5);  // the 16-bit card is the float card itself: within half an 8-bit step
}

}  // namespace fxx::Depth_test
