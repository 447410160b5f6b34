#include "host/ParamIdGenerator.h"

#include <algorithm>
#include <set>

#include "framework/Operator.h"
#include "core/ParamDef.h"
#include "host/Driver.h"
#include "host/FcpHost.h"

namespace fxx {

namespace {

// The rows a shown group asks for (DeclaredGroups: an empty group asks for none).
ParamIdDeclaration groupStart(ID const& group) { return {group + "_group_start", 1, String("group_start"), false, false}; }
ParamIdDeclaration groupEnd(ID const& group) { return {group + "_group_end", 1, String("group_end"), false, true}; }

// Records what an operator declares, once, in order.
class DeclarationRecorder : public Operator::InitContext {
public:
    InitContext& addInput(ID const&, PortDef const&) override { return *this; }
    InitContext& addOutput(ID const&, PortDef const&) override { return *this; }
    InitContext& setValue(ID const&, Value const&) override { return *this; }
    InitContext& connect(ID const&, ID const&) override { return *this; }
    Host const* host() const override { return &FcpHost::instance(); }

    InitContext& addParameter(ID const& id, ParamDef const& def) override {
        if (def.flags & ParamDef::kFlag_Internal) return *this;
        groups_.declare([this](ID const& group) { add(groupStart(group)); });
        std::int32_t count = 1;
        if (def.type == ParamDef::kType_Pair) count = (def.flags & ParamDef::kFlag_Ganged) ? 3 : 2;
        else if (def.type == ParamDef::kType_Path) count = 2;
        add({id, count, paramTypeName(def.type), def.type == ParamDef::kType_Input, false});
        return *this;
    }
    InitContext& beginGroup(ID const& id, String const&, GroupMode) override {
        groups_.begin(id);
        return *this;
    }
    InitContext& endGroup() override {
        groups_.end([this](ID const& group) { add(groupEnd(group)); });
        return *this;
    }

    OwnerDeclarations declarations;

private:
    void add(ParamIdDeclaration d) {
        if (seen_.insert(d.id).second) declarations.push_back(std::move(d));
    }
    DeclaredGroups groups_;
    std::set<ID> seen_;
};

// Records, per owner, what a driver's declaration run declares in its second pass (which repeats
// the input parameters among the others, in declaration order).
class DriverRecorder : public FxxPlug4::DriverInitContext {
public:
    DriverRecorder(FxxPlug4::Driver* driver, ID const& effect) : DriverInitContext(driver), effect_(effect) {}

    InitContext& addParameter(ID const& id, ParamDef const& def) override {
        if ((def.flags & ParamDef::kFlag_Internal) || !(phase & kParams)) return *this;
        groups_.declare([this](ID const& group) { add(groupStart(group)); });
        add({id, FxxPlug4::hostCount(def), paramTypeName(def.type), def.type == ParamDef::kType_Input, false});
        return *this;
    }
    InitContext& beginGroup(ID const& id, String const&, GroupMode) override {
        if (phase & kParams) groups_.begin(id);
        return *this;
    }
    InitContext& endGroup() override {
        if (phase & kParams)
            groups_.end([this](ID const& group) { add(groupEnd(group)); });
        return *this;
    }

    std::map<ID, OwnerDeclarations> declarations;

private:
    ID ownerId() const {
        switch (owner) {
        case Owner::MaskAndTrack: return ID("maskAndTrackHosted");
        case Owner::Pulsewind: return ID("pulsewindHosted");
        case Owner::CompareMode: return ID("compareModeHosted");
        default: return effect_;
        }
    }
    void add(ParamIdDeclaration d) {
        ID const o = ownerId();
        if (seen_[o].insert(d.id).second) declarations[o].push_back(std::move(d));
    }

