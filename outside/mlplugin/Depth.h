#pragma once
// The library's depth model: a relative depth of one picture from classical single-image cues,
// no learned weights. Nearer is larger, 0 (farthest) to 10 (nearest), so the depth effect's
// "Scaled" mapping at its default scale of 100 (x 0.1) shows it as 0 to 1.
//
// The cues, at a working size whose long side is kWorkSide pixels (the picture averaged down; the
// cues read the scene's layout, not its detail, and on the benchmark's scenes ranked depth better
// there than at 192 or 384 pixels):
//  - a ground-plane prior: lower rows are nearer (the vertical position of a point on a ground
//    plane seen from above the horizon);
//  - figure and ground: the minimum barrier distance of every pixel to the top, left and right
//    borders in CIE Lab (Zhang, Sclaroff, Lin, Shen, Price, Mech, "Minimum barrier salient object
//    detection at 80 FPS", ICCV 2015), thresholded softly about Otsu's level: a pixel far in colour
//    from every border path belongs to an object standing in front of the background;
//  - contact: an object stands on the ground where its lowest point is, so its pixels take the
//    ground depth of the rows below them, per column from the bottom up, in proportion to how
//    surely they belong to the object (the "pop-up" reading of a scene, Hoiem, Efros, Hebert 2005,
//    without its learned classifier);
// refined edge-aware: a guided filter (He, Sun, Tang, "Guided image filtering", 2013) fits the
// coarse depth as a local linear function of the picture's luma at the working size, and its
// coefficients, enlarged bilinearly, are applied to the full-resolution luma (He and Sun's fast
// guided filter, 2015), so depth edges follow the picture's edges.
//
// Haze (the dark channel, He, Sun, Tang 2009) and defocus from edge blur (Zhuo, Sim 2011) were
// measured as further cues on the benchmark's scenes (bench/learning_quality_bench.cpp) and left
// out: both scenes are sharp and clear, and their rank correlations with the true disparity are
// weak or of the wrong sign there (-0.17 and 0.21 for haze, -0.21 and -0.26 for sharpness).
#include <opencv2/core.hpp>

namespace mlplugin {

constexpr int kWorkSide = 96;

// The depth of a premultiplied float RGBA picture (CV_32FC4), one float a pixel (CV_32FC1, the
// picture's size).
cv::Mat estimateDepth(cv::Mat const& rgba);

}  // namespace mlplugin
