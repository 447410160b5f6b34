#pragma once
// The sides of the CPU tiles of "fft" (ops/filter/fft.cpp), which only it includes: sides of small
// prime factors, and for the one tile that the threads share the quickest of them at FFTW's pace.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace fxx::op_fft {

// Whether m has no prime factor above 7 (FFTW's transforms of such sides are as quick a sample
// as a power of two's), or with `quickest` also no more than two factors 5 and one 7, which FFTW
// transforms at a power of two's pace where the others can take half as long again (4 to 5 ns a
// sample on rows of 4704 = 2^5 x 3 x 7^2 against 3.7 to 3.9 on rows of 4800 = 2^6 x 3 x 5^2;
// 12 on columns of 3750 = 2 x 3 x 5^4 against 7.5 on columns of 3780 = 2^2 x 3^3 x 5 x 7).
inline bool smooth(int m, bool quickest = false) {
    int counts[4] = {0, 0, 0, 0}, i = 0;
    for (int p : {2, 3, 5, 7}) {
        for (; m % p == 0; m /= p) ++counts[i];
        ++i;
    }
    return m == 1 && (!quickest || (counts[2] <= 2 && counts[3] <= 1));
}

// The least side of at least m that is smooth (or quickest), even if `even`.
inline int smoothSide(int m, bool even, bool quickest = false) {
    int s = std::max(m, 1);
    while (!smooth(s, quickest) || (even && s % 2 != 0)) ++s;
    return s;
}

// FFTW's pace on the even sides of small prime factors from 2048 to 8192, in hundredths of a
// nanosecond a sample, as the one tile's passes run them (FFTW_ESTIMATE plans, one core, the
// least of eight runs): a row's real transform and its inverse in place on aligned rows, and a band
// of sixteen columns' complex transforms both ways in place (out of place, as the passes now run
// them, each about an eighth quicker). Sides a few percent apart differ by as much as
// 2.4 times (rows of 5376 at 2.40 ns against 1.55 for rows of 5760; columns of 3024 at 2.41
// against 1.63 for columns of 3072), which the factors alone do not tell.
struct SidePace {
    int side;
    int row, column;
};
constexpr SidePace kPaces[] = {
    {2048, 150, 116}, {2058, 299, 361}, {2100, 216, 219}, {2160, 231, 184}, {2240, 230, 318}, {2250, 292, 467},
    {2268, 382, 343}, {2304, 157, 238}, {2352, 286, 323}, {2400, 216, 183}, {2430, 472, 730}, {2450, 303, 347},
    {2500, 248, 318}, {2520, 223, 252}, {2560, 177, 163}, {2592, 237, 241}, {2646, 411, 529}, {2688, 239, 187},
    {2700, 290, 275}, {2744, 239, 263}, {2800, 290, 322}, {2880, 155, 156}, {2916, 331, 267}, {2940, 253, 215},
    {3000, 267, 202}, {3024, 205, 241}, {3072, 203, 163}, {3136, 214, 241}, {3150, 317, 364}, {3200, 188, 225},
    {3240, 197, 250}, {3360, 166, 278}, {3402, 357, 407}, {3430, 300, 362}, {3456, 233, 194}, {3500, 244, 291},
    {3528, 245, 324}, {3584, 206, 241}, {3600, 244, 205}, {3750, 310, 561}, {3780, 264, 235}, {3840, 224, 167},
    {3888, 295, 340}, {3920, 219, 253}, {4000, 264, 275}, {4032, 204, 253}, {4050, 406, 651}, {4096, 171, 177},
    {4116, 291, 231}, {4200, 215, 306}, {4320, 214, 288}, {4374, 297, 538}, {4410, 285, 479}, {4480, 188, 251},
    {4500, 265, 274}, {4536, 217, 380}, {4608, 185, 163}, {4704, 205, 226}, {4800, 156, 190}, {4802, 282, 363},
    {4860, 282, 332}, {4900, 234, 287}, {5000, 195, 220}, {5040, 221, 249}, {5120, 154, 165}, {5184, 202, 258},
    {5250, 267, 424}, {5292, 270, 239}, {5376, 240, 279}, {5400, 213, 313}, {5488, 214, 268}, {5600, 226, 267},
    {5670, 286, 386}, {5760, 155, 252}, {5832, 194, 280}, {5880, 189, 345}, {6000, 191, 203}, {6048, 212, 299},
    {6144, 182, 180}, {6174, 398, 402}, {6250, 276, 419}, {6272, 220, 270}, {6300, 247, 292}, {6400, 178, 211},
    {6480, 200, 274}, {6720, 237, 252}, {6750, 296, 566}, {6804, 253, 259}, {6860, 282, 281}, {6912, 211, 287},
    {7000, 238, 284}, {7056, 249, 228}, {7168, 208, 284}, {7200, 180, 288}, {7290, 284, 660}, {7350, 288, 457},
    {7500, 286, 293}, {7560, 183, 248}, {7680, 229, 232}, {7776, 194, 252}, {7840, 203, 282}, {7938, 391, 418},
    {8000, 171, 214}, {8064, 234, 272}, {8100, 279, 314}, {8192, 174, 274},
};

// The one tile's sides for a region of `rows` rows whose margin box is mw x mh: the height whose
// columns cost the least (h times its pace), then the width whose rows and columns together do
// (w times the rows' pace over `rows` rows and half the columns' over h); a side outside the
// table is the least quickest smooth side, as the tiles' are.
inline std::pair<int, int> quickestSides(int mw, int mh, int rows) {
    constexpr int kLow = kPaces[0].side, kHigh = kPaces[std::size(kPaces) - 1].side;
    int h = smoothSide(mh, false, true), hPace = 0;
    if (mh >= kLow && mh <= kHigh) {
        std::int64_t best = INT64_MAX;
        for (SidePace const& p : kPaces)
            if (p.side >= mh && std::int64_t(p.side) * p.column < best) {
                best = std::int64_t(p.side) * p.column;
                h = p.side;
                hPace = p.column;
            }
    }
    int w = smoothSide(mw, true, true);
    if (mw >= kLow && mw <= kHigh && hPace > 0) {
        std::int64_t best = INT64_MAX;
        for (SidePace const& p : kPaces) {
            std::int64_t const cost = std::int64_t(p.side) * (std::int64_t(rows) * p.row * 2 + std::int64_t(h) * hPace);
            if (p.side >= mw && cost < best) {
                best = cost;
                w = p.side;
            }
        }
    }
    return {w, h};
}

}  // namespace fxx::op_fft
