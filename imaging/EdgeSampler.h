#pragma once
// Pixel reads of a float RGBA host image at integer positions that may lie outside it, the
// outside filled by an edge mode: fxx::EdgeSampler (imaging/EdgeSampling.h), one type and one
// rule for every caller. Warps, displacements and distortions read their sources through
// EdgeSampler::pixel; the filtered samplers and the one-channel fetch (imaging/EdgePixel.h) share
// its edge resolution.
//
// Outside positions map as OpenCV's borderInterpolate does: Repeat clamps (aaa|abc|ccc), Reflect
// mirrors with the border pixel repeated (cba|abc|cba), Wrap tiles (abc|abc|abc); Transparent
// reads (0, 0, 0, 0) without touching the image. An empty box has no inside, so every read is
// transparent in every mode; a resolved position outside the image's data box reads zero. RGB
// images (mask 14) read alpha 1.
#include "imaging/EdgeSampling.h"
