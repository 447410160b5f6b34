#include "core/Config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Product.h"
#include "core/System.h"
#include "core/Time.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Preferences.h"
#include "tests/support/TempDir.h"

namespace fxx::Config_test {
namespace {

using platform::Object;

// The user's preferences and data folder live in a private folder for the whole test program
// (the preference store keeps its folder once it has been asked for it).
bool const privateFolders = test::privateUserFolders();

// Empties a domain in memory and on disk (tests may be repeated within one process).
void clearDomain(std::string const& domain) {
    for (std::string const& key : platform::PreferenceStore::standard().copyKeyList(domain))
        platform::PreferenceStore::standard().removeAppValue(key, domain);
    platform::PreferenceStore::standard().appSynchronize(domain);
}

// Reads the preference files afresh, as another process would.
std::optional<Object> onDisk(std::string const& domain, std::string const& key) {
    platform::PreferenceStore fresh(platform::userConfigurationFolder() + "/preferences");
    return fresh.copyAppValue(key, domain);
}

platform::PreferenceStore& live() { return platform::PreferenceStore::standard(); }

// Each test uses a product of its own, so its domain starts empty.
std::string productFor(::testing::TestInfo const* info) {
    return std::string(info->test_suite_name()) + "-" + info->name();
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        product = productFor(::testing::UnitTest::GetInstance()->current_test_info());
        for (char& c : product) {
            if (c == '/') c = '-';
        }
        domain = "com.example." + product;
        for (std::string const& d : {domain, domain + "-2", "." + product}) clearDomain(d);
        ASSERT_EQ(Config::instance(), nullptr);
    }
    void TearDown() override { EXPECT_EQ(Config::instance(), nullptr); }

    std::unique_ptr<Config> make(char const* prefix = "fxx") {
        return std::make_unique<Config>(String("com.example"), String("Example"), String(product), prefix);
    }

