#pragma once
// The library's denoiser, set from the footage's own noise level.
//
// The level: in each of Y, Cb and Cr (Rec. 601), the finest diagonal Haar band of the plane,
// the median absolute value of each 8 x 8 block of it over 0.6745 (Donoho and Johnstone's robust
// estimate of a Gaussian's deviation), the tenth percentile of those over the blocks (the flattest
// tenth of the picture, where detail adds least), over 0.824 (that percentile of the block
// estimates of pure Gaussian noise). A level of 0.003 or less (what a clean camera or an 8-bit
// file carries) counts as none, and is taken out of higher levels in quadrature.
//
// The filter, per plane, two scales: OpenCV's non-local means (Buades, Coll, Morel 2005; 16-bit,
// L1 patch distances) on the plane averaged down by two (luma) or four (chroma, which carries
// less detail, and whose two planes are compared as pairs), its strength h a multiple of that
// level's noise, 5 x 5 patches searched over 11 x 11 pixels; then, back up one octave at a time, each finer band (the plane
// less its average enlarged) kept by a local Wiener gain, 1 - c s^2 / v with s the band's noise
// and v its variance over a 5 x 5 window. So luma is filtered on a quarter and chroma on a
// sixteenth of the pixels, and the fine bands still keep the edges and texture that stand above
// the noise.
#include <opencv2/core.hpp>

namespace mlplugin {

// The deviation of Gaussian noise in one float plane, as above.
float noiseLevel(cv::Mat const& plane);

// The two models: "Light" keeps more detail, "Strong" removes more noise.
enum class DenoiseStrength { Light = 0, Strong = 1 };

// The denoised colour of a premultiplied float RGBA picture (CV_32FC4); alpha is kept.
cv::Mat denoise(cv::Mat const& rgba, DenoiseStrength strength);

}  // namespace mlplugin
