// "spillRemover": worked answers of both methods, a naive double-precision reference over a
// pattern picture for many settings, the automatic screen, out-of-menu values, the UI rules and
// the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/Exception.h"
#include "effects/keyer/spillRemover.h"
#include "effects/keyer/tests/KeyerTesting.h"
#include "framework/Operator.h"
#include "framework/OpAdapter.h"
#include "tests/support/ByteBand.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::spillRemover_test {
namespace {

using keyer_testing::at;
using keyer_testing::straightPixels;
using test::Request;

// Amounts are percentages held as doubles, so the reference works without single-precision
// rounding. Designated initializers must follow the order of declaration, so moving a field here
// breaks the tables below.
struct Setting {
    double amount = 100, bias = 50, ratio = 50, toneMix = 50, toneRange = 150;
    std::int32_t method = 0, screen = 0;
    bool fixed = false;
    Pixel screenColor{0, 1, 0, 1};
};

using Values = test::TypedValues<ops::SpillRemover>;
using Method = ops::SpillRemover::Method;

// The setting as the operator's fields (a method outside the menu kept as its number).
Values::Params paramsOf(Setting const& s) {
    // The casts to float are needed: a braced initializer does not accept a narrowing from a
    // double variable.
    return {.amount = float(s.amount), .removalMethod = Method(s.method), .screenType = s.screen, .bias = float(s.bias),
            .biasFixedChannel = s.fixed, .backgroundColor = s.screenColor, .ratio = float(s.ratio),
            .toneMix = float(s.toneMix), .toneRange = float(s.toneRange)};
}

// The whole setting is handed over, so the defaults of Setting apply in these tests, not those the
// operator declares.
void configure(test::Harness& h, Setting const& s) { Values::set(h, paramsOf(s)); }

// The two methods in double precision, straight from their definitions.
struct Rgba {
    // Red, green, blue and alpha in an array, so the reference can pick a channel by a computed
    // index.
    double c[4];
};

// Method 1 is the classic; any other number falls through to the channel limit, which is what the
// rows with method 5 expect. The pixel is taken by value, and the channel limit changes one
// component of that copy, leaving alpha and the other two as they came.
Rgba reference(Rgba p, Setting const& s) {
    auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
    double const amount = s.amount / 100;
    double const k[3] = {s.screenColor.r, s.screenColor.g, s.screenColor.b};
    // The index of the screen colour's largest component. The >= comparisons settle ties in favour
    // of red, then green: {0.5, 0.5, 0.1} gives 0.
    int const dom = k[0] >= k[1] && k[0] >= k[2] ? 0 : k[1] >= k[2] ? 1 : 2;
    if (s.method == 1) {
        double const a = p.c[3];
        // Leaving here keeps the division by alpha below away from zero. The colour passes through
        // whatever the amount, and alpha becomes exactly 0.
        if (a <= 0.0001) return {{p.c[0], p.c[1], p.c[2], 0}};
        double u[3];
        // Solves pixel = a * u + (1 - a) * screen for u, the colour without the screen's share. An
        // opaque pixel keeps its colour, apart from the clamp to 0..1.
        for (int i = 0; i < 3; ++i) u[i] = std::clamp((p.c[i] - (1 - a) * k[i]) / a, 0.0, 1.0);
        // At or below an alpha of about 0.098 the colour is just unmixed, without the limit on the
        // dominant channel. The classicUnmixOnly answer, with alpha 0.0625, takes this way.
        if (a > 25.0 / 255.0) {
            // Each row starts with the dominant channel, followed by the other two in ascending
            // order, which become c2 and c1.
            int const order[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
            double const top = u[order[dom][0]], c2 = u[order[dom][1]], c1 = u[order[dom][2]];
            double const tm = s.toneMix / 100, tr = s.toneRange / 100 - 1;
            // The minimum means the dominant channel can fall but not rise. For classicGreen, c2
            // is 0.5 and c1 is 0.3, and the middle settings give 0.5 * 0.3 + 0.5 * 0.3 + 0 + 0.5 *
            // 0.2 = 0.4, which replaces 0.9.
            u[order[dom][0]] = std::min(top, (1 - tm) * std::min(c1, c2) + s.ratio / 100 * c1 + tm * std::max(c1 - c2, 0.0) +
                                                 tr * std::max(c2 - c1, 0.0));
        }
        // The blend starts from the incoming colour, before unmixing, so an amount of 0 returns it
        // unchanged. Alpha does not depend on the amount; it is just capped at 1.
        return {{mix(p.c[0], u[0], amount), mix(p.c[1], u[1], amount), mix(p.c[2], u[2], amount), std::min(a, 1.0)}};
    }
    int screen = s.screen;
    // Screens count green, blue, red, while the dominant index counts red, green, blue, hence the
    // mapping. The result indexes the table below, so a screen other than 0 to 3 must not reach
    // this function.
    if (screen == 3) screen = dom == 0 ? 2 : dom == 1 ? 0 : 1;
    int const channels[3][3] = {{1, 0, 2}, {2, 1, 0}, {0, 1, 2}};  // s, d, e
    double const P = p.c[channels[screen][0]];
    double D = p.c[channels[screen][1]], E = p.c[channels[screen][2]];
    // Without the fixed order D is the larger of the two, so bias 0 limits to the smaller and bias
    // 100 to the larger. With it, D and E stay with the channels of the table, whichever is
    // larger.
    if (!s.fixed && D < E) std::swap(D, E);
    // A channel already under its limit stays as it is. For green 0.9 between 0.2 and 0.4 the
    // limit is 0.3, and an amount of 50 goes half of the way, to 0.6.
    p.c[channels[screen][0]] = mix(P, std::min(P, mix(E, D, s.bias / 100)), amount);
    return p;
}

// The check is an EXPECT because a fatal gtest assertion cannot be used in a function that returns
// a value. A failed evaluation yields a default pixel, so the image is not dereferenced.
Pixel render(Setting const& s, Pixel p, Engine& engine) {
    test::Harness h("spillRemover");
    configure(h, s);
    h.input("input", straightPixels({p}, 1));
    test::Result const r = h.eval(Request::whole({1, 1}), engine);
    EXPECT_TRUE(r.ok && r.image);
    return r.image ? at(*r.image, 0, 0) : Pixel{};
}

struct Answer {
    char const* name;
    Setting setting;
    Pixel in, out;
};

// At a bias of 50 the limit is the midpoint of the other two channels, so both fixed rows arrive
// at 0.3. In belowTheLimit green is 0.1 against a limit of 0.4 and the pixel comes back untouched.
Answer const kAnswers[] = {
    {"greenBias", {}, {0.2f, 0.9f, 0.4f, 1}, {0.2f, 0.3f, 0.4f, 1}},
    {"greenHalfAmount", {.amount = 50}, {0.2f, 0.9f, 0.4f, 1}, {0.2f, 0.6f, 0.4f, 1}},
    {"fixedKeepsTheOrder", {.fixed = true}, {0.4f, 0.9f, 0.2f, 1}, {0.4f, 0.3f, 0.2f, 1}},
    {"fixedWithEOverD", {.fixed = true}, {0.2f, 0.9f, 0.4f, 1}, {0.2f, 0.3f, 0.4f, 1}},
    {"belowTheLimit", {}, {0.5f, 0.1f, 0.3f, 0.7f}, {0.5f, 0.1f, 0.3f, 0.7f}},
    {"classicGreen", {.method = 1}, {0.5f, 0.9f, 0.3f, 1}, {0.5f, 0.4f, 0.3f, 1}},
    {"classicTransparent", {.method = 1}, {0.3f, 0.8f, 0.2f, 0}, {0.3f, 0.8f, 0.2f, 0}},
    {"classicAtTheAlphaFloor", {.method = 1}, {0.3f, 0.8f, 0.2f, 0.0001f}, {0.3f, 0.8f, 0.2f, 0}},
    {"classicUnmixOnly", {.method = 1}, {0.25f, 0.96875f, 0.03125f, 0.0625f}, {1, 0.5f, 0.5f, 0.0625f}},
    {"autoBlue", {.screen = 3, .screenColor = {0.2f, 0.2f, 0.8f, 1}}, {0.1f, 0.3f, 0.9f, 1}, {0.1f, 0.3f, 0.2f, 1}},
    {"autoRedOnATie", {.screen = 3, .screenColor = {0.5f, 0.5f, 0.1f, 1}}, {0.9f, 0.3f, 0.1f, 1}, {0.2f, 0.3f, 0.1f, 1}},
    {"outOfMenuMethodLimits", {.method = 5}, {0.2f, 0.9f, 0.4f, 1}, {0.2f, 0.3f, 0.4f, 1}},
};

// Initializing this constant registers the cases, so they exist before main runs the tests.
int const answers = test::cases("SpillRemover", "WorkedAnswers", kAnswers, [](Answer const& a) {
    auto const cpu = test::cpuEngine();
    Pixel const got = render(a.setting, a.in, *cpu);
    EXPECT_NEAR(got.r, a.out.r, 1e-6);
    EXPECT_NEAR(got.g, a.out.g, 1e-6);
    EXPECT_NEAR(got.b, a.out.b, 1e-6);
    EXPECT_NEAR(got.a, a.out.a, 1e-6);
});

// Both methods over a picture of every colour and alpha, against the double-precision reference.
TEST(SpillRemover, MatchesTheDefinitionOverAPicture) {
    Size const frame{64, 40};
    test::ImagePtr const input = keyer_testing::straightPattern(frame, 5);
    // The tone ranges of 30 and 250 lie on both sides of 100, where the factor on c2 - c1 changes
    // sign: they give -0.7 and 1.5.
    Setting const settings[] = {
        {},
        {.amount = 70, .bias = 20, .screen = 1},
        {.amount = 100, .bias = 80, .screen = 2, .fixed = true},
        {.screen = 3, .screenColor = {0.1f, 0.3f, 0.7f, 1}},
        {.method = 1},
        {.amount = 60, .ratio = 20, .toneMix = 80, .toneRange = 30, .method = 1, .screenColor = {0.2f, 0.3f, 0.9f, 1}},
        {.ratio = 90, .toneMix = 10, .toneRange = 250, .method = 1, .screenColor = {0.8f, 0.3f, 0.3f, 1}},
    };
    // The same colours stored premultiplied: the rows straighten each pixel as they read it (the
    // colour over an alpha of at least 0.0001, else all 0), and the methods meet that colour.
    test::ImagePtr const premultiplied = keyer_testing::straightPattern(frame, 5);
    // The tag and the multiplication below belong together: with one but not the other, the
    // operator would straighten to a different colour. A second copy of the pattern is used so
    // that the straight input stays intact.
    premultiplied->alphaType = Image::ALPHA_PREMULT;
    std::vector<Pixel> straightened;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = reinterpret_cast<float*>(premultiplied->pixel(x, y));
            for (int c = 0; c < 3; ++c) p[c] *= p[3];
            // The expected colour is divided back from the stored floats, not taken from the
            // straight picture, so it carries the same rounding of the product that the operator
            // meets. Pixels are appended row by row, which the lookup by y * width + x below
            // relies on.
            Pixel const q{p[0], p[1], p[2], p[3]};
            straightened.push_back(q.a >= 0.0001f ? Pixel{q.r / q.a, q.g / q.a, q.b / q.a, q.a} : Pixel{0, 0, 0, 0});
        }
    auto const cpu = test::cpuEngine();
    for (Setting const& s : settings)
        for (bool stored : {false, true}) {
        test::Harness h("spillRemover");
        configure(h, s);
        h.input("input", stored ? premultiplied : input);
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        double worst = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                Pixel const p = stored ? straightened[std::size_t(y * frame.width + x)] : at(*input, x, y),
                            o = at(*r.image, x, y);
                // The reference starts from the single-precision pixel the operator reads, so the
                // difference measured is the rounding of the method itself.
                Rgba const want = reference({{p.r, p.g, p.b, p.a}}, s);
                float const got[4] = {o.r, o.g, o.b, o.a};
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(got[c] - want.c[c]));
            }
        EXPECT_LT(worst, 2e-6) << "method " << s.method << " screen " << s.screen << (stored ? " premultiplied" : "");
    }
}

