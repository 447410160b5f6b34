// Alpha as it is read (kit::Filter's kAlphaAsItReads, kit::StraightSource): a per-pixel filter that
// premultiplies or straightens each pixel as its rule reads it gives, to the bit, what the same
// filter gives after the engine's pass over its input, for every alpha rule and alpha state, and a
// parent's straightened view gives what the straightened picture gives, handed on by an identity
// render as that picture (the layers' side: ops/composite/tests/compositeViews_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "framework/AlphaInPlace.h"
#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "image/CpuEngine.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::AlphaAsRead_test {
namespace {

using test::ImagePtr;

struct Params {
    bool pass = false;  // identity: the input handed on
};

// out = (1.5 r + 0.1, g - b / 2, b, a): a rule that keeps every bit of its input's differences.
template <kit::AlphaRule Rule, bool AsRead, char const* Name>
class Probe : public kit::Filter<Probe<Rule, AsRead, Name>, Params> {
public:
    static constexpr char const* kName = Name;
    static constexpr kit::AlphaRule kAlpha = Rule;
    static constexpr bool kAlphaAsItReads = AsRead;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("pass", ParamDef::boolean(false), &Params::pass),
    };
    bool identity(Params const& p, Operator::OutputContext const&) const { return p.pass; }
    static inline kit::AlphaRead lastRead = kit::AlphaRead::AsStored;  // how the last render read
    void render(kit::Frame<Params> const& f) const {
        lastRead = f.read;
        kit::mapPixels(kName, f, "image.none", [](Pixel p) { return Pixel{1.5f * p.r + 0.1f, p.g - p.b * 0.5f, p.b, p.a}; });
    }
};

constexpr char kStraightPass[] = "alphaReadStraightPass", kStraightRead[] = "alphaReadStraightRead";
constexpr char kPremulPass[] = "alphaReadPremulPass", kPremulRead[] = "alphaReadPremulRead";
constexpr char kGivenPass[] = "alphaReadGivenPass", kGivenRead[] = "alphaReadGivenRead";
kit::Registration<Probe<kit::AlphaRule::Straight, false, kStraightPass>> const r1("Alpha Read Probe 1", caps::kBlock);
kit::Registration<Probe<kit::AlphaRule::Straight, true, kStraightRead>> const r2("Alpha Read Probe 2", caps::kBlock);
kit::Registration<Probe<kit::AlphaRule::Premultiplied, false, kPremulPass>> const r3("Alpha Read Probe 3", caps::kBlock);
kit::Registration<Probe<kit::AlphaRule::Premultiplied, true, kPremulRead>> const r4("Alpha Read Probe 4", caps::kBlock);
kit::Registration<Probe<kit::AlphaRule::AsGiven, false, kGivenPass>> const r5("Alpha Read Probe 5", caps::kBlock);
kit::Registration<Probe<kit::AlphaRule::AsGiven, true, kGivenRead>> const r6("Alpha Read Probe 6", caps::kBlock);

// A parent handing its child ("child": the probe named by "probe") the source straightened.
struct ParentParams {
    bool pass = false;
};
template <char const* Child, char const* Name>
class Parent : public kit::Composite<Parent<Child, Name>, ParentParams> {
public:
    static constexpr char const* kName = Name;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<ParentParams> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("pass", ParamDef::boolean(false), &ParentParams::pass),
    };
    bool init(Operator::InitContext& ctx) override {
        child_.init(ID(Child), ctx.host());
        return kit::Composite<Parent<Child, Name>, ParentParams>::init(ctx);
    }
    void render(kit::Scene<ParentParams> const& s) const {
        kit::Pass pass(child_, &s.in, ValueMap{{ID("pass"), Value(s.p.pass)}});
        kit::StraightSource source(s.engine, s.src);
        pass.input(source.forChild(pass.op().get())).run(s.ctx);
    }

