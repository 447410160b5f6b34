// The host parameters an effect instance declares, through the headless host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "host/ParamInitContext.h"
#include "host/PluginContext.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::HostParameters_test {

namespace {

using fxx::headless::HostParameter;
using fxx::headless::ParameterKind;

class HostParameters : public ::testing::Test {
protected:
    // The checks here record a failure without stopping the test, so an invalid class name still
    // gives back an instance, one with no parameters declared. addParameters runs only on a valid
    // instance.
    std::unique_ptr<fxx::headless::EffectInstance> declared(char const* className) {
        auto instance = host.createInstance(className);
        EXPECT_TRUE(instance->valid()) << className;
        if (instance->valid()) {
            EXPECT_TRUE(instance->addParameters());
        }
        return instance;
    }
    // Looks a parameter up by its host number. A missing number records a failure and yields an
    // empty parameter instead of a null dereference, so the remaining checks still run. The
    // fallback is static because the caller gets a reference that must outlive the call.
    static HostParameter const& at(fxx::headless::EffectInstance& i, std::uint32_t id) {
        HostParameter const* p = i.parameters().find(id);
        EXPECT_NE(p, nullptr) << id;
        static HostParameter const none;
        return p ? *p : none;
    }

    // GoogleTest builds a new fixture for each TEST_F, so no test sees the instances of another
    // test's host.
    fxx::headless::Host host;
};

// The sRGB encoding of v^1.956, in double precision.
double encodedColour(double v) {
    // The power is taken of the magnitude and the sign put back afterwards, because std::pow of a
    // negative base with a fractional exponent is NaN. For 0.5 this gives 0.2577, which the next
    // line encodes as 1.055 * 0.5684 - 0.055 = 0.5447.
    double const linear = std::copysign(std::pow(std::fabs(v), 1.956), v);
    // Negative values fall below the threshold and take the straight part, so they are neither
    // clamped nor raised to a power: -0.5 becomes -0.2577 * 12.92 = -3.33.
    return linear < 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

TEST_F(HostParameters, FixedParametersGroupsAndOrder) {
    auto i = declared("SLX_sltBlur");
    auto const& store = i->parameters();
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(store.errors().empty()) << store.errors().front();
    EXPECT_EQ(store.openGroups(), 0u);
    // The sequence is the order of creation, not of numbers: 5 follows 11, 4006 comes before 4003,
    // 5133 before 133, and 6 closes the list. Inserting or moving a declaration changes this list
    // even when no number changes.
    std::vector<std::uint32_t> const expected = {
        1, 2, 3, 7, 8, 9, 11, 5, 99, 4008, 101,                                   // fixed, View, image references
        100, 4001, 4002, 4006, 4003, 4007,                                        // the effect's group, compare mode
        108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121,  // the effect
        122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 5133, 133, 6};
    EXPECT_EQ(store.creationOrder(), expected);

    EXPECT_EQ(at(*i, 1).kind, ParameterKind::Custom);
    // Flags are mostly compared as whole numbers, so an additional bit fails the check just as a
    // missing one does.
    EXPECT_EQ(at(*i, 1).flags, 99u);
    // std::get throws when the default is held as another type, so reading a default also checks
    // how it is stored.
    EXPECT_EQ(std::get<fxx::platform::Object>(at(*i, 1).defaultValue).intValue(), 1);
    EXPECT_EQ(at(*i, 2).selector, FxSelector("doHelp"));
    EXPECT_EQ(at(*i, 3).selector, FxSelector("launchCadenzo"));
    EXPECT_EQ(std::get<std::string>(at(*i, 7).defaultValue), "Kitchen Sink");
    EXPECT_EQ(at(*i, 7).flags, 3u);
    EXPECT_EQ(std::get<std::string>(at(*i, 8).defaultValue), "sltBlur");
    EXPECT_EQ(at(*i, 9).flags, 35u);
    EXPECT_EQ(at(*i, 11).flags, 35u);
    EXPECT_EQ(at(*i, 5).flags, 99u);
    EXPECT_EQ(at(*i, 99).menuEntries, (std::vector<std::string>{"Result", "Matte"}));
    EXPECT_EQ(at(*i, 99).flags, 1u);
    EXPECT_EQ(at(*i, 100).name, "");
    EXPECT_EQ(at(*i, 100).group, 0u);
    // Groups nest: 4001 lies in 100, and 4002 in turn lies in 4001. The image reference 4008 is
    // created before group 100 and so reports group 0.
    EXPECT_EQ(at(*i, 4001).group, 100u);
    EXPECT_EQ(at(*i, 4001).flags, 8u);  // collapsed
    EXPECT_EQ(at(*i, 4002).group, 4001u);
    EXPECT_EQ(at(*i, 4008).kind, ParameterKind::ImageReference);
    EXPECT_EQ(at(*i, 4008).flags, 2u);
    EXPECT_EQ(at(*i, 4008).group, 0u);
    EXPECT_EQ(at(*i, 101).name, "matte");  // unlabelled: the identifier
    EXPECT_EQ(at(*i, 108).flags, 8u);
    EXPECT_EQ(at(*i, 109).group, 108u);
    EXPECT_EQ(at(*i, 6).menuEntries,
              (std::vector<std::string>{"Default", "16 bit float", "32 bit float", "Disabled"}));
    // The expected default is read from the process context, not written as a constant, so the
    // check holds for whichever format the context carries.
    EXPECT_EQ(std::get<std::int32_t>(at(*i, 6).defaultValue), PluginContext::instance()->hostFloatFormat);
    auto* effect = dynamic_cast<SLX_FxxEffect*>(i->object().get());
    // Agrees with the menu found at 99 above; the radialBlur test checks the opposite pair, no
    // view menu and no parameter 99.
    EXPECT_TRUE(effect->hasViewMenu());
}

TEST_F(HostParameters, KindsBecomeTheirHostControls) {
    auto i = declared("SLX_sltBlur");
    struct Slider {
        std::uint32_t id;
        double value, paramMin, paramMax, sliderMin, sliderMax, delta;
    };
    // Percent shown times 100; an angle without range turns a full circle each way.
    for (Slider s : {Slider{109, 50, 0, 100, 0, 100, 10}, Slider{110, 0, -360, 360, -360, 360, 0}}) {
        HostParameter const& p = at(*i, s.id);
        // Each check streams the number, since the loop runs the same lines for both sliders and a
        // failure would not otherwise say which one it was.
        EXPECT_EQ(p.kind, ParameterKind::FloatSlider) << s.id;
        EXPECT_DOUBLE_EQ(std::get<double>(p.defaultValue), s.value) << s.id;
        EXPECT_DOUBLE_EQ(p.parameterMin, s.paramMin) << s.id;
        EXPECT_DOUBLE_EQ(p.parameterMax, s.paramMax) << s.id;
        EXPECT_DOUBLE_EQ(p.sliderMin, s.sliderMin) << s.id;
        EXPECT_DOUBLE_EQ(p.sliderMax, s.sliderMax) << s.id;
        EXPECT_DOUBLE_EQ(p.delta, s.delta) << s.id;
    }
    EXPECT_EQ(at(*i, 111).kind, ParameterKind::IntSlider);
    EXPECT_EQ(at(*i, 111).delta, 1);   // -5 to 12
    EXPECT_EQ(at(*i, 112).delta, 0);   // 0 to 9
    EXPECT_EQ(at(*i, 111).parameterMin, -5);
    EXPECT_EQ(std::get<std::int32_t>(at(*i, 113).defaultValue), 1);
    EXPECT_EQ(at(*i, 113).menuEntries, (std::vector<std::string>{"Low", "Mid", "High"}));
    EXPECT_EQ(at(*i, 113).flags, 1u);  // choices are never animated

    auto const colour = std::get<fxx::headless::Color>(at(*i, 114).defaultValue);
    // The default went through single precision while encodedColour works in double, hence a
    // tolerance instead of equality.
    EXPECT_NEAR(colour.red, encodedColour(0.5), 1e-5);
    // A literal that does not come from encodedColour, so a mistake shared by the helper and the
    // tested conversion still shows.
    EXPECT_NEAR(colour.red, 0.5447, 5e-4);
    EXPECT_NEAR(colour.green, encodedColour(0.25), 1e-5);
    // Zero takes the straight part of the curve and stays exactly zero, so equality holds here.
    EXPECT_EQ(colour.blue, 0.0);
    auto const point = std::get<FxPoint2D>(at(*i, 115).defaultValue);
    EXPECT_DOUBLE_EQ(point.x, 0.75);
    EXPECT_DOUBLE_EQ(point.y, 0.25);

    // Ganged width and height with equal defaults: the second follows, the toggle is on.
    EXPECT_EQ(at(*i, 116).name, "Blur Width");
    EXPECT_EQ(at(*i, 117).name, "Blur Height");
    // Only the one bit is masked out, so the other flags of the second slider are left open.
    EXPECT_EQ(at(*i, 117).flags & kFxParameterFlag_DISABLED, kFxParameterFlag_DISABLED);
    EXPECT_EQ(at(*i, 118).name, "Blur - Gang");
    EXPECT_TRUE(std::get<bool>(at(*i, 118).defaultValue));
    EXPECT_EQ(at(*i, 118).flags, 1u);
    // Different defaults and no width flag: X and Y, both enabled, toggle off.
    EXPECT_EQ(at(*i, 119).name, "Spread X");
    EXPECT_EQ(at(*i, 120).name, "Spread Y");
    EXPECT_EQ(at(*i, 120).flags & kFxParameterFlag_DISABLED, 0u);
    EXPECT_FALSE(std::get<bool>(at(*i, 121).defaultValue));
    EXPECT_DOUBLE_EQ(at(*i, 120).sliderMax, 10);
    EXPECT_DOUBLE_EQ(at(*i, 120).delta, 1);

    // Paths: a text field with a hidden "Choose..." toggle; file choosers with their buttons.
    EXPECT_EQ(at(*i, 122).name, "File Name");
    EXPECT_EQ(at(*i, 122).flags, 7u);
    EXPECT_EQ(at(*i, 123).name, "Choose...");
    EXPECT_EQ(at(*i, 123).flags, 51u);
    EXPECT_EQ(at(*i, 124).name, "File");
    EXPECT_EQ(at(*i, 125).name, "Select Audio...");
    EXPECT_EQ(at(*i, 125).flags, 49u);
    EXPECT_EQ(at(*i, 125).selector, FxSelector("doButton01"));  // "audio" is no audioPath
    EXPECT_EQ(at(*i, 126).name, "Watch Folder");
    EXPECT_EQ(at(*i, 127).name, "Watch Folder...");
    EXPECT_EQ(std::get<std::string>(at(*i, 128).defaultValue), "hello");
    EXPECT_EQ(at(*i, 129).flags, 98u);
    auto const blob = std::get<fxx::platform::Object>(at(*i, 129).defaultValue).dataValue();
    // The length 27 is passed because the text holds zero bytes, at which a plain C string would
    // end: 8 bytes of opening tag, 8 for the length 3 with its low byte first, 3 for abc and 8 of
    // closing tag.
    EXPECT_EQ(std::string(blob.begin(), blob.end()), std::string("QUIRE001\x03\0\0\0\0\0\0\0abcQUIRZ001", 27));
    // Generic buttons take numbered selectors in the order they are declared: 125 gets the first,
    // 127 the second, then 130, 131 and 132 the third to fifth.
    EXPECT_EQ(at(*i, 127).selector, FxSelector("doButton02"));
    EXPECT_EQ(at(*i, 130).selector, FxSelector("doButton03"));
    EXPECT_EQ(at(*i, 131).selector, FxSelector("doButton04"));
    EXPECT_EQ(at(*i, 130).flags, 1u);
    // This number is 5000 above that of 133, the parameter created right after it.
    EXPECT_EQ(at(*i, 5133).name, "track.quireData");
    EXPECT_EQ(at(*i, 5133).flags, 99u);
    EXPECT_EQ(at(*i, 133).flags, 2u);
    // The input the audio file feeds takes the file's host identifier.
    EXPECT_EQ(dynamic_cast<SLX_FxxEffect&>(*i->object()).driver()->inputParamIndex(fxx::ID("src")), 124);

    // Another instance of the effect keeps the selectors its buttons were given.
    auto second = declared("SLX_sltBlur");
    // The first instance used up five selectors. A count that ran on across instances would give
    // this button the eighth, not the third.
    EXPECT_EQ(at(*second, 130).selector, FxSelector("doButton03"));
    EXPECT_EQ(at(*second, 132).selector, FxSelector("doButton05"));
}

TEST_F(HostParameters, HostedGroupsKeepTheirOwnNumbers) {
    auto i = declared("SLX_radialBlur");
    auto* effect = dynamic_cast<SLX_FxxEffect*>(i->object().get());
    FxxPlug4::Driver const& d = *effect->driver();
    // This number is looked up by identifier because it is assigned by the driver, unlike the
    // fixed 3004, 3005 and 3070 below.
    std::uint32_t const launch = std::uint32_t(d.findParam(fxx::ID("_paramTrack.launchQuire"))->hostId);
    EXPECT_EQ(at(*i, launch).selector, FxSelector("launchQuireParamTrack"));
    EXPECT_EQ(at(*i, launch).group, 100u);
    EXPECT_EQ(at(*i, 3004).name, "File");
    EXPECT_EQ(at(*i, 3005).selector, FxSelector("loadAudio"));
    EXPECT_EQ(at(*i, 3070).selector, FxSelector("loadWatchFolder"));
    // Mask and track, compare mode, Pulsewind, then the effect.
    std::vector<std::uint32_t> const& order = i->parameters().creationOrder();
    // An absent number gets order.size(), beyond all real positions, so a comparison with it on
    // the left fails.
    auto position = [&](std::uint32_t id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    std::uint32_t const point = std::uint32_t(d.findParam(fxx::ID("center"))->hostId);
    EXPECT_LT(position(launch), position(4002));
    EXPECT_LT(position(4002), position(3004));
    EXPECT_LT(position(3004), position(point));
    EXPECT_FALSE(effect->hasViewMenu());
    // Asks find() directly, because at() would record a failure for the absence that is expected
    // here.
    EXPECT_EQ(i->parameters().find(99), nullptr);
}

TEST_F(HostParameters, WithoutTheCreationApiNothingIsDeclared) {
    // declared() is not used, as it expects addParameters to succeed.
    auto i = host.createInstance("SLX_net");
    ASSERT_TRUE(i->valid());
    // The interface has to be withheld before addParameters asks for it.
    i->apiManager().withhold(FxParameterCreationAPI_v5::protocolName);
    FxError error;
    EXPECT_FALSE(i->addParameters(&error));
    EXPECT_TRUE(error);
    // The failure leaves no partly declared set behind.
    EXPECT_EQ(i->parameters().size(), 0u);
}

TEST(ParamInitContext, ColourDefaultsAreEncodedInSinglePrecision) {
    struct Case {
        float in;
        float out;
    };
    for (Case c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.5f, float(encodedColour(0.5))},
                   Case{0.25f, float(encodedColour(0.25))}, Case{-0.5f, float(encodedColour(-0.5))}}) {
        fxx::Pixel p = FxxPlug4::ParamInitContext::mapDefaultColor(fxx::Pixel{c.in, c.in, c.in, 0.3f});
        EXPECT_NEAR(p.r, c.out, 1e-4) << c.in;
        // Alpha is no colour and must pass through unchanged, so it is compared exactly.
        EXPECT_EQ(p.a, 0.3f);
    }
    // Checks the unclamped negative result against a number worked out apart from encodedColour.
    EXPECT_NEAR(FxxPlug4::ParamInitContext::mapDefaultColor(fxx::Pixel{-0.5f, 0, 0, 1}).r, -3.33f, 0.01f);
}

}  // namespace

}  // namespace fxx::HostParameters_test
