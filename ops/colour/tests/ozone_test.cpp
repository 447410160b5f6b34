// "ozone": zones against the chain written out directly (the zone's band window on the measure,
// the master correction, the mix through the matte), zones in order, a zone's matte as its output,
// the alpha measure, the menu by host, and the pass-through.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <map>
#include <string>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::ozone_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Checks the "ozone" operator by recomputing its zones in double precision and comparing pixel by
// pixel. opaque() supplies the picture, pixels() flattens pictures into lists, and applyZone()
// blends a correction into the running result with the weight that window() gives. The weight
// comes from the untouched input, while the correction works on what the earlier zones produced.
// Other tests read a zone's matte as an output of its own and look at the parameters the operator
// declares to a host.
Size const kFrame{160, 90};

// A host that reports the given capability word.
class FlagsHost : public Host {
public:
    explicit FlagsHost(std::uint32_t flags) : flags_(flags) {}
    ID name() const override { return ID("test"); }
    std::uint32_t flags() const override { return flags_; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }

private:
    // The tests use two values: with 0 the "use" menu has ten entries, with 1 it has eleven.
    std::uint32_t flags_;
};
Box const kBox(0, 0, 64, 40);

// An opaque picture with colours over the whole range of luminance.
ImagePtr opaque(int seed) {
    // The chart's alpha is overwritten with 1, where premultiplied and straight colours are the
    // same, so the expected values need no alpha handling.
    ImagePtr const image = test::chart(kBox, 4, std::uint32_t(seed), 0.0f, 1.0f);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) reinterpret_cast<float*>(image->pixel(x, y))[3] = 1.0f;
    return image;
}

// Smooth step from 0 at e0 to 1 at e1, flat at both ends. e0 must be below e1, since equal edges
// divide by zero. Example: from 0.2 to 0.4, x = 0.25 gives t = 0.25 and a result of 0.156.
double smooth(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
// A zone's window at position p and range r (percent) over a measure.
double window(double p, double r, double v) {
    // Position 50 and range 15 give pos = 0.5 and w = 0.3. Each ramp is 0.3 * 0.6666, about 0.2
    // wide, so the window rises from 0.3, peaks with 1 at 0.5 and is back to 0 at 0.7.
    double const pos = p / 100, w = r / 50;
    v = std::clamp(v, 0.0, 1.0);
    return std::clamp(v < pos ? smooth(pos - w * 0.6666, pos, v) : 1 - smooth(pos, pos + w * 0.6666, v), 0.0, 1.0);
}
// The Rec. 601 weights add up to 1, so a grey pixel's luminance is its own value.
double luminance(Pixel const& p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; }

using Grade = std::function<Pixel(Pixel const&)>;

// The current picture corrected by `grade` through the zone's window on the input's luminance.
void applyZone(std::vector<Pixel>& current, std::vector<Pixel> const& input, double position, Grade const& grade) {
    for (std::size_t i = 0; i < current.size(); ++i) {
        // The weight is read from input, not from current: a pixel brightened by an earlier zone
        // is still selected by its original luminance. The 15 is the range that applies when a
        // case sets none.
        double const m = window(position, 15, luminance(input[i]));
        Pixel const c = grade(current[i]);
        current[i] = Pixel{float(c.r * m + current[i].r * (1 - m)), float(c.g * m + current[i].g * (1 - m)),
                           float(c.b * m + current[i].b * (1 - m)), float(c.a * m + current[i].a * (1 - m))};
    }
}

std::vector<Pixel> pixels(Image const& image) {
    std::vector<Pixel> all;
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) all.push_back(*reinterpret_cast<Pixel const*>(image.pixel(x, y)));
    return all;
}

// The expected effect of saturation -100: each colour channel becomes the luminance and alpha is
// kept.
Pixel grey(Pixel const& p) {
    float const l = float(luminance(p));
    return Pixel{l, l, l, p.a};
}
// The expected effect of brightness 50: a gain of 1.5 on the colours, without clamping.
Pixel brighter(Pixel const& p) { return Pixel{p.r * 1.5f, p.g * 1.5f, p.b * 1.5f, p.a}; }

