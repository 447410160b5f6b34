// "dve" ("DVE"; the effect "Transform"): the 3-D layer transform with corner pin, crop, perspective
// camera, resampling filter, edge handling and motion blur. Its parameters are declared in full
// (the tracking group only for hosts that track, HostCap::Bit25; the motion blur group
// holds the "motionBlur" child's parameters), so parents can forward them under their own scope.
//
// So far the transform is its move: the layer moved by "position" (x of the frame width, y of the
// frame height) and resampled with the Catmull-Rom filter over transparent edges, through the
// "textureDve" child at its own size. The input is premultiplied first unless the host works in
// straight alpha; a one-channel input stays one channel. Any other setting away from its default
// (crop, corner pin, depth, scale, rotations, shear, anchor, another filter or edge mode, motion
// blur, tracking) is not built yet and is refused with an error naming it; the camera changes
// nothing while the layer stays in the frame's plane.
//
// On-screen control: the texture transforms' (ops/geometry/TextureDveOverlay.h: corner pins,
// position, anchor, scale, shear, rotation), in its 3-D model here; parents that show a few of the
// transform's parameters under a prefix get its 2-D model.
//
// Regions: the request moved back, grown by the filter's reach (DVE.h, which parents call
// directly); the output covers the request, its domain the input's moved and grown alike.
#include "ops/geometry/DVE.h"
#include "framework/Caps.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "imaging/EdgeMode.h"
#include "ops/geometry/TextureDveOverlay.h"
#include "ops/geometry/dve.h"

