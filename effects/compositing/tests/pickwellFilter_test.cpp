// "pickwellFilter" (the Pickwell effect): its five output modes against their formulas on float
// and 8-bit mattes, "Mask Unchosen Pixels" and "View Mask / Matte" as the child's own output, a
// mode past the list as a named error, what it shows the host (no "pcMode", the launch button
// hidden only under "Cadenzo", the matte channel shown as "Luma") and the button's shape; the
// conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/Host.h"
#include "framework/UiDefinition.h"
#include "tests/support/Cases.h"
#include "tests/support/ChildSpy.h"
#include "image/OclKernel.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::pickwellFilter_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{36, 24};

class NamedHost : public Host {
public:
    explicit NamedHost(char const* name) : name_(name) {}
    ID name() const override { return name_; }
    std::uint32_t flags() const override { return 0x1; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }

private:
    ID name_;
};

std::array<double, 4> straight(Image const& image, int x, int y) {
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    double const a = p[3];
    if (image.alphaType == Image::ALPHA_STRAIGHT || image.alphaType == Image::ALPHA_OPAQUE) return {p[0], p[1], p[2], a};
    if (!(a >= 0.0001)) return {0, 0, 0, 0};
    return {p[0] / a, p[1] / a, p[2] / a, a};
}

// An 8-bit matte layer whose alpha is `level` / 255 everywhere (its colour irrelevant).
struct ByteLayer {
    std::vector<std::uint8_t> bytes;
    ImagePtr image;
    explicit ByteLayer(std::uint8_t level) : bytes(std::size_t(kFrame.width * kFrame.height * 4), 0) {
        for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = level;
        image = new Image(kFrame.width, kFrame.height, Image::kFormat_UInt8, Image::kChannelMask_RGBA, bytes.data(),
                          kFrame.width * 4);
        image->alphaType = Image::ALPHA_STRAIGHT;
    }
};

// The five formulas, from the straight input pixel s and the matte value m.
std::array<double, 4> formula(int mode, std::array<double, 4> const& s, double m) {
    switch (mode) {
        case 0: return {m, m, m, 1};
        case 1: return {s[0], s[1], s[2], m};
        case 2: return {s[0], s[1], s[2], s[3] * m};
        case 3: return {s[0], s[1], s[2], 1 - (1 - s[3]) * (1 - m)};
        default: return {s[0], s[1], s[2], s[3] * (1 - m)};
    }
}

struct ModeCase {
    char const* name;
    std::int32_t mode;
    bool bytes;  // the matte from an 8-bit layer of alpha 128
};

ModeCase const kModes[] = {
    {"bwFloat", 0, false},      {"alphaFloat", 1, false},  {"multiplyFloat", 2, false}, {"screenFloat", 3, false},
    {"stencilFloat", 4, false}, {"bwBytes", 0, true},      {"alphaBytes", 1, true},     {"multiplyBytes", 2, true},
    {"screenBytes", 3, true},   {"stencilBytes", 4, true},
};

// The matte comes from the layer's alpha ("pcfo.matte.channel" "Alpha"): the float layer's own
// alpha, or 128/255 from the 8-bit one; the output follows the mode's formula on both engines.
int const modes = test::cases("PickwellFilter", "ModesFollowTheirFormulas", kModes, [](ModeCase const& c) {
    ImagePtr const input = test::picture(kFrame, 31);
    ImagePtr const floatLayer = test::picture(kFrame, 32);
    ByteLayer const byteLayer(128);
    ImagePtr const layer = c.bytes ? byteLayer.image : floatLayer;
    test::Harness h("pickwellFilter");
    h.input("input", input).input("matteLayer", layer);
    h.param("outputMode", Value(c.mode)).param("pcfo.matte.channel", Value(std::int32_t(5)));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const m = c.bytes ? 128.0 / 255.0 : straight(*floatLayer, x, y)[3];
            auto const want = formula(c.mode, straight(*input, x, y), m);
            float const* got = reinterpret_cast<float const*>(r.image->pixel(x, y));
            for (int i = 0; i < 4; ++i) ASSERT_NEAR(got[i], want[std::size_t(i)], 2e-6) << x << "," << y << " channel " << i;
        }
    test::Result const ocl = h.eval(Request::whole(kFrame), test::openclEngine());
    ASSERT_TRUE(ocl.ok && ocl.image);
    EXPECT_LE(test::maxDifference(*ocl.image, *r.image, Box(0, 0, kFrame.width, kFrame.height)), 1e-5);
});

// "Mask Unchosen Pixels" runs the child with "pcMode" 2 and hands on its "output"; "View Mask /
// Matte" the same with "pcMode" 1, whatever the output mode.
TEST(PickwellFilter, MaskAndViewAreTheChildsOutput) {
    ImagePtr const input = test::picture(kFrame, 33);
    auto const cpu = test::cpuEngine();
    struct Row {
        std::int32_t mode;
        bool view;
        std::int32_t pcMode;
    };
    for (Row const& row : std::vector<Row>{{5, false, 2}, {5, true, 2}, {0, true, 1}, {3, true, 1}}) {
        SCOPED_TRACE(row.mode);
        test::ChildSpy spy("pickwell", {"pcMode"});
        test::Harness h("pickwellFilter");
        h.input("input", input).param("outputMode", Value(row.mode)).param("pcfo.viewMaskMatte", Value(row.view));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(spy.calls().size(), 2u);
        for (auto const& call : spy.calls()) EXPECT_EQ(call.at("pcMode").toInt(), row.pcMode);

        test::Harness child("pickwell");
        child.input("background", cpu->straighten(input))
            .param("pcMode", Value(row.pcMode))
            .param("matte.channel", Value(std::int32_t(1)))
            .param("viewMaskMatte", Value(row.view));
        ImagePtr const matte = child.eval(Request::whole(kFrame), *cpu, "matte").image;
        ASSERT_TRUE(matte);
        child.input("foreground", cpu->straighten(input)).input("matte", matte);
        ImagePtr const want = child.eval(Request::whole(kFrame), *cpu, "output").image;
        ASSERT_TRUE(want);
        EXPECT_LE(test::maxDifference(*r.image, *want, Box(0, 0, kFrame.width, kFrame.height)), 1e-6);
    }
}