TEST(Ozone, ZonesApplyInOrderThroughTheirMattes) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = opaque(3);
    struct Case {
        char const* name;
        std::map<std::string, Value> values;
        std::vector<std::pair<double, Grade>> zones;
    };
    // Zones 4 and 5 sit at 40 and 50 percent by default, so their windows overlap from about 0.3
    // to 0.6 and both act on the same pixels there. "zone0Moved" shows that a zone follows its
    // position setting.
    for (Case const& c : {Case{"zone5Grey", {{"zone5.saturation", Value(-100.0)}}, {{50, grey}}},
                          Case{"zone4Then5", {{"zone4.brightness", Value(50.0)}, {"zone5.saturation", Value(-100.0)}},
                               {{40, brighter}, {50, grey}}},
                          Case{"zone0Moved", {{"zone0.brightness", Value(50.0)}, {"zone0.position", Value(20.0)}}, {{20, brighter}}}}) {
        SCOPED_TRACE(c.name);
        Harness h("ozone");
        for (auto const& [id, v] : c.values) h.param(id.c_str(), v);
        h.input("input", input);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        std::vector<Pixel> const in = pixels(*input);
        // want changes from zone to zone while in stays as it was, because every zone's weight is
        // measured on it.
        std::vector<Pixel> want = in;
        for (auto const& [position, grade] : c.zones) applyZone(want, in, position, grade);
        std::vector<Pixel> const got = pixels(*r.image);
        for (std::size_t i = 0; i < got.size(); ++i)
            for (int k = 0; k < 4; ++k) ASSERT_NEAR((&got[i].r)[k], (&want[i].r)[k], 2e-5) << i;
    }
}

TEST(Ozone, NeutralZonesLeaveTheInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = opaque(1);
    Harness h("ozone");
    // Moving or widening a zone corrects nothing by itself, so the operator has to return the
    // input picture itself and not a recomputed copy.
    h.param("zone2.position", Value(70.0)).param("zone2.range", Value(90.0)).input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), input.get());
    Harness none("ozone");
    // Even with an active correction, a missing input gives success without an image.
    none.param("zone1.hue", Value(30.0));
    test::Result const n = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(n.ok);
    EXPECT_FALSE(n.image);
}

// "zone3" gives zone 3's matte, whatever its corrections, measured on "use": luminance by default,
// alpha as the eleventh measure.
TEST(Ozone, AZoneOutputIsItsMatte) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 6, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    // The menu counts from 0, so 10 is the eleventh entry.
    for (int use : {0, 10}) {
        SCOPED_TRACE(use);
        Harness h("ozone");
        h.param("use", Value(std::int32_t(use))).param("zone3.range", Value(40.0)).input("input", input);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu, "zone3");
        ASSERT_TRUE(r.ok && r.image);
        // The matte is a one-channel picture, which is why its value is read from channel 0 below.
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                Pixel const p = *reinterpret_cast<Pixel const*>(input->pixel(x, y));
                double const v = use == 0 ? luminance(p) : p.a;
                // 30 percent is zone 3's default position. With a range of 40 each ramp is about
                // 0.533 wide, so the rising one would start at -0.233 and black already gets a
                // weight of about 0.41.
                double const pos = 30, w = 40;
                double const m = std::clamp(v < pos / 100 ? smooth(pos / 100 - w / 50 * 0.6666, pos / 100, v)
                                                          : 1 - smooth(pos / 100, pos / 100 + w / 50 * 0.6666, v),
                                            0.0, 1.0);
                ASSERT_NEAR(test::at(*r.image, x, y, 0), m, 2e-6) << x << "," << y;
            }
    }
}

// The menu offers "Alpha" to hosts that hand pictures with alpha.
TEST(Ozone, AlphaIsOfferedByHost) {
    for (std::uint32_t flags : {0u, 1u}) {
        // The context keeps a plain pointer to the host, so the host is declared first and
        // outlives both the context and the operator.
        FlagsHost const host(flags);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        boost::intrusive_ptr<Operator> op(Operator::create("ozone"));
        op->init(ctx);
        auto const use = std::find_if(ctx.parameters.begin(), ctx.parameters.end(), [](auto const& p) { return p.id == ID("use"); });
        ASSERT_NE(use, ctx.parameters.end());
        EXPECT_EQ(use->definition.items.size(), flags ? 11u : 10u);
    }
}

// Registers two parameter sets for the shared conformance checks during static initialisation; the
// variable itself is not read here.
int const conformance = test::addConformance(
    {"ozone",
     {{"twoZones", {{"zone3.gamma", Value(40.0)}, {"zone6.saturation", Value(-80.0)}, {"zone6.range", Value(40.0)}}},
      {"hueOnSaturation", {{"use", Value(std::int32_t(2))}, {"zone5.hue", Value(90.0)}, {"zone5.range", Value(60.0)}}}}});

}  // namespace
}  // namespace fxx::ozone_test
