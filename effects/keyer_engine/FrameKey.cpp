// Whole-frame keys at three depths around the per-pixel keys: the lighting foreground, the
// replacement the key mixes towards, grain removal on a copy the decision reads, crop rectangles,
// the split over the engine's workers and the passes over the result; and the compositing helpers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/Parallel.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// Scratch array from the engine's allocator, released when it goes out of scope.
template <class T>
struct Scratch {
    // Null means that no array was made; the frame keys test repl.p for this to learn whether
    // there is a replacement.
    T* p = nullptr;
    Scratch() = default;
    // Only raw memory is obtained and no element is constructed, so whoever makes an array has to
    // fill it before reading. Failure throws, which the frame keys catch.
    explicit Scratch(size_t n) {
        p = static_cast<T*>(corvAlloc(sizeof(T) * n));
        if (!p) throw std::bad_alloc();
    }
    Scratch(Scratch const&) = delete;
    Scratch& operator=(Scratch const&) = delete;
    // Swapping hands the old array to the temporary on the right, whose destructor releases it at
    // the end of the statement. That is how an empty Scratch receives its array later on.
    Scratch& operator=(Scratch&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Scratch() { corvRelease(p); }
    void reset() {
        corvRelease(p);
        p = nullptr;
    }
};

// N is set only on success. The upper limit lets the keys pass int(N) to overShares without
// overflow: 46340 x 46340 = 2147395600 still fits.
bool frameSize(int width, int height, size_t& N) {
    if (width < 1 || height < 1 || long(width) * long(height) > 0x7fffffffL) return false;
    N = size_t(width) * height;
    return true;
}

// The picture the key mixes the background towards, unless the flags say it has none: the solid
// colour, the background defocused, or black (never uninitialised memory).
template <class Pixel, class Defocus>
void makeReplacement(Scratch<Pixel>& repl, uint32_t flags, Pixel solid, Pixel const* bg, size_t N, int width,
                     int height, Defocus defocus) {
    // Leaves repl.p null, so the per-pixel routines receive no replacement and the later fill of
    // transparent pixels is skipped.
    if (flags & CF_NOBG) return;
    repl = Scratch<Pixel>(N);
    // The solid colour wins over a background picture when both are given.
    if (flags & CF_SOLIDBG) {
        std::fill(repl.p, repl.p + N, solid);
    } else if (bg) {
        // The defocus works in place, so it gets a copy and the caller's background stays sharp.
        // That matters for cropped keys, which copy the untouched bg around the rectangle.
        std::memcpy(static_cast<void*>(repl.p), bg, sizeof(Pixel) * N);
        defocus(repl.p, width, height, 30);
    } else {
        std::memset(static_cast<void*>(repl.p), 0, sizeof(Pixel) * N);
    }
}

// The picture the key reads: the source with its grain removed where the flags ask and the frame
// has two rows and columns, else the source itself.
template <class Pixel, class RemoveGrain>
Pixel* grainFree(Scratch<Pixel>& grain, Pixel* source, uint32_t flags, size_t N, int width, int height, fixcoef* k,
                 int* crop, RemoveGrain remove) {
    // The returned pointer is either the caller's source or memory owned by grain, so grain must
    // outlive every use of it. Callers still pass the untreated picture as the colour source
    // beside this one.
    if (width < 2 || height < 2 || !(flags & CF_GRAIN)) return source;
    grain = Scratch<Pixel>(N);
    std::memcpy(static_cast<void*>(grain.p), source, sizeof(Pixel) * N);
    remove(grain.p, width, height, k, crop);
    return grain.p;
}

// Runs body(begin, end) over flat ranges of n elements: on the engine's workers, share i of
// (n / T) elements from i x (n / T), the last taking the rest; or on the calling thread.
template <class Body>
void overShares(int n, bool threaded, Body body) {
    // The workers share one body object and call it at the same time, so it may write only the
    // elements of its own range. With n smaller than T the early shares are empty, and body has to
    // cope with begin equal to end.
    int const T = threaded ? std::clamp(g_corvRenderThreads, 1, CorvThread::kMaxWorkers) : 1;
    if (T <= 1) {
        body(0, n);
        return;
    }
    struct Share : CorvThread {
        using CorvThread::CorvThread;
        // Points at the body parameter of overShares, which stays alive until runShares has
        // returned.
        Body* fn = nullptr;
        void run() override { (*fn)(start, start + count); }
    };
    // shares owns the workers, while list holds the bare pointers that runShares takes. With n =
    // 10 and T = 4 the ranges are 0..1, 2..3, 4..5 and 6..9.
    std::vector<std::unique_ptr<Share>> shares;
    std::vector<CorvThread*> list;
    for (int i = 0; i < T; ++i) {
        shares.push_back(std::make_unique<Share>(i, T, n));
        shares.back()->fn = &body;
        list.push_back(shares.back().get());
    }
    CorvThread::runShares(list.data(), T);
}

// A pass over all N elements that splits over the pool when the frame is large; used for the
// plain per-pixel loops whose result does not depend on the split.
template <class Body>
void plainPass(size_t N, Body body) {
    // The threshold is 65536 elements, as in a 256 x 256 frame; below it the loop runs on the
    // calling thread.
    if (N < (1u << 16) || g_corvRenderThreads <= 1) {
        body(size_t(0), N);
        return;
    }
    int const T = std::clamp(g_corvRenderThreads, 1, CorvThread::kMaxWorkers);
    // Neighbouring ranges meet exactly, since the end of task i is computed like the start of task
    // i + 1. For N = 65537 and T = 4 the bounds are 0, 16384, 32768, 49152 and 65537.
    Parallel::forEachTask(T, [&](int i) { body(N * size_t(i) / size_t(T), N * size_t(i + 1) / size_t(T)); });
}

// Caps the backing's channel at the larger of the other two and never raises anything. With green
// set, (100, 200, 150) becomes (100, 150, 150), while (100, 120, 150) stays as it is.
template <class P>
void limitChannels(P* p, size_t begin, size_t end, bool green) {
    for (size_t i = begin; i < end; ++i) {
        if (green) {
            auto m = p[i].r > p[i].b ? p[i].r : p[i].b;
            if (p[i].g > m) p[i].g = m;
        } else {
            auto m = p[i].r > p[i].g ? p[i].r : p[i].g;
            if (p[i].b > m) p[i].b = m;
        }
    }
}

// Null or all-zero margins select the path over the whole frame. A negative margin does count as
// active, although cropBox then treats it as 0.
bool cropActive(int const* crop, int width, int height) {
    return width >= 2 && height >= 2 && crop && (crop[0] || crop[1] || crop[2] || crop[3]);
}

// The keyed rectangle of crop margins (left, right, top, bottom): columns x0..x1 and rows y0..y1,
// inclusive, never outside the frame (negative margins count as 0); empty when x1 < x0 or y1 < y0.
struct CropBox {
    int x0, x1, y0, y1;
};
// For width 100 with left 10 and right 20 the columns are 10..79. Margins of 60 and 60 give
// 60..39, which is empty, so the row loops key nothing.
CropBox cropBox(int const* crop, int width, int height) {
    auto margin = [](int m, int size) { return std::clamp(m, 0, size); };
    return {margin(crop[0], width), width - 1 - margin(crop[1], width), margin(crop[2], height),
            height - 1 - margin(crop[3], height)};
}

// Restores the record's flags word when a key ends, also by an exception.
struct FlagsGuard {
    fixcoef* k;
    uint32_t saved;
    // When false, the destructor leaves the flags alone; the keys set it from whether they are
    // about to change the word.
    bool active;
    ~FlagsGuard() {
        if (active) k->flags = saved;
    }
};

}  // namespace