    ID effect_;
    DeclaredGroups groups_;
    std::map<ID, std::set<ID>> seen_;
};

std::string describe(ID const& owner, ParamIdTable::Row const& r) {
    return owner.str() + " " + r.parameter.str() + " " + std::to_string(r.id[0]) + " " + std::to_string(r.id[1]);
}

// The first rule: numbering 0 in declaration order, numbering 1 with the inputs first.
void numberNewOwner(ParamIdTable::Owner& owner, OwnerDeclarations const& decls) {
    std::int32_t n0 = 0, n1 = 0;
    std::vector<ParamIdTable::Row> rows;
    for (ParamIdDeclaration const& d : decls) {
        ParamIdTable::Row r{d.id, {n0, -1}, d.count, d.type};
        n0 += d.count;
        rows.push_back(r);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < decls.size(); ++i) {
            if (decls[i].groupEnd || decls[i].input != (pass == 0)) continue;
            rows[i].id[1] = n1;
            n1 += decls[i].count;
        }
    owner.rows = std::move(rows);
    owner.next = n0;
    owner.entries = std::int32_t(owner.rows.size());
    owner.complete = true;
}

// Takes the first run of `count` free ids at or after the cursor and below the limit.
bool takeFree(std::vector<bool>& used, std::int32_t& cursor, std::int32_t count, std::int32_t limit,
              std::int32_t& id) {
    for (std::int32_t p = cursor; p + count <= limit; ++p) {
        bool free = true;
        for (std::int32_t k = 0; k < count; ++k)
            if (used[std::size_t(p + k)]) {
                free = false;
                break;
            }
        if (!free) continue;
        for (std::int32_t k = 0; k < count; ++k) used[std::size_t(p + k)] = true;
        id = p;
        cursor = p + count;
        return true;
    }
    return false;
}

void markUsed(std::vector<bool>& used, std::int32_t id, std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k)
        if (id + k >= 0 && std::size_t(id + k) < used.size()) used[std::size_t(id + k)] = true;
}

std::size_t numberAroundKnownRows(ParamIdTable::Owner& owner, OwnerDeclarations const& decls, ParamIdReport& report);

bool everyKnownRowDeclared(ParamIdTable::Owner const& owner, OwnerDeclarations const& decls) {
    return std::all_of(owner.rows.begin(), owner.rows.end(), [&](ParamIdTable::Row const& r) {
        return std::any_of(decls.begin(), decls.end(), [&](ParamIdDeclaration const& d) { return d.id == r.parameter; });
    });
}

void appendAddition(ParamIdTable::Owner& owner, ParamIdDeclaration const& d, ParamIdReport& report) {
    ParamIdTable::Row r{d.id, {owner.next, owner.next}, d.count, d.type};
    owner.next += d.count;
    owner.rows.push_back(r);
    report.added.push_back(describe(owner.name, r));
}

// Numbers a partial owner's declarations around its known rows. The owner is completed only when
// its rows then account for every entry of its recorded history: an entry that no declaration
// claims belongs to a declaration the operator no longer makes, whose row cannot be guessed, and
// marking the owner complete without it would lose the entry. An owner whose history its
// declarations do not account for is numbered afresh instead (no saved project of ours holds its
// old ids) when nothing more can be placed by hand: it has no known row, or every known row is
// still declared (then the known rows keep their ids and the rest is numbered around them). A
// known row no declaration makes any more leaves the owner partial, for its neighbours' rows to be
// added by hand.
void completePartialOwner(ParamIdTable::Owner& target, OwnerDeclarations const& decls, ParamIdReport& report) {
    ParamIdTable::Owner owner = target;
    ParamIdReport found;
    std::size_t const additions = numberAroundKnownRows(owner, decls, found);
    std::size_t const historical = owner.rows.size() - additions;
    // The recorded next is where the history's highest entry ends: rows that end below it leave
    // an entry of the history unplaced, however many rows there are.
    std::int32_t reach = 0;
    for (std::size_t i = 0; i < historical; ++i)
        for (std::int32_t id : owner.rows[i].id) reach = std::max(reach, id + owner.rows[i].count);
    bool const accounted = std::int32_t(historical) >= target.entries && (historical == 0 || reach == target.next);
    if (found.errors.empty() && !accounted && !target.rows.empty() && everyKnownRowDeclared(target, decls)) {
        // Every known row is still declared, so there is nothing left to add by hand: the entries
        // the declarations cannot account for are of declarations this service never makes. The
        // owner is numbered afresh around its known rows, which stay where they are.
        owner.next = std::max(owner.next, target.next);
        owner.afresh = true;
        for (std::string const& a : found.added) report.added.push_back(a);
        target = std::move(owner);
        return;
    }
    if (!found.errors.empty() || !accounted) {
        if (target.rows.empty()) {
            // No row of the history is known, so none can move: the owner is numbered afresh by the
            // first rule, its recorded next kept, so that no id below it is ever given.
            std::int32_t const recordedNext = target.next;
            numberNewOwner(target, decls);
            target.next = std::max(target.next, recordedNext);
            target.afresh = true;
            for (ParamIdTable::Row const& r : target.rows) report.added.push_back(describe(target.name, r));
            return;
        }
        for (std::string const& e : found.errors) report.errors.push_back(e);
        if (found.errors.empty())
            report.errors.push_back(target.name.str() + ": its history has " + std::to_string(target.entries) +
                                    " entries, its declarations account for " + std::to_string(historical) +
                                    "; add the rows of the declarations it no longer makes by hand (the owner stays "
                                    "partial)");
        return;
    }
    for (std::string const& a : found.added) report.added.push_back(a);
    for (std::string const& w : found.warnings) report.warnings.push_back(w);
    target = std::move(owner);
}

// The numbering of completePartialOwner, on a copy of the owner; the number of declarations that
// found no room below next and were added after it.
std::size_t numberAroundKnownRows(ParamIdTable::Owner& owner, OwnerDeclarations const& decls, ParamIdReport& report) {
    std::int32_t const limit = owner.next;
    std::vector<bool> used0(std::size_t(limit), false), used1(std::size_t(limit), false);
    for (ParamIdTable::Row const& r : owner.rows) {
        markUsed(used0, r.id[0], r.count);
        if (r.id[1] >= 0) markUsed(used1, r.id[1], r.count);
    }
    std::vector<std::int32_t> id0(decls.size(), -1), id1(decls.size(), -1);
    std::vector<bool> known(decls.size(), false), original(decls.size(), false);
    for (std::size_t i = 0; i < decls.size(); ++i) known[i] = owner.find(decls[i].id) != nullptr;

    // Numbering 0: declarations in order, each in the first free run after the one before.
    std::int32_t cursor = 0;
    for (std::size_t i = 0; i < decls.size(); ++i)
        if (!known[i]) original[i] = takeFree(used0, cursor, decls[i].count, limit, id0[i]);
    // Numbering 1: inputs first, then the others; group ends have none.
    cursor = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < decls.size(); ++i) {
            if (!original[i] || decls[i].groupEnd || decls[i].input != (pass == 0)) continue;
            if (!takeFree(used1, cursor, decls[i].count, limit, id1[i])) {
                report.errors.push_back(owner.name.str() + ": no room for " + decls[i].id.str() +
                                        " in the FxPlug numbering below next; add its row by hand");
                return 0;
            }
        }

