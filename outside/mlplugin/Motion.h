#pragma once
// The library's motion between two frames, both ways, with what each frame shows of the other:
// what the frame between two (Interpolation.h) and the flow of a frame (target 3) are made from.
//
// Each pixel takes the best of a few candidate moves (layers of the picture that move as one):
//  - the peaks of phase correlation (Kuglin and Hines 1975) of the whole frame and of nine
//    overlapping half-frame tiles: the camera's moves and those of large objects;
//  - the moves of what changed: the regions where the two frames differ once the camera's move
//    is taken out, each found in the other frame by masked template matching, however far it went
//    and however flat it is;
//  - OpenCV's DIS optical flow (Kroeger, Timofte, Dai, Van Gool 2016), for the small, smooth and
//    non-rigid motions a pyramid follows (walkers, zooms);
//  - no motion.
// A candidate's cost at a pixel is the truncated colour difference of the pixel and the one it
// moves to, gathered over the pixel's own surface by the domain transform's recursive filter
// (Gastal and Oliveira 2011) guided by the frame's colour: the support stops at colour edges, so
// a flat object is decided by all of its pixels and a boundary stays where the picture's edge is
// (no fattening of the foreground by a square window). A 3 x 3 median follows. A chosen move
// that the other direction does not confirm and that lies near the pixel's DIS move, where the
// two DIS flows confirm each other, gives way to DIS unless its colours match several times
// better: what deforms as it moves (a walker) is followed by DIS, not by the nearest rigid move.
//
// A move is trusted (its pixel visible in the other frame) where the two directions agree
// (forward-backward consistency: the reverse move found where the pixel lands brings it back).
// A pixel that is not visible in the other frame (background that the other frame covers)
// belongs to what surrounds it: `visible` gives it the smallest trusted move beside its region,
// the background's.
//
// Motion is measured at a working size whose long side is at most kFlowSide pixels. The latest
// four pairs' motion is kept, keyed by the content of their working pictures (on which alone it
// depends), so a retimer's several positions between one pair measure it once.
#include <opencv2/core.hpp>

namespace mlplugin {

constexpr int kFlowSide = 1024;

struct TwoWay {
    cv::Mat forward, backward;           // CV_32FC2: the move of each pixel of a (of b), in pixels
    cv::Mat trustForward, trustBackward;  // CV_8U: 1 where the pixel is visible in the other frame
};

// The working size of a frame of `full` size.
cv::Size workingSize(cv::Size full);
// A premultiplied float RGBA frame (CV_32FC4) as the working colour picture (CV_32FC3).
cv::Mat workingPicture(cv::Mat const& rgba, cv::Size working);

// The motion between two working colour pictures of one size, both ways, kept or computed.
TwoWay twoWayMotion(cv::Mat const& a, cv::Mat const& b);

// The motion of a and b with each flat surface of a frame holding one move (and the trust made
// again from the moves so held): a flat surface matches any move within it, so its chosen moves
// say little (DIS spreads a moving object's move far over flat background around it). A surface
// (pixels joined where the colour steps by less than 0.02, at least 64 of them) takes the move most
// of its pixels chose, at every pixel whose colours that move explains as well; what a move alone
// explains keeps it (background ahead of an object, which the other frame covers, is then not
// confirmed and takes its surroundings' move). What the flow of a frame is made from: a motion
// blur must stop at the object's edge. The frame between two keeps the moves as chosen.
TwoWay heldOnFlatSurfaces(cv::Mat const& a, cv::Mat const& b, TwoWay m);

// Each connected region of `flow` where `known` is 0 takes the smallest move beside it (what a
// moving thing uncovers or is about to cover is the background around it, which moves least);
// a region that meets the frame's edge (what enters or leaves the picture) takes its
// neighbours' moves ring by ring inwards; a region with nothing beside it takes no move.
void fillHoles(cv::Mat& flow, cv::Mat const& known);
// `flow` where `trusted`, elsewhere filled as fillHoles does.
cv::Mat visible(cv::Mat const& flow, cv::Mat const& trusted);
// `flow` where `known`; elsewhere, ring by ring inwards from what is known, each pixel the smallest
// move among its four neighbours known or filled before it (what borders a region decides its
// nearest part, not the whole of it).
cv::Mat ringFilled(cv::Mat const& flow, cv::Mat const& known);

// The bilinear sample of a picture at (x, y), its edge repeated outside.
template <int N>
cv::Vec<float, N> sample(cv::Mat const& m, float x, float y) {
    x = x < 0 ? 0.0f : x > float(m.cols - 1) ? float(m.cols - 1) : x;
    y = y < 0 ? 0.0f : y > float(m.rows - 1) ? float(m.rows - 1) : y;
    int const x0 = int(x), y0 = int(y), x1 = x0 + 1 < m.cols ? x0 + 1 : x0, y1 = y0 + 1 < m.rows ? y0 + 1 : y0;
    float const fx = x - float(x0), fy = y - float(y0);
    using V = cv::Vec<float, N>;
    V const top = m.at<V>(y0, x0) * (1 - fx) + m.at<V>(y0, x1) * fx;
    V const bottom = m.at<V>(y1, x0) * (1 - fx) + m.at<V>(y1, x1) * fx;
    return top * (1 - fy) + bottom * fy;
}

}  // namespace mlplugin