// A band rendered from the host's 8-bit rows (kit::BandBytes) writes every pixel of its request
// once, leaves no picture, and writes the bytes of the band's rows widened, straightened, rendered
// and narrowed: both methods, the three screens and the automatic one; pictures opaque and not,
// frames narrower than eight pixels and wider than a run, requests off the input's first column.
TEST(SpillRemover, BandsFromBytesWriteTheWidenedBandsBytes) {
    // The rows and columns handed in as input, and the part of them to be rendered; the request
    // must lie within what is read.
    struct Shape {
        Size frame;
        Box reads, request;
    };
    // Widths of 300 and 517 leave 4 and 5 pixels over after groups of eight. The second shape asks
    // for columns 3 to 514 of rows 1 to 3, so input and output columns are offset from each other.
    std::vector<Shape> const shapes{
        {Size{300, 6}, Box(0, 0, 300, 6), Box(0, 0, 300, 6)},
        {Size{517, 5}, Box(0, 1, 517, 4), Box(3, 1, 515, 4)},
        {Size{7, 3}, Box(0, 0, 7, 3), Box(0, 0, 7, 3)},
    };
    Setting const settings[] = {
        {},
        {.amount = 70, .bias = 20, .screen = 1},
        {.bias = 80, .screen = 2, .fixed = true},
        {.screen = 3, .screenColor = {0.1f, 0.3f, 0.7f, 1}},
        {.method = 1},
        {.amount = 60, .ratio = 20, .toneMix = 80, .toneRange = 30, .method = 1, .screenColor = {0.2f, 0.3f, 0.9f, 1}},
    };
    auto const cpu = test::cpuEngine();
    for (Setting const& s : settings)
        for (bool opaque : {false, true})
            for (Shape const& shape : shapes) {
                SCOPED_TRACE(::testing::Message() << "method " << s.method << " screen " << s.screen
                                                  << (opaque ? " opaque" : "") << " frame " << shape.frame.width);
                std::vector<std::uint8_t> const frame = test::byteFrame(shape.frame, opaque);
                Request const r = Request::tile(shape.frame, shape.request);
                test::Harness widened("spillRemover");
                configure(widened, s);
                // The expected result comes from the ordinary route: the same bytes as a float
                // picture, evaluated by the same engine for the same request.
                widened.input("input", test::ByteBand::widened(frame, shape.frame, shape.reads));
                test::Result const want = widened.eval(r, *cpu);
                ASSERT_TRUE(want.ok && want.image);
                test::Harness h("spillRemover");
                // The band is built around this execution context, so the parameters are set on it
                // and not through the harness as for the widened run.
                OpAdapter::ExecContext render(h.adapter());
                render.setParams(Values::of(paramsOf(s)));
                test::ByteBand const band(render, frame, shape.frame, shape.reads, shape.request);
                Operator::EvalContext ctx;
                ctx.output = test::outputContext(r, cpu.get());
                // The operator is called directly, with the band standing in as its evaluation
                // input, because the harness route would hand it a picture.
                ASSERT_TRUE(h.op().eval(kit::kOutputId, band, ctx));
                EXPECT_FALSE(ctx.image) << "a band that wrote its rows left a picture";
                ASSERT_TRUE(band.wroteOnceAs(*want.image));
            }
}

