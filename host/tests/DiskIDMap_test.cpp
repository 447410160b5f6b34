#include "host/DiskIDMap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/ParamIdTable.h"
#include "host/tests/ParamIdHistory.h"
#include "tests/support/TempDir.h"

namespace fxx::DiskIDMap_test {

using fxx::DiskIDMap;
using fxx::ID;

namespace {

std::string sourceTable() {
    std::ifstream in(fxx::test::sourceRoot() + "/host/tables/param-ids.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ParamIdTable, CompiledTableIsSoundAndMatchesItsFile) {
    EXPECT_TRUE(fxx::paramIdTableErrors().empty()) << fxx::paramIdTableErrors().front();
    EXPECT_EQ(std::string(fxx::paramIdTableText()), sourceTable());
    std::vector<std::string> errors;
    fxx::ParamIdTable table = fxx::ParamIdTable::parse(fxx::paramIdTableText(), &errors);
    EXPECT_TRUE(errors.empty());
    // Writing it back changes nothing: the file is in the generator's own form.
    EXPECT_EQ(table.write(), std::string(fxx::paramIdTableText()));

    ASSERT_EQ(table.owners().size(), 179u);
    EXPECT_EQ(table.find(ID("audioVis"))->next, 302);
    // An effect without parameters has its owner all the same, with no rows.
    for (char const* effect : {"deblock", "grungeTexture"}) {
        ASSERT_NE(table.find(ID(effect)), nullptr) << effect;
        EXPECT_EQ(table.find(ID(effect))->entries, 0) << effect;
    }
}

// The table only grows: every owner of its history is there with at least its entries and its
// next (an owner numbered afresh keeps its next, its entries are its declarations). An owner marked
// complete has a row for each of its entries, no two rows share an id in either numbering, and its
// next is the end of its last row (an afresh owner's may lie beyond: the ids between are retired).
TEST(ParamIdTable, OwnersKeepTheirHistoryAndCompleteOwnersAccountForEveryEntry) {
    fxx::ParamIdTable const table = fxx::ParamIdTable::parse(fxx::paramIdTableText(), nullptr);
    std::int64_t historyTotal = 0;
    for (hosttest::OwnerHistory const& h : hosttest::paramIdHistory()) {
        fxx::ParamIdTable::Owner const* o = table.find(ID(h.owner));
        ASSERT_NE(o, nullptr) << h.owner;
        if (!o->afresh) {
            EXPECT_GE(o->entries, h.entries) << h.owner;
        }
        EXPECT_GE(o->next, h.next) << h.owner;
        historyTotal += h.entries;
    }
    EXPECT_EQ(historyTotal, 6438);
    for (auto const& o : table.owners()) {
        if (!o.complete) continue;
        SCOPED_TRACE(o.name.str());
        EXPECT_EQ(std::int32_t(o.rows.size()), o.entries);
        std::int32_t end = 0;
        for (int numbering = 0; numbering < 2; ++numbering) {
            std::vector<bool> taken(std::size_t(o.next), false);
            for (auto const& r : o.rows) {
                if (r.id[numbering] < 0) continue;
                end = std::max(end, r.id[numbering] + r.count);
                for (std::int32_t k = 0; k < r.count; ++k) {
                    ASSERT_LT(r.id[numbering] + k, o.next) << r.parameter.str();
                    EXPECT_FALSE(taken[std::size_t(r.id[numbering] + k)]) << r.parameter.str();
                    taken[std::size_t(r.id[numbering] + k)] = true;
                }
            }
        }
        if (o.afresh) EXPECT_LE(end, o.next);
        else EXPECT_EQ(end, o.next);
    }
}

TEST(ParamIdTable, ReadingRejectsDamagedLines) {
    struct Case {
        char const* text;
        std::size_t errors;
        std::size_t rows;
    };
    Case const cases[] = {
        {"owner\ta\tnext 3\tentries 2\tpartial\n\tx\t0\t0\t1\tfloat\n\ty\t1\t-1\t2\tsize\n", 0, 2},
        {"\tx\t0\t0\t1\tfloat\n", 1, 0},                                          // row outside an owner
        {"owner\ta\tnext 3\tentries 2\tpartial\n\tx\t3\t0\t1\tfloat\n", 1, 0},  // id beyond next
        {"owner\ta\tnext 3\tentries 2\tpartial\n\tx\t0\t-2\t1\tfloat\n", 1, 0},
        {"owner\ta\tnext 3\tentries 2\tpartial\n\tx\t0\t0\t0\tfloat\n", 1, 0},  // no ids taken
        {"owner\ta\tnext 3\tentries 2\tpartial\n\tx\t0\t0\t1\tfloat\n\tx\t1\t1\t1\tfloat\n", 1, 1},
        {"owner\ta\tnext 3\tentries 2\tpartial\n\tx y\t0\t0\t1\tfloat\n", 1, 0},
        {"owner\ta\tnext 3\tentries 1\tcomplete\n\tx\t0\t0\t1\tfloat\n\ty\t1\t1\t1\tfloat\n", 1, 2},
        {"owner\ta\tnext x\tentries 1\tpartial\n\tx\t0\t0\t1\tfloat\n", 2, 0},
        {"owner\ta\tnext 9999999999\tentries 1\tpartial\n", 1, 0},
        {"garbage\n\x01\x02\n", 2, 0},
    };
    for (Case const& c : cases) {
        std::vector<std::string> errors;
        fxx::ParamIdTable t = fxx::ParamIdTable::parse(c.text, &errors);
        EXPECT_EQ(errors.size(), c.errors) << c.text;
        std::size_t rows = 0;
        for (auto const& o : t.owners()) rows += o.rows.size();
        EXPECT_EQ(rows, c.rows) << c.text;
    }
}

TEST(DiskIDMap, TableRowsGiveTheirIdsPlusTheBase) {
    struct Case {
        char const* owner;
        char const* parameter;
        DiskIDMap::Host host;
        int base;
        int expected;
    };
    Case const cases[] = {
        {"colorCorrect", "hue", DiskIDMap::kHostFxPlug4, 101, 102},
        {"colorCorrect", "shadows._group_start", DiskIDMap::kHostFxPlug4, 101, 114},
        {"colorCorrect", "highlights._group_start", DiskIDMap::kHostFxPlug4, 101, 140},
        {"colorCorrect", "shadows._group_start", DiskIDMap::kHostGeneric, 101, 115},
        {"colorCorrect", "hBlue", DiskIDMap::kHostGeneric, 0, 54},
        {"colorCorrect", "hBlue", DiskIDMap::kHostFxPlug4, 0, 51},
        {"colorCorrect", "master._group_end", DiskIDMap::kHostGeneric, 0, 13},
        {"harrisShutter", "red.source", DiskIDMap::kHostFxPlug4, 101, 101},
        {"harrisShutter", "blue.source", DiskIDMap::kHostGeneric, 101, 112},
        {"harrisShutter", "green._fitEnum", DiskIDMap::kHostFxPlug4, 101, 120},
        {"harrisShutter", "blue.offset", DiskIDMap::kHostFxPlug4, 101, 112},
        {"alphaComposite", "background", DiskIDMap::kHostFxPlug4, 101, 101},
        {"alphaComposite", "background._fitEnum", DiskIDMap::kHostFxPlug4, 101, 107},
        {"alphaComposite", "rgbCompositing", DiskIDMap::kHostFxPlug4, 101, 108},
        {"compareModeHosted", "_cm.mode", DiskIDMap::kHostFxPlug4, 4001, 4002},
        {"compareModeHosted", "_cm.compareLayer", DiskIDMap::kHostFxPlug4, 4001, 4008},
        {"compareModeHosted", "comparison._fitEnum", DiskIDMap::kHostFxPlug4, 4001, 4009},
        {"compareModeHosted", "_cm.screen.rightOffset", DiskIDMap::kHostFxPlug4, 4001, 4007},
        {"pulsewindHosted", "_br.audioPath", DiskIDMap::kHostFxPlug4, 3001, 3004},
        {"pulsewindHosted", "_br.watchFolder", DiskIDMap::kHostFxPlug4, 3001, 3069},
        {"maskAndTrackHosted", "_pc.matte.matteLayer", DiskIDMap::kHostFxPlug4, 2001, 2001},
        {"maskAndTrackHosted", "_pc.matte.matteLayer", DiskIDMap::kHostGeneric, 2001, 2045},
    };
    for (Case const& c : cases) {
        DiskIDMap map = fxx::getDiskIDMap(ID(c.owner), c.base, c.host);
        EXPECT_EQ(map.getDiskID(ID(c.parameter), 1, 0), c.expected) << c.owner << " " << c.parameter;
    }
}

TEST(DiskIDMap, UnknownParametersGetFreshIdsThatStay) {
    // An owner the table does not hold: inputs first, then parameters in the order asked.
    DiskIDMap map = fxx::getDiskIDMap(ID("testOwnerWithoutRows"), 101, DiskIDMap::kHostFxPlug4);
    EXPECT_EQ(map.getDiskID(ID("src"), 1, 0), 101);
    EXPECT_EQ(map.getDiskID(ID("amount"), 1, 0), 102);
    EXPECT_EQ(map.getDiskID(ID("size"), 2, 0), 103);  // takes 103 and 104
    EXPECT_EQ(map.getDiskID(ID("after"), 1, 0), 105);
    EXPECT_EQ(map.getDiskID(ID("amount"), 1, 0), 102);  // asked twice: same id, counter moved once
    EXPECT_EQ(map.next(), 5);

    // A later map of the owner finds the same ids, and new ones never collide with them.
    DiskIDMap again = fxx::getDiskIDMap(ID("testOwnerWithoutRows"), 2001, DiskIDMap::kHostGeneric);
    EXPECT_EQ(again.getDiskID(ID("size"), 2, 0), 2003);
    EXPECT_EQ(again.getDiskID(ID("another"), 1, 0), 2006);

    // A parameter the table lacks starts at the owner's next.
    DiskIDMap grade = fxx::getDiskIDMap(ID("colorCorrect"), 101, DiskIDMap::kHostFxPlug4);
    EXPECT_EQ(grade.getDiskID(ID("testNotInTheTable"), 1, 0), 101 + 56);

    // setDiskID leaves an existing entry alone and adds a missing one.
    grade.setDiskID(ID("hue"), 40);
    EXPECT_EQ(grade.getDiskID(ID("hue"), 1, 0), 102);
    grade.setDiskID(ID("testSet"), 40);
    EXPECT_EQ(grade.getDiskID(ID("testSet"), 1, 0), 141);
    EXPECT_EQ(fxx::s_opDiskIDMaps[ID("colorCorrect")].params[ID("testSet")].type, "none");
}

}  // namespace fxx::DiskIDMap_test
