#include "host/ParamIdGenerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Operator.h"
#include "core/ParamDef.h"
#include "host/Driver.h"
#include "host/FilterSet.h"
#include "host/ParamIdTable.h"

namespace fxx::ParamIdGenerator_test {

using fxx::ID;
using fxx::OwnerDeclarations;
using fxx::ParamDef;
using fxx::ParamIdTable;

namespace {

// Four groups of twelve numbers, "hue" first and "hBlue" last: the shape of the grading effect.
class GradeLike : public fxx::Operator {
public:
    bool init(InitContext& ctx) override {
        char const* const groups[] = {"master", "shadows", "midtones", "highlights"};
        for (int g = 0; g < 4; ++g) {
            ctx.beginGroup(ID(groups[g]), fxx::String(groups[g]), InitContext::kGroup_Open);
            for (int i = 0; i < 12; ++i) {
                std::string name = std::string(groups[g]).substr(0, 2) + std::to_string(i);
                if (g == 0 && i == 0) name = "hue";
                if (g == 3 && i == 11) name = "hBlue";
                ctx.addParameter(ID(name), ParamDef(0.0f, -1.0f, 1.0f));
            }
            ctx.endGroup();
        }
        return true;
    }
};

// Inputs, sizes, a path, a group and a parameter the host never sees.
class Mixed : public fxx::Operator {
public:
    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), fxx::PortDef::rgba(fxx::String("Input")));  // a port: no id
        ctx.addParameter(ID("src"), ParamDef::input(ID("input")));
        ctx.addParameter(ID("amount"), ParamDef(0.5f, 0.0f, 1.0f));
        ctx.addParameter(ID("blur"), ParamDef::gangedBlur(2.0f, 0.0f, 10.0f));
        ctx.addParameter(ID("scale"), ParamDef(fxx::Point2D{1, 1}, fxx::Point2D{0, 0}, fxx::Point2D{4, 4}));
        ctx.addParameter(ID("file"), ParamDef::path(fxx::String("$(RESOURCES)"), fxx::String("png")));
        ctx.addParameter(ID("hidden"), ParamDef(1.0f, ParamDef::kFlag_Internal));
        ctx.beginGroup(ID("g"), fxx::String("G"), InitContext::kGroup_Collapsed);
        ctx.addParameter(ID("g.on"), ParamDef::boolean(true));
        ctx.endGroup();
        ctx.addParameter(ID("matte"), ParamDef::input(ID("input")));
        return true;
    }
};

// A group holding only an empty group (a forwarded group whose parameters stay internal), then a
// group that begins empty and gets a parameter after its own empty subgroup.
class EmptyGroups : public fxx::Operator {
public:
    bool init(InitContext& ctx) override {
        ctx.addParameter(ID("a"), ParamDef(0.5f, 0.0f, 1.0f));
        ctx.beginGroup(ID("outer"), fxx::String("Outer"), InitContext::kGroup_Open);
        ctx.beginGroup(ID("outer.inner"), fxx::String("Inner"), InitContext::kGroup_Open);
        ctx.endGroup();
        ctx.endGroup();
        ctx.beginGroup(ID("g"), fxx::String("G"), InitContext::kGroup_Open);
        ctx.beginGroup(ID("g.empty"), fxx::String("Empty"), InitContext::kGroup_Open);
        ctx.endGroup();
        ctx.addParameter(ID("g.b"), ParamDef(0.5f, 0.0f, 1.0f));
        ctx.endGroup();
        ctx.endGroup();  // unbalanced: ignored
        ctx.addParameter(ID("c"), ParamDef(0.5f, 0.0f, 1.0f));
        return true;
    }
};

// The declarations of an operator class.
template <class Op>
OwnerDeclarations declarationsOf() {
    boost::intrusive_ptr<fxx::Operator> op(new Op);
    return fxx::collectDeclarations(*op);
}

