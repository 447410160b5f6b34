// "extract": turns a colour image into a one-channel matte of a measure of its colour.
//
// Built so far: the luminance measure through the band window, the form the colour engine uses for
// its band mattes. Each pixel's luminance 0.299 r + 0.587 g + 0.114 b (of the input premultiplied,
// unless the host works in straight alpha) is weighted by the colour engine's band curve
// (colorengine::smhCurve) at position / 100 with width range / 50, clamped to [0, 1], and written
// as a one-channel matte over the request within the input's data box. The other measures and
// output forms ("selection" other than Luminance, "premultiply", "linear", a "channelMask" other
// than 1) are declared but refused with an error naming them.
//
// Engines: the CPU rows and program "extract" compute the same function (to float rounding).
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/colour/colorEngine.h"

namespace fxx::op_extract {
namespace {

using kit::ImagePtr;

enum class Selection { Luminance, Hue, Saturation, Average, Red, Green, Blue, Cyan, Magenta, Yellow };

StringList const& selectionItems() {
    static StringList const items{String("Luminance"), String("Hue"),  String("Saturation"), String("Average"),
                                  String("Red"),       String("Green"), String("Blue"),      String("Cyan"),
                                  String("Magenta"),   String("Yellow")};
    return items;
}

struct Params {
    Selection selection = Selection::Luminance;
    float position = 100;  // percent of the luminance scale
    float range = 80;      // percent; the window's width control is range / 50
    bool premultiply = false;
    bool linear = false;
    std::int32_t channelMask = 1;
};

class ExtractOperator : public kit::Filter<ExtractOperator, Params> {
public:
    static constexpr char kName[] = "extract";
    static constexpr bool kMakesOutput = false;  // a one-channel matte, not the input's layout
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba()),
        kit::output("output", PortDef::alpha()),
        kit::param("selection", kit::menu(Selection::Luminance, selectionItems()).setLabel("Extract On"),
                   &Params::selection),
        kit::param("position", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Params::position),
        kit::param("range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Params::range),
        kit::param("premultiply", ParamDef(false, ParamDef::kFlag_Hidden), &Params::premultiply),
        kit::param("linear", ParamDef(false, ParamDef::kFlag_Hidden), &Params::linear),
        kit::param("channelMask",
                   ParamDef(std::int32_t(1), 0, 0, ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal),
                   &Params::channelMask),
    };

    void render(kit::Frame<Params> const& f) const {
        if (f.p.selection != Selection::Luminance)
            fail("\"selection\" " + selectionItems()[std::size_t(f.p.selection)].str() + " is not supported");
        if (f.p.premultiply || f.p.linear || f.p.channelMask != 1)
            fail("only the one-channel windowed matte (\"premultiply\" and \"linear\" off, \"channelMask\" 1) is supported");
        Image::Descriptor const d{f.src->size, f.src->format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, f.box};
        ImagePtr const out = f.engine.create(d, Image::kType_Engine);
        f.ctx.image = out;
        if (f.box.isEmpty()) return;
        float const position = f.p.position / 100.0f, range = f.p.range / 50.0f;
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "extract.extract"))
                .args(f.src, out, position, range)
                .execute(f.box);
            return;
        }
        kit::mapPixels(kName, *f.src, *out, f.box, [position, range](Pixel const& p) {
            float const m = std::fmin(std::fmax(colorengine::smhCurve(position, range, kit::luminance(p)), 0.0f), 1.0f);
            return Pixel{m, m, m, m};
        });
    }
};

kit::Registration<ExtractOperator> const registration("Matte Extract", caps::kBlock);

}  // namespace
}  // namespace fxx::op_extract
