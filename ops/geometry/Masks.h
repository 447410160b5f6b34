#pragma once
// What the framing-mask operators ("hdtvMasks", "filmMasks") share: a guide overlay drawn once, in
// bytes, into a canvas of a fixed reference size, kept in the texture cache under a digest of the
// parameters, stretched to the frame when the sizes differ and laid over the input by the child
// "composite" in straight alpha. An operator says only what to draw (its layout), at which canvas
// size, and reads its parameters into a Style.
//
// Drawing, in bytes (B, G, R, A as the canvas stores them), in this order: the shading outside
// each mask area (mask colour, the area's opacity as alpha), each area's outline, the corner marks
// of the safe areas, the labels of the areas and of the label spots (each over a shadow two pixels
// right and down at half alpha), and, when asked, the centre crosses. A rectangle blends every
// pixel p to (c·A + p·(255 − A)) / 255 (floored, alpha c = 255); a label blends by its coverage E
// = coverage·A / 255. Everything is clipped to the canvas. For an output whose rows start at the
// bottom (origin 1) the canvas is flipped top to bottom; the origin is part of the cache key.
//
// The labels come from one 347 × 240 coverage atlas drawn by scripts/draw-mask-labels into
// resources/images/Masks/labels.pgm and embedded in the library at build time.
#include <cstdint>
#include <vector>

#include "core/Export.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "ops/composite/composite.h"

namespace fxx::masks {

using kit::ImagePtr;

// An aspect area: the clear part is columns x0 to x1 − 1 and rows y0 to y1 − 1; everything
// outside it is shaded at `opacity` (0 to 1), and it gets an outline and the label `label`.
struct MaskArea {
    std::int32_t x0, y0, x1, y1;
    float opacity;
    std::int32_t label;
    bool operator==(MaskArea const&) const = default;
};

// A label whose lower left corner sits at (x, y) (before the thickness offset).
struct LabelSpot {
    std::int32_t label, x, y;
    bool operator==(LabelSpot const&) const = default;
};

struct Point {
    std::int32_t x, y;
    bool operator==(Point const&) const = default;
};

// One canvas: integer pixels, x to the right, y downward from the canvas's top row.
struct Layout {
    Size size;
    std::vector<MaskArea> masks;
    std::vector<Box> safeAreas;  // drawn as corner marks with centre ticks
    std::vector<Point> centers;  // centre crosses
    std::vector<LabelSpot> labels;
};

// How the layout is drawn.
struct Style {
    Pixel maskColor;  // its alpha is not used: each area gives its own
    Pixel reticle;    // outlines, marks, labels and crosses; alpha is the reticle opacity
    std::int32_t thickness = 0;
    bool centerCross = false;
};

// The parameters both operators draw with, the base of their Params.
struct StyleParams {
    bool aspectCenter = false;
    float reticleOpacity = 100;  // percent
    Pixel reticleColor{1, 1, 1, 1};
    Value reticleThickness;  // an integer; anything else counts as 0
    Pixel maskColor{0, 0, 0, 1};
};

// The "aspectCenter" row and the rows of the reticle and mask colours, as both tables declare them.
template <class P>
kit::Row<P> centerRow() {
    return kit::param<P, bool>("aspectCenter", ParamDef::boolean(false).setLabel("Center"), &P::aspectCenter);
}
template <class P>
kit::Bundle<P> styleRows() {
    return kit::Bundle<P>{
        kit::param<P, float>("reticleOpacity", ParamDef(100.0, 0.0, 100.0).setLabel("Reticle/Text Opacity"),
                             &P::reticleOpacity),
        kit::param<P, Pixel>("reticleColor", ParamDef(Pixel{1, 1, 1, 1}).setLabel("Reticle/Text Color"),
                             &P::reticleColor),
        kit::param<P, Value>(
            "reticleThickness",
            ParamDef(std::int32_t(5), 2, 10, ParamDef::kFlag_NotAnimatable).setLabel("Reticle Thickness"),
            &P::reticleThickness),
        kit::param<P, Pixel>("maskColor", ParamDef(Pixel{0, 0, 0, 1}).setLabel("Mask Color"), &P::maskColor),
    };
}
// An opacity parameter (percent) of one kind of area.
template <class P>
kit::Row<P> opacityRow(char const* id, char const* label, float P::*field) {
    return kit::param<P, float>(id, ParamDef(0.0, 0.0, 100.0).setLabel(label), field);
}

// The atlas the labels are cut from.
inline constexpr int kAtlasWidth = 347, kAtlasHeight = 240;
FXX_EXPORT std::uint8_t const* labelAtlas();  // kAtlasWidth × kAtlasHeight coverage bytes, top row first
// The atlas rectangle (x0, y0, x1, y1; x1, y1 exclusive) of a label index, empty for any other.
FXX_EXPORT Box labelRect(std::int32_t label);

Style styleOf(StyleParams const& p);

// A new host canvas (8-bit B, G, R, A, straight alpha) of the layout's size with the layout drawn
// in the style, flipped top to bottom when `bottomOrigin`. Null for a size without area.
ImagePtr drawCanvas(Layout const& layout, Style const& style, bool bottomOrigin);

// The shared prepare and eval. `key` is the digest of the operator's parameters (without the
// frame size), `canvasSize` the reference size and `draw` the canvas drawn on a cache miss.
struct Evaluation {
    char const* op;
    kit::Child<ops::Composite> const* composite;  // Compositor, below
    String key;
    Size canvasSize;
};
// The canvas is laid over the input in straight alpha by the "composite" child.
using Compositor = kit::Child<ops::Composite>;
bool prepare(Compositor const& composite, Operator::InputContext const& in, Operator::OutputContext& out);
template <class Draw>
bool eval(Evaluation const& e, Operator::InputContext const& in, Operator::EvalContext& ctx, Draw const& draw);

// The operators' base: the child "composite" created before the table is declared, the cache key
// over every parameter of the table in declaration order, prepare and eval. Self gives
// `Size canvasSize(Params const&, OutputContext const&)`, `void buildLayout(Params const&, Layout&)`
// (P derives from StyleParams).
template <class Self, class P>
class Base : public kit::Op<Self, P> {
public:
    using typename Operator::EvalContext;
    using typename Operator::InputContext;
    using typename Operator::OutputContext;