// ---- Channel limit -----------------------------------------------------------------------------

void force_supressionF(pixelf* pixels, int count, fixcoef* k) {
    if (!pixels || !k || count < 1) return;
    // The backing counts as green when its centre has more green than blue; a tie is treated as
    // blue.
    limitChannels(pixels, 0, size_t(count), k->center[1] > k->center[2]);
}

void force_supression(pixeli* pixels, int count, fixcoef* k) {
    if (!pixels || !k || count < 1) return;
    bool const green = k->center[1] > k->center[2];
    // Each pixel depends on itself alone, so the split does not change the result. From ten pixels
    // on, the work goes through overShares.
    overShares(count, count > 9, [&](int b, int e) { limitChannels(pixels, size_t(b), size_t(e), green); });
}

void force_supression8(pixel_bgr8* pixels, int count, fixcoef* k) {
    if (!pixels || !k || count < 1) return;
    limitChannels(pixels, 0, size_t(count), k->center[1] > k->center[2]);
}

// ---- Float frame key ---------------------------------------------------------------------------

namespace {
// The float frame key; `defocus` softens the copy of the background the key mixes towards.
template <class Defocus>
void keyFloat(pixelf* in, pixelf* out, pixelf* bg, pixelf* mask, int width, int height, float maxval, fixcoef* k,
              int* crop, Defocus defocus);
}  // namespace

