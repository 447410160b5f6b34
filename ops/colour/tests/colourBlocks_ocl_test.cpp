// The per-pixel colour and matte building blocks on the OpenCL engine against the CPU engine, from
// the same charts: straight and premultiplied pictures with values beyond 0..1, and one-channel
// mattes; the regions reach past the inputs. Both engines take the same single-precision steps;
// tolerance 1e-5 of full scale (the power and the HLS conversions differ in their last bits).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colourBlocks_ocl_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 90};
Box const kInput(3, 2, 70, 50);
Box const kRegion(-4, 10, 60, 64);

enum class Chart { Straight, Premultiplied, Matte };

struct Case {
    char const* op;
    std::map<std::string, Value> params;
    char const* second = nullptr;  // another input, given a matte
    bool picturesOnly = false;     // refuses a matte input by name, on both engines
};

std::vector<Case> const& cases() {
    static std::vector<Case> const all = {
        {"fill", {{"color", Value(Pixel{0.3f, 0.6f, 0.9f, 0.4f})}}},
        {"fill", {{"channelMask", Value(std::int32_t(14))}}},
        {"fill", {{"channelMask", Value(std::int32_t(1))}, {"color", Value(Pixel{0, 0, 0, 0.7f})}}},
        {"compositeColor", {{"opacity", Value(60.0)}, {"color", Value(Pixel{0.2f, 0.9f, 0.4f, 1})}}, "matte", true},
        {"compositeColor", {{"invert", Value(true)}, {"channelMask", Value(std::int32_t(14))}}, "matte", true},
        {"levels", {{"input.gamma", Value(2.2)}, {"input.black", Value(8.0)}, {"output.white", Value(80.0)}}},
        {"levels", {{"input.white", Value(50.0)}, {"output.clamp", Value(true)}}},
        {"getChannel", {{"channel", Value(std::int32_t(1))}}},
        {"setChannel", {{"channel", Value(std::int32_t(2))}}, "matte"},
        {"setChannel", {}, "matte"},
        {"copyChannel", {{"srcChannel", Value(std::int32_t(0))}, {"dstChannel", Value(std::int32_t(1))}}, "source"},
        {"invert", {}},
        {"getAlpha", {}},
        {"unpremultiply", {}},
        {"brightness", {{"brightness", Value(2.5)}}},
        {"gel", {{"highlights", Value(80.0)}, {"exposure", Value(60.0)}, {"opacity", Value(70.0)}}},
        {"tint", {}},
        {"tint", {{"color", Value(Pixel{0.4f, 0.4f, 0.4f, 1})}}},
        {"tint", {{"mode", Value(std::int32_t(1))}, {"opacity", Value(80.0)}}},
        {"tint", {{"mode", Value(std::int32_t(2))}}},
        {"tint", {{"mode", Value(std::int32_t(3))}}},
        {"tint", {{"mode", Value(std::int32_t(4))}}},
        {"alphaToColor", {{"color", Value(Pixel{0.9f, 0.5f, 0.1f, 0.8f})}}},
    };
    return all;
}

ImagePtr chartOf(Chart c, std::uint32_t seed) {
    switch (c) {
    case Chart::Straight: return test::chart(kInput, 4, seed, -0.2f, 1.4f, Image::ALPHA_STRAIGHT);
    case Chart::Premultiplied: return test::chart(kInput, 4, seed, -0.2f, 1.4f, Image::ALPHA_PREMULT);
    default: return test::chart(kInput, 1, seed, -0.2f, 1.4f);
    }
}

TEST(ColourBlocksOcl, DeviceEqualsHostOnEveryChart) {
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases())
        for (Chart chart : {Chart::Straight, Chart::Premultiplied, Chart::Matte}) {
            SCOPED_TRACE(testing::Message() << c.op << " chart " << int(chart) << " case " << (&c - cases().data()));
            Harness h(c.op);
            for (auto const& [id, value] : c.params) h.param(id.c_str(), value);
            bool const copy = std::string(c.op) == "copyChannel";
            h.input(copy ? "dest" : "input", chartOf(chart, 5));
            if (c.second) h.input(c.second, test::chart(Box(10, 0, 80, 40), 1, 6, -0.2f, 1.4f));
            if (c.picturesOnly && chart == Chart::Matte) {
                EXPECT_THROW(h.eval(Request::tile(kFrame, kRegion), *cpu), Exception);
                EXPECT_THROW(h.eval(Request::tile(kFrame, kRegion), test::openclEngine()), Exception);
                continue;
            }
            test::Result const host = h.eval(Request::tile(kFrame, kRegion), *cpu);
            test::Result const device = h.eval(Request::tile(kFrame, kRegion), test::openclEngine());
            ASSERT_TRUE(host.ok && host.image && device.ok && device.image);
            ASSERT_EQ(device.image->dod, host.image->dod);
            ASSERT_EQ(device.image->channelMask, host.image->channelMask);
            EXPECT_EQ(device.image->alphaType, host.image->alphaType);
            EXPECT_LE(test::maxDifference(*device.image, *host.image, host.image->dod), 1e-5);
        }
}

// A region that misses the inputs: the same boxes on both engines, and no pixel work on either.
TEST(ColourBlocksOcl, RegionsMissingTheInput) {
    auto const cpu = test::cpuEngine();
    Box const away(100, 60, 140, 80);
    for (Case const& c : cases()) {
        SCOPED_TRACE(testing::Message() << c.op << " case " << (&c - cases().data()));
        Harness h(c.op);
        for (auto const& [id, value] : c.params) h.param(id.c_str(), value);
        h.input(std::string(c.op) == "copyChannel" ? "dest" : "input", chartOf(Chart::Premultiplied, 5));
        if (c.second) h.input(c.second, test::chart(Box(10, 0, 80, 40), 1, 6));
        test::Result const host = h.eval(Request::tile(kFrame, away), *cpu);
        test::Result const device = h.eval(Request::tile(kFrame, away), test::openclEngine());
        ASSERT_EQ(bool(host.image), bool(device.image));
        if (!host.image) continue;
        EXPECT_EQ(device.image->dod, host.image->dod);
        // The composite leaves its input as it was; the colour layer covers the request itself.
        if (std::string(c.op) != "alphaToColor" && std::string(c.op) != "compositeColor") {
            EXPECT_TRUE(host.image->dod.isEmpty());
        }
    }
}

}  // namespace
}  // namespace fxx::colourBlocks_ocl_test
