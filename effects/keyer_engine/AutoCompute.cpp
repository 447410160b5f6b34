// Keys set up or refined from whole frames or sampled regions: the foreground side from a region's
// histogram, the automatic key of a coloured or white backing, and the clean-up from a key's own
// matte.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// The centre goes through corvTrunc before corvClamp16, and alpha is set to 0. Both
// select_fg_histogram forms hand this colour to histogram_proc as the backing.
pixeli truncatedCentre(fixcoef const* k) {
    return {corvClamp16(float(corvTrunc(k->center[0]))), corvClamp16(float(corvTrunc(k->center[1]))),
            corvClamp16(float(corvTrunc(k->center[2]))), 0};
}


double luma(pixeli const& c) {
    return 0.299 * double(c.r / 65535.0f) + 0.5864 * double(c.g / 65535.0f) + 0.1146 * double(c.b / 65535.0f);
}

// The key of a whole frame with the record, as a scratch image; the record's algorithm object is
// released afterwards as `corvcoef_finish` does.
pixeli* keyFrame(pixeli const* image, int width, int height, fixcoef* k, size_t pixels) {
    // The caller owns the returned image and must give it to corvRelease. Null means the
    // allocation failed, and then the record has not been used at all.
    pixeli* work = static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * pixels));
    if (!work) return nullptr;
    corvcoef_begin(k);
    doCorvProc(const_cast<pixeli*>(image), work, nullptr, nullptr, width, height, k, nullptr);
    corvcoef_finish(k);
    return work;
}

}  // namespace

int select_fg_histogram(pixeli* region, int width, int height, fixcoef* k, int flag, float spill1, float spill2) {
    if (!region || !k) return 0;
    pixeli backing = truncatedCentre(k);
    return histogram_proc(&backing, region, width, height, k, false, 0.0f, (k->flags & CF_ADJUST) ? 1.0f : 0.0f,
                          spill1, spill2, true, false, flag != 0, true);
}

void select_fg_histogram(float maxval, pixelf* region, int width, int height, fixcoef* k, bool flag) {
    // Written as !(maxval > 0), the test turns away NaN as well as zero and negatives. Infinity is
    // refused too, because it would make the scale below zero and every finite pixel black.
    if (!corvValidImage(region, width, height) || !k || !(maxval > 0.0f) || !std::isfinite(maxval)) return;
    size_t const N = size_t(width) * height;
    pixeli* buf = static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * N));
    if (!buf) return;
    float const s = 65535.0f / maxval;
    auto to16 = [s](float v) {
        float const x = v * s;
        // The order matters: !(x > 0) also sends NaN to 0, and the upper bound is tested before
        // the cast because converting an out-of-range float to int is undefined. With maxval 1, an
        // input of 0.5 becomes 32767.5 and is stored as 32767.
        return uint16_t(!(x > 0.0f) ? 0 : (x >= 65535.0f ? 65535 : int(x)));
    };
    for (size_t i = 0; i < N; ++i) buf[i] = {to16(region[i].r), to16(region[i].g), to16(region[i].b), to16(region[i].a)};
    pixeli backing = truncatedCentre(k);
    histogram_proc(&backing, buf, width, height, k, false, 0.0f, (k->flags & CF_ADJUST) ? 1.0f : 0.0f, 1.0f, 1.0f,
                   true, false, flag, true);
    corvRelease(buf);
}