void doCorvProc_Float(pixelf* in, pixelf* out, pixelf* bg, pixelf* mask, int width, int height, float maxval,
                      fixcoef* k, int* crop) {
    keyFloat(in, out, bg, mask, width, height, maxval, k, crop, doDefocus_float);
}

void doCorvProcOverPlate_Float(pixelf* in, pixelf* out, pixelf* plate, pixelf* mask, int width, int height,
                               float maxval, fixcoef* k, int* crop) {
    // The empty defocus leaves the plate's copy sharp, so the key mixes towards the plate itself.
    // CF_SOLIDBG still replaces it with the solid colour.
    keyFloat(in, out, plate, mask, width, height, maxval, k, crop, [](pixelf*, int, int, int) {});
}

namespace {
template <class Defocus>
void keyFloat(pixelf* in, pixelf* out, pixelf* bg, pixelf* mask, int width, int height, float maxval, fixcoef* k,
              int* crop, Defocus defocus) {
    size_t N;
    if (!in || !out || !k || !frameSize(width, height, N)) return;
    // Written as a negated comparison so that NaN is refused too; the scaling below divides by
    // maxval. On refusal out is untouched.
    if (!(maxval > 0.0f) || !std::isfinite(maxval)) return;
    bool const rescale = maxval != 65535.0f;
    try {
        // Rescaled copies, so that the caller's buffers stay as they were.
        Scratch<pixelf> inS, bgS, maskS;
        if (rescale) {
            // Brings 0..maxval to the 0..65535 on which the key works: with maxval 1, a value of
            // 0.5 becomes 32767.5.
            float const s = (1.0f / maxval) * 65535.0f;
            inS = Scratch<pixelf>(N);
            for (size_t i = 0; i < N; ++i) inS.p[i] = {in[i].r * s, in[i].g * s, in[i].b * s, in[i].a};
            in = inS.p;
            if (bg) {
                bgS = Scratch<pixelf>(N);
                for (size_t i = 0; i < N; ++i) bgS.p[i] = {bg[i].r * s, bg[i].g * s, bg[i].b * s, bg[i].a};
                bg = bgS.p;
            }
            if (mask) {
                maskS = Scratch<pixelf>(N);
                // The mask is scaled in all four channels, whereas the pictures keep their alpha
                // as given.
                for (size_t i = 0; i < N; ++i) maskS.p[i] = {mask[i].r * s, mask[i].g * s, mask[i].b * s, mask[i].a * s};
                mask = maskS.p;
            }
        }
        uint32_t const flags = k->flags;
        Scratch<pixelf> light, repl, grain;
        pixelf* fg = in;
        bool keyed = false;
        // This inner try catches failures of the key itself, so control still reaches the scaling
        // back at the end. The outer one covers failures outside it, such as the rescaled copies.
        try {
            // The relit picture replaces the source for both colour and decision. A grid of 0 or a
            // frame of a single pixel skips this step.
            if ((flags & CF_ADJUST) && k->adjust_grid != 0 && N >= 2) {
                light = Scratch<pixelf>(N);
                if (flags & CF_SIMBG)
                    generateAdjustLightingSimulatedBG_Float(in, light.p, width, height, k, nullptr, 65535.0f);
                else
                    generateAdjustLightingSimulatedFG_Float(in, light.p, width, height, k, nullptr, 65535.0f);
                fg = light.p;
            }
            // In this mode the picture itself is the result: opaque, with no key, replacement or
            // crop applied.
            if (flags & CF_SIMBG) {
                plainPass(N, [&](size_t b, size_t e) {
                    for (size_t i = b; i < e; ++i) out[i] = {fg[i].r, fg[i].g, fg[i].b, 65535.0f};
                });
                return;
            }
            makeReplacement(repl, flags,
                            pixelf{float(k->bg_color[0]), float(k->bg_color[1]), float(k->bg_color[2]), 0.0f}, bg, N,
                            width, height, defocus);
            // Set up before the bit is cleared, and active only when there is no mask, the one
            // case in which this function changes the flags.
            FlagsGuard guard{k, flags, !mask};
            if (!mask) k->flags &= ~CF_EXTMASK;
            pixelf* const key = grainFree(grain, fg, flags, N, width, height, k, crop, remove_grain_float);
            // Read after the clearing above, so it is true only with a mask present, and keyRange
            // can index mask without a null test.
            bool const masked = (k->flags & CF_EXTMASK) != 0;
            auto keyRange = [&](size_t b, size_t e) {
                for (size_t i = b; i < e; ++i) {
                    // Colour comes from fg and the decision from key; the two are the same pointer
                    // when no grain was removed.
                    super_key_npm(fg + i, key + i, repl.p ? repl.p + i : nullptr, out + i, k);
                    // The mask's green channel takes opacity away: 65535 makes the pixel
                    // transparent, 0 changes nothing, and 13107 reduces an alpha of 65535 to
                    // 52428.
                    if (masked) out[i].a = (65535.0f - mask[i].g) * out[i].a * (1.0f / 65535.0f);
                }
            };
            // The whole of out is filled first, with the background or with zeros, and then the
            // rows of the rectangle are keyed over it on the calling thread. Reversing the order
            // would wipe out the key.
            if (cropActive(crop, width, height)) {
                if (bg)
                    std::memcpy(static_cast<void*>(out), bg, sizeof(pixelf) * N);
                else
                    std::memset(static_cast<void*>(out), 0, sizeof(pixelf) * N);
                CropBox const c = cropBox(crop, width, height);
                for (int y = c.y0; y <= c.y1; ++y)
                    if (c.x1 >= c.x0) keyRange(size_t(y) * width + c.x0, size_t(y) * width + c.x1 + 1);
            } else {
                overShares(int(N), width >= 10 && height >= 10,
                           [&](int b, int e) { keyRange(size_t(b), size_t(e)); });
            }
            keyed = true;
        } catch (...) {
            // A failed key skips the passes over its result; the buffers go back as they leave scope.
        }
        if (keyed) {
            // By now the guard has gone out of scope and the record holds its original flags
            // again.
            bool const fill = !(k->flags & CF_NOBG) && repl.p;
            bool const limit = (k->flags & CF_CHANLIMIT) != 0;
            bool const green = k->center[1] > k->center[2];
            if (fill || limit) {
                plainPass(N, [&](size_t b, size_t e) {
                    // Fully transparent pixels take the replacement's colour and keep alpha 0. The
                    // pass covers the whole frame, so it also reaches pixels outside the crop
                    // rectangle whose alpha is 0.
                    if (fill)
                        for (size_t i = b; i < e; ++i)
                            if (out[i].a == 0.0f) {
                                out[i].r = repl.p[i].r;
                                out[i].g = repl.p[i].g;
                                out[i].b = repl.p[i].b;
                            }
                    // Runs after the fill in each range, so the filled-in colours are limited as
                    // well.
                    if (limit) limitChannels(out, b, e, green);
                });
            }
        }
        if (rescale) {
            float const s = maxval * (1.0f / 65535.0f);
            // Alpha is not scaled back: it leaves on 0..65535 whatever maxval is.
            for (size_t i = 0; i < N; ++i) {
                out[i].r *= s;
                out[i].g *= s;
                out[i].b *= s;
            }
        }
    } catch (...) {
        // Out of memory for the rescaled copies: nothing was keyed.
    }
}

}  // namespace

