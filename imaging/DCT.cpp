#include "imaging/DCT.h"

#include <opencv2/core.hpp>

#include "core/Exception.h"
#include "core/Parallel.h"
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

// Below this many values a plane is transformed on the calling thread in one call.
constexpr std::size_t kBandedValues = std::size_t(1) << 20;

// `rows` (a matrix) through the 1-D transform of every row, in bands on the workers.
void rowTransforms(cv::Mat& rows, int flags) {
    Parallel::forEachBand(0, rows.rows, [&](int begin, int end) {
        cv::Mat band = rows.rowRange(begin, end);
        cv::dct(band, band, flags | cv::DCT_ROWS);
    });
}

// to = from transposed, in bands of its rows on the workers.
void transposed(cv::Mat const& from, cv::Mat& to) {
    Parallel::forEachBand(0, to.rows, [&](int begin, int end) {
        cv::Mat band = to.rowRange(begin, end);
        cv::transpose(from.colRange(begin, end), band);
    });
}

void transform(Image& plane, int flags) {
    cv::Mat m = planeMatrix(plane);
    if (m.empty() || m.total() == 1) return;
    // OpenCV's DCT is the orthonormal one; a single row or column is one 1-D transform.
    if (m.rows == 1 || m.cols == 1 || m.total() < kBandedValues) {
        cv::dct(m, m, flags);
        return;
    }
    // OpenCV's two-dimensional transform is its 1-D transform of every row, then of every column,
    // on one thread: the same 1-D transforms, of the rows in bands and of the columns as the rows
    // of the transposed plane, give the same values to the bit on every worker.
    rowTransforms(m, flags);
    cv::Mat columns(m.cols, m.rows, CV_32FC1);
    transposed(m, columns);
    rowTransforms(columns, flags);
    transposed(columns, m);
}

}  // namespace

void dct(Image& plane) { transform(plane, 0); }

void idct(Image& plane) { transform(plane, cv::DCT_INVERSE); }

}  // namespace fxx
