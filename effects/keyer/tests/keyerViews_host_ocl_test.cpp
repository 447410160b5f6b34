// The luma key, the two-way key and the edge cleaner through the host's render road in process:
// every output the host's "View" menu offers, on the CPU engine and with OpenCL, whole frames and
// tiles (tiles equal the whole frame on each engine, the engines agree); and the edge cleaner's
// temporal smoothing between neighbouring frames of a clip that differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/Effect.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"

namespace fxx::keyerViews_host_ocl_test {
namespace {

using fxx::ID;
using fxx::headless::Clip;
using fxx::headless::HostImage;
using fxx::test::usePrivateFolders;
using fxx::test::maxDifference;
using fxx::test::kGpuRendering;
using fxx::test::kView;

// A premultiplied picture with soft alpha and colours across the range.
HostImage picture(int w, int h, int seed, float alphaScale = 1) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[3] = alphaScale * (0.65f + 0.35f * std::sin(float(x + 2 * y + seed) * 0.11f));
            for (int c = 0; c < 3; ++c) p[c] = p[3] * (0.5f + 0.45f * std::sin(float(x * (c + 2) + y * 3 + seed) * 0.13f));
        }
    return image;
}

HostImage flat(int w, int h, float alpha) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            p[0] = 0.5f * alpha, p[1] = 0.3f * alpha, p[2] = 0.2f * alpha, p[3] = alpha;
        }
    return image;
}

struct Session {
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    FxxPlug4::Driver const* driver = nullptr;

    std::uint32_t hostId(char const* id) const { return std::uint32_t(driver->findParam(ID(id))->hostId); }
    HostImage render(bool gpu, int tile, std::int64_t frame = 0) {
        instance->parameters().setConstant(kGpuRendering, std::int32_t(gpu ? 0 : 3));
        fxx::headless::RenderRequest r;
        r.format = kCVPixelFormatType_128RGBAFloat;
        r.tileWidth = r.tileHeight = tile;
        r.time = CMTimeMake(frame, 25);
        fxx::headless::RenderResult result = instance->render(r);
        EXPECT_TRUE(result.ok) << result.failure;
        return result.image;
    }
};

Session open(fxx::headless::Host& host, char const* effect, Clip const& clip) {
    usePrivateFolders();
    Session s{host.createInstance(std::string("SLX_") + effect)};
    EXPECT_TRUE(s.instance->valid());
    EXPECT_TRUE(s.instance->addParameters());
    s.instance->timeline().setFrameRate(25, 1);
    s.instance->setClip(clip);
    s.driver = dynamic_cast<SLX_FxxEffect*>(s.instance->object().get())->driver();
    return s;
}

struct ViewCase {
    char const* effect;
    std::vector<std::pair<char const*, double>> values;
    double engines;      // OpenCL against the CPU
    double deviceTiles;  // OpenCL tiles against the OpenCL whole frame
};

TEST(KeyerViews, EveryViewOnBothEnginesWholeAndInTiles) {
    ViewCase const cases[] = {
        {"linearLumaKey", {{"softness", 20.0}, {"postBlur", 4.0}, {"choke", 0.5}}, 5e-5, 1e-5},
        {"twoWayKey", {{"similarity", 30.0}, {"softness", 10.0}, {"gamma", 1.4}}, 5e-5, 1e-5},
        // Measured on this road: up to 8.5e-4 between the engines, even for the guide and the
        // previous frame (the layer and the input as they arrive, straightened), and 4.9e-4
        // (2^-11, the output and matte views) between device tiles: the guided filter's OpenCL box
        // passes start their running sums at each tile's edge, and its variance (a difference of
        // means) magnifies their rounding; the service's renders of files agree within 5e-5
        // (keyerEffects_service_ocl_test).
        {"edgeCleaner", {{"radius", 30.0}, {"alphaContrast", 40.0}}, 2e-3, 6e-4},
    };
    for (ViewCase const& c : cases) {
        fxx::headless::Host host;
        Session s = open(host, c.effect, Clip::still(picture(72, 48, 1), 100));
        if (std::string(c.effect) == "edgeCleaner") s.instance->bindImageParameter(s.hostId("unkeyed"), Clip::still(picture(72, 48, 5), 100));
        for (auto const& [id, v] : c.values) s.instance->parameters().setConstant(s.hostId(id), v);
        std::vector<HostImage> views;
        for (std::int32_t view = 0; view < 4; ++view) {
            SCOPED_TRACE(::testing::Message() << c.effect << " view " << view);
            s.instance->parameters().setConstant(kView, view);
            HostImage const whole = s.render(false, 0);
            ASSERT_EQ(whole.width, 72);
            EXPECT_LE(maxDifference(s.render(false, 20), whole), 1e-6);
            HostImage const onDevice = s.render(true, 0);
            EXPECT_LE(maxDifference(onDevice, whole), c.engines);
            EXPECT_LE(maxDifference(s.render(true, 20), onDevice), c.deviceTiles);
            views.push_back(whole);
        }
        // The menu chooses the output: each view is a picture of its own.
        for (std::size_t v = 1; v < views.size(); ++v) EXPECT_GT(maxDifference(views[v], views[0]), 0.05) << c.effect << " " << v;
    }
}

// Temporal smoothing between frames of alpha 1 and 0.25 and 1 gives 0.5 on the middle frame,
// between frames of alpha 0 gives 0.015625; a clip's first frame (no previous frame) takes the next
// frame for both; "prevFrame" shows the previous frame.
TEST(KeyerViews, TheEdgeCleanerSmoothsBetweenNeighbouringFrames) {
    std::vector<HostImage> frames = {flat(40, 30, 1.0f), flat(40, 30, 0.25f), flat(40, 30, 1.0f), flat(40, 30, 0.0f),
                                     flat(40, 30, 0.25f), flat(40, 30, 0.0f)};
    fxx::headless::Host host;
    Session s = open(host, "edgeCleaner", Clip::sequence(frames));
    fxx::headless::ParameterStore& p = s.instance->parameters();
    p.setConstant(s.hostId("radius"), 0.0);
    p.setConstant(s.hostId("strength"), 100.0);
    p.setConstant(s.hostId("enableTemporal"), true);
    struct Case {
        std::int64_t frame;
        float alpha;
    } const cases[] = {{1, 0.5f}, {4, 0.015625f}, {0, 1.0f}};
    for (bool gpu : {false, true})
        for (Case const& c : cases) {
            p.setConstant(kView, std::int32_t(1));  // "Alpha"
            HostImage const alpha = s.render(gpu, 0, c.frame);
            ASSERT_FALSE(alpha.empty());
            EXPECT_NEAR(alpha.at(20, 15)[0], c.alpha, 1e-5) << "frame " << c.frame << (gpu ? " opencl" : " cpu");
        }
    p.setConstant(kView, std::int32_t(3));  // "Prev Frame"
    EXPECT_NEAR(s.render(false, 0, 4).at(5, 5)[3], 0.0f, 1e-6);
    EXPECT_NEAR(s.render(false, 0, 2).at(5, 5)[3], 0.25f, 1e-6);
    p.setConstant(s.hostId("enableTemporal"), false);
    EXPECT_NEAR(s.render(false, 0, 2).at(5, 5)[3], 1.0f, 1e-6);
}

}  // namespace
}  // namespace fxx::keyerViews_host_ocl_test
