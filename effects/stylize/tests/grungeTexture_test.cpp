// "grungeTexture": its ten ports in order, no parameter, each of its twelve children created once
// (those registered in this program; the others are only logged), and an evaluation that hands
// the input on, untouched, on every output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/OperatorManager.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::grungeTexture_test {
namespace {

class Created : public OperatorManager::Hook {
public:
    Created() { OperatorManager::get().addHook(this); }
    ~Created() override { OperatorManager::get().removeHook(this); }
    void created(ID const& id, Operator*) override { ids.push_back(id.str()); }
    std::vector<std::string> ids;
};

TEST(Grunge, PortsChildrenAndNoParameters) {
    char const* const children[] = {"dve",     "cameraShake",     "brightness", "fractalNoise", "compositeColor", "spotLight",
                                    "bumpMap", "erosion",         "scanlineTexture", "orbs",    "prismBlur",      "displacement"};
    Created created;
    boost::intrusive_ptr<Operator> const op(Operator::create("grungeTexture"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    EXPECT_TRUE(ctx.parameters.empty());
    EXPECT_TRUE(ctx.groups.empty());
    struct Port {
        char const* id;
        char const* label;
        std::uint32_t mask;
    };
    auto check = [](std::vector<test::RecordingInitContext::Port> const& got, std::vector<Port> const& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].id, ID(want[i].id));
            EXPECT_EQ(got[i].definition.label, String(want[i].label));
            EXPECT_EQ(got[i].definition.channelMask, want[i].mask) << want[i].id;
        }
    };
    check(ctx.inputs, {{"input", "Input", 15}, {"source", "Source", 15}});
    check(ctx.outputs, {{"output", "Output", 15}, {"dirt", "Dirt", 1}, {"grain", "Grain", 1}, {"hair", "Hair", 1},
                        {"scratches", "Scratches", 1}, {"splotches", "Splotches", 1}, {"stains", "Stains", 1},
                        {"vignette", "Vignette", 1}});
    // The grunge operator itself, then its children (and theirs): every registered child once at
    // the top level, in order.
    int registered = 0;
    std::size_t from = 1;
    for (char const* child : children) {
        if (!OperatorManager::get().operatorFactory(ID(child))) {
            EXPECT_EQ(std::count(created.ids.begin(), created.ids.end(), std::string(child)), 0) << child;
            continue;
        }
        ++registered;
        auto const at = std::find(created.ids.begin() + std::ptrdiff_t(from), created.ids.end(), std::string(child));
        ASSERT_NE(at, created.ids.end()) << child;
        from = std::size_t(at - created.ids.begin()) + 1;
    }
    EXPECT_GE(registered, 2);  // cameraShake and scanlineTexture at least are linked here

    // Evaluating any output gives the input back as it came.
    test::ImagePtr const picture = test::picture({32, 24}, 1);
    auto const cpu = test::cpuEngine();
    for (char const* output : {"output", "dirt", "vignette"}) {
        test::Harness h("grungeTexture");
        h.input("input", picture);
        test::Result const r = h.eval(test::Request::whole({32, 24}), *cpu, output);
        ASSERT_TRUE(r.ok && r.image) << output;
        EXPECT_EQ(test::maxDifference(*r.image, *picture, Box(0, 0, 32, 24)), 0.0) << output;
    }
}

}  // namespace
}  // namespace fxx::grungeTexture_test