// Opaque pixels of a band from bytes (under the channel limit taken as they lie in memory) give the
// bytes of the band widened, straightened, rendered and narrowed: every value of each channel
// against a lattice of the other two (every 15th value), at settings of each screen, bias, amount
// and order.
TEST(SpillRemover, OpaqueBandsFromBytesGiveTheWidenedBytesForEveryChannelValue) {
    int const kLattice = 18;  // 0, 15, ..., 255
    // Each of the three channels takes a turn at being swept along the 256 columns, with one row
    // for each of the 18 * 18 pairs of the other two: 972 rows in all.
    Size const size{256, 3 * kLattice * kLattice};
    std::vector<std::uint8_t> frame(std::size_t(size.width) * std::size_t(size.height) * 4);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            // Row 343, for example, is turn 1 and pair 19: green runs over the columns, while blue
            // is 15 * (19 % 18) = 15 and red is 15 * (19 / 18) = 15.
            int const turn = y / (kLattice * kLattice), pair = y % (kLattice * kLattice);
            std::uint8_t* p = &frame[(std::size_t(y) * std::size_t(size.width) + std::size_t(x)) * 4];
            p[turn] = std::uint8_t(x);
            p[(turn + 1) % 3] = std::uint8_t(15 * (pair % kLattice));
            p[(turn + 2) % 3] = std::uint8_t(15 * (pair / kLattice));
            p[3] = 255;
        }
    // Biases of 0 and 100 with a fixed order make the limit one channel alone: red in both rows
    // here, as D of the green screen and as E of the blue one. The last colour is mostly red, so
    // the automatic screen resolves to red.
    Setting const settings[] = {
        {},
        {.amount = 70, .bias = 20, .screen = 1},
        {.bias = 80, .screen = 2, .fixed = true},
        {.amount = 33, .bias = 100, .fixed = true},
        {.bias = 0, .screen = 1, .fixed = true},
        {.amount = 45, .bias = 65, .screen = 3, .screenColor = {0.9f, 0.3f, 0.2f, 1}},
    };
    auto const cpu = test::cpuEngine();
    Box const all(0, 0, size.width, size.height);
    Request const r = Request::tile(size, all);
    for (Setting const& s : settings) {
        SCOPED_TRACE(::testing::Message() << "screen " << s.screen << " bias " << s.bias << " amount " << s.amount
                                          << (s.fixed ? " fixed" : ""));
        test::Harness widened("spillRemover");
        configure(widened, s);
        widened.input("input", test::ByteBand::widened(frame, size, all));
        test::Result const want = widened.eval(r, *cpu);
        ASSERT_TRUE(want.ok && want.image);
        test::Harness h("spillRemover");
        OpAdapter::ExecContext render(h.adapter());
        // Ratio and the two tone settings are not passed: each setting here uses method 0, whose
        // definition does not read them.
        render.setParam(ID("amount"), Value(float(s.amount)))
            .setParam(ID("removalMethod"), Value(s.method))
            .setParam(ID("screenType"), Value(s.screen))
            .setParam(ID("bias"), Value(float(s.bias)))
            .setParam(ID("biasFixedChannel"), Value(s.fixed))
            .setParam(ID("backgroundColor"), Value(s.screenColor));
        test::ByteBand const band(render, frame, size, all, all);
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(r, cpu.get());
        ASSERT_TRUE(h.op().eval(kit::kOutputId, band, ctx));
        EXPECT_FALSE(ctx.image) << "a band that wrote its rows left a picture";
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                std::uint8_t expected[4];
                // The float result is narrowed according to its own alpha type, so both sides are
                // bytes and can be compared for exact equality.
                test::ByteBand::narrow(reinterpret_cast<float const*>(want.image->pixel(x, y)), want.image->alphaType,
                                       expected);
                std::uint8_t const* got = band.out(x, y);
                std::uint8_t const* in = &frame[(std::size_t(y) * std::size_t(size.width) + std::size_t(x)) * 4];
                // The assertion is fatal, so the first wrong component ends the test instead of
                // flooding the log from nearly a million comparisons.
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(int(got[c]), int(expected[c]))
                        << "pixel " << int(in[0]) << ", " << int(in[1]) << ", " << int(in[2]) << " component " << c;
            }
    }
}

