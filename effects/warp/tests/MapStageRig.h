#pragma once
// The map stage run as an effect runs it: parameter values and the map's domain from a context of
// the test's, the stage's children created by identifier, the result brought back to host memory.
#include "framework/OpAdapter.h"
#include "ops/geometry/DisplacementMap.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::warptest {

using test::ImagePtr;

// Parameter values and the map's domain as a render sees them.
class Context : public Operator::InputContext {
public:
    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const&, Operator::EvalContext& ctx) const override { ctx.image = nullptr; }
    Value getParam(ID const& id, double) const override {
        auto it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const& id, double) const override { return id == ID("source") ? mapDomain : Box(); }
    bool outputDodResizingEnabled() const override { return false; }
    ValueMap values;
    Box mapDomain;
};

struct Children {
    Children() {
        dve.init(ID("dve"), static_cast<Host const*>(nullptr));
        blur.init(ID("pyramidBlur"), static_cast<Host const*>(nullptr));
        unpremultiply.init(ID("unpremultiply"), static_cast<Host const*>(nullptr));
    }
    OpAdapter dve, blur, unpremultiply;
};

// The stage's result over the request, in host memory.
inline ImagePtr staged(Engine& engine, Context const& ctx, ImagePtr const& map, test::Request const& r) {
    Children const c;
    Operator::EvalContext ec;
    ec.output = test::outputContext(r, &engine);
    ImagePtr m = engine.ready(map);
    ImagePtr const like = m;
    prepareDisplacementMap(ctx, c.dve, c.blur, c.unpremultiply, ec, Point2D{float(r.frame.width), float(r.frame.height)}, like, m);
    ImagePtr const host = engine.download(m);
    engine.finish();
    return engine.convert(host, Image::kFormat_Float, Image::kChannelMask_RGBA);
}

inline Context stageOff() {
    Context c;
    c.values = {{ID("bluramt"), Value(0.0f)}, {ID("blacklevel"), Value(30.0f)}, {ID("whitelevel"), Value(30.0f)}};
    return c;
}

}  // namespace fxx::warptest
