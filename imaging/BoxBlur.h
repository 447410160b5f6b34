#pragma once
// Box and pyramid (tent) blurs of a rectangle of a float host image, with a radius per axis that
// may be fractional and an edge mode for the samples beyond the source's data box.
//
// Two passes: the first blurs along x every row of dst's data box (rows outside the source's rows
// come out zero; the edge mode acts at the x ends of the source's data box), the second blurs that
// along y with the edge mode at the top and bottom of dst's data box and writes exactly `box` of
// dst. A radius below 0.05 does not blur its axis. Four-channel images (RGB, RGBA) blur their
// four channels alike, one-channel images their one; other layouts and formats are left alone, as
// is dst for a mode outside the four. src and dst may be the same image. The work per pixel does
// not depend on the radius.
#include <initializer_list>
#include <utility>

#include "core/Geometry.h"
#include "imaging/ChannelBlur.h"
#include "imaging/EdgeMode.h"

namespace fxx {

class Engine;
class Image;

// Box kernel: weight 1 inside, 1 - f at distance ceil(r) (f = ceil(r) - r), normalised by 2r + 1.
void boxBlur(Image const& src, Image& dst, Box const& box, Point2D const& radius, EdgeMode mode);

// Box blurs of several source and destination pairs over the same box, radius and mode, each pair
// given exactly what boxBlur gives it: the rows of all of them go across in one sweep of the
// threads and their columns down in another (small images then wait on fewer forks). A pair's
// source may be its own destination, never another pair's.
void boxBlurs(std::initializer_list<std::pair<Image const*, Image*>> pairs, Box const& box, Point2D const& radius,
              EdgeMode mode);

// Pyramid kernel: weight r + 1 - |k| for |k| <= ceil(r), normalised by the weights' sum.
void pyramidBlur(Image const& src, Image& dst, Box const& box, Point2D const& radius, EdgeMode mode);

// Either blur of `box` of dst from src with the edge mode acting at src's data box on both axes,
// whatever rows dst covers (a destination that is a region of a larger frame gets that frame's
// edges, not its own); any channel count, two channels through four lanes. Scratch images come
// from the engine. An empty source clears the box.
void blurAtSourceEdges(Engine& engine, bool pyramid, Image const& src, Image& dst, Box const& box,
                       Point2D const& radius, EdgeMode mode);
// The same with a radius per channel (fxx::channelBoxBlur / fxx::channelPyramidBlur); images of
// one or two channels are blurred as the first lanes of four (red, then green).
void blurAtSourceEdges(Engine& engine, bool pyramid, Image const& src, Image& dst, Box const& box,
                       ChannelBlurRadii const& radii, EdgeMode mode);

}  // namespace fxx