// A premultiplied input is straightened first: the same colour keyed either way.
TEST(SpillRemover, WorksOnStraightColour) {
    auto const cpu = test::cpuEngine();
    test::ImagePtr const straight = straightPixels({{0.2f, 0.9f, 0.4f, 0.5f}}, 1);
    // The straight colour times its alpha of 0.5. Keyed without straightening, green would come
    // out as 0.15, the midpoint of 0.1 and 0.2, instead of 0.3.
    test::ImagePtr const premultiplied = straightPixels({{0.1f, 0.45f, 0.2f, 0.5f}}, 1);
    premultiplied->alphaType = Image::ALPHA_PREMULT;
    for (test::ImagePtr const& in : {straight, premultiplied}) {
        test::Harness h("spillRemover");
        h.input("input", in);
        test::Result const r = h.eval(Request::whole({1, 1}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        // The result is tagged straight for both inputs, so the green value can be compared
        // without dividing by alpha.
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
        EXPECT_NEAR(at(*r.image, 0, 0).g, 0.3f, 1e-6);
    }
}

TEST(SpillRemover, AScreenTypeOutsideTheMenuIsANamedError) {
    auto const cpu = test::cpuEngine();
    test::Harness h("spillRemover");
    configure(h, {.screen = 7});
    h.input("input", straightPixels({{0.2f, 0.9f, 0.4f, 1}}, 1));
    try {
        h.eval(Request::whole({1, 1}), *cpu);
        FAIL() << "no error";
    } catch (Exception const& e) {
        // Just this part of the message is fixed: the operator, the parameter and the offending
        // number. Wording around it may change.
        EXPECT_NE(std::string(e.what()).find("spillRemover: screenType 7"), std::string::npos) << e.what();
    }
}

TEST(SpillRemover, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    // Both methods are tried, so neither may hide a missing kernel behind a picture or a different
    // kind of error.
    for (std::int32_t method : {0, 1}) {
        test::Harness h("spillRemover");
        configure(h, {.method = method});
        h.input("input", test::picture({8, 8}, 3));
        EXPECT_THROW(h.eval(Request::whole({8, 8}), engine), ocl::Exception) << method;
    }
}

TEST(SpillRemover, TheMethodEnablesItsOwnSettings) {
    boost::intrusive_ptr<Operator> const op(Operator::create("spillRemover"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const& ui = *op->uiDef();
    using P = Values::Params;
    // The names come from the parameter struct's members, so a renamed field fails to compile here
    // instead of leaving a stale string.
    ID const limit[] = {Values::id(&P::screenType), Values::id(&P::bias), Values::id(&P::biasFixedChannel)};
    ID const classic[] = {Values::id(&P::ratio), Values::id(&P::toneMix), Values::id(&P::toneRange)};
    ID const method = Values::id(&P::removalMethod), colour = Values::id(&P::backgroundColor);
    // A method outside the menu renders as the channel limit, and shows its settings.
    struct Case {
        // The screen colour is enabled for the classic, which unmixes with it, and for the
        // automatic screen, which picks its channel from it. The channel limit with a chosen
        // screen has no use for it.
        std::int32_t method, screen;
        bool classic, screenColor;
    } const cases[] = {{0, 0, false, false}, {0, 3, false, true}, {1, 0, true, true}, {1, 3, true, true}, {5, 0, false, false}};
    for (Case const& c : cases) {
        test::RecordingUiContext ctx;
        ctx.values = Values::of({.removalMethod = Method(c.method), .screenType = c.screen});
        ui.changed(method, ctx);
        // A change of method must request an update of all seven dependent controls. Searching the
        // transcript leaves their order open and allows other entries.
        for (ID const& id : {limit[0], limit[1], limit[2], classic[0], classic[1], classic[2], colour})
            EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), std::string("update ") + id.c_str()),
                      ctx.transcript.end())
                << id.c_str();
        for (ID const& id : limit) {
            ui.update(id, ctx);
            EXPECT_EQ(ctx.enabled[id], !c.classic) << id.c_str() << " " << c.method;
        }
        for (ID const& id : classic) {
            ui.update(id, ctx);
            EXPECT_EQ(ctx.enabled[id], c.classic) << id.c_str() << " " << c.method;
        }
        ui.update(colour, ctx);
        EXPECT_EQ(ctx.enabled[colour], c.screenColor) << c.method << " " << c.screen;
        ID const amount = Values::id(&P::amount);
        ui.update(amount, ctx);
        // A control whose update sets no state counts as enabled. The lookup uses find because
        // indexing the map would insert false for a missing entry and make the check fail.
        auto const shown = ctx.enabled.find(amount);
        EXPECT_TRUE(shown == ctx.enabled.end() || shown->second);  // never disabled
    }
}

// Settings a row does not name stay at the operator's defaults. In automaticRed the colour's red
// of 0.9 selects the screen; in classicBlue the dominant blue decides which channel is limited,
// with no screen type given.
int const conformance = test::addConformance(
    {"spillRemover",
     {{"defaults", {}},
      {"blueFixed", {{"screenType", Value(std::int32_t(1))}, {"biasFixedChannel", Value(true)}, {"bias", Value(30.0f)}}},
      {"automaticRed", {{"screenType", Value(std::int32_t(3))}, {"backgroundColor", Value(Pixel{0.9f, 0.2f, 0.1f, 1})}}},
      {"classic", {{"removalMethod", Value(std::int32_t(1))}, {"amount", Value(80.0f)}, {"toneRange", Value(40.0f)}}},
      {"classicBlue",
       {{"removalMethod", Value(std::int32_t(1))}, {"backgroundColor", Value(Pixel{0.1f, 0.2f, 0.9f, 1})}}}}});

}  // namespace
}  // namespace fxx::spillRemover_test