OwnerDeclarations list(std::vector<std::pair<char const*, char const*>> const& items) {
    OwnerDeclarations d;
    for (auto const& [id, type] : items) {
        std::string t = type;
        std::int32_t count = t == "size" || t == "path" ? 2 : (t == "ganged" ? 3 : 1);
        d.push_back({ID(id), count, fxx::String(t == "ganged" ? "size" : type), t == "input", t == "group_end"});
    }
    return d;
}

struct Expected {
    char const* parameter;
    int id0, id1, count;
};

void expectRows(ParamIdTable const& table, char const* owner, std::vector<Expected> const& expected) {
    ParamIdTable::Owner const* o = table.find(ID(owner));
    ASSERT_NE(o, nullptr) << owner;
    for (Expected const& e : expected) {
        ParamIdTable::Row const* r = o->find(ID(e.parameter));
        ASSERT_NE(r, nullptr) << owner << " " << e.parameter;
        EXPECT_EQ(r->id[0], e.id0) << owner << " " << e.parameter;
        EXPECT_EQ(r->id[1], e.id1) << owner << " " << e.parameter;
        EXPECT_EQ(r->count, e.count) << owner << " " << e.parameter;
    }
}

ParamIdTable shippedTable() { return ParamIdTable::parse(fxx::paramIdTableText(), nullptr); }

// The shipped table with the Alpha Composite effect as it stood before its operator existed (a
// partial owner that knew three of its rows) and the grading effect before its master group had
// rows (five known rows), which these tests complete in several ways.
ParamIdTable historicTable() {
    ParamIdTable table = shippedTable();
    ParamIdTable::Owner* grade = table.find(ID("colorCorrect"));
    grade->complete = false;
    std::erase_if(grade->rows, [](ParamIdTable::Row const& r) {
        return !(r.parameter == ID("hue") || r.parameter == ID("master._group_end") ||
                 r.parameter == ID("shadows._group_start") || r.parameter == ID("highlights._group_start") ||
                 r.parameter == ID("hBlue"));
    });
    for (ParamIdTable::Row& r : grade->rows)
        if (r.parameter == ID("hue")) r.type = "?";
    ParamIdTable::Owner* alpha = table.find(ID("alphaComposite"));
    alpha->complete = false;
    std::erase_if(alpha->rows, [](ParamIdTable::Row const& r) {
        return !(r.parameter == ID("background") || r.parameter == ID("background._fitEnum") ||
                 r.parameter == ID("rgbCompositing"));
    });
    return table;
}

}  // namespace

TEST(ParamIdGenerator, CollectsWhatTheHostWillAskFor) {
    OwnerDeclarations d = declarationsOf<Mixed>();
    std::vector<std::string> ids;
    for (auto const& x : d) ids.push_back(x.id.str() + ":" + std::to_string(x.count) + ":" + x.type.str());
    std::vector<std::string> const expected = {"src:1:input",          "amount:1:float", "blur:3:size",
                                               "scale:2:size",         "file:2:path",    "g._group_start:1:group_start",
                                               "g.on:1:bool",          "g._group_end:1:group_end", "matte:1:input"};
    EXPECT_EQ(ids, expected);
}

TEST(ParamIdGenerator, AnEmptyGroupTakesNoIdentifier) {
    std::vector<std::string> ids;
    for (auto const& x : declarationsOf<EmptyGroups>()) ids.push_back(x.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "g._group_start", "g.b", "g._group_end", "c"}));
}