    std::vector<ParamIdTable::Row> rows;
    std::vector<ParamIdTable::Row> added;
    for (std::size_t i = 0; i < decls.size(); ++i) {
        if (ParamIdTable::Row const* r = owner.find(decls[i].id)) {
            ParamIdTable::Row row = *r;
            if (row.type == "?") row.type = decls[i].type;  // a kind not recorded before
            rows.push_back(row);
        } else if (original[i]) {
            ParamIdTable::Row row{decls[i].id, {id0[i], decls[i].groupEnd ? -1 : id1[i]}, decls[i].count,
                                  decls[i].type};
            rows.push_back(row);
            report.added.push_back(describe(owner.name, row));
        }
    }
    // Known rows the operator no longer declares keep their place at the end.
    for (ParamIdTable::Row const& r : owner.rows)
        if (std::none_of(decls.begin(), decls.end(), [&](ParamIdDeclaration const& d) { return d.id == r.parameter; }))
            rows.push_back(r);
    owner.rows = std::move(rows);
    std::size_t additions = 0;
    for (std::size_t i = 0; i < decls.size(); ++i)
        if (!known[i] && !original[i]) appendAddition(owner, decls[i], report), ++additions;
    if (owner.rows.size() - additions > std::size_t(owner.entries))
        report.warnings.push_back(owner.name.str() + ": " + std::to_string(owner.rows.size() - additions) +
                                  " rows where the recorded history has " + std::to_string(owner.entries));
    owner.entries = std::int32_t(owner.rows.size());
    owner.complete = true;
    return additions;
}

}  // namespace

String paramTypeName(std::int32_t kind) {
    switch (kind) {
    case ParamDef::kType_Float: return String("float");
    case ParamDef::kType_Angle: return String("angle");
    case ParamDef::kType_Bool: return String("bool");
    case ParamDef::kType_Int: return String("int");
    case ParamDef::kType_Enum: return String("enum");
    case ParamDef::kType_Color: return String("color");
    case ParamDef::kType_Point: return String("point");
    case ParamDef::kType_Pair: return String("size");
    case ParamDef::kType_String: return String("string");
    case ParamDef::kType_Path: return String("path");
    case ParamDef::kType_Custom: return String("custom");
    case ParamDef::kType_Input: return String("input");
    case ParamDef::kType_Button: return String("button");
    case ParamDef::kType_Matrix: return String("matrix");
    case ParamDef::kType_Time: return String("time");
    case ParamDef::kType_Duration: return String("duration");
    case ParamDef::kType_Surface: return String("surface");
    default: return String("other");
    }
}

std::map<ID, OwnerDeclarations> collectEffectDeclarations(FilterSet const& set, FilterSet::Filter const& effect) {
    // A driver of its own, outside the process's map: nothing it records is kept.
    FxxPlug4::Driver driver(&set, &effect);
    DriverRecorder recorder(&driver, effect.id);
    recorder.init();
    if (!driver.op) return {};
    return std::move(recorder.declarations);
}

void mergeDeclarations(OwnerDeclarations& into, OwnerDeclarations const& more) {
    for (ParamIdDeclaration const& d : more)
        if (std::none_of(into.begin(), into.end(), [&](ParamIdDeclaration const& x) { return x.id == d.id; }))
            into.push_back(d);
}

OwnerDeclarations collectDeclarations(Operator& op) {
    DeclarationRecorder recorder;
    op.init(recorder);
    return std::move(recorder.declarations);
}

ParamIdReport generateParamIds(ParamIdTable& table, std::map<ID, OwnerDeclarations> const& declarations) {
    ParamIdReport report;
    for (auto const& [name, decls] : declarations) {
        if (decls.empty()) continue;
        ParamIdTable::Owner* owner = table.find(name);
        if (!owner) {
            owner = &table.add(name);
            numberNewOwner(*owner, decls);
            for (ParamIdTable::Row const& r : owner->rows) report.added.push_back(describe(name, r));
        } else if (owner->complete) {
            for (ParamIdDeclaration const& d : decls)
                if (!owner->find(d.id)) {
                    appendAddition(*owner, d, report);
                    ++owner->entries;
                }
        } else {
            completePartialOwner(*owner, decls, report);
        }
    }
    return report;
}

}  // namespace fxx
