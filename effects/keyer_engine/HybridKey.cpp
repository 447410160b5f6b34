// The hybrid key: a second record keys the frame first, its matte is softened and choked and laid
// over the main record's key; the hybrid matte view is that softened matte alone.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// The test is exact, entry by entry. Callers read a full match as a hybrid record that carries no
// shapes of its own, and derive them from the frame. One differing value keeps the shapes as
// given.
bool sameShapes(fixcoef const* a, fixcoef const* b) {
    for (int i = 0; i < kAxisCount; ++i)
        if (a->shape_in[i] != b->shape_in[i] || a->shape_mid[i] != b->shape_mid[i] || a->shape_out[i] != b->shape_out[i])
            return false;
    return true;
}

// Neither bg nor mask is tested here, so a null mask gets through and the callers handle it. The
// upper bound keeps the pixel count within a signed 32-bit int.
bool validFrame(void const* in, void const* out, int width, int height, fixcoef const* a, fixcoef const* b) {
    return in && out && a && b && width > 0 && height > 0 && long(width) * height <= 0x7fffffffL;
}

// The 16-bit forms' own shapes for the hybrid record, as the float forms get them from the region.
void ownShapes16(pixeli* in, int width, int height, fixcoef* main, fixcoef* hybrid) {
    if (!sameShapes(main, hybrid)) return;
    // The centre is cut to whole numbers and limited to the 16-bit range, because histogram_proc
    // takes its backing colour as a 16-bit pixel.
    pixeli backing = {corvClamp16(float(corvTrunc(hybrid->center[0]))), corvClamp16(float(corvTrunc(hybrid->center[1]))),
                      corvClamp16(float(corvTrunc(hybrid->center[2]))), 0};
    histogram_proc(&backing, in, width, height, hybrid, false, 0.0f, (hybrid->flags & CF_ADJUST) ? 1.0f : 0.0f, 1.0f,
                   1.02f, true, false, true, true);
}

// Owns its storage for one scope, so the early returns below release it too. No constructor runs
// on the elements, and p must be tested for null before use.
template <class P>
struct Buffer {
    P* p = nullptr;
    explicit Buffer(size_t n) { p = static_cast<P*>(corvAlloc(sizeof(P) * n)); }
    ~Buffer() { corvRelease(p); }
};

}  // namespace

void doHybridCorvProc_Float(pixelf* in, pixelf* out, pixelf* bg, pixelf* mask, int width, int height, float maxval,
                            float erode, fixcoef* main, fixcoef* hybrid, int* crop, int blur) {
    // Written as !(maxval > 0) so that NaN is turned away along with zero and negative values;
    // isfinite then stops infinity. On return the output is untouched.
    if (!validFrame(in, out, width, height, main, hybrid) || !(maxval > 0.0f) || !std::isfinite(maxval)) return;
    size_t const N = size_t(width) * height;
    // The hybrid key gets a frame of its own, since out is filled by the main record and both
    // results are needed for the final mix.
    Buffer<pixelf> H(N);
    if (!H.p) return;
    if (sameShapes(main, hybrid)) select_fg_histogram(maxval, in, width, height, hybrid, true);
    corvcoef_begin(hybrid);
    doCorvProc_Float(in, H.p, bg, mask, width, height, maxval, hybrid, crop);
    corvcoef_finish(hybrid);
    doDefocusMask_float(H.p, width, height, std::max(blur, 0), 1, maxval, erode);
    pixelf* mainMask = nullptr;
    // Without CF_EXTMASK the main record is keyed with no mask at all, even if the caller passed
    // one; the caller's mask then reaches the hybrid record only.
    Buffer<pixelf> M(main->flags & CF_EXTMASK ? N : 0);
    if (main->flags & CF_EXTMASK) {
        if (!M.p) return;
        if (mask)
            std::memcpy(static_cast<void*>(M.p), mask, sizeof(pixelf) * N);
        else
            std::memset(static_cast<void*>(M.p), 0, sizeof(pixelf) * N);
        // Pixels the hybrid matte holds as fully solid are masked out of the main key. The last
        // loop replaces them with the hybrid colour anyway. The match is exact, so a matte of
        // 65534 leaves the mask as it was.
        for (size_t i = 0; i < N; ++i)
            if (H.p[i].a == 65535.0f) M.p[i] = {65535.0f, 65535.0f, 65535.0f, 65535.0f};
        mainMask = M.p;
    }
    corvcoef_begin(main);
    doCorvProc_Float(in, out, bg, mainMask, width, height, maxval, main, crop);
    corvcoef_finish(main);
    for (size_t i = 0; i < N; ++i) {
        pixelf const& h = H.p[i];
        pixelf& o = out[i];
        // The clamp comes before the conversion so that a very large matte still fits an int.
        int const a = corvTrunc(std::clamp(h.a, -1.0f, 1e9f));
        if (a == 0) continue;
        if (a == 65535) {
            o = {h.r, h.g, h.b, 65535.0f};
            continue;
        }
        // Ordinary "over" mix. With a = 32768, x is about 0.5, so h.r = 40000 over o.r = 20000
        // gives about 30000. In the alpha h.a is added unweighted because it is already x on the
        // 65535 scale: an opaque main pixel stays at 65535.
        float const x = float(a) * (1.0f / 65535.0f);
        o.r = x * h.r + (1.0f - x) * o.r;
        o.g = x * h.g + (1.0f - x) * o.g;
        o.b = x * h.b + (1.0f - x) * o.b;
        o.a = std::min(65535.0f, (1.0f - x) * o.a + h.a);
    }
}

