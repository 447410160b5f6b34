/*
 * Keeps entries in an ordered map keyed by identifier and builds operators through the factory
 * stored in each. Registration writes an entry and markStandIn alters one; the other entry methods
 * use find or count, so a miss adds nothing to the map. No method here locks, so registration and
 * hook changes must finish before other threads create operators.
 */
#include "framework/OperatorManager.h"

#include <algorithm>

#include "core/Log.h"

namespace fxx {

OperatorManager& OperatorManager::get() {
    static OperatorManager registry;
    return registry;
}

ID OperatorManager::registerOperator(ID const& id, String const& label, Factory factory, std::uint32_t flags) {
    // A repeated id reuses its entry: label, flags and factory are overwritten, while an earlier
    // standIn mark stays.
    Entry& entry = entries_[id];
    entry.label = label;
    entry.flags = flags;
    entry.factory = factory;
    return id;
}

Operator* OperatorManager::create(ID const& id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        if (Log* log = Log::instance()) *log << "OperatorManager::create(" << id << "): missing operator\n";
        return nullptr;
    }
    Operator* op = it->second.factory ? it->second.factory() : nullptr;
    // Set before the hooks run, so they can already read the name.
    if (op) op->registeredName = id;
    for (Hook* hook : hooks_) hook->created(id, op);
    return op;
}

String OperatorManager::operatorLabel(ID const& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? String() : it->second.label;
}

OperatorManager::Factory OperatorManager::operatorFactory(ID const& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.factory;
}

void OperatorManager::markStandIn(ID const& id) {
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.standIn = true;
}

bool OperatorManager::isStandIn(ID const& id) const {
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.standIn;
}

std::uint32_t OperatorManager::operatorFlags(ID const& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second.flags;
}

ID OperatorManager::lookupId(String const& name) const {
    ID id(name);
    return entries_.count(id) ? id : ID();
}

ID OperatorManager::idFromName(String const& label) const {
    // Linear scan; when two ids share a label, the smaller id wins.
    for (auto const& [id, entry] : entries_) {
        if (entry.label == label) return id;
    }
    return ID();
}

std::vector<ID> OperatorManager::operators() const {
    std::vector<ID> ids;
    ids.reserve(entries_.size());
    for (auto const& [id, entry] : entries_) ids.push_back(id);
    return ids;
}

// No duplicate check: a hook added twice is called twice per create and needs two removeHook
// calls.
void OperatorManager::addHook(Hook* hook) { hooks_.push_back(hook); }

void OperatorManager::removeHook(Hook* hook) {
    auto it = std::find(hooks_.begin(), hooks_.end(), hook);
    if (it != hooks_.end()) hooks_.erase(it);
}

}  // namespace fxx
