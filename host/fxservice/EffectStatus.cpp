#include "host/fxservice/EffectStatus.h"

namespace fxservice {

namespace {

// Rows that name another effect's missing part go with that part.
Unfinished const kUnfinished[] = {
    {"grungeTexture", true,
     "the grunge look itself: it declares its ports and creates its building blocks, but has no controls, wires no "
     "block into a render and draws no image"},
    {"pickwellFilter", false,
     "the learned depth stage (pcfo.depth.*): our learning library has no depth model (only its test mode, "
     "FXX_ML_TEST=1, estimates depth), so with its modelNum \"Not Supported\" \"depth.enable\" adds no matte and "
     "the depth settings change nothing"},
    {"mlDepthEstimation", false,
     "the depth estimate itself: our learning library has no depth model (only its test mode, FXX_ML_TEST=1, "
     "estimates depth from luminance), so with its modelNum \"Not Supported\" the effect gives no picture"},
    {"lensBlur", false,
     "the learned depth map (zmap.type \"Depth Map ML\"): our learning library has no depth model (only its "
     "test mode, FXX_ML_TEST=1, estimates depth), so that map type blurs as \"None\" does"},
};

struct NoteRow {
    char const* effect;
    char const* text;
};

NoteRow const kNotes[] = {
    {"dissolveTransition",
     "Ease In, Ease Mid and Ease Out shape only the strength of the Color Correct settings (none at either end, "
     "full at the middle); the cross-fade itself is linear over the Dissolve Duration"},
    {"compositeTransition",
     "the first frame is the outgoing clip blended onto the incoming one in the chosen Blend Mode, not the "
     "outgoing clip alone; the last frame is the incoming clip"},
    {"flutterCut",
     "a colour ordered \"Before Outgoing\" with frames to show opens the transition with that colour instead of the "
     "outgoing clip; the first and last frames are never flashed"},
};

// Menu values that do not render, by effect: none today. A row is one menu of one effect with the
// entries whose render fails; the service test renders every entry of every menu and fails on a
// failing entry that has no row here and on a row whose entry renders.
struct GapRow {
    char const* effect;
    char const* parameter;
    std::vector<char const*> items;
};
std::vector<GapRow> const& gapRows() {
    static std::vector<GapRow> const rows;
    return rows;
}

}  // namespace

std::vector<char const*> effectNotes(std::string const& effectId) {
    std::vector<char const*> notes;
    for (NoteRow const& n : kNotes)
        if (effectId == n.effect) notes.push_back(n.text);
    return notes;
}

Unfinished const* unfinishedEffect(std::string const& effectId) {
    for (Unfinished const& u : kUnfinished)
        if (effectId == u.effect) return &u;
    return nullptr;
}

std::vector<MenuGap> menuGaps(std::string const& effectId) {
    std::vector<MenuGap> gaps;
    for (GapRow const& row : gapRows())
        if (effectId == row.effect) gaps.push_back(MenuGap{row.parameter, {row.items.begin(), row.items.end()}});
    return gaps;
}

std::string statusMark(std::string const& effectId) {
    Unfinished const* unfinished = unfinishedEffect(effectId);
    if (unfinished && unfinished->rendersNothing) return "(not built: renders nothing yet)";
    if (unfinished || !menuGaps(effectId).empty()) return "(partial)";
    return "";
}

}  // namespace fxservice
