#pragma once
// The library's pictures as the host hands them: views of float rows over their rect (absolute
// pixel positions), and the copies into and out of OpenCV's pictures the models work on.
#include <cstdint>

#include <opencv2/core.hpp>

#include "outside/mlplugin/MLPlugin.h"

namespace mlplugin {

// A view of the library's picture as float rows; pictures of other types are not accepted.
struct View {
    ML::Image::Rect rect;
    int channels = 4;
    std::int64_t rowBytes = 0;
    char* data = nullptr;
    float* row(int y) const { return reinterpret_cast<float*>(data + std::int64_t(y - rect.y0) * rowBytes); }
};

// The view of a float picture with pixels and a non-empty rect; false for anything else.
bool viewOf(ML::Ptr<ML::Image> const& image, View& v);

// Pixel (x, y) of a four-channel view, or null outside its rect.
float const* pixelAt(View const& v, int x, int y);

// A header over a four-channel view's own rows, no copy; empty when its rows run backwards (OpenCV's
// pictures step forwards) or it has fewer channels.
cv::Mat headerOf(View const& v);

// A frame's four channels over a rect as float (0 outside the frame), copied on OpenCV's threads.
// With `Samples::FiniteOrZero` a NaN or infinite sample reads 0, for a resampling whose taps would
// otherwise carry one bad sample of a render over its whole footprint.
enum class Samples { AsTheyAre, FiniteOrZero };
cv::Mat rgba32(View const& v, ML::Image::Rect const& r, Samples samples = Samples::AsTheyAre);

// Grey bytes (Rec. 601 luma) of a frame over a rect, 0 outside the frame.
cv::Mat grey8(View const& v, ML::Image::Rect const& r);

// Writes channel c of a float picture placed at `origin` into the view's rect (0 where the
// picture does not reach), c = 0 .. picture channels - 1 into the view's first channels.
void writeInto(cv::Mat const& picture, cv::Point origin, View const& out);

}  // namespace mlplugin