TEST(ParamIdGenerator, NumbersANewOwnerByTheFirstRule) {
    ParamIdTable table;
    fxx::ParamIdReport report = fxx::generateParamIds(table, {{ID("mixed"), declarationsOf<Mixed>()}});
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.added.size(), 9u);
    // Numbering 0 in declaration order; numbering 1 inputs first, group ends without an id.
    expectRows(table, "mixed",
               {{"src", 0, 0, 1}, {"amount", 1, 2, 1}, {"blur", 2, 3, 3}, {"scale", 5, 6, 2}, {"file", 7, 8, 2},
                {"g._group_start", 9, 10, 1}, {"g.on", 10, 11, 1}, {"g._group_end", 11, -1, 1}, {"matte", 12, 1, 1}});
    EXPECT_EQ(table.find(ID("mixed"))->next, 13);
    EXPECT_TRUE(table.find(ID("mixed"))->complete);

    // The grading shape numbered from nothing gives the rows the grading effect has kept for good.
    fxx::generateParamIds(table, {{ID("grade"), declarationsOf<GradeLike>()}});
    expectRows(table, "grade",
               {{"hue", 1, 1, 1}, {"master._group_end", 13, -1, 1}, {"shadows._group_start", 14, 13, 1},
                {"highlights._group_start", 42, 39, 1}, {"hBlue", 54, 51, 1}});
    EXPECT_EQ(table.find(ID("grade"))->next, 56);
}

TEST(ParamIdGenerator, CompletesPartialOwnersAroundTheirKnownRows) {
    ParamIdTable table = historicTable();
    fxx::ParamIdReport report = fxx::generateParamIds(
        table, {{ID("colorCorrect"), declarationsOf<GradeLike>()},
                {ID("alphaComposite"), list({{"background", "input"}, {"background._fitEnum", "enum"}, {"a1", "float"},
                                             {"a2", "float"}, {"a3", "bool"}, {"a4", "float"}, {"a5", "color"},
                                             {"rgbCompositing", "bool"}})}});
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    ParamIdTable::Owner const* grade = table.find(ID("colorCorrect"));
    ASSERT_EQ(grade->rows.size(), 56u);
    EXPECT_TRUE(grade->complete);
    EXPECT_EQ(grade->next, 56);
    // The same numbers as the owner numbered from nothing.
    ParamIdTable fresh;
    fxx::generateParamIds(fresh, {{ID("colorCorrect"), declarationsOf<GradeLike>()}});
    for (auto const& row : fresh.find(ID("colorCorrect"))->rows) {
        ParamIdTable::Row const* r = grade->find(row.parameter);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id[0], row.id[0]) << row.parameter.str();
        EXPECT_EQ(r->id[1], row.id[1]) << row.parameter.str();
    }
    EXPECT_EQ(grade->find(ID("hue"))->type, "float");  // a kind the table did not know

    // The later additions keep their ids; the original declarations fill the ids below them.
    expectRows(table, "alphaComposite",
               {{"background", 0, 0, 1}, {"a1", 1, 1, 1}, {"a2", 2, 2, 1}, {"a5", 5, 5, 1},
                {"background._fitEnum", 6, 6, 1}, {"rgbCompositing", 7, 7, 1}});
}

