#pragma once
// The library's frame between two, made from the two-way motion of Motion.h: each pixel moved to
// where it is at the time asked and taken from the frame where it can be seen.
//
// The frame at time t (0 < t < 1): the trusted moves of both frames are splatted to where their
// pixels are at t (a pixel of a at p + t F(p), of b at q + (1 - t) B(q)); where several land on
// one place the best photometric match wins and, among equals, the larger move (what moves
// across a still background passes in front of it). Places nothing reaches (uncovered at t) take
// the smallest move around them, the background's, unless the move grown from their nearest
// neighbours is near it and makes the two frames' samples agree (an untrusted part of a deforming
// thing, which both frames show); a 5 x 5 median follows. Each place then samples a at x - t f and b at
// x + (1 - t) f and takes them (1 - t, t), except that a sample whose own pixel moves otherwise
// (it belongs to something that has moved away) is left out in favour of the other frame's:
// occluded content is taken from the frame where it is visible, the uncovered background from
// the frame that shows it. The working size's moves and choices are enlarged bilinearly and the
// full-resolution frames sampled along them.
#include <opencv2/core.hpp>

namespace mlplugin {

// The frame at time t between two premultiplied float RGBA frames of one size (CV_32FC4); the
// result has their size.
cv::Mat interpolate(cv::Mat const& a, cv::Mat const& b, float t);

}  // namespace mlplugin
