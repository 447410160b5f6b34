#include "host/FilterSet.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "host/Effect.h"
#include "host/Platform.h"
#include "host/ProductInfo.h"
#include "host/ServiceEntry.h"
#include "platform/fxplug/FxRuntime.h"
#include "outside/headless/HeadlessHost.h"

namespace fxx::FilterSet_test {

namespace {

FilterSet& service() { return *FilterSet::instance(); }

// Effects that host neither mask nor track: the transitions and these.
std::set<std::string> const kWithoutMaskAndTrack = {
    "borders", "sltBlur", "mlUpRes", "opticalDissolve", "pickwellFilter", "alphaComposite", "corvaleStudio",
    "lensDistortion", "wideAngleLens", "lensFlare", "dve", "mlRetimer", "stMap"};

}  // namespace

TEST(FilterSet, TableHoldsTheEffectsByCategory) {
    FilterSet const& set = service();
    ASSERT_EQ(set.count, 174);
    EXPECT_TRUE(set.filters[174].id.empty());
    EXPECT_EQ(set.filters[174].flags, 0);
    std::int32_t major = 0, minor = 0;
    set.getVersion(major, minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(set.flags, 1u);

    std::map<std::string, int> perCategory;
    std::set<std::string> ids, names;
    for (int i = 0; i < set.count; ++i) {
        FilterSet::Filter const& f = set.filters[i];
        ++perCategory[f.category.str()];
        EXPECT_TRUE(ids.insert(f.id.str()).second) << f.id.str();
        EXPECT_TRUE(names.insert(f.displayName.str()).second) << f.displayName.str();
        EXPECT_EQ(f.name.length(), 0);
        bool const hosts = (f.flags & FilterSet::Filter::kFlag_MaskAndTrack) != 0;
        bool const expected = f.category != "SLX Transitions" && !kWithoutMaskAndTrack.count(f.id.str());
        EXPECT_EQ(hosts, expected) << f.id.str();
        EXPECT_EQ(f.flags & FilterSet::Filter::kFlag_ShowChooseToggle, 0);
    }
    std::map<std::string, int> const expected = {
        {"SLX Art Looks", 7},     {"SLX Blur", 10},       {"SLX Color & Tone", 15},     {"SLX Film Style", 16},
        {"SLX Grads & Tints", 13}, {"SLX Image Restoration", 7}, {"SLX Key & Blend", 17}, {"SLX Lens", 6},
        {"SLX Lights", 17},       {"SLX Match Move", 2},  {"SLX Optical Diffusion", 12}, {"SLX Perspective", 1},
        {"SLX Stylize", 7},       {"SLX Textures", 1},    {"SLX Time", 2},              {"SLX Transitions", 34},
        {"SLX Warp", 7}};
    EXPECT_EQ(perCategory, expected);
}

TEST(FilterSet, LooksUpByIdentifierAndByName) {
    FilterSet const& set = service();
    struct Case {
        char const* text;
        bool byName;
        char const* expected;  // identifier of the record found, or null
    };
    Case const cases[] = {
        {"borders", false, "borders"},
        {"Borders", false, nullptr},  // identifiers are case-sensitive
        {"", false, nullptr},
        {"noSuchEffect", false, nullptr},
        {"flare_chromaBands", false, "flare_chromaBands"},
        {"Grade", true, "colorCorrect"},
        {"colorCorrect", true, nullptr},
        {"", true, "borders"},  // every alternative name is empty
        {"X-Ray", true, "xray"},
        {"x-ray", true, nullptr},
    };
    for (Case const& c : cases) {
        FilterSet::Filter const* f = c.byName ? set.filterByName(fxx::String(c.text)) : set.filter(fxx::ID(c.text));
        if (!c.expected) {
            EXPECT_EQ(f, nullptr) << c.text;
        } else {
            ASSERT_NE(f, nullptr) << c.text;
            EXPECT_EQ(f->id, c.expected) << c.text;
        }
    }
    FilterSet::Filter const* grade = set.filter(fxx::ID("colorCorrect"));
    ASSERT_NE(grade, nullptr);
    EXPECT_EQ(grade->displayName, "Grade");
    EXPECT_EQ(grade->category, "SLX Color & Tone");
    EXPECT_EQ(grade->flags, FilterSet::Filter::kFlag_MaskAndTrack);
}

TEST(FilterSet, AssignmentMakesTheAssignedSetTheInstance) {
    FilterSet* original = FilterSet::instance();
    FilterSet other(nullptr, nullptr, 2, 5, nullptr, 0);
    EXPECT_EQ(FilterSet::instance(), &other);
    EXPECT_EQ(other.count, 0);
    EXPECT_EQ(other.filter(fxx::ID("borders")), nullptr);
    other = *original;
    EXPECT_EQ(FilterSet::instance(), &other);
    EXPECT_EQ(other.count, 174);
    *original = other;
    EXPECT_EQ(FilterSet::instance(), original);
}

TEST(ProductInfo, NamesTheProductAndItsPrograms) {
    ProductInfo const& p = productInfo();
    EXPECT_STREQ(p.name, "SLXPlus");
    EXPECT_STREQ(p.version, "2025.5");
    EXPECT_STREQ(p.date, "20250514");
    EXPECT_STREQ(p.company, "Halvard");
    EXPECT_STREQ(p.fullName, "Halvard Solstice");
    EXPECT_STREQ(p.family, "Solstice");
    // One absolute path: the loader makes exactly one attempt.
    EXPECT_EQ(std::string(p.corePaths).find(';'), std::string::npos);
    EXPECT_EQ(p.corePaths[0], '/');
    EXPECT_EQ(p.trackerGuiPath[0], '/');
    EXPECT_EQ(service().productInfo, &p);
    ASSERT_NE(service().platform, nullptr);
    EXPECT_STREQ(service().platform->appName(), "Cadenzo");
    EXPECT_STREQ(service().platform->serviceName(), "fxservice");
    EXPECT_EQ(service().platform->flags(), 1u);
}

TEST(EffectClasses, OneClassPerEffectNamesItsRecord) {
    FilterSet const& set = service();
    fxx::headless::Host host;
    for (int i = 0; i < set.count; ++i) {
        std::string const className = "SLX_" + set.filters[i].id.str();
        ASSERT_TRUE(FxRuntime::isRegistered(className)) << className;
    }
    struct Case {
        char const* className;
        char const* id;
    };
    for (Case c : {Case{"SLX_xray", "xray"}, Case{"SLX_sltBlur", "sltBlur"}, Case{"SLX_colorInfrared", "colorInfrared"}}) {
        auto instance = host.createInstance(c.className);
        ASSERT_TRUE(instance->valid()) << c.className;
        auto* effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        ASSERT_NE(effect, nullptr);
        EXPECT_STREQ(effect->effectId(), c.id);
        ASSERT_NE(effect->filter(), nullptr);
        EXPECT_EQ(effect->filter()->id, c.id);
        EXPECT_NE(instance->analyzer(), nullptr);
    }
    EXPECT_FALSE(host.createInstance("SLX_notAnEffect")->valid());
}

TEST(EffectClasses, AnIdentifierOutsideTheTableGivesNoInstance) {
    // A stored identifier that names no effect (such as a damaged "OperatorID") is refused.
    auto api = std::shared_ptr<FxAPIManager>();
    EXPECT_EQ(SLX_FxxEffect::initWithAPIManager(api, "OperatorID"), nullptr);
    EXPECT_EQ(SLX_FxxEffect::initWithAPIManager(api, ""), nullptr);
    EXPECT_EQ(SLX_FxxEffect::initWithAPIManager(api, nullptr), nullptr);
}

}  // namespace fxx::FilterSet_test
