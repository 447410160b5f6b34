// "bleachBypass": its declarations, every pixel against the definition written out in double
// precision (its overlay against the W3C compositing overlay where both are defined), the worked
// greys, the temperature's gains, the contrast that makes the overlay the identity, the untouched
// input at amount 0, and the conformance table (tiles, regions, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/filmstyle/tests/FilmStyleReference.h"
#include "framework/OperatorManager.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::bleachBypass_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{40, 28};

struct Settings {
    double amount = 100, saturation = 0, contrast = 0, temperature = 0;
};

// The W3C compositing overlay of source s over backdrop b: hard light with the layers swapped.
double w3cOverlay(double b, double s) {
    if (b <= 0.5) return s * 2 * b;                 // multiply(s, 2b)
    double const b2 = 2 * b - 1;
    return s + b2 - s * b2;                         // screen(s, 2b - 1)
}

// The blend of the luminance layer l over the saturated channel q: the W3C overlay up to 1, the
// continuous extension t - 2 (t - l)(t - q), t = max(q, l, 1), above it.
double overlayOf(double q, double l) {
    if (q <= 1 && l <= 1) return w3cOverlay(q, l);
    if (q < 0.5) return 2 * q * l;
    double const t = std::max({q, l, 1.0});
    return t - 2 * (t - l) * (t - q);
}

// The definition on one straight pixel.
Pixel expected(Pixel const& p, Settings const& s) {
    double const a = s.amount / 100, sat = 1 + s.saturation / 100, ct = 1 + s.contrast / 100, t = s.temperature / 100;
    double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    double const lc = l * ct + (1 - ct) * 0.5;
    double const k[3] = {1 - t, 1, 1 + t};
    double const c[3] = {p.r, p.g, p.b};
    double o[3];
    for (int i = 0; i < 3; ++i) {
        double const q = l + sat * (c[i] - l);
        o[i] = (a * overlayOf(q, lc) + (1 - a) * c[i]) * k[i];
    }
    return Pixel{float(o[0]), float(o[1]), float(o[2]), p.a};
}

Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

test::Result render(Settings const& s, ImagePtr const& input, Engine& engine, Request const& r = Request::whole(kFrame)) {
    Harness h("bleachBypass");
    h.input("input", input)
        .param("amount", Value(s.amount))
        .param("saturation", Value(s.saturation))
        .param("contrast", Value(s.contrast))
        .param("temperature", Value(s.temperature));
    return h.eval(r, engine);
}

TEST(BleachBypass, DeclaresItsParameters) {
    boost::intrusive_ptr<Operator> const op(Operator::create("bleachBypass"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    ASSERT_EQ(ctx.parameters.size(), 4u);
    struct Want {
        char const* id;
        char const* label;
        double value, lo, hi;
    };
    Want const want[] = {{"amount", "Amount", 100, 0, 100},
                         {"saturation", "Saturation", 0, -100, 100},
                         {"contrast", "Contrast", 0, -100, 100},
                         {"temperature", "Temperature", 0, -100, 100}};
    for (std::size_t i = 0; i < 4; ++i) {
        ParamDef const& d = ctx.parameters[i].definition;
        EXPECT_EQ(ctx.parameters[i].id.str(), want[i].id);
        EXPECT_EQ(d.label, String(want[i].label));
        EXPECT_EQ(d.defaultValue.toDouble(), want[i].value);
        EXPECT_EQ(d.sliderMin.toDouble(), want[i].lo);
        EXPECT_EQ(d.sliderMax.toDouble(), want[i].hi);
    }
    EXPECT_EQ(ctx.parameters[3].definition.flags & 0x400u, 0x400u) << "a colour-temperature slider";
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("bleachBypass")), 0x4000003u);
}

struct FormulaCase {
    char const* name;
    Settings settings;
    Image::AlphaType alpha;
    float lo, hi;  // the picture's colour range (above 1 for over-range input)
};

FormulaCase const kFormulaCases[] = {
    {"defaults", {}, Image::ALPHA_PREMULT, 0.0f, 1.0f},
    {"halfAmountSaturated", {50, 60, 0, 0}, Image::ALPHA_PREMULT, 0.0f, 1.0f},
    {"contrastAndDesaturation", {100, -40, 70, 0}, Image::ALPHA_STRAIGHT, 0.0f, 1.0f},
    {"warmOverRange", {80, 20, -30, -45}, Image::ALPHA_PREMULT, 0.0f, 2.5f},
    {"coldFullSaturation", {100, 100, -100, 100}, Image::ALPHA_STRAIGHT, -0.2f, 1.4f},
};

