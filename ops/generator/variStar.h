#pragma once
// The star that "variStar" and "multiStar" convolve their highlights with: its kernel (which tests
// check), its size in pixels, its reach and its strength.
#include "core/Export.h"
#include "core/Intrusive.h"
#include "framework/Kit.h"
#include "image/Image.h"
#include "ops/composite/colorBlend.h"

namespace fxx::op_variStar {

// The rows the star effects declare alike: the input, the outputs "output", "matte" and "stars", the
// star's "blend" (the colour blend's mode; a value outside the menu adds, as the blend takes it),
// "brightness", "spokes", "size", "angle" and "color", and the "matte" group around the highlight
// matte's children (the extract child's "position" and "range").
template <class P>
kit::Bundle<P> starRows() {
    return {
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", "Matte"),
        kit::output("stars", "Stars"),
        kit::menuOr("blend", kit::menu(ops::ColorBlend::kScreen, {"Add", "Screen"}).setLabel("Blend"), &P::blend,
                    ops::ColorBlend::kAdd),
        kit::param("brightness",
                   ParamDef(200.0, 0.0, 500.0)
                       .setLabel("Brightness")
                       .setHint("percent brightness of the glints (lower for stars under ten pixels)"),
                   &P::brightness),
        kit::param("spokes",
                   ParamDef(std::int32_t(4), 2, 12).setLabel("Spokes").setHint("how many needles each glint has"),
                   &P::spokes),
        kit::param("size",
                   ParamDef(20.0, 0.0, 35.0)
                       .setLabel("Size")
                       .setHint("a glint's half length: value percent of the frame height"),
                   &P::size),
        kit::param("angle", ParamDef(0.0, -360.0, 360.0).setLabel("Angle").setHint("degrees the glints turn"),
                   &P::angle),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &P::color),
        kit::group("matte", "Matte"),
        kit::children(),
        kit::endGroup(),
    };
}

// The largest star side the convolution takes (its largest tile).
constexpr float kLargestSide = 4096.0f;

// The half sizes in pixels of a star of `size` percent of the frame height: sy = H size / 100 and
// sx = sy / pixel aspect x horizontal / vertical render scale (none for a size below 0 or not a
// number).
FXX_EXPORT Point2D halfSizes(float size, Operator::OutputContext const& out);

// A region grown by the reach of a star of those half sizes: their ceilings, at most the largest
// side (an empty or unbounded region as it is).
FXX_EXPORT Box starReach(Box const& roi, Point2D half);

// The strength of a star's glints for a brightness in percent: brightness / 100, times sy / 10 for
// stars smaller than 10 pixels. A star wider or taller than the largest side fails ("<op>: a star
// of half size ...").
FXX_EXPORT float starStrength(char const* op, Point2D half, float brightness);

// A one-channel 8-bit host image of (2 ceil(sx) + 1) x (2 ceil(sy) + 1) pixels holding the
// coverage (0 to 255) of a star of `spokes` needles: tips on the unit circle, the first pointing
// to negative y, notches at radius max(0.01, spokes / 1000) between them, turned by `degrees`,
// scaled by (sx, sy) and centred on the image's middle pixel. No spokes draw nothing.
FXX_EXPORT boost::intrusive_ptr<Image> starKernel(float sx, float sy, int spokes, float degrees);

}  // namespace fxx::op_variStar
