#pragma once
// A Haar cascade's scan of one grey picture over many threads that finds exactly what one call of
// cv::CascadeClassifier::detectMultiScale finds. One call resizes the picture to every scale and
// builds its integral images one scale after another before any thread scans, which on a 4K frame
// left most cores idle for most of the call. Here every scale is its own task, and the large scales
// (below 2, where the scan steps by 2 pixels) are cut further into bands of rows overlapping by
// the window, so that every window position of every scale is evaluated exactly once, on the same
// scaled picture and the same integral sums as in the one call. The raw candidates of all tasks
// are then grouped by the grouping step of the one call (cv::groupRectangles, eps 0.2), so the
// rectangles are the same; they come back sorted (the one call's order depends on its threads).
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace mlplugin {

// Lends a classifier loaded from the cascade for the length of one call of `use`; concurrent tasks
// each get their own (a classifier keeps the pictures of its last scan).
using LendClassifier = std::function<bool(std::function<void(cv::CascadeClassifier&)> const& use)>;

// detectMultiScale(grey, found, scaleFactor, minNeighbors, 0, minSize) with no largest size, in
// parallel tasks. False when `lend` could not lend a classifier.
bool detectInBands(cv::Mat const& grey, double scaleFactor, int minNeighbors, cv::Size minSize,
                   LendClassifier const& lend, std::vector<cv::Rect>& found);

// The one call, its rectangles sorted as detectInBands sorts them: the reference of the tests.
void detectInOneCall(cv::CascadeClassifier& classifier, cv::Mat const& grey, double scaleFactor, int minNeighbors,
                     cv::Size minSize, std::vector<cv::Rect>& found);

}  // namespace mlplugin
