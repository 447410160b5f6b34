#pragma once
// Whether an effect renders every value of its menus. An operator registered under an effect's
// identifier may be a building block that renders only part of what the effect declares; such an
// effect is listed as "(partial)" and its description says which menu values do not render yet.
#include <string>
#include <vector>

#include "platform/headless/HeadlessHost.h"

namespace fxservice {

// An effect whose operator is registered but does not yet render every setting of every parameter
// in a way its menus alone would show: what is missing, in a few words, and whether it renders
// nothing at all ("(not built)" then, else "(partial)"). Each row goes when its effect is finished;
// the service test that renders every effect listed as built keeps the rest of the list honest.
struct Unfinished {
    char const* effect;
    bool rendersNothing;
    char const* missing;
};
// The row of an effect, or null.
Unfinished const* unfinishedEffect(std::string const& effectId);

// What an effect does, by its design, that its settings alone would not tell a user (a transition
// whose first frame is not the outgoing clip, ease settings that do not shape the mix): one line
// each, in the order `--describe` prints them ("  note: ..."). Empty for most effects.
std::vector<char const*> effectNotes(std::string const& effectId);

// The values of one menu that do not render.
struct MenuGap {
    std::string parameter;
    std::vector<std::string> items;
};

// Each value of each menu of the effect's own parameters, tried alone (every other parameter at its
// default) on a small test card on the CPU, the card also bound to every image parameter: the
// values whose render fails. Empty for an effect that renders every value of its menus (and for
// one that cannot be opened). The service renders on the CPU from then on (renderOnTheCpu).
std::vector<MenuGap> menuGaps(fxx::headless::Host& host, std::string const& effectId);

}  // namespace fxservice
