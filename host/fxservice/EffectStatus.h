#pragma once
// Whether an effect renders every setting of every parameter. An operator registered under an
// effect's identifier may be a building block that renders only part of what the effect declares;
// such an effect is listed as "(partial)" and its description says what is missing. Both tables
// below are data, read without rendering anything: the service test that renders every effect
// (tests/service/EveryEffect_test.cpp) keeps them equal to what the effects render, failing on an
// effect listed as built whose menu value does not render and on a row that no longer holds.
#include <string>
#include <vector>

namespace fxservice {

// An effect whose operator is registered but does not yet render every setting of every parameter
// in a way its menus alone would show: what is missing, in a few words, and whether it renders
// nothing at all ("(not built)" then, else "(partial)"). Each row goes when its effect is finished.
struct Unfinished {
    char const* effect;
    bool rendersNothing;
    char const* missing;
};
// The row of an effect, or null.
Unfinished const* unfinishedEffect(std::string const& effectId);

// A note --describe prints after an effect's rows: its subject (one word, such as "look", "engines"
// or "method") and one line of text.
struct EffectNote {
    char const* effect;
    char const* subject;
    char const* text;
};
// The notes of an effect, in table order.
std::vector<EffectNote const*> effectNotes(std::string const& effectId);
// An effect whose engines may differ beyond the engines' tolerance (2 code values in 8-bit, 2e-3
// in float) on a few pixels, and why that cannot be helped; --describe states it ("engines:") and
// the service's parity test holds the effect to it.
struct EngineBound {
    char const* effect;
    int pixelsInTenThousand;  // how many pixels of every ten thousand may lie beyond the tolerance
    char const* why;
};
// The row of an effect, or null (its engines agree within the tolerance everywhere).
EngineBound const* engineBound(std::string const& effectId);

// The values of one menu of the effect's own parameters that do not render yet (the render fails).
struct MenuGap {
    std::string parameter;
    std::vector<std::string> items;
};
std::vector<MenuGap> menuGaps(std::string const& effectId);

// How --list marks an effect whose operator is registered and more than a stand-in: "" when it is
// built in full, "(partial)", or "(not built: renders nothing yet)".
std::string statusMark(std::string const& effectId);

}  // namespace fxservice
