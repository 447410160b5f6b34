#pragma once
// The library's frame between two: motion measured both ways, each pixel moved to where it is at
// the time asked, and taken from the frame where it can be seen.
//
// Motion, at a working size whose long side is at most kFlowSide pixels, from frame a to frame b
// and from b to a: for every pixel the best of a few candidate moves by the colour difference
// over a 7 x 7 and a 25 x 25 window (with a small pull towards the pixel's own DIS flow):
//  - OpenCV's DIS optical flow (Kroeger, Timofte, Dai, Van Gool 2016), precise for the small and
//    textured motions a pyramid follows;
//  - the peaks of phase correlation (Kuglin and Hines 1975) of the whole frame and of nine
//    overlapping half-frame tiles, the global moves that television standards conversion reads
//    from it (Thomas 1987);
//  - the most frequent winners of an exhaustive block search at a quarter of the working size
//    (an object's move however far and however flat the object), refined at the working size;
//  - no motion;
// then a 5 x 5 median. A move is trusted where the two directions agree (forward-backward
// consistency: a pixel's move and the reverse move found where it lands cancel out).
//
// The frame at time t (0 < t < 1): the trusted moves of both frames are splatted to where their
// pixels are at t (a pixel of a at p + t F(p), of b at q + (1 - t) B(q)); where several land on
// one place the best photometric match wins and, among equals, the larger move (what moves
// across a still background passes in front of it). Places nothing reaches (uncovered at t) take
// the smallest move around them, the background's. Each place then samples a at x - t f and b at
// x + (1 - t) f and takes them (1 - t, t), except that a sample whose own pixel moves otherwise
// (it belongs to something that has moved away) is left out in favour of the other frame's:
// occluded content is taken from the frame where it is visible. The working size's moves and
// choices are enlarged bilinearly and the full-resolution frames sampled along them.
//
// The two-way motion of a pair is kept for the next frames between the same two (a retimer's
// several positions between one pair, a run of repaired frames): the latest four pairs, keyed by
// the content of their working pictures, from which the motion is computed and on which alone it
// depends, so a kept motion is the one that would be computed again.
#include <opencv2/core.hpp>

namespace mlplugin {

constexpr int kFlowSide = 1024;

// The motion from grey frame a to grey frame b (CV_32FC3 colour frames of one size), in pixels,
// as above: CV_32FC2.
cv::Mat motion(cv::Mat const& a, cv::Mat const& b);

// The frame at time t between two premultiplied float RGBA frames of one size (CV_32FC4); the
// result has their size.
cv::Mat interpolate(cv::Mat const& a, cv::Mat const& b, float t);

}  // namespace mlplugin
