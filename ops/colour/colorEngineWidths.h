#pragma once
// The colour engine's rows on vectors, one width a file: four pixels (SSE, colorEngine.cpp), eight
// (AVX2, colorEngine_avx2.cpp) and sixteen (AVX-512, colorEngine_avx512.cpp), the same steps
// (colorEngineLanes.inc) and the same bits. The widest the processor has is chosen at run time:
// each entry renders the box and answers true, or answers false (a processor without it, an empty
// box, a layout not four float channels) and leaves it to the next. `bands` null is the master
// stage alone. The one-pixel rules finish each row.
#include "framework/PixelRows.h"
#include "ops/colour/colorEngine.h"

namespace fxx::colorengine::widths {

inline Pixel masterPixel(Pixel p, RangeTransform const& master, RowSteps const& steps) {
    if (steps.straighten) p = kit::straightened(p);
    Pixel const q = xformMatrix(master.matrix, computeGamma(p, master.gamma));
    return steps.tinted ? tinted(q, steps.tint) : q;
}

inline Pixel rangePixel(Pixel p, RangeTransform const& master, RangeTransform const (&bands)[3],
                        RowSteps const& steps) {
    if (steps.straighten) p = kit::straightened(p);
    Pixel const q = transformPixel(p, master, bands);
    return steps.tinted ? tinted(q, steps.tint) : q;
}

inline bool fourFloats(Image const& src, Image const& dst, Box const& box) {
    return kit::pixels::channelsOf("colorEngine", src, box) == 4 && kit::pixels::channelsOf("colorEngine", dst, box) == 4;
}

FXX_EXPORT bool fourRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
                         RangeTransform const (*bands)[3], RowSteps const& steps);
FXX_EXPORT bool eightRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
                          RangeTransform const (*bands)[3], RowSteps const& steps);
FXX_EXPORT bool sixteenRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
                            RangeTransform const (*bands)[3], RowSteps const& steps);

// Runs of a frame's rows at each width, the same bits as the rows; null for a processor without it.
FXX_EXPORT std::unique_ptr<RowRunner> fourRunner(RangeTransform const& master, RangeTransform const (*bands)[3],
                                                 RowSteps const& steps);
FXX_EXPORT std::unique_ptr<RowRunner> eightRunner(RangeTransform const& master, RangeTransform const (*bands)[3],
                                                  RowSteps const& steps);
FXX_EXPORT std::unique_ptr<RowRunner> sixteenRunner(RangeTransform const& master, RangeTransform const (*bands)[3],
                                                    RowSteps const& steps);

}  // namespace fxx::colorengine::widths
