#pragma once
// "convert": changes the colour of an RGBA image between RGB and YUV with studio offsets, YCbCr
// without offsets, or CIE L*a*b* under a D65 white, in either direction; alpha passes through.
// Effects create it as a child by identifier; code that holds images already calls convert.
#include "core/Export.h"
#include "framework/Operator.h"
#include "image/Image.h"

namespace fxx {

class Engine;

class FXX_EXPORT ConvertOperator : public Operator {
public:
    // The kernel sources name the same values ConvertMode.
    enum Mode : int {
        kRGB2YUV = 0,
        kYUV2RGB = 1,
        kRGB2YCbCr = 2,
        kYCbCr2RGB = 3,
        kRGB2LAB = 4,
        kLAB2RGB = 5,
    };
    // The menu texts of the parameter "mode", in Mode order.
    static char const* const mode_items[6];

    static Operator* create() { return new ConvertOperator; }

    // Ports "input" and "output" (RGBA), the enumeration "mode" (default RGB2YUV).
    bool init(InitContext& ctx) override;
    // Prepares the input for the same output description; renders when the output box is not
    // empty.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    // The input made ready for the engine, converted over the requested region within its data
    // box into a new image of the output format.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

    // Converts the box (clipped to both data boxes, absolute coordinates) from the source into the
    // destination; destination pixels outside it are not touched. On an OpenCL engine both images
    // are device images and the kernel "color.convert" runs (its absence is an OpenCL error, so
    // the host falls back to the CPU); otherwise host images with four components per pixel, read
    // and written through the usual rounding rules (8-bit pixels B, G, R, A). Other layouts and
    // modes write nothing. Nothing is clamped: formats with a range clamp as they store.
    static void convert(Engine* engine, boost::intrusive_ptr<Image> const& source,
                        boost::intrusive_ptr<Image> const& destination, Box const& box, Mode mode);
};

}  // namespace fxx
