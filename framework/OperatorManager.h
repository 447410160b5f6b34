#pragma once
// The process-wide registry that creates operators by identifier. Operator::Definition records
// fill it during static initialisation; afterwards the entries do not change, and lookups and
// creation may run on any thread at once. The registry attaches no meaning to the flag word.
#include <cstdint>
#include <map>
#include <vector>

#include "core/ID.h"
#include "framework/Operator.h"

namespace fxx {

class OperatorManager {
public:
    using Factory = Operator* (*)();

    // Observes every operator the registry creates (also a null result of a factory).
    class Hook {
    public:
        virtual ~Hook() = default;
        virtual void created(ID const& id, Operator* op) {
            (void)id;
            (void)op;
        }
    };

    struct Entry {
        String label;
        Factory factory = nullptr;
        std::uint32_t flags = 0;
        bool standIn = false;
    };

    // The registry, made on first use (the first registration).
    static OperatorManager& get();

    // Stores (or silently replaces) the entry of `id`; returns a copy of `id`.
    ID registerOperator(ID const& id, String const& label, Factory factory, std::uint32_t flags);
    // A new operator (count 0) from the entry's factory, after which every hook sees it; null and
    // the log line "OperatorManager::create(<id>): missing operator" for an unregistered id.
    Operator* create(ID const& id) const;
    // Marks a registered operator as a stand-in: a reduced version that exists so that the effects
    // creating it as a child work, while the effect of its own is not finished. Hosts do not offer
    // a stand-in as an effect.
    void markStandIn(ID const& id);
    bool isStandIn(ID const& id) const;
    // The label / flag word of an entry; an empty string / 0 for an unregistered id.
    String operatorLabel(ID const& id) const;
    std::uint32_t operatorFlags(ID const& id) const;
    // The factory of an entry; null for an unregistered id.
    Factory operatorFactory(ID const& id) const;
    // `name` as an identifier when it is registered, else the empty identifier.
    ID lookupId(String const& name) const;
    // The first identifier, in identifier order, whose label is exactly `label`.
    ID idFromName(String const& label) const;
    // Every registered identifier, in identifier order.
    std::vector<ID> operators() const;

    // Hooks are not owned; change them only while no other thread creates operators.
    void addHook(Hook* hook);
    // Removes the first occurrence, if any.
    void removeHook(Hook* hook);

private:
    OperatorManager() = default;

    std::map<ID, Entry> entries_;
    std::vector<Hook*> hooks_;
};

}  // namespace fxx
