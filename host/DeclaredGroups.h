#pragma once
// The groups open around an operator's declarations. The host shows a group, and numbers it, only
// once a parameter is declared inside it: a group with nothing in it (a child's forwarded group
// whose parameters the parent keeps internal) would be an empty fold in the host's list and would
// take identifiers that saved projects never use.
#include <vector>

#include "core/ID.h"

namespace fxx {

class DeclaredGroups {
public:
    void begin(ID const& id) { open_.push_back(Group{id, false}); }

    // A parameter is declared in the open groups: each of them not shown yet is shown now, the
    // outermost first, through show(id).
    template <class Show>
    void declare(Show&& show) {
        for (Group& g : open_)
            if (!g.shown) {
                g.shown = true;
                show(g.id);
            }
    }

    // Closes the innermost group; end(id) is called when it was shown. Unbalanced ends do nothing.
    template <class End>
    void end(End&& end) {
        if (open_.empty()) return;
        Group const g = open_.back();
        open_.pop_back();
        if (g.shown) end(g.id);
    }

private:
    struct Group {
        ID id;
        bool shown;
    };
    std::vector<Group> open_;
};

}  // namespace fxx
