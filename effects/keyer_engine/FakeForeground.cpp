// Synthetic foreground colours: a grid of colours around the hue opposite the backing, at all
// brightness levels, which a new key dents its outer shape with so that they stay foreground.
#include <algorithm>
#include <cmath>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

// Two halves of 50 brightness levels by 100 steps of the middle channel: 2 x 50 x 100. The last
// index written by the grid is 5000 + 4900 + 99 = 9999.
constexpr int kFakeCount = 10000;

struct Hsv {
    float h, s, v, ch;
};

// Hue in sextants 0..6 of a colour on 0..1.
Hsv hsvOf(float r, float g, float b) {
    float const V = std::max({r, g, b}), Mn = std::min({r, g, b});
    float const Ch = V - Mn;
    // Black would divide by zero here, and a grey would do so below, where Ch is 0; both end with
    // s = 0 and h = 0.
    float const S = V == 0.0f ? 0.0f : Ch / V;
    float h = 0.0f;
    if (S != 0.0f) {
        if (r == V)
            h = (g - b) / Ch;
        else if (g == V)
            h = 2.0f + (b - r) / Ch;
        else
            h = 4.0f + (r - g) / Ch;
        if (h < 0.0f) h += 6.0f;
    }
    return {h, S, V, Ch};
}

Hsv hsvOf(float const* c) { return hsvOf(c[0] / 65535.0f, c[1] / 65535.0f, c[2] / 65535.0f); }

uint16_t channel(float v) { return corvClamp16(v * 65535.0f); }

pixeli* allocateList() { return static_cast<pixeli*>(corvAlloc(sizeof(pixeli) * kFakeCount)); }

}  // namespace

// Fills list, which must have room for kFakeCount entries, and returns that count, or -1 on a null
// argument. The colours are first built around cyan, hue 3, and then turned.
int corvfakefg_grid(pixeli* list, fixcoef* k, float x) {
    if (!list || !k) return -1;
    Hsv const back = hsvOf(k->center);
    float const cb = back.s < 0.00001f ? 0.0f : std::min(1.0f, back.s) * back.v;
    // A weakly coloured backing demands a wider gap x between the lowest and middle channels: a
    // grey one has cb = 0 and forces at least 0.1, while cb = 0.4 lets x = 0 through.
    if (double(x) < double(0.1f - cb)) x = 0.1f - cb;
    for (int half = 0; half < 2; ++half) {
        for (int a = 0; a < 50; ++a) {
            float const L = float(a < 25 ? a + 25 : 49 - a) * 1337.449f;
            for (int j = 0; j < 100; ++j) {
                float const v = float(j < 50 ? j + 50 : 99 - j) * 661.9697f;
                pixeli& e = list[half * 5000 + 100 * a + j];
                if (v > L) {
                    e.r = e.g = e.b = 65535;
                    continue;
                }
                // With x = 0.1, a = 0 and j = 0, L is about 33436 and v about 33098, so red
                // becomes 26544. At j = 1, v is about 33760, above L, and the entry turns white.
                e.r = uint16_t(corvTrunc(std::max(0.0f, v - 65535.0f * x)));
                uint16_t const mid = uint16_t(corvTrunc(v)), top = uint16_t(corvTrunc(L));
                // The first half has blue on top, hues 3 to 4; the second has green on top, hues 2
                // to 3.
                e.g = half == 0 ? mid : top;
                e.b = half == 0 ? top : mid;
            }
        }
    }
    // Turn every entry by the backing's hue.
    for (int i = 0; i < kFakeCount; ++i) {
        pixeli& e = list[i];
        Hsv const c = hsvOf(e.r / 65535.0f, e.g / 65535.0f, e.b / 65535.0f);
        // White filler and black have no hue to turn, so they keep their level.
        if (c.s < 0.00001f) {
            e.r = e.g = e.b = channel(c.v);
            continue;
        }
        // Adding the backing's hue puts the centre opposite it: green, hue 2, gives 3 + 2 = 5,
        // magenta; blue, hue 4, gives 7, which wraps to 1, yellow.
        float h = c.h + back.h;
        while (h >= 6.0f) h -= 6.0f;
        while (h < 0.0f) h += 6.0f;
        int const sextant = std::clamp(int(h), 0, 5);
        float const f = h - float(sextant), s = std::min(1.0f, c.s), V = c.v;
        float const p = (1.0f - s) * V, q = (1.0f - s * f) * V, t = (1.0f - s * (1.0f - f)) * V;
        float rgb[3];
        switch (sextant) {
            case 0: rgb[0] = V, rgb[1] = t, rgb[2] = p; break;
            case 1: rgb[0] = q, rgb[1] = V, rgb[2] = p; break;
            case 2: rgb[0] = p, rgb[1] = V, rgb[2] = t; break;
            case 3: rgb[0] = p, rgb[1] = q, rgb[2] = V; break;
            case 4: rgb[0] = t, rgb[1] = p, rgb[2] = V; break;
            default: rgb[0] = V, rgb[1] = p, rgb[2] = q; break;
        }
        e.r = channel(rgb[0]);
        e.g = channel(rgb[1]);
        e.b = channel(rgb[2]);
    }
    return kFakeCount;
}

// The caller owns *list even when the result is 0, because the allocation comes before the test of
// the backing.
int generate_fakefg(pixeli** list, fixcoef* k) {
    if (!list || !k) return -1;
    *list = allocateList();
    if (!*list) return 0;
    Hsv const back = hsvOf(k->center);
    // Too little colour for a dependable hue: saturation under 0.1, or under 0.6 when the backing
    // is also nearly black or nearly white.
    if (back.s < 0.1f || (back.s < 0.6f && (back.v < 0.07f || back.v > 0.93f))) return 0;
    return corvfakefg_grid(*list, k, 0.1f);
}

// Unlike generate_fakefg, this takes the gap from the caller and accepts a grey backing, whose hue
// counts as 0.
int generate_fakefg2(pixeli** list, fixcoef* k, float factor) {
    if (!list || !k) return -1;
    *list = allocateList();
    if (!*list) return 0;
    return corvfakefg_grid(*list, k, factor);
}

}  // namespace fxx::corvale