// The hybrid record is keyed straight into out, so no work buffer is needed. The main record is
// never keyed here; it serves only the argument check and the shape comparison.
void doHybridMatte_Float(pixelf* in, pixelf* out, pixelf* bg, pixelf* mask, int width, int height, float maxval,
                         float erode, fixcoef* main, fixcoef* hybrid, int* crop, int blur) {
    if (!validFrame(in, out, width, height, main, hybrid) || !(maxval > 0.0f) || !std::isfinite(maxval)) return;
    if (sameShapes(main, hybrid)) select_fg_histogram(maxval, in, width, height, hybrid, true);
    corvcoef_begin(hybrid);
    doCorvProc_Float(in, out, bg, mask, width, height, maxval, hybrid, crop);
    corvcoef_finish(hybrid);
    doDefocusMask_float(out, width, height, std::max(blur, 0), 1, maxval, erode);
    size_t const N = size_t(width) * height;
    // Alpha is kept and copied to the three colours, which gives a grey picture of the matte.
    for (size_t i = 0; i < N; ++i) out[i].r = out[i].g = out[i].b = out[i].a;
}

void doHybridCorvProc(pixeli* in, pixeli* out, pixeli* bg, pixeli* mask, int width, int height, float erode,
                      fixcoef* main, fixcoef* hybrid, int* crop, int blur) {
    if (!validFrame(in, out, width, height, main, hybrid)) return;
    size_t const N = size_t(width) * height;
    Buffer<pixeli> H(N);
    if (!H.p) return;
    ownShapes16(in, width, height, main, hybrid);
    corvcoef_begin(hybrid);
    doCorvProc(in, H.p, bg, mask, width, height, hybrid, crop);
    corvcoef_finish(hybrid);
    pixeli* mainMask = nullptr;
    // The copy leaves the caller's mask unmodified when solid pixels are added to it. If it can't
    // be allocated, the function returns before out is written.
    Buffer<pixeli> M(main->flags & CF_EXTMASK ? N : 0);
    if (main->flags & CF_EXTMASK) {
        if (!M.p) return;
        doDefocusMask(H.p, width, height, std::max(blur, 0), 1, erode);
        if (mask)
            std::memcpy(static_cast<void*>(M.p), mask, sizeof(pixeli) * N);
        else
            std::memset(static_cast<void*>(M.p), 0, sizeof(pixeli) * N);
        for (size_t i = 0; i < N; ++i)
            if (H.p[i].a == 65535) M.p[i] = {65535, 65535, 65535, 65535};
        mainMask = M.p;
    }
    corvcoef_begin(main);
    doCorvProc(in, out, bg, mainMask, width, height, main, crop);
    corvcoef_finish(main);
    for (size_t i = 0; i < N; ++i) {
        pixeli const& h = H.p[i];
        pixeli& o = out[i];
        int const a = h.a;
        if (a == 0) continue;
        if (a == 65535) {
            o = {h.r, h.g, h.b, 65535};
            continue;
        }
        float const x = float(a) * (1.0f / 65535.0f);
        o.r = uint16_t(corvTrunc(x * float(h.r) + (1.0f - x) * float(o.r)));
        o.g = uint16_t(corvTrunc(x * float(h.g) + (1.0f - x) * float(o.g)));
        o.b = uint16_t(corvTrunc(x * float(h.b) + (1.0f - x) * float(o.b)));
        // The limit is applied while the sum is still an int; a sum above 65535 would wrap to a
        // small alpha in the uint16_t conversion.
        o.a = uint16_t(std::min(65535, corvTrunc(float(o.a) * (1.0f - x) + float(a))));
    }
}

void doHybridMatte(pixeli* in, pixeli* out, pixeli* bg, pixeli* mask, int width, int height, float erode,
                   fixcoef* main, fixcoef* hybrid, int* crop, int blur) {
    if (!validFrame(in, out, width, height, main, hybrid)) return;
    ownShapes16(in, width, height, main, hybrid);
    corvcoef_begin(hybrid);
    doCorvProc(in, out, bg, mask, width, height, hybrid, crop);
    corvcoef_finish(hybrid);
    doDefocusMask(out, width, height, std::max(blur, 0), 1, erode);
    size_t const N = size_t(width) * height;
    for (size_t i = 0; i < N; ++i) out[i].r = out[i].g = out[i].b = out[i].a;
}

}  // namespace fxx::corvale