TEST(ParamIdGenerator, NewDeclarationsTakeNextAndNothingChanges) {
    ParamIdTable const shipped = historicTable();
    ParamIdTable table = shipped;
    // The colour-split effect with a new parameter in the middle of its first group.
    OwnerDeclarations shutter = list({{"red._group_start", "group_start"}, {"red.source", "input"},
                                      {"red._fitEnum", "enum"}, {"red.mix", "float"}, {"red.amount", "float"},
                                      {"red.offset", "int"}, {"red._group_end", "group_end"}});
    // Partial owner with more declarations than its history has room for.
    OwnerDeclarations alpha = list({{"background", "input"}, {"background._fitEnum", "enum"}, {"a1", "float"},
                                    {"a2", "float"}, {"a3", "float"}, {"a4", "float"}, {"a5", "float"},
                                    {"a6", "size"}, {"a7", "float"}, {"rgbCompositing", "bool"}});
    fxx::ParamIdReport report =
        fxx::generateParamIds(table, {{ID("harrisShutter"), shutter}, {ID("alphaComposite"), alpha}});
    EXPECT_TRUE(report.errors.empty());
    expectRows(table, "harrisShutter", {{"red.mix", 21, 21, 1}, {"red.source", 1, 0, 1}, {"blue.offset", 13, 11, 1}});
    EXPECT_EQ(table.find(ID("harrisShutter"))->next, 22);
    expectRows(table, "alphaComposite", {{"a5", 5, 5, 1}, {"a6", 8, 8, 2}, {"a7", 10, 10, 1}});
    EXPECT_EQ(table.find(ID("alphaComposite"))->next, 11);
    EXPECT_EQ(table.find(ID("alphaComposite"))->entries, 10);  // its eight and the two added after them
    EXPECT_TRUE(report.warnings.empty());

    // Every row of the shipped table is still there, unchanged.
    for (auto const& o : shipped.owners()) {
        ParamIdTable::Owner const* now = table.find(o.name);
        ASSERT_NE(now, nullptr);
        for (auto const& r : o.rows) {
            ParamIdTable::Row const* same = now->find(r.parameter);
            ASSERT_NE(same, nullptr) << o.name.str() << " " << r.parameter.str();
            EXPECT_EQ(same->id[0], r.id[0]);
            EXPECT_EQ(same->id[1], r.id[1]);
            EXPECT_EQ(same->count, r.count);
        }
    }
    // A second run finds nothing to add, and the written text reads back as it was.
    std::string const text = table.write();
    EXPECT_FALSE(fxx::generateParamIds(table, {{ID("harrisShutter"), shutter}, {ID("alphaComposite"), alpha}}).changed());
    EXPECT_EQ(table.write(), text);
    std::vector<std::string> errors;
    EXPECT_EQ(ParamIdTable::parse(text, &errors).write(), text);
    EXPECT_TRUE(errors.empty());
}

// An owner whose declarations leave an entry of its history unplaced (the row of a declaration its
// operator no longer makes, or ids that end below its recorded next): without any known row it is
// numbered afresh (the first rule from 0, its next kept, the ids between retired, marked
// "afresh", later declarations at next); with known rows it stays partial, unchanged, and the run
// says so; with the missing row added by hand, the same declarations complete it.
TEST(ParamIdGenerator, AnOwnerWhoseHistoryItsDeclarationsLeaveUnplaced) {
    OwnerDeclarations const blur =
        list({{"quality", "enum"}, {"blur", "float"}, {"blurScale", "size"}, {"edgeMode", "enum"}});
    std::vector<std::pair<std::string, std::string>> const afresh = {
        {"one entry more than the declarations", "owner\tb\tnext 6\tentries 5\tpartial\n"},
        {"as many entries, ending below next", "owner\tb\tnext 8\tentries 4\tpartial\n"},
    };
    for (auto const& [name, text] : afresh) {
        SCOPED_TRACE(name);
        ParamIdTable table = ParamIdTable::parse(text, nullptr);
        std::int32_t const next = table.find(ID("b"))->next;
        fxx::ParamIdReport report = fxx::generateParamIds(table, {{ID("b"), blur}});
        EXPECT_TRUE(report.errors.empty());
        expectRows(table, "b", {{"quality", 0, 0, 1}, {"blur", 1, 1, 1}, {"blurScale", 2, 2, 2}, {"edgeMode", 4, 4, 1}});
        ParamIdTable::Owner const& owner = *table.find(ID("b"));
        EXPECT_TRUE(owner.afresh);
        EXPECT_TRUE(owner.complete);
        EXPECT_EQ(owner.entries, 4);
        EXPECT_EQ(owner.next, next);
        // The status reads back, and from then on only the second rule adds rows.
        std::string const written = table.write();
        EXPECT_NE(written.find("owner\tb\tnext " + std::to_string(next) + "\tentries 4\tafresh\n"), std::string::npos);
        std::vector<std::string> errors;
        table = ParamIdTable::parse(written, &errors);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(table.write(), written);
        EXPECT_FALSE(fxx::generateParamIds(table, {{ID("b"), blur}}).changed());
        OwnerDeclarations more = blur;
        more.push_back(list({{"expand", "bool"}})[0]);
        EXPECT_TRUE(fxx::generateParamIds(table, {{ID("b"), more}}).changed());
        EXPECT_EQ(table.find(ID("b"))->find(ID("expand"))->id[0], next);
        EXPECT_EQ(table.find(ID("b"))->find(ID("expand"))->id[1], next);
        EXPECT_EQ(table.find(ID("b"))->next, next + 1);
    }

    ParamIdTable table = ParamIdTable::parse("owner\tb\tnext 7\tentries 6\tpartial\n\tretired\t5\t5\t1\t?\n", nullptr);
    std::string const before = table.write();
    fxx::ParamIdReport report = fxx::generateParamIds(table, {{ID("b"), blur}});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("6 entries"), std::string::npos) << report.errors[0];
    EXPECT_FALSE(report.changed());
    EXPECT_EQ(table.write(), before);

    table = ParamIdTable::parse("owner\tb\tnext 6\tentries 5\tpartial\n\tretired\t5\t5\t1\t?\n", nullptr);
    report = fxx::generateParamIds(table, {{ID("b"), blur}});
    EXPECT_TRUE(report.errors.empty());
    expectRows(table, "b", {{"quality", 0, 0, 1}, {"blur", 1, 1, 1}, {"blurScale", 2, 2, 2}, {"edgeMode", 4, 4, 1},
                            {"retired", 5, 5, 1}});
    EXPECT_TRUE(table.find(ID("b"))->complete);
    EXPECT_FALSE(table.find(ID("b"))->afresh);
    EXPECT_EQ(table.find(ID("b"))->entries, 5);
    EXPECT_EQ(table.find(ID("b"))->next, 6);
}

