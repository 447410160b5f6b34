#pragma once
// Test helpers for operators that combine pictures (composites, mixes, mattes applied to
// pictures): flat pictures and pixel reads written from the image model, an engine-agreement case
// table, and an engine without kernels.
//
// The engine-agreement table runs one case table over the pixel formats a host hands over and
// over data boxes that neither start at the frame's corner nor cover it:
//
//     test::expectEnginesAgree({"mix", {{"half", {{"amount", Value(50.0)}}}},
//                               {{"foreground", 15, Box(3, 5, 61, 40)}, {"background", 15, Box(-4, -2, 50, 47)}}});
//
// For every case and every format (float, 8-bit, half; the pictures are the same pattern
// converted), on the CPU engine the whole frame equals tiles of odd sizes and regions of one to
// five rows (which the row bands split in every way), and the OpenCL engine's whole frame and one
// tile equal the CPU's within the format's tolerance: the table's for float, that plus some steps
// of the output for 8-bit and half outputs (the OpenCL engine writes those formats, the CPU
// engine floats). Cases should keep results inside [0, 1], where 8-bit outputs can hold them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/Geometry.h"
#include "core/Value.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::test {

using ImagePtr = boost::intrusive_ptr<Image>;

// A float host picture holding one pixel value over its data box (a one-channel picture holds the
// value's red, a two-channel one red and green), labelled with the alpha state.
ImagePtr flat(Box const& dod, Pixel const& value, Image::AlphaType alpha = Image::ALPHA_PREMULT,
              Image::ChannelMask mask = Image::kChannelMask_RGBA);

// Pixel (x, y) of a float host picture as four floats the way an OpenCL kernel reads it: RGBA as
// stored, two channels (r, g, 0, 1), one channel its value four times; transparent black outside
// the data box.
Pixel pixelAt(Image const& image, int x, int y);

// Whether two pixels agree within the tolerance in every channel; prints both otherwise.
::testing::AssertionResult near(Pixel const& got, Pixel const& want, double tolerance = 1e-6);

struct EngineInput {
    std::string id;
    Image::ChannelMask mask = Image::kChannelMask_RGBA;
    Box dod;  // empty: the whole frame
    Image::AlphaType alpha = Image::ALPHA_PREMULT;  // how the (premultiplied) pattern is labelled
};

struct EngineCase {
    std::string name;
    std::vector<std::pair<std::string, Value>> params;
    std::uint32_t flags = 0;  // Operator::OutputContext flags (kFlag_StraightAlpha)
};

struct EngineTable {
    std::string op;
    std::vector<EngineCase> cases;
    std::vector<EngineInput> inputs;
    double tolerance = 1e-5;  // OpenCL against the CPU for float pictures, of full scale
    // Steps of an 8-bit or half output added to that: half a step for the rounding of the output;
    // more where the OpenCL engine keeps an intermediate picture in the input's format (a straight
    // picture premultiplied before the operator's own kernel runs).
    double steps = 0.5;
    // The formats of the pictures (8-bit only where results stay inside [0, 1]).
    std::vector<Image::Format> formats{Image::kFormat_Float, Image::kFormat_UInt8, Image::kFormat_Half};
    Size frame{67, 45};
};

// Runs the table (see the top of the file), reporting each failure with its case and format.
void expectEnginesAgree(EngineTable const& table);

// An engine that calls itself the OpenCL engine but gives no kernels: an operator's OpenCL path
// must then raise ocl::Exception naming the operator and the kernel, so that the host renders
// again on the CPU. Images live in host memory as on the CPU engine.
class KernelLessEngine : public Engine {
public:
    KernelLessEngine() : Engine(kType_OpenCL, nullptr) {}
    String name() const override { return String("no kernels"); }
    bool isAvailable() const override { return true; }
    Size maxImageSize() const override { return Size{}; }
    std::uint64_t maxMemory() const override { return 0; }
    ImagePtr ready(ImagePtr const& image) override { return image; }
};

}  // namespace fxx::test