private:
    OpAdapter child_;
};
constexpr char kParentPass[] = "alphaReadParentPass", kParentRead[] = "alphaReadParentRead";
kit::Registration<Parent<kGivenPass, kParentPass>> const r7("Alpha Read Parent 1", caps::kBlock);
kit::Registration<Parent<kGivenRead, kParentRead>> const r8("Alpha Read Parent 2", caps::kBlock);

Size const kSize{23, 7};

// Ordinary pixels and the edges of the alpha arithmetic: alpha 0, below 0.0001, NaN, above 1,
// negative, colour beyond alpha, infinities.
ImagePtr picture(Image::AlphaType alpha) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, kSize.width, kSize.height), alpha)));
    test::fillPattern(*image, 41);
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    float const edges[][4] = {{0.2f, 0.1f, 0.3f, 0.0f},  {0.2f, 0.1f, 0.3f, 0.00005f}, {0.2f, 0.1f, 0.3f, nan},
                              {0.9f, 1.5f, -0.2f, 0.5f}, {0.3f, 0.3f, 0.3f, 1.7f},     {0.1f, 0.2f, 0.3f, -0.5f},
                              {inf, -inf, 0.5f, 0.25f},  {-0.0f, 0.0f, 0.0f, 0.0001f}};
    int i = 0;
    for (auto const& e : edges) {
        for (int c = 0; c < 4; ++c) test::setComponent(*image, i % kSize.width, i / kSize.width, c, e[c]);
        i += 3;
    }
    return image;
}

test::Result run(char const* op, ImagePtr const& input, bool pass = false) {
    test::Harness h(op);
    h.input("input", input).param("pass", Value(pass));
    return h.eval(test::Request::whole(kSize), *test::cpuEngine());
}

void expectSameBits(Image const& a, Image const& b, char const* what) {
    ASSERT_EQ(a.alphaType, b.alphaType) << what;
    ASSERT_EQ(a.dod, b.dod) << what;
    for (int y = a.dod.y0; y < a.dod.y1; ++y)
        ASSERT_EQ(std::memcmp(a.pixel(a.dod.x0, y), b.pixel(b.dod.x0, y), std::size_t(a.dod.width()) * 16), 0) << what << " row " << y;
}

TEST(AlphaAsRead, AFilterConvertingAsItReadsEqualsTheEnginesPassToTheBit) {
    struct Pair {
        char const* pass;
        char const* read;
    } const pairs[] = {{kStraightPass, kStraightRead}, {kPremulPass, kPremulRead}, {kGivenPass, kGivenRead}};
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT, Image::ALPHA_UNKNOWN})
        for (Pair const& p : pairs) {
            ImagePtr const input = picture(alpha);
            test::Result const byPass = run(p.pass, input), asRead = run(p.read, input);
            ASSERT_TRUE(byPass.ok && byPass.image && asRead.ok && asRead.image) << p.read;
            expectSameBits(*asRead.image, *byPass.image, p.read);
        }
    // The conversions went into the reads, not into passes over the picture.
    run(kStraightRead, picture(Image::ALPHA_PREMULT));
    EXPECT_EQ((Probe<kit::AlphaRule::Straight, true, kStraightRead>::lastRead), kit::AlphaRead::Straighten);
    run(kPremulRead, picture(Image::ALPHA_STRAIGHT));
    EXPECT_EQ((Probe<kit::AlphaRule::Premultiplied, true, kPremulRead>::lastRead), kit::AlphaRead::Premultiply);
    run(kPremulRead, picture(Image::ALPHA_PREMULT));
    EXPECT_EQ((Probe<kit::AlphaRule::Premultiplied, true, kPremulRead>::lastRead), kit::AlphaRead::AsStored);
}