// Detects the backing, optionally selects it in the record, then runs the histogram on the frame
// or on its light-adjusted copy. Returns -1 for bad arguments or failed detection, and 1
// otherwise.
int autocompute_pixel_common(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut, fixcoef* k,
                             float range1, float range2, bool chromaScreen, bool dentMiddle, float spill1, int* low,
                             int* high, float spill2) {
    if (!bgOut && !fgOut) return -1;
    if (!k || !image || width < 0 || height < 0) return -1;
    pixeli backing = {0, 0, 0, 0};
    if (autodetection_bgcolor(image, width, height, &backing, low, high) == -1) {
        std::fputs("corvale error: autodetection failed\n", stderr);  // not among a host's status lines
        return -1;
    }
    // The record receives the detected backing only when the caller asks for it through bgOut.
    // This has to come before the adjustment and the histogram, since both are given the same
    // record.
    if (bgOut) {
        *bgOut = backing;
        if (chromaScreen)
            corvale_select_bg_chromascreen(&backing, k);
        else
            corvale_select_bg(&backing, k);
    }
    size_t const N = size_t(width) * height;
    pixeli* work = nullptr;
    pixeli* source = const_cast<pixeli*>(image);
    if (k->flags & CF_ADJUST) {
        work = static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * N));
        // If there is no memory for the adjusted copy, source still points at the caller's image
        // and the analysis goes on with unadjusted pixels.
        if (work) {
            generateAdjustLightingSimulated(source, work, width, height, k->adjust_grid, k->adjust_strength, k,
                                            nullptr, 0);
            source = work;
        }
    }
    // Every axis starts again from the same radius, so whatever shape_in held from an earlier key
    // is dropped before the histogram runs.
    std::fill(k->shape_in, k->shape_in + kAxisCount, 2550.0f);
    // The image form reads the pixels it is given; the analysis never writes them.
    histogram_proc(&backing, source, width, height, k, false, true, range1, range2, (k->flags & CF_ADJUST) != 0,
                   dentMiddle, 1, 1, spill1, spill2);
    corvRelease(work);
    return 1;
}

int autocompute_pixel(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut, fixcoef* k,
                      float range1, float range2, float spill1, float spill2, bool dentMiddle, int* low, int* high) {
    // The common form takes spill1 before low and high but spill2 last. These are neighbouring
    // floats, so a swapped pair would still compile.
    return autocompute_pixel_common(image, width, height, bgOut, fgOut, k, range1, range2, true, dentMiddle, spill1,
                                    low, high, spill2);
}

int autocompute_pixel_chromascreen(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut,
                                   fixcoef* k, float range1, float range2, bool dentMiddle) {
    return autocompute_pixel_common(image, width, height, bgOut, fgOut, k, range1, range2, true, dentMiddle, 1.0f,
                                    nullptr, nullptr, 1.02f);
}

int autocompute_pixel_spill(pixeli* image, int width, int height, pixeli* backing, fixcoef* k, float range1,
                            float range2, float spill1, float spill2) {
    // No detection here: the backing comes from the caller. The ranges are the seventh and eighth
    // arguments, one place earlier than in autocompute_pixel_common, so the two argument lists
    // cannot be copied across.
    histogram_proc(backing, image, width, height, k, false, range1, range2, spill1, spill2, false, true, false, false);
    return 1;
}

