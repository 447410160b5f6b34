#pragma once
// The matte that shapes the light of Light and ReLight: the source's selection ("extract"), blurred
// ("blur") and blended with the placed light shape ("matteBlend"), each a child of the effect; and
// what the placement of a light's shape in the frame (Light's gobo, ReLight's spot, Ice Halos'
// texture, by a "textureDve" child) starts from.
#include <cstdint>

#include "framework/Kit.h"
#include "framework/OpAdapter.h"

namespace fxx::lights {

// The user's scale of the placing child whose parameters `scope` holds, and the frame.
struct Placement {
    Point2D scale;  // the child's "scale" (its default, 100 %, when it keeps none)
    Point2D full;   // the frame's size at full resolution

    Placement(Operator::InputContext const& scope, Operator::OutputContext const& out)
        : full{float(out.size.width) / out.downsample.x, float(out.size.height) / out.downsample.y} {
        Value const given = scope.getParam(ID("scale"));
        scale = given.empty() ? Point2D{100, 100} : kit::detail::readPoint(given);
    }
    bool portrait() const { return full.y > full.x; }
    // What a portrait frame shrinks the shape by: W / H (1 on other frames).
    float portraitFactor() const { return portrait() ? full.x / full.y : 1.0f; }
};

struct LightMatte {
    OpAdapter const& extract;
    OpAdapter const& blur;
    OpAdapter const& matteBlend;

    struct Settings {
        std::int32_t selection;  // "extract"'s "selection"
        float position, range;   // its "position" and "range"
        float blur;              // the selection's blur size (both axes)
        std::int32_t mode;       // "matteBlend"'s mode
        float opacity;           // its amount
    };

    // What the blur of `size` reads of its input for `roi`.
    Box blurReads(float size, Operator::InputContext const& in, Box const& roi, Operator::OutputContext const& out) const {
        return OpAdapter::ExecContext(blur, in)
            .setParam(sizeId(), Value(Point2D{size, size}))
            .computeROI(kit::kInputId, kit::childRequest(out, roi));
    }

    // The placed shape blended with the source's blurred selection over `box`; the placed shape
    // itself for a mode below 0 (the shape alone).
    boost::intrusive_ptr<Image> make(Operator::InputContext const& in, boost::intrusive_ptr<Image> const& source,
                                     boost::intrusive_ptr<Image> const& placed, Settings const& s,
                  Operator::EvalContext const& ctx, Box const& box) const {
        if (s.mode < 0) return placed;
        Operator::EvalContext extracted = kit::childEval(ctx, blurReads(s.blur, in, box, ctx.output));
        OpAdapter::ExecContext(extract, in)
            .setInput(kit::kInputId, source)
            .setParam(ID("selection"), Value(s.selection))
            .setParam(ID("position"), Value(double(s.position)))
            .setParam(ID("range"), Value(double(s.range)))
            .evalOp(kit::kOutputId, extracted);
        Operator::EvalContext matte = kit::childEval(ctx, box);
        OpAdapter::ExecContext(blur, in)
            .setParam(sizeId(), Value(Point2D{s.blur, s.blur}))
            .setInput(kit::kInputId, extracted.image)
            .evalOp(kit::kOutputId, matte);
        Operator::EvalContext blended = kit::childEval(ctx, box);
        OpAdapter::ExecContext(matteBlend, in)
            .setInput(ID("foreground"), placed)
            .setInput(ID("background"), matte.image)
            .setParam(ID("mode"), Value(s.mode))
            .setParam(ID("amount"), Value(double(s.opacity)))
            .evalOp(kit::kOutputId, blended);
        return blended.image;
    }

private:
    static ID const& sizeId() {
        static ID const id("size", -1, true);
        return id;
    }
};

}  // namespace fxx::lights