TEST(PickwellFilter, AModePastTheListIsANamedError) {
    auto const cpu = test::cpuEngine();
    test::Harness h("pickwellFilter");
    h.input("input", test::picture(kFrame, 34)).param("outputMode", Value(std::int32_t(6)));
    try {
        h.eval(Request::whole(kFrame), *cpu);
        FAIL() << "no error";
    } catch (Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("pickwellFilter"), std::string::npos) << e.what();
    }
}

TEST(PickwellFilter, NoInputGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(test::Harness("pickwellFilter").eval(Request::whole(kFrame), *cpu).ok);
}

// What the host sees: the child's parameters under "pcfo." without "pcMode" and "applyPC", the
// matte channel shown as "Luma", the launch button hidden only under a host named "Cadenzo".
TEST(PickwellFilter, TheHostSeesTheChildUnderItsGroup) {
    for (char const* name : {"fxplug", "Cadenzo"}) {
        SCOPED_TRACE(name);
        NamedHost const host(name);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        test::Harness h("pickwellFilter");
        h.op().init(ctx);
        EXPECT_FALSE(ctx.parameter(ID("pcfo.pcMode")));
        EXPECT_FALSE(ctx.parameter(ID("pcfo.applyPC")));
        EXPECT_FALSE(ctx.parameter(ID("pcMode")));
        ASSERT_TRUE(ctx.parameter(ID("pcfo.mask.shape")));
        ASSERT_TRUE(ctx.parameter(ID("pcfo.viewMaskMatte")));
        auto const* channel = ctx.parameter(ID("pcfo.matte.channel"));
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->definition.defaultValue.toInt(), 1);
        auto const* launch = ctx.parameter(ID("pcfo.quireLaunch"));
        ASSERT_TRUE(launch);
        bool const hidden = (launch->definition.flags & ParamDef::kFlag_Hidden) != 0;
        EXPECT_EQ(hidden, std::string(name) == "Cadenzo");
        EXPECT_EQ(ctx.openGroups(), 0u);
    }
}

// The launch button chooses the planar tracker's shape before the child's rules see the change.
TEST(PickwellFilter, TheLaunchButtonChoosesTheTrackerShape) {
    test::Harness h("pickwellFilter");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    ctx.values[ID("pcfo.mask.shape")] = Value(std::int32_t(0));
    ui->changed(ID("pcfo.quireLaunch"), ctx);
    ASSERT_FALSE(ctx.transcript.empty());
    EXPECT_EQ(ctx.transcript.front().rfind("setValue pcfo.mask.shape", 0), 0u) << ctx.transcript.front();
    EXPECT_EQ(ctx.values[ID("pcfo.mask.shape")].toInt(), 5);
}

struct KernelCase {
    char const* name;
    std::int32_t mode;
    char const* kernel;
};
KernelCase const kKernelCases[] = {{"bw", 0, "pickwell.BW"},
                                   {"alpha", 1, "pickwell.Alpha"},
                                   {"multiply", 2, "pickwell.Multiply"},
                                   {"screen", 3, "pickwell.Screen"},
                                   {"stencil", 4, "pickwell.Stencil"}};

// On an OpenCL engine without the program, each mode raises ocl::Exception naming the operator and
// its kernel, so that the host renders the frame again on the CPU. The matte is the planar
// tracker's, which needs no kernel of the child's.
int const kernels = test::cases("PickwellFilter", "RaisesAnOpenCLErrorWithoutItsKernel", kKernelCases, [](KernelCase const& c) {
    Size const frame{8, 6};
    test::Harness h("pickwellFilter");
    h.input("input", test::picture(frame, 1)).input("pcfo.quireMatte", test::picture(frame, 2, Box(), Image::kChannelMask_A));
    h.param("outputMode", Value(c.mode)).param("pcfo.matte.channel", Value(std::int32_t(0)));
    h.param("pcfo.mask.shape", Value(std::int32_t(5)));
    test::KernelLessEngine engine;
    try {
        h.eval(test::Request::whole(frame), engine);
        ADD_FAILURE() << "no error";
    } catch (ocl::Exception const& e) {
        std::string const what = e.what();
        EXPECT_NE(what.find("pickwellFilter"), std::string::npos) << what;
        EXPECT_NE(what.find(c.kernel), std::string::npos) << what;
    }
});

int const conformance = test::addConformance({"pickwellFilter",
                                              {{"bw", {}},
                                               {"screen", {{"outputMode", Value(std::int32_t(3))}}},
                                               {"stencilLayer",
                                                {{"outputMode", Value(std::int32_t(4))},
                                                 {"pcfo.matte.channel", Value(std::int32_t(5))},
                                                 {"pcfo.matte.blur", Value(6.0)}}}},
                                              {{"input"}, {"matteLayer"}}});

}  // namespace
}  // namespace fxx::pickwellFilter_test