namespace fxx::op_dve {
namespace {

using kit::ImagePtr;

using Filter = ops::Dve::Filter;

// The tracking modes: "Insert" places the layer on a tracked surface, offered only to operators
// that are not a child.
enum class TrackingMode { MatchMove, Stabilize, Insert };
StringList const& modeItems(bool child) {
    static StringList const all{String("Match Move"), String("Stabilize"), String("Insert")};
    static StringList const children{String("Match Move"), String("Stabilize")};
    return child ? children : all;
}

// Hosts that track (Bit25: the tracking group, negative scales), and hosts with negative scales
// only (Bit28).
bool tracks(Host const* host) { return hostHas(host, HostCap::Bit25); }

ParamDef scaleFor(ParamDef def, Host const* host) {
    if (hostHas(host, HostCap::Bit25 | HostCap::Bit28))
        return ParamDef::gangedScale(100.0f, -500.0f, 500.0f).setLabel("Scale");
    return def;
}

constexpr Point2D const (&kDefaultPins)[4] = ops::Dve::kDefaultPins;

using Params = ops::Dve::Params;

kit::Row<Params> pin(char const* id, char const* label, int k) {
    kit::Row<Params> row(kit::param(id, ParamDef::point(kDefaultPins[k], ParamDef::kFlag_Placement).setLabel(label)));
    row.read = [k](Params& p, Value const& v, ParamDef const&, char const*) { p.cp[k] = kit::detail::readPoint(v); };
    return row;
}

// The first setting the move leaves unbuilt, or null.
char const* unbuilt(Params const& p, Operator::InputContext const& in) {
    if (p.top != 0 || p.bottom != 0 || p.left != 0 || p.right != 0) return "the crop";
    for (int k = 0; k < 4; ++k)
        if (!(p.cp[k] == kDefaultPins[k])) return "the corner pin";
    if (p.positionZ != 0 || p.anchorZ != 0) return "depth";
    if (!(p.scale == Point2D{100, 100})) return "scale";
    if (p.tumble != 0 || p.spin != 0 || p.rotate != 0) return "rotation";
    if (!(p.shear == Point2D{0, 0})) return "shear";
    if (!(p.anchor == Point2D{0, 0})) return "the anchor";
    if (p.filter != Filter::CatmullRom) return "another filter than Catmull-Rom";
    if (p.edgeMode != EdgeMode::Transparent) return "another edge mode than Transparent";
    if (in.getParam(ID("motionBlur.enable")).toBool()) return "motion blur";
    if (!(in.getParam(ID("transform")).toMatrix() == Matrix::kIdentity) ||
        TrackingMode(in.getParam(ID("mode")).toInt()) == TrackingMode::Insert)
        return "tracking";
    return nullptr;
}

class UiDef : public UiDefinition {
public:
    Overlay* overlay() const override { return new TextureDveOverlay(ID()); }
};

class DveOperator : public kit::Op<DveOperator, Params> {
public:
    static constexpr auto& kName = ops::Dve::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children("tracking"),
        kit::group("crop", "Crop", InitContext::kGroup_Collapsed),
        kit::param("top", ParamDef(0.0, 0.0, 100.0).setLabel("Top"), &Params::top),
        kit::param("bottom", ParamDef(0.0, 0.0, 100.0).setLabel("Bottom"), &Params::bottom),
        kit::param("left", ParamDef(0.0, 0.0, 100.0).setLabel("Left"), &Params::left),
        kit::param("right", ParamDef(0.0, 0.0, 100.0).setLabel("Right"), &Params::right),
        kit::endGroup(),
        kit::group("cp", "Corner Pin", InitContext::kGroup_Collapsed),
        pin("cp1", "Upper-Left", 0),
        pin("cp2", "Upper-Right", 1),
        pin("cp3", "Lower-Right", 2),
        pin("cp4", "Lower-Left", 3),
        kit::endGroup(),
        kit::param("position", ParamDef::point(Point2D{0, 0}, ParamDef::kFlag_Placement).setLabel("Position"), &Params::position),
        kit::param("positionZ", ParamDef(0.0, -500.0, 500.0).setLabel("Position Z"), &Params::positionZ),
        kit::perHost(kit::param("scale", ParamDef::gangedScale(100.0f, 0.0f, 500.0f).setLabel("Scale"), &Params::scale),
                     scaleFor),
        kit::param("tumble", ParamDef::angle(0.0f).setLabel("Tumble"), &Params::tumble),
        kit::param("spin", ParamDef::angle(0.0f).setLabel("Spin"), &Params::spin),
        kit::param("rotate", ParamDef::angle(0.0f).setLabel("Rotate"), &Params::rotate),
        kit::param("shear", ParamDef(Point2D{0, 0}, Point2D{-50, -50}, Point2D{50, 50}, ParamDef::kFlag_GangedScale).setLabel("Shear"),
                   &Params::shear),
        kit::param("anchor",
                   ParamDef(Point2D{0, 0}, Point2D{-100, -100}, Point2D{100, 100}, ParamDef::kFlag_GangedScale).setLabel("Anchor"),
                   &Params::anchor),
        kit::param("anchorZ", ParamDef(0.0, -100.0, 100.0).setLabel("Anchor Z"), &Params::anchorZ),
        kit::param("cameraPos", ParamDef::point(Point2D{0, 0}).setLabel("Camera")),
        kit::param("cameraZ", ParamDef(200.0, 1.0, 500.0).setLabel("Camera Z")),
        kit::param("filter",
                   kit::menu(Filter::CatmullRom,
                             {"Bilinear", "Triangle", "Quadratic", "Cubic", "Catmull-Rom", "Gaussian", "Mitchell", "Sinc"})
                       .setLabel("Filter"),
                   &Params::filter),
        kit::param("edgeMode", kit::menu(EdgeMode::Transparent, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::group("motionBlur", "Motion Blur", InitContext::kGroup_Open),
        kit::children("motionBlur"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool init(InitContext& ctx) override {
        move_.init(ID("textureDve"), ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    // Hosts that track get the tracking group; the motion blur group holds its child's parameters.
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == "tracking") {
            declareTracking(ctx);
        } else {
            ScopedInitContextDelegate scoped(ID("motionBlur"), ctx, true);
            motionBlur_.params().init(ID("motionBlur"), scoped);
        }
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return DVE::calcROI(in, out, 1);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        OutputContext input = out;
        input.roi = DVE::calcROI(in, out, 1);
        in.prepare(kit::kInputId, input);
        Point2D const m = DVE::move(in, out);
        Matrix forward;
        forward.translate(Point4D{m.x, m.y, 0, 0});
        bool const bounded = !input.dod.isEmpty() && !input.dod.isInfinite();
        out.dod = bounded ? (forward * input.dod).grown(DVE::kFilterReach, DVE::kFilterReach) : input.dod;
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (char const* what = unbuilt(p, in)) fail(std::string(what) + " is not built yet");
        EvalContext input = kit::childEval(ctx, DVE::calcROI(in, ctx.output, 1));
        in.eval(kit::kInputId, input);
        if (!input.image) return false;
        if (!ctx.output.engine) fail("the evaluation context has no engine");
        Engine& engine = *ctx.output.engine;
        ImagePtr image = engine.ready(input.image);
        if (!ctx.output.straightAlpha()) image = engine.premultiply(image);
        Point2D const m = DVE::move(in, ctx.output);  // no move for a position that is not a number
        OpAdapter::ExecContext(move_, in)
            .setInput(kit::kInputId, image)
            .setParam(ID("position"), Value(m.x == 0 && m.y == 0 ? Point2D{0, 0} : p.position))
            .setParam(ID("fit"), Value(std::int32_t(0)))  // at its own size
            .evalOp(kit::kOutputId, ctx);
        return true;
    }

private:
    // Hosts that track get the tracking matrix, the tracked surface (not for a child) and the mode.
    static void declareTracking(InitContext& ctx) {
        if (!tracks(ctx.host())) return;
        ctx.beginGroup(ID("transform"), String("Transform"), InitContext::kGroup_Collapsed);
        ctx.addParameter(ID("transform"), ParamDef::matrix(ParamDef::kFlag_ReportChanges).setLabel("Transform"));
        if (!ctx.isChild()) ctx.addParameter(ID("surface"), ParamDef::surface(ParamDef::kFlag_ReportChanges).setLabel("Surface"));
        ctx.addParameter(ID("mode"), kit::menu(TrackingMode::MatchMove, modeItems(ctx.isChild()), ParamDef::kFlag_ReportChanges)
                                         .setLabel("Mode"));
        ctx.addParameter(ID("wrap"), ParamDef(false, ParamDef::kFlag_Hidden).setLabel("Wrap Edges"));
        ctx.addParameter(ID("order"), ParamDef(1, 0, 1, ParamDef::kFlag_Hidden).setLabel("Transform Order"));
        ctx.endGroup();
    }

    OpAdapter move_;
    OpAdapter motionBlur_;
};

kit::Registration<DveOperator> const registration("DVE", caps::kEngines | Cap::Overlay | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_dve
