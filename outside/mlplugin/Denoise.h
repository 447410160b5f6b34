#pragma once
// The library's denoiser, set from the footage's own noise level.
//
// The level, in each of Y, Cb and Cr (Rec. 601), from two fine Haar bands of blocks of the plane
// (32 x 32 pixels, 16 x 16 on pictures of fewer than 100 such blocks): n1, the median absolute
// value of the finest diagonal band over 0.6745 (Donoho and Johnstone's robust estimate of a
// Gaussian's deviation), and n2, the same of the diagonal band one octave down (of the plane
// averaged two by two), where white noise of deviation s reads s and s / 2. Over the tenth of the
// blocks with the lowest n1 (the flattest part of the picture), with m1 the median of their n1
// over c (what that median reads of pure noise: 0.892 for the large blocks, 0.793 for the small)
// and m2 the median of their n2, the level is sqrt(max(0, 4/3 (m1^2 - m2^2))): noise adds s^2 to
// the first and s^2 / 4 to the second, while texture, fine as fur or the grain of a wall, holds
// no less in the coarser band than in the finer one, and so cancels. A level of 0.003 or less
// (what a clean camera or an 8-bit file carries) counts as none, and is taken out of higher levels
// in quadrature.
//
// The filter, per plane, two scales: OpenCV's non-local means (Buades, Coll, Morel 2005; 16-bit,
// L1 patch distances) on the plane averaged down by two (luma) or four (chroma, which carries
// less detail, and whose two planes are compared as pairs), its strength h a multiple of that
// level's noise, 5 x 5 patches searched over 11 x 11 pixels; then, back up one octave at a time,
// each finer band (the plane less its average enlarged) kept by a local Wiener gain, 1 - c s^2 / v
// with s the band's noise and v its variance over a 5 x 5 window. So luma is filtered on a quarter
// and chroma on a sixteenth of the pixels, and the fine bands still keep the edges and texture that
// stand above the noise. A picture with no plane above the floor comes back as it is.
#include <opencv2/core.hpp>

namespace mlplugin {

// The deviation of Gaussian noise in one float plane, as above.
float noiseLevel(cv::Mat const& plane);

// The two models: "Light" keeps more detail, "Strong" removes more noise.
enum class DenoiseStrength { Light = 0, Strong = 1 };

// The denoised colour of a premultiplied float RGBA picture (CV_32FC4) into `out`, alpha kept:
// `out` is made the picture's size and type unless it is already (a header over the caller's
// memory is written in place); it must not share the picture's memory.
void denoise(cv::Mat const& rgba, DenoiseStrength strength, cv::Mat& out);

}  // namespace mlplugin
