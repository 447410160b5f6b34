#include "host/fxservice/ParamIdsCommand.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "framework/OperatorManager.h"
#include "core/String.h"
#include "core/System.h"
#include "host/FilterSet.h"
#include "host/ParamIdGenerator.h"
#include "host/ParamIdTable.h"

namespace fxservice {

namespace {

int failParamIds(std::string const& message) {
    std::cerr << "fxservice: " << message << "\n";
    return 1;
}

// The whole set of each named hosted group that is itself a registered operator
// ("maskAndTrackHosted", "pickwellHosted"): what its rows are numbered from.
std::map<fxx::ID, fxx::OwnerDeclarations> hostedOperatorDeclarations(std::vector<std::string> const& hostedOwners) {
    std::map<fxx::ID, fxx::OwnerDeclarations> declarations;
    for (std::string const& owner : hostedOwners)
        if (boost::intrusive_ptr<fxx::Operator> const op{fxx::Operator::create(owner.c_str(), fxx::ID())})
            declarations[fxx::ID(owner)] = fxx::collectDeclarations(*op);
    return declarations;
}

// The declarations of every effect whose finished operator is registered and, when named, of the hosted
// groups the driver attaches (their rows are made only once their declarations are final). A named
// group that is itself a registered operator declares its whole set first; what the effects' drivers
// declare beyond it follows (the sixth parameter track of the one effect that has six).
std::map<fxx::ID, fxx::OwnerDeclarations> effectDeclarations(std::vector<std::string> const& hostedOwners) {
    std::map<fxx::ID, fxx::OwnerDeclarations> declarations = hostedOperatorDeclarations(hostedOwners);
    FilterSet const* set = FilterSet::instance();
    if (!set) return declarations;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FilterSet::Filter const& effect = set->filters[i];
        fxx::OperatorManager const& registry = fxx::OperatorManager::get();
        if (registry.lookupId(effect.id).empty() || registry.isStandIn(effect.id)) continue;
        for (auto const& [owner, decls] : fxx::collectEffectDeclarations(*set, effect)) {
            bool const hosted = owner != effect.id;
            if (hosted && std::find(hostedOwners.begin(), hostedOwners.end(), owner.str()) == hostedOwners.end())
                continue;
            fxx::mergeDeclarations(declarations[owner], decls);
        }
    }
    return declarations;
}

}  // namespace

int updateParamIds(std::string const& path, bool check, std::vector<std::string> const& hostedOwners) {
    fxx::StringBuffer bytes = fxx::System::readFile(fxx::String(path));
    if (bytes.size() == 0) return failParamIds("cannot read " + path);
    std::vector<std::string> errors;
    fxx::ParamIdTable table =
        fxx::ParamIdTable::parse(std::string_view(reinterpret_cast<char const*>(bytes.ptr()), bytes.size()), &errors);
    if (!errors.empty()) return failParamIds(path + ": " + errors.front());
    // A hosted operator's own set is numbered first, against the group's history; what effects
    // declare beyond it is a later addition and takes the group's next ids, as the host would give
    // them at run time. A group its own set left partial is not numbered again.
    std::map<fxx::ID, fxx::OwnerDeclarations> const own = hostedOperatorDeclarations(hostedOwners);
    fxx::ParamIdReport report = fxx::generateParamIds(table, own);
    std::map<fxx::ID, fxx::OwnerDeclarations> all = effectDeclarations(hostedOwners);
    for (auto const& [owner, decls] : own)
        if (fxx::ParamIdTable::Owner const* o = table.find(owner); o && !o->complete) all.erase(owner);
    fxx::ParamIdReport const beyond = fxx::generateParamIds(table, all);
    for (std::string const& w : beyond.warnings) report.warnings.push_back(w);
    for (std::string const& e : beyond.errors) report.errors.push_back(e);
    for (std::string const& a : beyond.added) report.added.push_back(a);
    for (std::string const& w : report.warnings) std::cerr << "warning: " << w << "\n";
    for (std::string const& e : report.errors) std::cerr << "error: " << e << "\n";
    for (std::string const& a : report.added) std::cout << (check ? "missing: " : "added: ") << a << "\n";
    if (!report.errors.empty())
        return failParamIds(path + ": rows cannot be made for every effect the service renders");
    if (check) return report.changed() ? failParamIds(path + " lacks rows; run scripts/gen-param-ids") : 0;
    if (report.changed()) {
        std::string text = table.write();
        if (!fxx::System::writeFile(fxx::String(path), fxx::StringBuffer(text.data(), text.size())))
            return failParamIds("cannot write " + path);
    }
    return 0;
}

}  // namespace fxservice