// An owner whose known rows are all still declared, but whose history holds entries that no
// declaration of this service makes (as a hosted group's does: a group only other hosts show, the
// fit choice of its layer): nothing is left to add by hand, so it is numbered afresh around its
// known rows, which keep their ids; from then on it gains rows at next.
TEST(ParamIdGenerator, AnOwnerWhoseKnownRowsAreAllDeclaredIsNumberedAfreshAroundThem) {
    OwnerDeclarations const decls =
        list({{"quality", "enum"}, {"layer", "input"}, {"blur", "float"}, {"edgeMode", "enum"}});
    ParamIdTable table = ParamIdTable::parse("owner\tb\tnext 9\tentries 6\tpartial\n\tlayer\t3\t0\t1\tinput\n", nullptr);
    fxx::ParamIdReport report = fxx::generateParamIds(table, {{ID("b"), decls}});
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(report.added.size(), 3u);
    expectRows(table, "b", {{"quality", 0, 1, 1}, {"layer", 3, 0, 1}, {"blur", 1, 2, 1}, {"edgeMode", 2, 3, 1}});
    ParamIdTable::Owner const& owner = *table.find(ID("b"));
    EXPECT_TRUE(owner.afresh);
    EXPECT_TRUE(owner.complete);
    EXPECT_EQ(owner.entries, 4);
    EXPECT_EQ(owner.next, 9);

    EXPECT_FALSE(fxx::generateParamIds(table, {{ID("b"), decls}}).changed());
    OwnerDeclarations more = decls;
    more.push_back(list({{"expand", "bool"}})[0]);
    fxx::generateParamIds(table, {{ID("b"), more}});
    expectRows(table, "b", {{"expand", 9, 9, 1}});
    EXPECT_EQ(table.find(ID("b"))->next, 10);
}

TEST(ParamIdGenerator, AnOwnerWithoutRoomIsLeftAlone) {
    // Numbering 1 has no two free ids in a row for the size below the owner's next.
    ParamIdTable table = ParamIdTable::parse("owner\tt\tnext 3\tentries 2\tpartial\n\tx\t2\t1\t1\tfloat\n", nullptr);
    std::string const before = table.write();
    fxx::ParamIdReport report = fxx::generateParamIds(table, {{ID("t"), list({{"sz", "size"}, {"x", "float"}})}});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_FALSE(report.changed());
    EXPECT_EQ(table.write(), before);
}

