// Gel sets: how a table becomes a set (its count, its end record), the item list built once, and
// the lighting set's size, order and colours (every channel a whole number of 255ths to four
// decimal places, alpha 1).
#include "imaging/Gels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace fxx::Gels_test {
namespace {

Gel const kTable[] = {{String("One"), {0.1f, 0.2f, 0.3f, 1}}, {String("Two"), {0.4f, 0.5f, 0.6f, 1}}, {String(), {}},
                      {String("Past the end"), {1, 1, 1, 1}}};

TEST(Gels, ATableBecomesASetByItsCount) {
    struct Case {
        Gel const* table;
        std::int32_t count;
        std::vector<std::string> names;
    };
    Gel const emptyFirst[] = {{String(), {}}, {String("Hidden"), {1, 0, 0, 1}}};
    for (Case const& c : {Case{kTable, -1, {"One", "Two"}}, Case{kTable, 1, {"One"}}, Case{kTable, 4, {"One", "Two", "", "Past the end"}},
                          Case{kTable, 0, {}}, Case{kTable, -2, {}}, Case{emptyFirst, -1, {}}, Case{nullptr, 3, {}}}) {
        Gels const set(String("test"), c.table, c.count);
        std::vector<std::string> names;
        for (Gel const& g : set.gels) names.push_back(g.name.str());
        EXPECT_EQ(names, c.names) << c.count;
        EXPECT_EQ(set.itemList().size(), c.names.size());
    }
    Gels const set(String("test"), kTable, -1);
    EXPECT_EQ(set.gels[1].color, (Pixel{0.4f, 0.5f, 0.6f, 1}));
}

// The list is built once: threads asking at the same time all see it whole, and every call gives
// the same object.
TEST(Gels, TheItemListIsBuiltOnce) {
    Gels const set(String("test"), kTable, -1);
    std::vector<StringList const*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &set.itemList(); });
    for (std::thread& t : threads) t.join();
    for (StringList const* list : seen) {
        EXPECT_EQ(list, &set.itemList());
        EXPECT_EQ(list->size(), 2u);
    }
}

TEST(Gels, TheLightingSet) {
    ASSERT_EQ(kLightGels.gels.size(), 193u);
    EXPECT_EQ(kLightGels.name, String("Gels"));
    StringList const& items = kLightGels.itemList();
    ASSERT_EQ(items.size(), 193u);
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], kLightGels.gels[i].name);
    EXPECT_EQ(items.front(), String("L003 Lavender Tint"));
    EXPECT_EQ(items[27], String("L353 Lighter Blue"));
    EXPECT_EQ(items.back(), String("L299 1.2ND"));
    // Two gels of one colour both stay.
    EXPECT_EQ(kLightGels.gels[27].color, kLightGels.gels[28].color);
    EXPECT_EQ(items[28], String("L140 Summer Blue"));
    struct Known {
        std::size_t index;
        int r, g, b;
    };
    for (Known const k : {Known{0, 232, 221, 249}, Known{139, 255, 0, 0}, Known{192, 73, 71, 76}}) {
        Pixel const c = kLightGels.gels[k.index].color;
        EXPECT_NEAR(c.r, k.r / 255.0, 5e-5) << k.index;
        EXPECT_NEAR(c.g, k.g / 255.0, 5e-5) << k.index;
        EXPECT_NEAR(c.b, k.b / 255.0, 5e-5) << k.index;
    }
    for (Gel const& g : kLightGels.gels) {
        EXPECT_EQ(g.color.a, 1.0f) << g.name.str();
        for (float v : {g.color.r, g.color.g, g.color.b}) {
            double const k = std::round(v * 255.0);
            EXPECT_NEAR(v, std::round(k / 255.0 * 1e4) / 1e4, 1e-6) << g.name.str();
        }
    }
}

}  // namespace
}  // namespace fxx::Gels_test
