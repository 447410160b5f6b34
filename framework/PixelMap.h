#pragma once
// A per-pixel rule on either engine, for operators whose output pixel depends only on the input
// pixels at the same place (levels, gels, channel copies, inversions...): on the OpenCL engine one
// kernel over the region, on the CPU engine the rule through kit::mapPixels (framework/PixelRows.h),
// which reads every layout the way the kernel's reads give it. The kernel takes the images in the
// order given, each followed by its data box, then the scalars:
//
//     kit::mapPixels(kName, f, "color.levels", [l](Pixel p) { ... }, l.black, l.gamma, ...);
//
// binds (source, output, black, gamma, ...) and runs the kernel over f.box, or maps the rows of
// f.box. An empty region does nothing. Included only by the operators that use it: it brings in
// the OpenCL kernel runner.
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::kit {

// One input: out = rule(src) over the box.
template <class Rule, class... Args>
void mapPixels(char const* op, Engine& engine, Image const& src, Image& out, Box const& box, char const* kernelName,
               Rule const& rule, Args const&... args) {
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL)
        ocl::Kernel::Runner(kernel(op, engine, kernelName)).args(src, out, args...).execute(box);
    else
        mapPixels(op, src, out, box, rule);
}

// Two inputs read at the same place: out = rule(a, b) over the box.
template <class Rule, class... Args>
void mapPixels(char const* op, Engine& engine, Image const& a, Image const& b, Image& out, Box const& box,
               char const* kernelName, Rule const& rule, Args const&... args) {
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL)
        ocl::Kernel::Runner(kernel(op, engine, kernelName)).args(a, b, out, args...).execute(box);
    else
        mapPixels(op, a, b, out, box, rule);
}

// A filter's frame: its ready input into its output over its region (on the CPU each pixel
// converted as the frame reads it: Frame::read, framework/Filter.h).
template <class P, class Rule, class... Args>
void mapPixels(char const* op, Frame<P> const& f, char const* kernelName, Rule const& rule, Args const&... args) {
    if (f.read != AlphaRead::AsStored && !f.ocl()) return mapPixels(op, *f.src, *f.out, f.box, rule, f.read);
    mapPixels(op, f.engine, *f.src, *f.out, f.box, kernelName, rule, args...);
}

}  // namespace fxx::kit
