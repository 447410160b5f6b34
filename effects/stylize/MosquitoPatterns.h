#pragma once
// The 64 "mosquito" patterns of Video Glitch's block damage (effects/stylize/videoGlitch.cpp): 256 x
// 256 bytes each, row-major, pattern p at byte p x 65536, values 0 (the block's colour replaces
// the picture) to 128 (the picture unchanged). With k = p mod 32, u = k mod 7, v = k div 7,
// a = pi x 2^(u-1) / 256 (0 when u = 0) and b the same of v along y, the byte at (x, y) is
// round(128 sqrt(cos^2 a cos^2 b + sin^2 a sin^2 b)) for p < 32 and with sin and cos of a swapped
// for p >= 32: |cosine| stripes of periods 256 down to 8 pixels across x (1 to 6), along y, and
// their combinations. Built once, on first use.
#include <cstdint>

#include "core/Export.h"

namespace fxx {

inline constexpr int kMosquitoPatternCount = 64;
inline constexpr int kMosquitoPatternSide = 256;

FXX_EXPORT std::uint8_t const* mosquitoPatterns();

}  // namespace fxx
