#include "framework/ByteRows.h"

#include <algorithm>
#include <stdexcept>

#include "core/Parallel.h"

namespace fxx::kit::detail {

void mapByteRows(BandBytes const& bytes, Box const& box, RowFn row, void const* rule, int alpha, int run) {
    if (box.isEmpty()) return;
    // Runs that start a multiple of eight pixels from the row's first column (see the top of
    // ByteRows.h): the rule's eight-pixel steps fall where they fall over a whole row of floats.
    if (run <= 0 || run % 8 != 0) throw std::invalid_argument("kit::mapByteRows: a run is a multiple of eight pixels");
    int const n = std::min(run, box.width());
    Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
        std::vector<float> scratch(std::size_t(n) * 8);
        float* const in = scratch.data();
        float* const out = in + std::size_t(n) * 4;
        float const* const rows[1] = {in};
        for (int y = first; y < end; ++y)
            for (int x = box.x0; x < box.x1; x += n) {
                int const width = std::min(n, box.x1 - x);
                bytes.readRow(x, y, width, in);
                row(rule, rows, out, width);
                bytes.writeRow(x, y, width, out, alpha);
            }
    });
}

void mapByteLayers(BandBytes const& a, BandBytes const& b, Box const& box, RowFn row, void const* rule, int alpha, int run) {
    if (box.isEmpty()) return;
    if (run <= 0 || run % 8 != 0) throw std::invalid_argument("kit::mapByteLayers: a run is a multiple of eight pixels");
    int const n = std::min(run, box.width());
    Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
        std::vector<float> scratch(std::size_t(n) * 12);
        float* const inA = scratch.data();
        float* const inB = inA + std::size_t(n) * 4;
        float* const out = inB + std::size_t(n) * 4;
        float const* const rows[2] = {inA, inB};
        for (int y = first; y < end; ++y)
            for (int x = box.x0; x < box.x1; x += n) {
                int const width = std::min(n, box.x1 - x);
                a.readRow(x, y, width, inA);
                b.readRow(x, y, width, inB);
                row(rule, rows, out, width);
                a.writeRow(x, y, width, out, alpha);
            }
    });
}

}  // namespace fxx::kit::detail
