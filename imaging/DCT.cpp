#include "imaging/DCT.h"

#include <opencv2/core.hpp>

#include "core/Exception.h"
#include "image/Image.h"

namespace fxx {
namespace {

// The plane as a matrix header over its own memory (no copy).
cv::Mat planeMatrix(Image& plane) {
    if (plane.data == nullptr || plane.format != Image::kFormat_Float || Image::channelCount(plane.channelMask) != 1)
        throw Exception("dct: the plane must be a host image of one float channel");
    int const w = plane.dodWidth(), h = plane.dodHeight();
    if ((w > 1 && w % 2 != 0) || (h > 1 && h % 2 != 0)) throw Exception("dct: each side must be even or 1");
    if (plane.rowBytes < w * 4 && h > 1) throw Exception("dct: the plane's rows overlap");
    return cv::Mat(h, w, CV_32FC1, plane.data, std::size_t(plane.rowBytes));
}

void transform(Image& plane, int flags) {
    cv::Mat m = planeMatrix(plane);
    if (m.empty() || m.total() == 1) return;
    // OpenCV's DCT is the orthonormal one; a single row or column is one 1-D transform.
    cv::dct(m, m, flags);
}

}  // namespace

void dct(Image& plane) { transform(plane, 0); }

void idct(Image& plane) { transform(plane, cv::DCT_INVERSE); }

}  // namespace fxx
