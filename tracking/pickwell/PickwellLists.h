#pragma once
// The menus the Pickwell operators share: the Pickwell's mode list is the matte post-process's
// "mode" list, so a parent hands its mode index straight through.
#include "core/Export.h"
#include "core/String.h"

namespace fxx::pickwell {

// "Off", "On", "Mask Unchosen Pixels", "View Matte Source".
FXX_EXPORT StringList const& modeItems();
// "None", "Luma", "Red", "Green", "Blue", "Alpha", "Key".
FXX_EXPORT StringList const& matteChannelItems();
// "Levels", "Threshold", "Range", "Slice".
FXX_EXPORT StringList const& matteTypeItems();
// "Fast", "High".
FXX_EXPORT StringList const& dilateQualityItems();

}  // namespace fxx::pickwell
