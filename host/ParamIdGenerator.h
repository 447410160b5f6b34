#pragma once
// Adds rows to the stable parameter identifier table from the declarations of registered
// operators. Existing rows are never changed (saved projects depend on them):
//   - an owner without rows is numbered from its declarations: numbering 0 counts every
//     declaration in order, group ends included; numbering 1 takes the input parameters first,
//     then the other parameters and group starts, and gives group ends -1; next is the total;
//   - an owner whose rows are complete gets, for each new declaration, its next id in both
//     numberings (next moves on by the declaration's count);
//   - a partial owner (some rows known, with its next) has its other declarations numbered in
//     the free ids below next, in declaration order, as the first rule would have numbered them;
//     declarations that find no room there are new and take ids from next. The owner becomes
//     complete only when its rows then account for all the entries of its history. Otherwise an
//     owner without any known row is numbered afresh: by the first rule over its declarations,
//     its recorded next kept (ids between are retired), marked "afresh"; so is one whose known
//     rows are all still declared (they keep their ids, the others are numbered around them);
//     one with a known row it no longer declares stays as it was and an error names it (the rows
//     of declarations it no longer makes are added by hand);
//   - an afresh owner is complete from then on: new declarations take next.
// Run it through scripts/gen-param-ids whenever an operator is added or changed.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/ID.h"
#include "core/String.h"
#include "host/FilterSet.h"
#include "host/ParamIdTable.h"

namespace fxx {

class Operator;

struct ParamIdDeclaration {
    ID id;               // parameter, or group + "._group_start" / "._group_end"
    std::int32_t count;  // host identifiers it takes
    String type;         // "float", "group_start", ...
    bool input;          // an input parameter
    bool groupEnd;
};

using OwnerDeclarations = std::vector<ParamIdDeclaration>;

// The declarations an operator makes when it initialises (parameters not passed to the host are
// left out), in declaration order.
OwnerDeclarations collectDeclarations(Operator& op);

// What an effect's driver declares, per owner: the effect itself and the hosted groups attached
// to it ("maskAndTrackHosted", "pulsewindHosted", "compareModeHosted"). Empty when the effect's
// operator is not registered.
std::map<ID, OwnerDeclarations> collectEffectDeclarations(FilterSet const& set, FilterSet::Filter const& effect);

// Adds the declarations of one owner to those already collected for it (first seen first).
void mergeDeclarations(OwnerDeclarations& into, OwnerDeclarations const& more);

struct ParamIdReport {
    std::vector<std::string> added;     // "owner parameter id0 id1"
    std::vector<std::string> warnings;  // numbers that disagree with an owner's recorded history
    std::vector<std::string> errors;    // owners left unchanged
    bool changed() const { return !added.empty(); }
};

// Adds the rows the declarations call for; owners named in `declarations` only.
ParamIdReport generateParamIds(ParamIdTable& table, std::map<ID, OwnerDeclarations> const& declarations);

// The type name of a parameter kind ("float", "enum", "size" ...).
String paramTypeName(std::int32_t kind);

}  // namespace fxx