TEST(ParamIdGenerator, CollectsWhatADriverDeclaresPerOwner) {
    FilterSet const& set = *FilterSet::instance();
    auto decls = fxx::collectEffectDeclarations(set, *set.filter(ID("radialBlur")));
    auto ids = [&](char const* owner) {
        std::vector<std::string> out;
        for (auto const& d : decls[ID(owner)]) out.push_back(d.id.str());
        return out;
    };
    EXPECT_EQ(ids("radialBlur"), (std::vector<std::string>{"center", "radialAmount"}));
    EXPECT_EQ(ids("maskAndTrackHosted"),
              (std::vector<std::string>{"_paramTrack.launchQuire", "_paramTrack._group_start", "_paramTrack.smooth",
                                        "_paramTrack.trk0.use", "_paramTrack.trk0.offset._group_start",
                                        "_paramTrack.trk0.offset_x", "_paramTrack.trk0.offset_y",
                                        "_paramTrack.trk0.offset._group_end", "_paramTrack._group_end"}));
    std::vector<std::string> const pulsewind = ids("pulsewindHosted");
    ASSERT_EQ(pulsewind.size(), 66u);  // 59 parameters and group starts, 7 group ends
    EXPECT_EQ(std::vector<std::string>(pulsewind.begin(), pulsewind.begin() + 9),
              (std::vector<std::string>{"_br._group_start", "_br.enabled", "_br.audioPath", "_br.watchFolder",
                                        "_br.channel", "_br.delay", "_br.showGraph", "_br.samplers._group_start",
                                        "_br.sampler.apply.A"}));
    EXPECT_EQ(pulsewind.back(), "_br._group_end");
    // The compare-mode group declares nothing its complete rows lack.
    ParamIdTable table = shippedTable();
    EXPECT_FALSE(fxx::generateParamIds(table, {{ID("compareModeHosted"), decls[ID("compareModeHosted")]}}).changed());
    EXPECT_TRUE(fxx::collectEffectDeclarations(set, *set.filter(ID("borders"))).empty());  // no operator
}

TEST(ParamIdGenerator, RowsOfANewOwnerMatchTheRunTimeIdentifiers) {
    // An effect without rows gets, at run time, the FxPlug numbering the generator writes for it,
    // counted on from its owner's recorded next ("net", whose owner has no rows yet).
    FilterSet const& set = *FilterSet::instance();
    FilterSet::Filter const& effect = *set.filter(ID("net"));
    ParamIdTable const shipped = shippedTable();
    std::int32_t const recordedNext = shipped.find(effect.id) ? shipped.find(effect.id)->next : 0;
    ParamIdTable table;
    fxx::generateParamIds(table, {{effect.id, fxx::collectEffectDeclarations(set, effect)[effect.id]}});
    FxxPlug4::Driver driver(&set, &effect);
    driver.init();
    ParamIdTable::Owner const* owner = table.find(effect.id);
    ASSERT_NE(owner, nullptr);
    int checked = 0;
    for (ParamIdTable::Row const& r : owner->rows) {
        if (r.id[1] < 0) continue;
        std::string const name = r.parameter.str();
        std::string const start = "._group_start";
        if (name.size() > start.size() && name.compare(name.size() - start.size(), start.size(), start) == 0) {
            EXPECT_EQ(driver.groupIds.at(ID(name.substr(0, name.size() - start.size()))), 101 + recordedNext + r.id[1])
                << name;
        } else {
            ASSERT_NE(driver.findParam(r.parameter), nullptr) << name;
            EXPECT_EQ(driver.findParam(r.parameter)->hostId, 101 + recordedNext + r.id[1]) << name;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 1);
}

}  // namespace fxx::ParamIdGenerator_test
