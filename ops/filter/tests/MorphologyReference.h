#pragma once
// Grey-scale dilation and erosion by a naive loop: every output pixel is the maximum (minimum) of
// the input pixels under the k x k element anchored at (k / 2, k / 2), pixels outside the input's
// box taking no part. The element is a square, or OpenCV's ellipse of that size.
#include <algorithm>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "ops/filter/tests/BlurReference.h"

namespace fxx::test {

inline Picture morphologyReference(Picture const& src, Box const& box, int k, bool ellipse, bool dilate) {
    cv::Mat const element = ellipse ? cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k))
                                     : cv::Mat::ones(k, k, CV_8U);
    int const a = k / 2;
    Picture out(box, src.channels);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < src.channels; ++c) {
                double v = dilate ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i) {
                        int const sx = x + i - a, sy = y + j - a;
                        if (!element.at<unsigned char>(j, i) || !src.box.contains(sx, sy)) continue;
                        v = dilate ? std::max(v, src.at(sx, sy, c)) : std::min(v, src.at(sx, sy, c));
                    }
                out.at(x, y, c) = v;
            }
    return out;
}

}  // namespace fxx::test
