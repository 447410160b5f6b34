// The keyer engine's frame operations fed arbitrary sizes, radii, fractions, crop margins, records
// and pixels: none may read or write outside the images it is given, whatever the arguments. The
// seeds are whole inputs (every field and a 20 x 12 frame), one per operation.
// fuzz-links: fxx_effects_keyer_engine fxx_core
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/keyer_engine/Corvale.h"

using namespace fxx::corvale;

namespace {

struct Reader {
    uint8_t const* p;
    size_t n;
    template <class T>
    T take() {
        T v{};
        size_t const k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    Reader r{data, size};
    int const op = r.take<uint8_t>() % 8;
    int const w = int(r.take<uint8_t>() % 40) - 2;
    // At most 256 pixels (a long thin frame keeps its length): the operations' roads are all there
    // in a frame that small, and under the sanitizers the analysis costs a fifth of a millisecond
    // a pixel, so that frames of a thousand pixels ran a dozen inputs a second.
    int const h = std::min(int(r.take<uint8_t>() % 40) - 2, w > 0 ? 256 / w : 37);
    // The keyer's own radii stay far below this; a wider one only spends the run in one smoothing.
    int const radius = int(r.take<uint8_t>() % 40) - 4;
    float const erode = r.take<float>();
    int crop[4];
    for (int& c : crop) c = int(r.take<int8_t>());
    fixcoef k{};
    initialize_data(&k);
    for (float& c : k.center) c = float(r.take<uint16_t>());
    for (int a = 0; a < kAxisCount; ++a) {
        k.shape_in[a] = float(r.take<uint16_t>());
        k.shape_mid[a] = k.shape_in[a] + float(r.take<uint16_t>());
        k.shape_out[a] = k.shape_mid[a] + float(r.take<uint16_t>());
    }
    k.flags = r.take<uint32_t>() & (CF_SOLIDBG | CF_EXTMASK | CF_NOBG | CF_MEDIAN | CF_GRAIN | CF_CLASSIC1 | CF_CHANLIMIT |
                                     CF_LAYERPASS | CF_ADJUST | CF_SIMBG);
    k.grain_level = int(r.take<int8_t>());
    // The lighting grid's default is 12; grids past a score only repeat the same cells, slowly.
    k.adjust_grid = int(r.take<uint8_t>() % 24) - 2;
    size_t const N = w > 0 && h > 0 ? size_t(w) * size_t(h) : 0;
    std::vector<pixeli> img(N + 1), out(N + 1), mask(N + 1);
    for (auto& p : img) p = {r.take<uint16_t>(), r.take<uint16_t>(), r.take<uint16_t>(), r.take<uint16_t>()};
    std::vector<pixelf> fimg(N + 1), fout(N + 1);
    for (size_t i = 0; i < img.size(); ++i) fimg[i] = {float(img[i].r), float(img[i].g), float(img[i].b), float(img[i].a)};
    int* margins = (op & 1) ? crop : nullptr;
    corvcoef_begin(&k);
    switch (op) {
        case 0:
            doDefocusMask(img.data(), w, h, radius, int(erode > 0), erode);
            doDefocus(img.data(), w, h, radius);
            break;
        case 1:
            doDefocusMask_float(fimg.data(), w, h, radius, 1, 65535.0f, erode);
            doDefocus_float(fimg.data(), w, h, radius);
            break;
        case 2: {
            std::vector<uint16_t> packed(N * 3 + 3);
            boxBlurRGB16(erode, packed.data(), packed.data(), w, h);
            remove_grain(img.data(), w, h, &k, margins);
            break;
        }
        case 3:
            doCorvProc_Float(fimg.data(), fout.data(), nullptr, nullptr, w, h, 65535.0f, &k, crop);
            break;
        case 4:
            doCorvProc(img.data(), out.data(), img.data(), mask.data(), w, h, &k, crop);
            break;
        case 5:
            histogram_proc(img.data(), img.data(), w, h, &k, erode > 0, erode, erode, 1.0f, 1.02f, true, true, false, true);
            break;
        case 6: {
            std::vector<pixeli> bk(3), fg(4);
            corv_analyze(img.data(), w, h, 3, 4, bk.data(), fg.data());
            break;
        }
        default:
            generateAdjustLightingSimulated(img.data(), out.data(), w, h, k.adjust_grid, 40000, &k, nullptr, radius & 1);
            break;
    }
    corvcoef_finish(&k);
    return 0;
}