// ---- 16-bit frame key --------------------------------------------------------------------------

void doCorvProc(pixeli* in, pixeli* out, pixeli* bg, pixeli* mask, int width, int height, fixcoef* k, int* crop) {
    size_t N;
    if (!in || !out || !k || !frameSize(width, height, N)) return;
    try {
        uint32_t const flags = k->flags;
        Scratch<pixeli> light, repl, grain;
        pixeli* fg = in;
        // fg moves to the relit copy, so the grain removal and the key below both start from it.
        if ((flags & CF_ADJUST) && k->adjust_grid != 0 && N >= 2) {
            light = Scratch<pixeli>(N);
            generateAdjustLightingSimulated(in, light.p, width, height, k->adjust_grid, k->adjust_strength, k, nullptr,
                                            (flags & CF_SIMBG) ? 1 : 0);
            fg = light.p;
        }
        if (flags & CF_SIMBG) {
            for (size_t i = 0; i < N; ++i) out[i] = {fg[i].r, fg[i].g, fg[i].b, 65535};
            return;
        }
        makeReplacement(repl, flags, pixeli{k->bg_color[0], k->bg_color[1], k->bg_color[2], 0}, bg, N, width, height,
                        doDefocus);
        FlagsGuard guard{k, flags, !mask};
        if (!mask) k->flags &= ~CF_EXTMASK;
        // A layer pass hides the mask from the per-pixel routine even though the caller supplied
        // one.
        pixeli* keyMask = (flags & CF_LAYERPASS) ? nullptr : mask;
        pixeli* const key = grainFree(grain, fg, flags, N, width, height, k, crop, remove_grain);
        // The per-pixel routine; a masked record given no mask keys as if unmasked.
        uint32_t const keyFlags = k->flags;
        // Covers the layer pass, where a mask was given but hidden: with the bit still set, the
        // routine would be told to use a mask it does not receive.
        if ((keyFlags & CF_EXTMASK) && !keyMask) k->flags &= ~CF_EXTMASK;
        // Declared after guard and therefore destroyed before it: first the flags saved here come
        // back, then guard restores the caller's word if there was no mask. keyFlags has to be
        // read before the clearing.
        FlagsGuard keyGuard{k, keyFlags, true};
        auto keyRange = [&](size_t b, size_t e) {
            int const n = int(e - b);
            // An empty share ends here, before any routine sees a count of zero.
            if (n <= 0) return;
            // The offset is added only to a real array, so a missing replacement or mask reaches
            // the routine as null.
            pixeli* rp = repl.p ? repl.p + b : nullptr;
            pixeli* mp = keyMask ? keyMask + b : nullptr;
            // A routine stored in the record takes precedence; corvproc is the fallback and gets
            // null for its second argument.
            if (k->proc16)
                k->proc16(fg + b, key + b, rp, mp, out + b, n, k);
            else
                corvproc(fg + b, nullptr, key + b, rp, mp, out + b, n, k);
        };
        if (cropActive(crop, width, height)) {
            if (bg)
                std::memcpy(static_cast<void*>(out), bg, sizeof(pixeli) * N);
            else
                std::memset(static_cast<void*>(out), 0, sizeof(pixeli) * N);
            CropBox const c = cropBox(crop, width, height);
            for (int y = c.y0; y <= c.y1; ++y)
                if (c.x1 >= c.x0) keyRange(size_t(y) * width + c.x0, size_t(y) * width + c.x1 + 1);
        } else {
            overShares(int(N), width >= 10 && height >= 10, [&](int b, int e) { keyRange(size_t(b), size_t(e)); });
        }
        // The alpha test is exact: a pixel with alpha 1 keeps its keyed colour.
        if (!(k->flags & CF_NOBG) && repl.p)
            for (size_t i = 0; i < N; ++i)
                if (out[i].a == 0) {
                    out[i].r = repl.p[i].r;
                    out[i].g = repl.p[i].g;
                    out[i].b = repl.p[i].b;
                }
        if (k->flags & CF_CHANLIMIT) force_supression(out, int(N), k);
    } catch (...) {
        // A failed key leaves its output as far as it got; the buffers go back as they leave scope.
    }
}