// Every pixel of the request within the input, on straight colour, alpha kept.
int const formula = test::cases("BleachBypassPixels", "MatchTheDefinition", kFormulaCases, [](FormulaCase const& c) {
    auto const cpu = test::cpuEngine();
    Box const dod(-3, 2, 36, 28);
    ImagePtr const input = test::picture(kFrame, 11, dod);
    input->alphaType = c.alpha;
    for (int x = 6; x < 12; ++x) *reinterpret_cast<Pixel*>(input->pixel(x, 9)) = Pixel{0.25f, 0.5f, 0.75f, 0};
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            auto* px = reinterpret_cast<float*>(input->pixel(x, y));
            for (int i = 0; i < 3; ++i) px[i] = c.lo + (c.hi - c.lo) * px[i];
        }
    test::Result const r = render(c.settings, input, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_EQ(r.image->dod, Box(0, 2, 36, 28));
    filmstyletest::Comparison const cmp =
        filmstyletest::compareStraight(*input, *r.image, Box(0, 2, 36, 28), [&c](Pixel const& s) { return expected(s, c.settings); });
    EXPECT_LT(cmp.worst, 2e-5);
    EXPECT_EQ(cmp.alphaChanged, 0);
});

// Greys at the defaults: 0.2 to 0.08 and 0.8 to 0.92; grey stays grey. Over 1 the result goes on
// continuously (1.5 in gives t = 1.5: 1.5 - 2 (0) (0) = 1.5). Temperature +100 zeroes red and
// doubles blue after the mix; contrast -100 leaves the saturated colour (the overlay's identity).
TEST(BleachBypass, WorkedValues) {
    auto const cpu = test::cpuEngine();
    auto one = [&](Pixel p, Settings const& s) {
        ImagePtr const input = test::picture({1, 1}, 1);
        *reinterpret_cast<Pixel*>(input->pixel(0, 0)) = p;
        input->alphaType = Image::ALPHA_STRAIGHT;
        test::Result const r = render(s, input, *cpu, Request::whole({1, 1}));
        return r.image ? at(*r.image, 0, 0) : Pixel{NAN, NAN, NAN, NAN};
    };
    for (auto [in, out] : {std::pair{0.2f, 0.08f}, std::pair{0.8f, 0.92f}, std::pair{1.5f, 1.5f}}) {
        Pixel const g = one(Pixel{in, in, in, 1}, {});
        EXPECT_NEAR(g.r, out, 1e-6) << in;
        EXPECT_NEAR(g.g, out, 1e-6) << in;
        EXPECT_NEAR(g.b, out, 1e-6) << in;
    }
    Pixel const p{0.6f, 0.3f, 0.45f, 1};
    Pixel const neutral = one(p, {});
    Pixel const warm = one(p, {100, 0, 0, 100});
    EXPECT_EQ(warm.r, 0.0f);
    EXPECT_FLOAT_EQ(warm.g, neutral.g);
    EXPECT_FLOAT_EQ(warm.b, 2 * neutral.b);
    Pixel const cold = one(p, {100, 0, 0, -100});
    EXPECT_FLOAT_EQ(cold.r, 2 * neutral.r);
    EXPECT_EQ(cold.b, 0.0f);
    // The temperature scales the unprocessed share too.
    Pixel const mixed = one(p, {30, 0, 0, 100});
    EXPECT_EQ(mixed.r, 0.0f);
    // Contrast -100: the luminance layer is 0.5 and the overlay gives the channel back.
    Settings const flat{100, 35, -100, 0};
    Pixel const identity = one(p, flat);
    double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    for (auto [got, c] : {std::pair{identity.r, p.r}, std::pair{identity.g, p.g}, std::pair{identity.b, p.b}}) {
        double const q = l + 1.35 * (c - l);
        EXPECT_NEAR(got, w3cOverlay(q, 0.5), 1e-6);
        EXPECT_NEAR(got, q, 1e-6);
    }
    // Saturation -100: neutral before the temperature.
    Pixel const grey = one(p, {100, -100, 20, 0});
    EXPECT_FLOAT_EQ(grey.r, grey.g);
    EXPECT_FLOAT_EQ(grey.g, grey.b);
}

// Amount 0 hands on the evaluated input object itself, whatever else is set; no input gives no
// output; a request that misses the input gives an empty image.
TEST(BleachBypass, AmountZeroNoInputAndMissedRequest) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 4, Box(0, 0, 20, 20));
    test::Result const same = render({0, 80, -50, 60}, input, *cpu);
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.image.get(), input.get());
    test::Result const missed = render({}, input, *cpu, Request::tile(kFrame, Box(25, 22, 40, 28)));
    ASSERT_TRUE(missed.ok && missed.image);
    EXPECT_TRUE(missed.image->dod.isEmpty());
    Harness none("bleachBypass");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
}

int const conformance = test::addConformance(
    {"bleachBypass",
     {{"defaults", {}},
      {"everything", {{"amount", Value(70.0)}, {"saturation", Value(-30.0)}, {"contrast", Value(45.0)}, {"temperature", Value(-25.0)}}},
      {"flatWarm", {{"contrast", Value(-100.0)}, {"temperature", Value(100.0)}, {"saturation", Value(100.0)}}}}});

}  // namespace
}  // namespace fxx::bleachBypass_test