    bool init(Operator::InitContext& ctx) override {
        composite_.init(ctx);
        return kit::Op<Self, P>::init(ctx);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        return masks::prepare(composite_, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Self const& self = static_cast<Self const&>(*this);
        P const p = this->params(in);
        Size const canvas = self.canvasSize(p, ctx.output);
        Evaluation const e{Self::kName, &composite_, key(in, ctx.output), canvas};
        return masks::eval(e, in, ctx, [&] {
            Layout layout;
            layout.size = canvas;
            self.buildLayout(p, layout);
            return drawCanvas(layout, styleOf(p), ctx.output.origin == Image::kOrigin_Bottom);
        });
    }

private:
    // The digest of the identifier, every parameter's value in declaration order and the row
    // origin (a flipped canvas is another picture).
    static String key(InputContext const& in, OutputContext const& out);

    Compositor composite_;
};

// ---- implementation ----

// The digest as text.
String digest(char const* op, std::vector<Value> const& values, std::int32_t origin);

template <class Self, class P>
String Base<Self, P>::key(InputContext const& in, OutputContext const& out) {
    std::vector<Value> values;
    for (auto const& row : Self::kDecl.rows())
        if (row.kind == kit::RowKind::Param) values.push_back(in.getParam(row.id));
    return digest(Self::kName, values, out.origin);
}

// The cached (or freshly drawn) canvas, null for a canvas size without area.
ImagePtr cachedCanvas(Evaluation const& e, Operator::EvalContext const& ctx, ImagePtr (*draw)(void const*),
                      void const* closure);
// Steps after the canvas: stretched to the frame over the request within the input, laid over it.
void overlay(Evaluation const& e, Operator::InputContext const& in, Operator::EvalContext& ctx, ImagePtr const& input,
             ImagePtr canvas);
ImagePtr readyInput(char const* op, Operator::EvalContext& ctx);

template <class Draw>
bool eval(Evaluation const& e, Operator::InputContext const& in, Operator::EvalContext& ctx, Draw const& draw) {
    if (!kit::evalSource(e.op, in, ctx)) return false;  // the input into ctx.image, and an engine
    ImagePtr const input = readyInput(e.op, ctx);
    ImagePtr canvas = cachedCanvas(
        e, ctx, [](void const* c) { return (*static_cast<Draw const*>(c))(); }, &draw);
    if (!canvas) {  // nothing to draw on: the input as it is
        ctx.image = input;
        return true;
    }
    overlay(e, in, ctx, input, std::move(canvas));
    return true;
}

}  // namespace fxx::masks