// Keys one layer without an external mask and with CF_LAYERPASS switched off; the void pointer is
// ignored.
void doCorvProcLayer(pixeli* in, pixeli* out, pixeli* bg, void*, int width, int height, fixcoef* k, int* crop) {
    if (!in || !out || !k) return;
    uint32_t const flags = k->flags;
    k->flags &= ~CF_LAYERPASS;
    // Four zero margins stand in for a missing crop, so the steps that receive crop get a real
    // array and the whole frame is keyed.
    int none[4] = {0, 0, 0, 0};
    try {
        doCorvProc(in, out, bg, nullptr, width, height, k, crop ? crop : none);
    } catch (...) {
    }
    // The guards inside doCorvProc can only bring back the word they saw, which already lacked
    // CF_LAYERPASS, so the caller's word is put back here.
    k->flags = flags;
}

// ---- 8-bit frame key ---------------------------------------------------------------------------

void doCorvProcAndDefocus_8bit(pixel_bgr8* in, pixel_bgr8* bg, pixel_bgr8* mask, int width, int height, fixcoef* k,
                               float erode, int* crop, int radius, int choke, pixel_bgr8* out, unsigned char* matte) {
    size_t N;
    if (!in || !out || !matte || !k || !frameSize(width, height, N)) return;
    try {
        uint32_t const flags = k->flags;
        Scratch<pixel_bgr8> repl, grain;
        makeReplacement(repl, flags,
                        pixel_bgr8{uint8_t(k->bg_color[2] >> 8), uint8_t(k->bg_color[1] >> 8), uint8_t(k->bg_color[0] >> 8)},
                        bg, N, width, height, doDefocus_8);
        FlagsGuard guard{k, flags, !mask};
        if (!mask) k->flags &= ~CF_EXTMASK;
        pixel_bgr8* const key = grainFree(grain, in, flags, N, width, height, k, crop, remove_grain_8);
        auto keyRange = [&](size_t b, size_t e) {
            int const n = int(e - b);
            if (n <= 0) return;
            corvproc_8(in + b, nullptr, key + b, repl.p ? repl.p + b : nullptr, mask ? mask + b : nullptr, out + b,
                       matte + b, n, k);
        };
        if (cropActive(crop, width, height)) {
            if (bg)
                std::memcpy(static_cast<void*>(out), bg, sizeof(pixel_bgr8) * N);
            else
                std::memset(static_cast<void*>(out), 0, sizeof(pixel_bgr8) * N);
            CropBox const c = cropBox(crop, width, height);
            for (int y = c.y0; y <= c.y1; ++y)
                if (c.x1 >= c.x0) keyRange(size_t(y) * width + c.x0, size_t(y) * width + c.x1 + 1);
        } else {
            overShares(int(N), width >= 10 && height >= 10, [&](int b, int e) { keyRange(size_t(b), size_t(e)); });
        }
        if (!(k->flags & CF_NOBG) && repl.p)
            for (size_t i = 0; i < N; ++i)
                if (matte[i] == 0) out[i] = repl.p[i];
        if (k->flags & CF_CHANLIMIT) force_supression8(out, int(N), k);
    } catch (...) {
        // A failed key returns here, so the matte is not softened.
        return;
    }
    // Only the matte changes at this point; out keeps the colours mixed with the matte as it was
    // keyed.
    doDefocusMask_8(matte, width, height, radius, choke, erode);
}

