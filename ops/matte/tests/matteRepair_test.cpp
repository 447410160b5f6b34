// "matteRepair": its declarations by host capability; the matte of every source through the
// refinement against the measure written out and the refinement's levels formula; "output" against
// the "setAlpha" child given that matte by hand; the premultiplied result under hosts that are
// offered it; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>

#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::matteRepair_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{48, 32};

std::vector<std::string> const kAdjust{"opacity", "clipBlack", "clipWhite", "adjust", "blur", "wrap", "invert"};

// "premultiply" only where the host composites and does not premultiply itself; the refinement's
// seven controls after "source", as the child declares them.
TEST(MatteRepair, ParametersFollowTheHostsCapabilities) {
    struct Case {
        std::uint32_t word;
        bool premultiply;
    };
    for (Case const c : {Case{1, false}, Case{0, false}, Case{0x2, true}, Case{0x3, true}, Case{0x6, false}}) {
        test::FlagsHost const host(c.word);
        boost::intrusive_ptr<Operator> op(Operator::create("matteRepair"));
        ASSERT_TRUE(op);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        ASSERT_TRUE(op->init(ctx));
        std::vector<std::string> ids;
        for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
        std::vector<std::string> want{"source"};
        if (c.premultiply) want.insert(want.begin(), "premultiply");
        want.insert(want.end(), kAdjust.begin(), kAdjust.end());
        EXPECT_EQ(ids, want) << c.word;
        if (c.premultiply) {
            EXPECT_TRUE(ctx.parameters[0].definition.defaultValue.toBool());
            EXPECT_EQ(ctx.parameters[0].definition.label, String("Premultiply Result"));
        }
        ASSERT_EQ(ctx.outputs.size(), 2u);
        EXPECT_EQ(ctx.outputs[1].id.str(), "matte");
        EXPECT_EQ(ctx.outputs[1].definition.channelMask, 1u);
    }
}

// The quantity each source takes out of a premultiplied pixel, clamped as a matte is.
enum class Quantity { Alpha, Red, Green, Blue, Luminance };
float quantity(Quantity q, Pixel const& p) {
    float v = 0;
    switch (q) {
    case Quantity::Alpha: v = p.a; break;
    case Quantity::Red: v = p.r; break;
    case Quantity::Green: v = p.g; break;
    case Quantity::Blue: v = p.b; break;
    case Quantity::Luminance: v = 0.299f * p.r + 0.587f * p.g + 0.114f * p.b; break;
    }
    return std::clamp(v, 0.0f, 1.0f);
}

struct SourceCase {
    char const* name;
    Value source;
    Quantity want;
};
void PrintTo(SourceCase const& c, std::ostream* os) { *os << c.name; }

class MatteRepairSource : public ::testing::TestWithParam<SourceCase> {};

