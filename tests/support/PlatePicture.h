#pragma once
// A street photograph with a licence plate that OpenCV's plate cascade finds in the picture as it
// is (and misses once the picture's histogram is equalised): black "K 777 OP" on a white 260 x 56
// plate with a black border, pasted into opencv-doc's leuvenA.jpg (751 x 563) at (100, 300). The
// photograph is Debian's (scripts/setup installs opencv-doc); the plate is drawn here.
#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fxx::test {

inline std::string const kStreetPhoto = "/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg";
inline cv::Rect const kPlate(100, 300, 260, 56);

// The photograph with the plate, 8-bit B, G, R; empty when the photograph is missing.
inline cv::Mat streetWithPlate() {
    cv::Mat picture = cv::imread(kStreetPhoto, cv::IMREAD_COLOR);
    if (picture.empty()) return picture;
    cv::rectangle(picture, kPlate, cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(picture, kPlate, cv::Scalar(0, 0, 0), 2);
    char const* const text = "K 777 OP";
    int baseline = 0;
    cv::Size const size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 1.6, 2, &baseline);
    cv::putText(picture, text,
                cv::Point(kPlate.x + (kPlate.width - size.width) / 2, kPlate.y + (kPlate.height + size.height) / 2),
                cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(0, 0, 0), 2);
    return picture;
}

// Whether (x, y) lies within a quarter of a box's size of one of the boxes: how far past a box a
// detection's matte (an ellipse over it, scaled a little and feathered) may reach.
inline bool nearAny(std::vector<cv::Rect> const& boxes, int x, int y) {
    return std::any_of(boxes.begin(), boxes.end(), [&](cv::Rect const& r) {
        return x >= r.x - r.width / 4 && x < r.br().x + r.width / 4 && y >= r.y - r.height / 4 && y < r.br().y + r.height / 4;
    });
}

}  // namespace fxx::test