// ---- Compositing -------------------------------------------------------------------------------

namespace {

// Blends the colours by a / 65535 and truncates: a = 13107 is 0.2, so 60000 over 10001 gives
// 20000.8 and stores 20000. The alpha of o is not written. Each channel reads only its own inputs,
// so o may be the same pixel as fg or bg.
inline void mixInto(pixeli& o, pixeli const& fg, pixeli const& bg, int a) {
    float const x = float(a) * (1.0f / 65535.0f);
    o.r = uint16_t(corvTrunc(x * float(fg.r) + (1.0f - x) * float(bg.r)));
    o.g = uint16_t(corvTrunc(x * float(fg.g) + (1.0f - x) * float(bg.g)));
    o.b = uint16_t(corvTrunc(float(fg.b) * x + float(bg.b) * (1.0f - x)));
}

// The two end values copy the whole pixel, alpha included, which keeps it exact where the float
// blend could round.
inline void obey(pixeli const& fg, pixeli const& bg, pixeli& out, int a) {
    if (a == 0)
        out = bg;
    else if (a == 65535)
        out = fg;
    else
        mixInto(out, fg, bg, a);
}

// A rectangle is left, top, right, bottom with inclusive ends, so {5, 5, 5, 5} is a valid single
// pixel.
bool rectValid(int const* rect) { return rect && rect[2] >= rect[0] && rect[3] >= rect[1]; }

}  // namespace

void doComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* matte, int width, int height) {
    size_t N;
    if (!fg || !bg || !out || !matte || !frameSize(width, height, N)) return;
    auto rows = [&](int y0, int y1) {
        for (size_t i = size_t(y0) * width; i < size_t(y1) * width; ++i) {
            // Copied before obey runs, because out may be the same buffer as fg and its alpha
            // could then change before the matte is written.
            int const a = fg[i].a;
            obey(fg[i], bg[i], out[i], a);
            matte[i].r = matte[i].g = matte[i].b = uint16_t(a);
        }
    };
    if (width > 9 && height > 9 && g_corvRenderThreads > 1) {
        struct Rows : CorvThread {
            using CorvThread::CorvThread;
            // Here start and count are row numbers, not pixels; each worker writes only its own
            // rows of out and matte.
            decltype(rows)* fn = nullptr;
            void run() override { (*fn)(start, start + count); }
        };
        int const T = std::min(g_corvRenderThreads, int(CorvThread::kMaxWorkers));
        std::vector<std::unique_ptr<Rows>> shares;
        std::vector<CorvThread*> list;
        for (int i = 0; i < T; ++i) {
            shares.push_back(std::make_unique<Rows>(i, T, width, height, true));
            shares.back()->fn = &rows;
            list.push_back(shares.back().get());
        }
        CorvThread::runShares(list.data(), T);
    } else {
        rows(0, height);
    }
}

void doObeyMaskComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* mask, int width, int height) {
    size_t N;
    if (!fg || !bg || !out || !mask || !frameSize(width, height, N)) return;
    for (size_t i = 0; i < N; ++i) obey(fg[i], bg[i], out[i], mask[i].a);
}

// The rectangle forms read the images with rows of `width` pixels; the height is not needed.
void doObeyMaskComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* mask, int width, int, int* rect) {
    if (!fg || !bg || !out || !mask || !rectValid(rect) || width < 1) return;
    // Columns are cut to the width and negative starts to 0, but the last row is taken as given:
    // the caller must keep rect[3] inside the images.
    for (int y = std::max(rect[1], 0); y <= rect[3]; ++y)
        for (int x = std::max(rect[0], 0); x <= std::min(rect[2], width - 1); ++x) {
            size_t const i = size_t(y) * width + x;
            obey(fg[i], bg[i], out[i], mask[i].a);
        }
}

// Lays top over dst in place within the rectangle, weighted by the matte's alpha. The bottom edge
// has to lie inside the images here too.
void compositeLayers(pixeli* top, pixeli* dst, pixeli* matte, int width, int, int* rect) {
    if (!top || !dst || !matte || !rectValid(rect) || width < 1) return;
    for (int y = std::max(rect[1], 0); y <= rect[3]; ++y)
        for (int x = std::max(rect[0], 0); x <= std::min(rect[2], width - 1); ++x) {
            size_t const i = size_t(y) * width + x;
            int const a = matte[i].a;
            // Nothing of top shows, so dst stays exactly as it was.
            if (a == 0) continue;
            if (a == 65535) {
                dst[i] = top[i];
                continue;
            }
            float const xw = float(a) * (1.0f / 65535.0f);
            // With a = 52428 the weight is 0.8, so 20001 over 10000 gives 18000.8 and stores
            // 18000.
            auto mix = [&](uint16_t t, uint16_t d) {
                return corvClamp16(float(corvTrunc(xw * float(t) + (1.0f - xw) * float(d))));
            };
            // Alpha is blended like the colours, unlike in mixInto. The four values are worked out
            // before the assignment, so each reads the old dst.
            dst[i] = {mix(top[i].r, dst[i].r), mix(top[i].g, dst[i].g), mix(top[i].b, dst[i].b), mix(top[i].a, dst[i].a)};
        }
}

void corvObeyMaskComposite() {}

}  // namespace fxx::corvale
