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

namespace fxx::pickwell {

// "Post-Effect", "Pre-Effect", "Both".
FXX_EXPORT StringList const& applyItems();
// "Off", "Circle", "Ellipse", "Rectangle", "Rounded Rectangle", "Quire Spline", then under a host
// with host masks "AE Host Mask".
FXX_EXPORT StringList const& shapeItems(bool hostMasks);
// "Off", "Circular", "Linear", "Strip".
FXX_EXPORT StringList const& gradientTypeItems();
// "Top to Bottom", "Bottom to Top", "Left to Right", "Right to Left".
FXX_EXPORT StringList const& gradientDirectionItems();
// "Use All", "Choose Single", "Choose by Name".
FXX_EXPORT StringList const& hostMaskModeItems();
// "Anything", "A" ... "I", "Mask".
FXX_EXPORT StringList const& maskNameItems();

}  // namespace fxx::pickwell
