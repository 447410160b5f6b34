#pragma once
// Per-pixel rules on the CPU engine's host images: for operators whose output pixel depends only
// on the input pixels at the same place (colour corrections, thresholds, mattes of a measure).
//
// Every float host image reads as four floats whatever its channels, exactly as an OpenCL read of
// the same image gives them (image/kernels/prelude.cl): RGBA as stored, two channels as
// (r, g, 0, 1), one channel as its value in all four components. A result is stored the way the
// destination holds it: four floats, the first two, or the first one. So one rule written for
// four floats gives the same values on both engines for every layout, and a row of a narrow image
// is never stepped past.
//
//     kit::mapPixels(kName, *f.src, *f.out, f.box, [k](Pixel p) { p.r *= k; return p; });
//
// Rows are split into bands by fxx::Parallel; bands write disjoint rows. The images must be float
// host images whose data boxes hold the box (the CPU engine's `ready` gives such images); anything
// else is an error naming the operator, never a read outside the pixels.
#include <type_traits>

#include "core/Geometry.h"
#include "core/Parallel.h"
#include "image/Image.h"

namespace fxx::kit {

// Luminance with the Rec. 601 weights, summed in the order every host path sums it.
inline float luminance(Pixel const& p) { return (0.299f * p.r + 0.587f * p.g) + 0.114f * p.b; }

namespace pixels {

template <int C>
inline Pixel load(float const* p) {
    if constexpr (C == 4) return Pixel{p[0], p[1], p[2], p[3]};
    else if constexpr (C == 2) return Pixel{p[0], p[1], 0.0f, 1.0f};
    else return Pixel{p[0], p[0], p[0], p[0]};
}

template <int C>
inline void store(float* p, Pixel const& v) {
    p[0] = v.r;
    if constexpr (C >= 2) p[1] = v.g;
    if constexpr (C == 4) {
        p[2] = v.b;
        p[3] = v.a;
    }
}

// The channel count (0, 1, 2 or 4) of a float host image whose data box holds the box; throws
// "<op>: ..." for any other image. Nothing is checked for an empty box.
int channelsOf(char const* op, Image const& image, Box const& box);

// f(std::integral_constant<int, C>) for the channel count C (1, 2 or 4); nothing for 0.
template <class F>
inline void withChannels(int channels, F&& f) {
    switch (channels) {
    case 1: f(std::integral_constant<int, 1>{}); break;
    case 2: f(std::integral_constant<int, 2>{}); break;
    case 4: f(std::integral_constant<int, 4>{}); break;
    default: break;
    }
}

// The first pixel of row y of the box.
inline float const* at(Image const& image, int channels, int x, int y) {
    return image.row<float const>(y) + std::ptrdiff_t(x - image.dod.x0) * channels;
}
inline float* at(Image& image, int channels, int x, int y) {
    return image.row<float>(y) + std::ptrdiff_t(x - image.dod.x0) * channels;
}

}  // namespace pixels

// dst = fn(src) for every pixel of the box; fn takes and returns a Pixel.
template <class Fn>
void mapPixels(char const* op, Image const& src, Image& dst, Box const& box, Fn const& fn) {
    if (box.isEmpty()) return;
    int const cs = pixels::channelsOf(op, src, box);
    int const cd = pixels::channelsOf(op, dst, box);
    if (cs == 0 || cd == 0) return;
    pixels::withChannels(cs, [&](auto s) {
        pixels::withChannels(cd, [&](auto d) {
            constexpr int S = decltype(s)::value, D = decltype(d)::value;
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                float const* in = pixels::at(src, S, box.x0, y);
                float* out = pixels::at(dst, D, box.x0, y);
                for (int x = box.x0; x < box.x1; ++x, in += S, out += D)
                    pixels::store<D>(out, fn(pixels::load<S>(in)));
            });
        });
    });
}

// dst = fn(a, b) for every pixel of the box, a and b read at the same place.
template <class Fn>
void mapPixels(char const* op, Image const& a, Image const& b, Image& dst, Box const& box, Fn const& fn) {
    if (box.isEmpty()) return;
    int const ca = pixels::channelsOf(op, a, box);
    int const cb = pixels::channelsOf(op, b, box);
    int const cd = pixels::channelsOf(op, dst, box);
    if (ca == 0 || cb == 0 || cd == 0) return;
    pixels::withChannels(ca, [&](auto ia) {
        pixels::withChannels(cb, [&](auto ib) {
            pixels::withChannels(cd, [&](auto id) {
                constexpr int A = decltype(ia)::value, B = decltype(ib)::value, D = decltype(id)::value;
                Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                    float const* pa = pixels::at(a, A, box.x0, y);
                    float const* pb = pixels::at(b, B, box.x0, y);
                    float* out = pixels::at(dst, D, box.x0, y);
                    for (int x = box.x0; x < box.x1; ++x, pa += A, pb += B, out += D)
                        pixels::store<D>(out, fn(pixels::load<A>(pa), pixels::load<B>(pb)));
                });
            });
        });
    });
}

}  // namespace fxx::kit