// The matte is the chosen quantity through the refinement's levels (opacity 60, clip black 10,
// inverted here); "output" is the input with that matte put in by setAlpha.
TEST_P(MatteRepairSource, MatteIsTheQuantityRefined) {
    SourceCase const& c = GetParam();
    ImagePtr const input = test::picture(kFrame, 5, Box(2, 1, 46, 30));
    Request const request = Request::tile(kFrame, Box(4, 3, 40, 28));
    auto const cpu = test::cpuEngine();
    Harness repair("matteRepair");
    repair.input("input", input).param("source", c.source);
    repair.param("opacity", Value(60.0)).param("clipBlack", Value(10.0)).param("invert", Value(true));
    test::Result const matte = repair.eval(request, *cpu, "matte");
    ASSERT_TRUE(matte.ok && matte.image);
    EXPECT_EQ(matte.image->channelMask, Image::kChannelMask_A);
    ImagePtr const want = test::matte(kFrame, request.roi, [&](int x, int y) {
        float const q = quantity(c.want, test::pixelAt(*input, x, y));
        float const level = q < 0.1f ? 0.0f : (q - 0.1f) / 0.9f;
        return 1.0f - 0.6f * level;
    });
    EXPECT_LE(test::maxDifference(*matte.image, *want, request.roi), 1e-5);

    test::Result const output = repair.eval(request, *cpu, "output");
    Harness setAlpha("setAlpha");
    setAlpha.input("input", input).input("matte", want);
    test::Result const wantOutput = setAlpha.eval(request, *cpu);
    ASSERT_TRUE(output.ok && output.image && wantOutput.image);
    EXPECT_EQ(output.image->dod, request.roi);
    EXPECT_EQ(output.image->alphaType, wantOutput.image->alphaType);
    EXPECT_LE(test::maxDifference(*output.image, *wantOutput.image, request.roi), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MatteRepairSource,
    ::testing::Values(SourceCase{"alpha", Value(std::int32_t(0)), Quantity::Alpha},
                      SourceCase{"alphaByName", Value(String("Alpha Channel")), Quantity::Alpha},
                      SourceCase{"red", Value(String("Red Channel")), Quantity::Red},
                      SourceCase{"green", Value(std::int32_t(2)), Quantity::Green},
                      SourceCase{"blue", Value(std::int32_t(3)), Quantity::Blue},
                      SourceCase{"luminance", Value(String("Luminance")), Quantity::Luminance},
                      SourceCase{"numberPastTheList", Value(std::int32_t(7)), Quantity::Luminance},
                      SourceCase{"negativeNumber", Value(std::int32_t(-2)), Quantity::Luminance},
                      SourceCase{"unknownName", Value(String("Purple")), Quantity::Alpha}));

// At the defaults the alpha comes back as it was: "output" is the input, "matte" its alpha.
TEST(MatteRepair, DefaultsGiveTheInputBack) {
    ImagePtr const input = test::picture(kFrame, 8);
    Request const request = Request::whole(kFrame);
    auto const cpu = test::cpuEngine();
    Harness repair("matteRepair");
    repair.input("input", input);
    test::Result const output = repair.eval(request, *cpu);
    ASSERT_TRUE(output.ok && output.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const got = test::pixelAt(*output.image, x, y), in = test::pixelAt(*input, x, y);
            ASSERT_NEAR(got.a, in.a, 1e-6);
            ASSERT_NEAR(got.r * got.a, in.r, 1e-5) << x << "," << y;  // straight out, premultiplied in
        }
}

// Under a host offered "Premultiply Result", "output" is premultiplied while it is on; "matte"
// never is, and a host that premultiplies itself never gets it.
TEST(MatteRepair, PremultipliesOnlyWhereOffered) {
    ImagePtr const input = test::picture(kFrame, 6);
    Request const request = Request::whole(kFrame);
    auto const cpu = test::cpuEngine();
    auto render = [&](std::uint32_t word, char const* output, bool premultiply) {
        test::FlagsHost const host(word);
        OpAdapter adapter;
        adapter.init(ID("matteRepair"), &host);
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), input).setParam(ID("source"), Value(std::int32_t(1)));
        // Only a host that is offered the switch can set it.
        if (adapter.declares(ID("premultiply"))) ec.setParam(ID("premultiply"), Value(premultiply));
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(request, cpu.get());
        ctx.output.host = &host;
        EXPECT_TRUE(ec.evalOp(ID(output), ctx));
        return ctx.image;
    };
    ImagePtr const plain = render(1, "output", true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->alphaType, Image::ALPHA_STRAIGHT);
    struct Case {
        std::uint32_t word;
        char const* output;
        bool premultiply;
        bool premultiplied;
    };
    for (Case const c : {Case{0x2, "output", true, true}, Case{0x2, "output", false, false}, Case{0x6, "output", true, false},
                         Case{0x2, "matte", true, false}}) {
        ImagePtr const got = render(c.word, c.output, c.premultiply);
        ASSERT_TRUE(got);
        SCOPED_TRACE(testing::Message() << c.word << " " << c.output << " " << c.premultiply);
        if (std::string(c.output) == "matte") {
            EXPECT_EQ(got->channelMask, Image::kChannelMask_A);
            for (int x = 0; x < kFrame.width; ++x) ASSERT_NEAR(test::at(*got, x, 3), test::pixelAt(*input, x, 3).r, 1e-6);
            continue;
        }
        EXPECT_EQ(got->alphaType, c.premultiplied ? Image::ALPHA_PREMULT : Image::ALPHA_STRAIGHT);
        for (int y = 0; y < kFrame.height; y += 3)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const s = test::pixelAt(*plain, x, y), g = test::pixelAt(*got, x, y);
                float const k = c.premultiplied ? s.a : 1.0f;
                ASSERT_NEAR(g.r, s.r * k, 1e-6) << x << "," << y;
                ASSERT_NEAR(g.a, s.a, 1e-6);
            }
    }
}

int const conformance = test::addConformance(
    {"matteRepair",
     {{"defaults", {}},
      {"redRefined", {{"source", Value(std::int32_t(1))}, {"clipWhite", Value(20.0)}, {"invert", Value(true)}}},
      {"luminanceBlurredShrunk",
       {{"source", Value(std::int32_t(4))}, {"blur", Value(Point2D{8, 8})}, {"adjust", Value(-1.5)}, {"wrap", Value(30.0)}}}}});

}  // namespace
}  // namespace fxx::matteRepair_test
