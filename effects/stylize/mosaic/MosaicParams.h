/*
 * Builds the table that ties each control's name, default, range and label to the Params member
 * holding its value. The table is made on the first call, and the operator in mosaic.cpp keeps a
 * reference to it as kDecl.
 */
#pragma once
// The parameters of "mosaic" (mosaic.cpp, whose opening comment states the rules), in the order the
// host shows them, each with what its value means. Included by mosaic.cpp alone.
#include "framework/Kit.h"
#include "framework/Layers.h"
#include "ops/filter/mosaic.h"

namespace fxx::op_mosaic {
namespace {

// The returned reference stays valid after the call because the table is a function-local static,
// built once.
kit::Decl<ops::Mosaic::Params> const& declaration() {
    using Params = ops::Mosaic::Params;
    // The defaults leave smoothing and scramble at 0, which the CPU's band rendering requires:
    // runs and renderBytes turn down a nonzero smoothness or an active scramble. The default size
    // gives 53 / 1000 x 0.54 = 0.02862, so about 55 pixels across a 1920-wide picture with square
    // pixels.
    static kit::Decl<Params> const table{
        kit::input("input", "Input"),
        kit::output(),
        kit::param(
            "colorSmoothness",
            ParamDef(0.0, 0.0, 500.0)
                .setLabel("Color Smoothness")
                .setHint("smooths the colours first: a pyramid blur of value / 2 thousandths of the frame height"),
            &Params::colorSmoothness),
        kit::param(
            "size",
            ParamDef(50.0f, 0.0f, 200.0f)
                .setLabel("Size")
                .setHint(
                    "a tile's side: (value + 3) / 1000 x 0.54 of the picture's width and height (x Mosaic Size X, Y)"),
            &Params::size),
        kit::param("sizeXY",
                   ParamDef(Point2D{100, 100}, Point2D{1, 1}, Point2D{300, 300}, ParamDef::kFlag_GangedScale).setLabel("Size"),
                   &Params::sizeXY),
        kit::param("shiftXY",
                   ParamDef(Point2D{0, 0}, Point2D{-2000, -2000}, Point2D{2000, 2000}, ParamDef::kFlag_GangedScale)
                       .setLabel("Shift"),
                   &Params::shiftXY),
        kit::param("scramble",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Scramble")
                       .setHint("percent of the cells down the grid a cell's picture may move, at random"),
                   &Params::scramble),
        kit::param(
            "scrambleSeed",
            [] {
                // A named object inside a lambda, since its flags must change before the label and
                // hint are chained. The scramble adds 50 to the value, so the noise sees seeds 50
                // to 10050.
                ParamDef d(std::int32_t(0), 0, 10000);
                // Clears this bit alone; other flags stay as constructed.
                d.flags &= ~ParamDef::kFlag_NotAnimatable;
                return d.setLabel("Scramble Seed").setHint("picks the scramble's random moves: each number another");
            }(),
            &Params::scrambleSeed),
        kit::param("applyMode", kit::menu(kit::BlendMode::None, kit::blendModeItems()).setLabel("Blend Mode"), &Params::applyMode),
        kit::param("applyMix",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Blend Mix")
                       .setHint("percent of the tiles mixed over the picture; 0 gives the picture back"),
                   &Params::applyMix),
    };
    return table;
}

}  // namespace
}  // namespace fxx::op_mosaic
