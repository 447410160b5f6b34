#pragma once
// The studio keyer "corvaleStudio" (corvaleStudio.cpp) as its tests and its UI reach it: the
// pictures it computes itself (corvaleStudioImages.cpp) and its UI definition
// (corvaleStudioUi.cpp). The rest of it is its children's.
#include "core/Export.h"
#include "core/Geometry.h"
#include "core/String.h"
#include "image/Image.h"

namespace fxx {

class Engine;
class UiDefinition;

namespace corvale_studio {

using ImagePtr = boost::intrusive_ptr<Image>;

// The spill map of the unkeyed foreground s and its key k over the box (within both pictures):
// max(|s.r - k.r|, |s.g - k.g|, |s.b - k.b|) x k.a, unclamped; one channel, opaque. Both pictures
// float RGBA, ready for the engine. Program "corvale" kernel makeSpillMap on OpenCL.
FXX_EXPORT ImagePtr makeSpillMap(Engine& engine, ImagePtr const& source, ImagePtr const& keyed, Box const& box);

// Where the source's alpha a is fully transparent or opaque: (v, v, v, 1) with v = 0.5 for
// 0 < a < 1 and v = a otherwise (so an alpha outside 0..1 shows as its value), over the box within
// the source; float RGBA. Kernel matteStatus on OpenCL.
FXX_EXPORT ImagePtr matteStatus(Engine& engine, ImagePtr const& source, Box const& box);

// The source over the region with its alpha alone (also of premultiplied pictures) multiplied by
// clamp(min(x - ulc.x, y - ulc.y, lrc.x - x, lrc.y - y), 0, 1) at each pixel (x, y): 0 on and
// outside the rectangle's border, kept one pixel inside it. Outside its data box the source
// reads as its nearest edge pixel. Kernel cropOutside on OpenCL.
FXX_EXPORT ImagePtr cropOutside(Engine& engine, ImagePtr const& source, Point2D ulc, Point2D lrc, Box const& region);

// "Red", "Green", "Blue", "Alpha", "Luminance": the holdout and garbage mattes' channel menu.
FXX_EXPORT StringList channelItems();

// The studio's process-wide UI definition, made on the first call from the keyer core's and the
// colour link's definitions (later calls get the same one, whatever they pass): changes and
// updates under "corvale." and "colorLink." go to those definitions under their scope, "outputMenu"
// is ignored, and each group's "enable" switches the rest of its group.
FXX_EXPORT UiDefinition const* studioUiDefinition(UiDefinition const* keyer, UiDefinition const* colorLink);

}  // namespace corvale_studio
}  // namespace fxx