// Works in two rounds around a fixed white backing: first the colours found by the analysis are
// dented out, then the key made so far is run and the pixels its matte still holds are dented too.
int autocompute_pixel_whitescreen(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut,
                                  fixcoef* k) {
    if (!bgOut && !fgOut) return -1;
    // The product is formed in long and limited to the largest 32-bit int. A width or height of
    // zero passes, selects white and returns 1.
    if (!k || !image || width < 0 || height < 0 || long(width) * height > 0x7fffffffL) return -1;
    pixeli main[5] = {}, further[20] = {};
    uint32_t mainCount[5] = {}, furtherCount[20] = {};
    if (width > 0 && height > 0) corvAnalyzeCounted(image, width, height, 5, 20, main, further, mainCount, furtherCount);
    pixeli white = {65535, 65535, 65535, 0};
    corvale_select_bg(&white, k);
    // An entry that no pixel carries (fewer colours in the image than asked for) is no colour of
    // the image: it dents nothing.
    auto dent = [&](pixeli c, uint32_t count) {
        if (count > 0 && luma(c) < double(0.9f)) {
            dnt_out(&c, 1, 1, k);
            remove_inconsistence(2, k);
            // Each dent overwrites the last, so fgOut ends with the final colour dented, a further
            // one if any qualified. It stays untouched when none did.
            if (fgOut) *fgOut = c;
        }
    };
    for (int i = 0; i < 5; ++i) dent(main[i], mainCount[i]);
    for (int i = 0; i < 20; ++i) dent(further[i], furtherCount[i]);
    if (bgOut) *bgOut = white;
    size_t const N = size_t(width) * height;
    if (N == 0) return 1;
    // The frame is keyed only now so that the matte reflects the dents above. Without memory those
    // dents still stand, hence the result 1.
    pixeli* work = keyFrame(image, width, height, k, N);
    if (!work) return 1;
    doDefocusMask(work, width, height, 30, 1, 0.0f);
    for (size_t i = 0; i < N; ++i) {
        // The limit is strict: alpha 52428 is exactly 0.8 and is left alone, 52429 is dented. The
        // matte was made before this loop, so dents made here do not change which later pixels
        // qualify.
        if (float(work[i].a) / 65535.0f > 0.8f) {
            pixeli c = image[i];
            dnt_out(&c, 1, 1, k);
            remove_inconsistence(2, k);
        }
    }
    corvRelease(work);
    return 1;
}

// The bits of mode combine: 1 runs the automatic key first, 2 dents pixels out, 4 juts pixels in.
// The result is 1 on every path, including a null record or failed allocation.
int autocompute_cleaner(pixeli const* image, int width, int height, pixeli* bgOut, pixeli* fgOut, fixcoef* k,
                        float range1, float range2, float amount, float threshold, int radius, int mode) {
    if (!k) return 1;
    if (mode & 1)
        autocompute_pixel_common(image, width, height, bgOut, fgOut, k, range1, range2, true, false, 1.0f, nullptr,
                                 nullptr, 1.0f);
    if (!corvValidImage(image, width, height)) return 1;
    size_t const N = size_t(width) * height;
    pixeli* A = static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * 2 * N));
    pixeli* B = static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * 2 * N));
    if (A && B) {
        corvcoef_begin(k);
        doCorvProc(const_cast<pixeli*>(image), A, nullptr, nullptr, width, height, k, nullptr);
        corvcoef_finish(k);
        // B keeps the matte as keyed, while A is filtered below. Both are needed, because each
        // pixel is chosen by comparing its alpha before and after.
        std::memcpy(static_cast<void*>(B), A, sizeof(pixeli) * N);
        if (amount > 0.99f) amount = 0.99f;
        int const r = std::max(radius, 0);
        if (mode & 2) {
            doDefocusMask(A, width, height, r, 1, amount);
            for (size_t i = 0; i < N; ++i) {
                float const kk = B[i].a / 65535.0f, m = A[i].a / 65535.0f;
                // Picks pixels whose alpha is above the threshold and was raised by the filter.
                // With threshold 0.1, alpha 0.3 raised to 0.5 is dented; 0.05 raised to 0.5 is
                // not.
                if (kk > threshold && m > kk) {
                    pixeli c = image[i];
                    dnt_out(&c, 1, 1, k);
                    remove_inconsistence(2, k);
                }
            }
        }
        if (mode & 4) {
            doDefocusMask(A, width, height, r, 0, amount);
            for (size_t i = 0; i < N; ++i) {
                float const kk = B[i].a / 65535.0f, m = A[i].a / 65535.0f;
                // The mirror case: nearly full alpha that the filter lowered. With threshold 0.1,
                // alpha 0.95 lowered to 0.8 is jutted in. If bit 2 ran as well, A had already been
                // filtered once before this pass.
                if (kk > 1.0f - threshold && kk > m) {
                    pixeli c = image[i];
                    jut_in(&c, 1, 1, k);
                    remove_inconsistence(0, k);
                }
            }
        }
    }
    corvRelease(A);
    corvRelease(B);
    return 1;
}

}  // namespace fxx::corvale
