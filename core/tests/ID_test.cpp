#include "core/ID.h"

#include <gtest/gtest.h>

#include <map>

namespace fxx::ID_test {
namespace {

// An accessor's answer: no text at all, or exactly this text.
::testing::AssertionResult is(ID const& id, char const* expected) {
    if (!expected) {
        if (id.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected no text, got \"" << id.c_str() << "\"";
    }
    if (!id.empty() && id.str() == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected \"" << expected << "\", got "
                                         << (id.empty() ? "no text" : "\"" + id.str() + "\"");
}

TEST(ID, LevelsOfThreeLevelIdentifier) {
    ID id("x.y.z");
    EXPECT_EQ(id.depth(), 3);
    EXPECT_TRUE(is(id.base(), "x"));
    EXPECT_TRUE(is(id.lastBase(), "x.y"));
    EXPECT_TRUE(is(id.suffix(), "y.z"));
    EXPECT_TRUE(is(id.lastSuffix(), "z"));
    char const* bases[] = {"x.y.z", "x", "x.y", nullptr};
    char const* suffixes[] = {"x.y.z", "y.z", "z", nullptr};
    for (int n = 0; n < 4; ++n) {
        EXPECT_TRUE(is(id.baseLevel(n), bases[n])) << n;
        EXPECT_TRUE(is(id.suffixLevel(n), suffixes[n])) << n;
    }
    EXPECT_TRUE(is(id.baseLevel(-1), nullptr));
    EXPECT_TRUE(is(id.suffixLevel(-1), nullptr));
    EXPECT_TRUE(id.hasBase("x"));
    EXPECT_TRUE(id.hasBase("x.y"));
    EXPECT_FALSE(id.hasBase("y"));
    EXPECT_TRUE(id.hasSuffix("z"));
    EXPECT_TRUE(id.hasSuffix("y.z"));
    EXPECT_FALSE(id.hasSuffix("x"));
}

TEST(ID, OneLevelEmptyAndTrailingDot) {
    ID prism("prism");
    EXPECT_EQ(prism.depth(), 1);
    EXPECT_TRUE(is(prism.base(), nullptr));
    EXPECT_TRUE(is(prism.lastBase(), nullptr));
    EXPECT_TRUE(is(prism.suffix(), nullptr));
    EXPECT_TRUE(is(prism.lastSuffix(), "prism"));
    EXPECT_EQ(prism.lastSuffix().body(), prism.body());
    EXPECT_TRUE(is(prism.baseLevel(1), nullptr));

    ID none;
    EXPECT_EQ(none.depth(), 0);
    for (ID const& r : {none.base(), none.lastBase(), none.suffix(), none.lastSuffix(), none.baseLevel(0),
                        none.baseLevel(1), none.suffixLevel(0), none.suffixLevel(1)})
        EXPECT_TRUE(is(r, nullptr));
    EXPECT_FALSE(none.hasBase(""));
    EXPECT_FALSE(none.hasSuffix(""));

    ID trailing("x.");
    EXPECT_EQ(trailing.depth(), 2);
    EXPECT_TRUE(is(trailing.suffix(), nullptr));
    EXPECT_TRUE(is(trailing.base(), "x"));

    EXPECT_FALSE(ID("prism.amount").hasBase("pri"));
}

TEST(ID, SuffixOfConstantTextRefersIntoIt) {
    static char const text[] = "glow.radius";
    ID id(text, -1, true);
    ID s = id.suffix();
    EXPECT_EQ(s.c_str(), text + 5);
    EXPECT_TRUE(s.is_constant());
    EXPECT_EQ(id.lastSuffix().c_str(), text + 5);
    // Bases are always copies; suffixes of owned text are copies too.
    EXPECT_NE(id.base().c_str(), text);
    ID owned("glow.radius");
    EXPECT_FALSE(owned.suffix().is_constant());
    EXPECT_NE(owned.suffix().c_str(), owned.c_str() + 5);
}

TEST(ID, Joining) {
    ID prism("prism");
    ID amount("amount");
    EXPECT_EQ(ID(prism, amount), "prism.amount");
    EXPECT_EQ(prism + "amount", "prism.amount");
    EXPECT_EQ(prism + String("amount"), "prism.amount");
    EXPECT_EQ(prism + std::string("amount"), "prism.amount");
    EXPECT_EQ(prism + amount, "prism.amount");

    // An empty side leaves the other one, shared when it is a string or identifier.
    EXPECT_EQ(ID(prism, ID()).body(), prism.body());
    EXPECT_EQ(ID(ID(), amount).body(), amount.body());
    EXPECT_EQ((prism + "").body(), prism.body());
    EXPECT_EQ((prism + static_cast<char const*>(nullptr)).body(), prism.body());
    EXPECT_EQ((prism + String()).body(), prism.body());
    EXPECT_EQ((prism + std::string()).body(), prism.body());
    EXPECT_EQ((ID() + amount).body(), amount.body());
    EXPECT_EQ((ID() + String(amount)).body(), amount.body());
    EXPECT_EQ(ID() + "amount", "amount");
    EXPECT_EQ(ID() + std::string("amount"), "amount");
}

TEST(ID, MapOrderIsTheStringOrder) {
    std::map<ID, int> m{{ID("b"), 2}, {ID(), 0}, {ID("a.z"), 1}, {ID("a"), 3}};
    std::vector<std::string> order;
    for (auto const& [k, v] : m) order.push_back(k.str());
    EXPECT_EQ(order, (std::vector<std::string>{"", "a", "a.z", "b"}));
}

}  // namespace
}  // namespace fxx::ID_test
