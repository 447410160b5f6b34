// "telecine": what it hands the colour engine (pedestals as the three biases, its grade under the
// same identifiers, the output asked for), and, with the real engine, the graded pixels.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "ops/colour/tests/EngineStub.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::telecine_test {
namespace {

using test::Request;

Size const kFrame{24, 16};

// Reads from the most recent engine call, so it is meaningful only after an evaluation. An
// identifier that was not handed over yields -12345, which no expectation here uses, so the check
// fails with a readable number instead of an exception.
float valueOf(char const* id) {
    auto const& values = test::lastEngineCall().values;
    auto it = values.find(id);
    return it == values.end() ? -12345.0f : it->second.toFloat();
}

// One pedestal fans out to three engine parameters: master.pedestal 100 must arrive as
// master.redBias, master.greenBias and master.blueBias, each 100. Hue, pos and gamma keep their
// identifiers and values.
TEST(Telecine, HandsTheEngineItsPedestalsAndGrade) {
    if (!test::engineStubInUse()) GTEST_SKIP() << "the real colour engine is registered";
    auto input = test::picture(kFrame, 2);
    auto cpu = test::cpuEngine();
    test::Harness h("telecine");
    h.param("master.pedestal", Value(100.0))
        .param("shadows.pedestal", Value(30.0))
        .param("master.hue", Value(15.0))
        .param("midtones.pos", Value(20.0f))
        .param("highlights.gamma", Value(-40.0))
        .input("input", input);
    test::Result r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(test::lastEngineCall().output, "output");
    for (char const* bias : {"redBias", "greenBias", "blueBias"}) {
        EXPECT_EQ(valueOf((std::string("master.") + bias).c_str()), 100.0f) << bias;
        EXPECT_EQ(valueOf((std::string("shadows.") + bias).c_str()), 30.0f) << bias;
        // The midtones and highlights pedestals were not set, and their biases are still handed
        // over, as 0. With valueOf an absent one would read -12345 and fail.
        EXPECT_EQ(valueOf((std::string("midtones.") + bias).c_str()), 0.0f) << bias;
        EXPECT_EQ(valueOf((std::string("highlights.") + bias).c_str()), 0.0f) << bias;
    }
    EXPECT_EQ(valueOf("master.hue"), 15.0f);
    EXPECT_EQ(valueOf("midtones.pos"), 20.0f);
    EXPECT_EQ(valueOf("highlights.gamma"), -40.0f);
    // The band defaults travel too; what telecine does not declare is left to the engine.
    EXPECT_EQ(valueOf("shadows.range"), 80.0f);
    EXPECT_EQ(valueOf("midtones.range"), 40.0f);
    EXPECT_EQ(valueOf("highlights.pos"), 100.0f);
    // A count of zero is asked for, not a default value: these identifiers must be absent from the
    // call.
    EXPECT_EQ(test::lastEngineCall().values.count("master.temperature"), 0u);
    EXPECT_EQ(test::lastEngineCall().values.count("master.pos"), 0u);
}

TEST(Telecine, AMatteOutputIsTheEnginesBand) {
    if (!test::engineStubInUse()) GTEST_SKIP() << "the real colour engine is registered";
    test::Harness h("telecine");
    h.input("input", test::picture(kFrame, 3));
    // The test drives the adapter's context directly so that it can evaluate one named output. The
    // input has to be set on this context before evalOp, and the request and the rendering engine
    // travel in ctx.output.
    OpAdapter::ExecContext ec(h.adapter());
    ec.setInput(ID("input"), test::picture(kFrame, 3));
    auto cpu = test::cpuEngine();
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
    EXPECT_TRUE(ec.evalOp(ID("midtones"), ctx));
    // The band's name has to reach the colour engine as the output asked for, where the plain
    // render above asks for "output".
    EXPECT_EQ(test::lastEngineCall().output, "midtones");
}

TEST(Telecine, MasterPedestalRaisesColourByOne) {
    if (test::engineStubInUse()) GTEST_SKIP() << "needs the colour engine";
    auto input = test::picture(kFrame, 4);
    auto cpu = test::cpuEngine();
    test::Harness same("telecine");
    same.input("input", input);
    test::Result r = same.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // Exact equality also covers premultiplied pixels: at the defaults the picture must not pass
    // through a division by alpha and back that would round it.
    EXPECT_EQ(test::maxDifference(*r.image, *input, input->dod), 0.0);  // defaults change nothing

    test::Harness h("telecine");
    // A pedestal of 100 stands for an offset of 1.0 in each colour.
    h.param("master.pedestal", Value(100.0)).input("input", input);
    r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            // The expected colour is divided by alpha and not multiplied back. A premultiplied 0.2
            // at alpha 0.5, for example, has to come out as 0.4 + 1 = 1.4, with alpha still 0.5.
            Pixel const p = *reinterpret_cast<Pixel const*>(input->pixel(x, y));
            Pixel const o = *reinterpret_cast<Pixel const*>(r.image->pixel(x, y));
            // The engine works on straight colour: the un-premultiplied input plus 1.
            ASSERT_NEAR(o.r, p.r / p.a + 1.0f, 1e-5) << x << "," << y;
            ASSERT_NEAR(o.g, p.g / p.a + 1.0f, 1e-5) << x << "," << y;
            ASSERT_NEAR(o.b, p.b / p.a + 1.0f, 1e-5) << x << "," << y;
            ASSERT_EQ(o.a, p.a);
        }
}

TEST(Telecine, WithoutAnEngineTheRenderStopsByName) {
    // Only meaningful while nothing is registered under the engine's identifier at all.
    if (!OperatorManager::get().lookupId(String("colorEngine")).empty()) GTEST_SKIP() << "an engine is registered";
    test::Harness h("telecine");
    h.input("input", test::picture(kFrame, 1));
    auto cpu = test::cpuEngine();
    try {
        h.eval(Request::whole(kFrame), *cpu);
        // Reached only if eval did not throw; without this line a silent render would pass.
        ADD_FAILURE() << "rendered without an engine";
    } catch (Exception const& e) {
        // rfind with start position 0 can match only at the beginning, so a result of 0 means the
        // message starts with the operator's name.
        EXPECT_EQ(std::string(e.what()).rfind("telecine: ", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace fxx::telecine_test