    std::string product;
    std::string domain;
};

// ---- how values are stored ---------------------------------------------------------------------

struct StoreCase {
    char const* name;
    Value value;
    std::optional<Object> stored;  // nothing: the key is absent
};

void PrintTo(StoreCase const& c, std::ostream* os) { *os << c.name; }

class ConfigStore : public ConfigTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(ConfigStore, KeepsTheKindOnDisk) {
    StoreCase const& c = GetParam();
    {
        auto config = make();
        config->put(ID("memory.maxPercent"), Value("left over"));  // replaced or removed below
        config->put(ID("memory.maxPercent"), c.value);
    }  // destroying the configuration writes the file
    EXPECT_EQ(onDisk(domain, "fxx.memory.maxPercent"), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConfigStore,
    ::testing::Values(StoreCase{"Float", Value(0.5f), Object::real(0.5)},
                      StoreCase{"Double", Value(0.1), Object::real(0.1)},
                      StoreCase{"Int", Value(std::int32_t(-42)), Object::integer(-42)},
                      StoreCase{"UInt", Value(std::uint32_t(7)), Object::integer(7)},
                      StoreCase{"Bool", Value(true), Object::boolean(true)},
                      StoreCase{"String", Value("cl-gpu"), Object::string("cl-gpu")},
                      StoreCase{"PointAsText", Value(Point2D{1, 2}), Object::string("(1.000000,2.000000)")},
                      StoreCase{"EmptyRemoves", Value(), std::nullopt},
                      StoreCase{"EmptyTextRemoves", Value(""), std::nullopt},
                      StoreCase{"IdentityMatrixRemoves", Value(Matrix()), std::nullopt}),
    [](auto const& info) { return std::string(info.param.name); });

// ---- how stored values read back ---------------------------------------------------------------

struct ReadCase {
    char const* name;
    std::optional<Object> stored;
    Value defaultValue;
    Value::Type type;     // of the result
    std::string text;     // the result's text form
};

void PrintTo(ReadCase const& c, std::ostream* os) { *os << c.name; }

class ConfigRead : public ConfigTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ConfigRead, FollowsTheStoredKindAndTheDefault) {
    ReadCase const& c = GetParam();
    auto config = make();
    // Written the way another program (or an older version) would have written it.
    if (c.stored) live().setAppValue("fxx.key", *c.stored, domain);
    Value const v = config->get(ID("key"), c.defaultValue);
    EXPECT_EQ(v.type(), c.type);
    EXPECT_EQ(v.toString().str(), c.text);
}

Value const aBool(false), anInt(std::int32_t(3)), aText("default");

INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigRead,
    ::testing::Values(
        ReadCase{"TrueTextAsBool", Object::string("true"), aBool, Value::kType_Bool, "true"},
        ReadCase{"TruenessAsBool", Object::string("trueness"), aBool, Value::kType_Bool, "true"},
        ReadCase{"CapitalTrueIsFalse", Object::string("True"), Value(true), Value::kType_Bool, "false"},
        ReadCase{"NumberTextAsBoolIsFalse", Object::string("1"), aBool, Value::kType_Bool, "false"},
        ReadCase{"TrueTextAsText", Object::string("true"), aText, Value::kType_String, "true"},
        ReadCase{"TextWithAnIntDefault", Object::string("5"), anInt, Value::kType_String, "5"},
        ReadCase{"TextBeyondAscii", Object::string("gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac"), aText, Value::kType_String,
                 "gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac"},
        ReadCase{"EmptyTextIsEmpty", Object::string(""), anInt, Value::kType_None, ""},
        ReadCase{"Boolean", Object::boolean(true), anInt, Value::kType_Bool, "true"},
        ReadCase{"RealIsFloat", Object::real(0.1), Value(0.0), Value::kType_Float, "0.100000"},
        ReadCase{"IntegerAsInt", Object::integer(42), anInt, Value::kType_Int, "42"},
        ReadCase{"IntegerWithAFloatDefault", Object::integer(42), Value(1.0f), Value::kType_Int, "42"},
        ReadCase{"IntegerAsBool", Object::integer(42), aBool, Value::kType_Bool, "true"},
        ReadCase{"ZeroAsBool", Object::integer(0), Value(true), Value::kType_Bool, "false"},
        ReadCase{"DataIsEmpty", Object::data("xy", 2), aText, Value::kType_None, ""},
        ReadCase{"ArrayIsEmpty", Object(platform::Array{Object::integer(1)}), aText, Value::kType_None, ""},
        ReadCase{"MissingGivesTheDefault", std::nullopt, anInt, Value::kType_Int, "3"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, FloatAndDoubleComeBackAsFloats) {
    auto config = make();
    config->put(ID("half"), Value(0.5f));
    config->put(ID("tenth"), Value(0.1));
    Value const half = config->get(ID("half"), Value(std::int32_t(0)));
    Value const tenth = config->get(ID("tenth"), Value(1.0));
    EXPECT_EQ(half.type(), Value::kType_Float);
    EXPECT_EQ(half.toFloat(), 0.5f);
    EXPECT_EQ(tenth.type(), Value::kType_Float);
    EXPECT_EQ(tenth.toFloat(), 0.1f);
}

TEST_F(ConfigTest, RemovedKeyReadsAsTheDefault) {
    auto config = make();
    config->put(ID("engine"), Value("cpu"));
    config->remove(ID("engine"));
    config->remove(ID("engine"));
    EXPECT_EQ(config->get(ID("engine"), Value("opencl")).toString(), "opencl");
}

TEST_F(ConfigTest, IncrementCountsIntegersOnly) {
    auto config = make();
    struct Case {
        char const* name;
        std::optional<Value> before;
        std::int32_t delta;
        std::int32_t expected;
    } const cases[] = {
        {"missing", std::nullopt, 1, 1},
        {"int", Value(std::int32_t(5)), 2, 7},
        {"text", Value("5"), 1, 1},
        {"float", Value(5.0f), 1, 1},
        {"wraps", Value(std::int32_t(2147483647)), 1, -2147483647 - 1},
    };
    for (Case const& c : cases) {
        ID const id(c.name);
        if (c.before) config->put(id, *c.before);
        EXPECT_EQ(config->increment(id, c.delta), c.expected) << c.name;
        EXPECT_EQ(config->get(id, Value()).toInt(), c.expected) << c.name;
        EXPECT_EQ(config->get(id, Value()).type(), Value::kType_Int) << c.name;
    }
}

TEST_F(ConfigTest, ValuesOfAGroup) {
    auto config = make();
    config->put(ID(ID("stats"), ID("launchCount")), Value(std::int32_t(3)));
    config->put(ID("stats.lastQuit"), Value("yesterday"));
    config->put(ID("statsOld.count"), Value(std::int32_t(1)));  // the group name merely begins with stats
    config->put(ID("log"), Value("/tmp/x.log"));
    live().setAppValue("fxxy.z", Object::integer(9), domain);  // written without the prefix's dot
    live().setAppValue("foreign", Object::integer(8), domain);

    auto keys = [](ValueMap const& m) {
        std::vector<std::string> out;
        for (auto const& [id, value] : m) out.push_back(id.str() + "=" + value.toString().str());
        return out;
    };
    EXPECT_EQ(keys(config->values(ID("stats"))),
              (std::vector<std::string>{"count=1", "lastQuit=yesterday", "launchCount=3"}));
    EXPECT_EQ(keys(config->values(ID())), (std::vector<std::string>{"log=/tmp/x.log", "stats.lastQuit=yesterday",
                                                                    "stats.launchCount=3", "statsOld.count=1", "z=9"}));
    auto plain = make(nullptr);
    EXPECT_EQ(keys(plain->values(ID())).size(), 6u);
    plain.reset();
    config->removeAll();
    EXPECT_TRUE(config->values(ID()).empty());
}

TEST_F(ConfigTest, WritesReachTheFileAtTheNextGetOrAtTheEnd) {
    auto config = make();
    config->put(ID("min_tile_size"), Value(std::int32_t(256)));
    EXPECT_EQ(onDisk(domain, "fxx.min_tile_size"), std::nullopt);
    config->get(ID("anything"), Value());
    EXPECT_EQ(onDisk(domain, "fxx.min_tile_size"), Object::integer(256));

    config->put(ID("tile_divider"), Value(std::int32_t(2)));
    config.reset();
    EXPECT_EQ(onDisk(domain, "fxx.tile_divider"), Object::integer(2));
}

TEST_F(ConfigTest, DomainAndPrefix) {
    {
        Product const described(String("com.example"), String("Example"), String(product), String("2"));
        Config config(described, nullptr);
        EXPECT_EQ(config.applicationId(), domain);
        EXPECT_TRUE(config.prefix().empty());
        config.put(ID("gpu_rendering"), Value(std::int32_t(3)));
    }
    EXPECT_EQ(onDisk(domain, "gpu_rendering"), Object::integer(3));
    {
        Config uncounted(Config::kDomain_Application, String("Example"), String(product), "fxx");
        EXPECT_EQ(uncounted.applicationId(), "." + product);
        EXPECT_EQ(Config::instance(), nullptr);  // never the instance
        uncounted.put(ID("gpu_rendering"), Value(true));
    }
    EXPECT_EQ(onDisk("." + product, "fxx.gpu_rendering"), Object::boolean(true));
    EXPECT_EQ(Config::registry(ID("RESOURCES"), Value("x")).toString(), "x");
}

TEST_F(ConfigTest, TheFirstCountedConfigurationIsTheInstance) {
    EXPECT_EQ(Config::value(ID("min_tile_size"), Value(std::int32_t(256))).toInt(), 256);

    auto first = make();
    first->put(ID("min_tile_size"), Value(std::int32_t(512)));
    auto sibling = std::make_unique<Config>(String("com.example"), String("Example"), String(product + "-2"), "fxx");
    EXPECT_EQ(Config::instance(), first.get());
    EXPECT_EQ(Config::value(ID("min_tile_size"), Value(std::int32_t(256))).toInt(), 512);

    sibling.reset();
    EXPECT_EQ(Config::instance(), first.get());
    first.reset();
    EXPECT_EQ(Config::instance(), nullptr);
    EXPECT_EQ(Config::value(ID("min_tile_size"), Value(std::int32_t(256))).toInt(), 256);

    auto next = make();
    EXPECT_EQ(Config::instance(), next.get());
    next.reset();
}

TEST_F(ConfigTest, DestroyingTheInstanceFirstLeavesNoDanglingInstance) {
    auto first = make();
    auto sibling = std::make_unique<Config>(String("com.example"), String("Example"), String(product + "-2"), "fxx");
    first.reset();
    EXPECT_EQ(Config::instance(), nullptr);
    EXPECT_EQ(Config::value(ID("x"), Value(std::int32_t(1))).toInt(), 1);
    sibling.reset();
}

// ---- usage statistics --------------------------------------------------------------------------

TEST_F(ConfigTest, StatsRecordLaunchesAndRunningTime) {
    test::TempDir dir;
    std::string const binary = dir.file("fxservice");
    std::fclose(std::fopen(binary.c_str(), "w"));
    Time const installed(1700000000);  // an arbitrary moment, set as the file's modification time
    utimbuf const times{installed.seconds(), installed.seconds()};
    ASSERT_EQ(utime(binary.c_str(), &times), 0);

    auto config = make();
    Stats::setBinaryPath(String(binary));
    for (int launch = 1; launch <= 2; ++launch) {
        Time const before = Time::current();
        {
            Stats stats(*config, nullptr);
            EXPECT_EQ(Stats::instance(), &stats);
            EXPECT_EQ(stats.get(ID("installed"), Value()).toString(), installed.toString());
            EXPECT_EQ(stats.get(ID("launchCount"), Value()).toInt(), launch);
            EXPECT_EQ(stats.get(ID("elapsed"), Value(std::int32_t(-1))).toInt(), 0);
            Time const launched = Time::fromString(stats.get(ID("lastLaunch"), Value()).toString());
            EXPECT_LE(before.seconds(), launched.seconds());
            EXPECT_LE(launched.seconds(), Time::current().seconds());
            // Pretend the launch was 100 seconds ago.
            stats.set(ID("lastLaunch"), Value((launched - Time(100)).toString()));
        }
        EXPECT_EQ(Stats::instance(), nullptr);
        std::int32_t const elapsed = config->get(ID("stats.elapsed"), Value()).toInt();
        EXPECT_GE(elapsed, 100);
        EXPECT_LE(elapsed, 102);
        Time const quit = Time::fromString(config->get(ID("stats.lastQuit"), Value()).toString());
        EXPECT_LE(before.seconds(), quit.seconds());
    }
    Stats::setBinaryPath(String());

    Stats stats(*config, "");
    std::vector<std::string> keys;
    for (auto const& [id, value] : stats.values()) keys.push_back(id.str());
    EXPECT_EQ(keys, (std::vector<std::string>{"elapsed", "installed", "lastLaunch", "lastQuit", "launchCount"}));
    EXPECT_EQ(stats.get(ID("launchCount"), Value()).toInt(), 3);
}

TEST_F(ConfigTest, StatsWithAnUnreadableLaunchTimeAddNothing) {
    auto config = make();
    {
        Stats stats(*config, "");
        stats.set(ID("lastLaunch"), Value("not a time"));
    }
    EXPECT_EQ(config->get(ID("stats.elapsed"), Value()).toInt(), 0);
}

TEST_F(ConfigTest, SelfTestsRunAndCleanUp) {
    Config::test();
    Stats::test();
    Product::test();
    EXPECT_EQ(Config::instance(), nullptr);
    Config check(String(kTestOrganisationId), String(kTestOrganisationName), String("test"), "fxx");
    EXPECT_EQ(check.applicationId(), std::string(kTestOrganisationId) + ".test");
    EXPECT_EQ(check.values(ID()).size(), 4u);  // what the statistics self test leaves
    EXPECT_FALSE(System::exists(System::getDataPath(String(kTestOrganisationName), String("test"), String("1.000000"))));
    check.removeAll();
}

}  // namespace
}  // namespace fxx::Config_test