TEST(AlphaAsRead, AStraightenedViewEqualsTheStraightenedPicture) {
    ImagePtr const input = picture(Image::ALPHA_PREMULT);
    test::Result const byPass = run(kParentPass, input), asRead = run(kParentRead, input);
    ASSERT_TRUE(byPass.image && asRead.image);
    expectSameBits(*asRead.image, *byPass.image, "through the rule");
    EXPECT_EQ((Probe<kit::AlphaRule::AsGiven, true, kGivenRead>::lastRead), kit::AlphaRead::Straighten);
    // Handed on by the child's identity: the straightened picture itself, never the view.
    test::Result const handed = run(kParentRead, input, true);
    ImagePtr const straight = test::cpuEngine()->straighten(input);
    ASSERT_TRUE(handed.image);
    EXPECT_NE(handed.image->data, input->data);
    expectSameBits(*handed.image, *straight, "handed on");
}

// The straightened source premultiplied again, in one pass where it is a view's stored pixels: the
// engine's two passes to the bit, for every alpha state.
TEST(AlphaAsRead, AStraightSourcePremultipliedEqualsTheEnginesTwoPasses) {
    auto const engine = test::cpuEngine();
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT, Image::ALPHA_UNKNOWN}) {
        ImagePtr const input = picture(alpha);
        kit::StraightSource source(*engine, input);
        ImagePtr const got = source.premultiplied(), want = engine->premultiply(engine->straighten(input));
        ASSERT_TRUE(got && want);
        EXPECT_NE(got->data, input->data);
        expectSameBits(*got, *want, "premultiplied");
        // The straightened picture is still there for the children that take it.
        expectSameBits(*source.picture(), *engine->straighten(input), "straightened");
    }
    kit::StraightSource none(*engine, nullptr);
    EXPECT_FALSE(none.premultiplied());
}

// A picture handed over to kit::premultipliedOwn or kit::straightenedOwn: converted where it lies
// when nothing else holds it, into a new picture when something does (which keeps its pixels),
// handed back as it is when its state already fits; every result the engine's pass to the bit.
TEST(AlphaAsRead, AHandedOverPictureIsConvertedWhereItLiesToTheEnginesBits) {
    auto const engine = test::cpuEngine();
    struct Case {
        bool premultiply;
        Image::AlphaType alpha;
        bool converts;
    } const cases[] = {{true, Image::ALPHA_STRAIGHT, true},  {true, Image::ALPHA_UNKNOWN, true},
                       {true, Image::ALPHA_PREMULT, false},  {false, Image::ALPHA_PREMULT, true},
                       {false, Image::ALPHA_UNKNOWN, true},  {false, Image::ALPHA_STRAIGHT, false}};
    for (Case const& c : cases) {
        std::string const what = std::string(c.premultiply ? "premultiplied" : "straightened") + " from state " +
                                 std::to_string(int(c.alpha));
        auto const own = [&](ImagePtr image) {
            return c.premultiply ? kit::premultipliedOwn(*engine, std::move(image))
                                 : kit::straightenedOwn(*engine, std::move(image));
        };
        ImagePtr const want = c.premultiply ? engine->premultiply(picture(c.alpha)) : engine->straighten(picture(c.alpha));
        // Nothing else holds it: the same pixels, converted.
        ImagePtr handed = picture(c.alpha);
        void const* const pixels = handed->data;
        ImagePtr const got = own(std::move(handed));
        ASSERT_TRUE(got) << what;
        EXPECT_EQ(got->data, pixels) << what;
        expectSameBits(*got, *want, what.c_str());
        // Another holder keeps its picture as it was.
        ImagePtr const kept = picture(c.alpha), copy = picture(c.alpha);
        ImagePtr const other = own(kept);
        ASSERT_TRUE(other) << what;
        EXPECT_EQ(other->data == kept->data, !c.converts) << what;
        expectSameBits(*other, *want, what.c_str());
        expectSameBits(*kept, *copy, (what + ", the holder's picture").c_str());
    }
    EXPECT_FALSE(kit::premultipliedOwn(*engine, nullptr));
    EXPECT_FALSE(kit::straightenedOwn(*engine, nullptr));
}

}  // namespace
}  // namespace fxx::AlphaAsRead_test
