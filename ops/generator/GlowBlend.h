#pragma once
// The glow blend that "glow" and "diffusion" share: a glow g tinted by a colour c added to or
// screened onto a background b, per pixel,
//
//   p = g c (1 - b.a u)         u the under-source share (0 to 1)
//   Add     o.rgb = b.rgb + p.rgb
//   Screen  o.rgb = max(max(p, b), p + b - p b), per colour channel
//   alpha   o.a = b.a for the channel mask 14, else clamp(p.a + (1 - p.a) b.a, 0, 1)
//
// On the CPU the mask 14 also leaves out the under-source factor (p = g c); the kernel
// "diffusion.glow" (the program the colour blend shares) always applies it, so the engines differ
// there when u is not 0. Both pictures read as transparent black outside their data boxes; every
// layout reads as a kernel reads it (kit::mapLayers).
#include "core/Export.h"
#include "core/Geometry.h"
#include "core/ParamDef.h"
#include "core/Value.h"
#include "framework/Filter.h"
#include "ops/generator/glow.h"

namespace fxx::glowblend {

// "glow"'s blend menu.
using Mode = ops::Glow::Blend;

// A pixel's four floats in one register, for CPU row bodies that do the same thing to every
// channel: each lane computes exactly what the scalar formula computes.
using V4 = float __attribute__((vector_size(16)));
inline V4 toV4(Pixel const& p) { return V4{p.r, p.g, p.b, p.a}; }
inline Pixel toPixel(V4 v) { return Pixel{v[0], v[1], v[2], v[3]}; }

// "Add", "Screen".
StringList const& modeList();

struct Blend {
    Mode mode = Mode::Screen;
    Pixel color{1, 1, 1, 1};  // the tint, all four channels
    unsigned mask = 15;       // 14: the background's alpha is kept
    float underSource = 0;    // u
};

// out = the blend of glow onto background over the box (within out's data box), on the engine's
// path.
FXX_EXPORT void blend(char const* op, Engine& engine, kit::ImagePtr const& background, kit::ImagePtr const& glow,
           kit::ImagePtr const& out, Box const& box, Blend const& b);

// The CPU blend of `count` pixels of four floats each (background, glow, out; out may be either
// of the others), pixel for pixel as blend computes it on the CPU.
FXX_EXPORT void blendRun(Blend const& b, float const* background, float const* glow, float* out, int count);

}  // namespace fxx::glowblend
