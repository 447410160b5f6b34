// "dve" ("DVE"; the effect "Transform") and "dveV2": the 3-D layer transform with corner pin, crop,
// perspective camera, resampling filter, edge handling and motion blur. The geometry is
// ops/geometry/DVE.h, the pixels ops/geometry/DveRenderer.h. "dveV2" differs only in its scale
// ("scale" one number times the pair "scaleXY") and its nearer camera (100 % of the width).
//
// Parameters are declared in full (the tracking group only for hosts that track, HostCap::Bit25;
// the motion blur group holds the "motionBlur" child's parameters), so parents forward them under
// their own scope; a parent may also set "transform.order" (1: the position before the turns). A "filter" off its menu is Catmull-Rom; an "edgeMode" above Wrap is Wrap.
//
// A render: the input over what every motion-blur sample reads (DVE::calcROI), premultiplied
// unless the host works in straight alpha; the crop box and the filter's scale from the input's
// box (not from the region fetched, so tiles equal the whole frame); each sample rendered over the
// request and, with motion blur, summed by "motionBlur" ("accum", then "output": the mean). An
// alpha-only input gives one channel, any other RGBA. The filter scale is the square root of the
// minification ratio (input box over the transformed box, 1 when that box is empty or grows).
// Settings that change nothing (the identity transform, nothing cropped, Transparent edges, a filter
// that interpolates at whole pixels) hand the premultiplied input on.
//
// Domain: the request for edge modes other than Transparent (they cover it); else, with a camera
// value, the projected corners (perspectiveDOD, onto the frame's plane); else the input's box
// transformed.
//
// On-screen control: the texture transforms' (ops/geometry/TextureDveOverlay.h), in its 3-D model.
#include "ops/geometry/DVE.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ops/geometry/DveRenderer.h"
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
using Params = ops::Dve::Params;

ID const kPrevious("previous", -1, true);
ID const kAccum("accum", -1, true);
ID const kMotionBlur("motionBlur");

// The tracking modes: "Insert" places the layer on a tracked surface, offered only to operators
// that are not a child.
enum class TrackingMode { MatchMove, Stabilize, Insert };
StringList const& modeItems(bool child) {
    static StringList const children{String("Match Move"), String("Stabilize")};
    return child ? children : DVE::modeItems();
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

kit::Row<Params> pin(char const* id, char const* label, int k) {
    kit::Row<Params> row(kit::param(id, ParamDef::point(kDefaultPins[k], ParamDef::kFlag_Placement).setLabel(label)));
    row.read = [k](Params& p, Value const& v, ParamDef const&, char const*) { p.cp[k] = kit::detail::readPoint(v); };
    return row;
}

// The filter menu: a value off it (a parent's setParam, a stored project) is Catmull-Rom.
kit::Row<Params> filterRow() {
    kit::Row<Params> row = kit::param(
        "filter",
        kit::menu(Filter::CatmullRom, {"Bilinear", "Triangle", "Quadratic", "Cubic", "Catmull-Rom", "Gaussian", "Mitchell", "Sinc"})
            .setLabel("Filter"),
        &Params::filter);
    row.read = [](Params& p, Value const& v, ParamDef const&, char const*) { p.filter = Filter(DVE::filterIndex(v)); };
    return row;
}

// The edge-mode menu: above Wrap is Wrap.
kit::Row<Params> edgeModeRow() {
    kit::Row<Params> row = kit::param("edgeMode", kit::menu(EdgeMode::Transparent, edgeModeNames()).setLabel("Edge Mode"),
                                      &Params::edgeMode);
    row.read = [](Params& p, Value const& v, ParamDef const&, char const*) { p.edgeMode = DVE::edgeModeOf(v); };
    return row;
}

class UiDef : public UiDefinition {
public:
    // Hosts that track: the mode chooses between the tracking matrix, the surface and the pins.
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (tracks(ctx.host()) && id == ID("mode")) {
            ctx.update(ID("transform"));
            ctx.update(ID("surface"));
            ctx.update(ID("cp1"));
        }
        UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (!tracks(ctx.host())) return;
        std::int32_t const m = ParamHelper::getEnum(ctx.getValue(ID("mode")), DVE::modeItems());
        if (id == ID("transform") || id == ID("surface")) {
            ctx.setEnabled(ID("transform"), m < 2);
            ctx.setEnabled(ID("surface"), m == 2);
        } else if (std::string(id.c_str()).rfind("cp", 0) == 0) {
            for (char const* pin : {"cp1", "cp2", "cp3", "cp4"}) ctx.setEnabled(ID(pin), m != 2);
        }
    }
    Overlay* overlay() const override { return new TextureDveOverlay(ID()); }
};

// The rows before the scale: ports, the tracking group's place, crop, corner pin, position.
kit::Bundle<Params> leadingRows(std::uint32_t positionFlags) {
    return {
        kit::input("input", "Input"),
        kit::output(),
        kit::children("tracking"),
        kit::group("crop", "Crop", Operator::InitContext::kGroup_Collapsed),
        kit::param(
            "top",
            ParamDef(0.0, 0.0, 100.0).setLabel("Top").setHint("percent of the picture's height cut away at the top"),
            &Params::top),
        kit::param("bottom",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Bottom")
                       .setHint("percent of the picture's height cut away at the bottom"),
                   &Params::bottom),
        kit::param(
            "left",
            ParamDef(0.0, 0.0, 100.0).setLabel("Left").setHint("percent of the picture's width cut away at the left"),
            &Params::left),
        kit::param(
            "right",
            ParamDef(0.0, 0.0, 100.0).setLabel("Right").setHint("percent of the picture's width cut away at the right"),
            &Params::right),
        kit::endGroup(),
        kit::group("cp", "Corner Pin", Operator::InitContext::kGroup_Collapsed),
        pin("cp1", "Upper-Left", 0),
        pin("cp2", "Upper-Right", 1),
        pin("cp3", "Lower-Right", 2),
        pin("cp4", "Lower-Left", 3),
        kit::endGroup(),
        kit::param("position", ParamDef::point(Point2D{0, 0}, positionFlags).setLabel("Position"), &Params::position),
        kit::param("positionZ",
                   ParamDef(0.0, -500.0, 500.0)
                       .setLabel("Position Z")
                       .setHint("percent of the frame width the layer moves away from the viewer (below 0 toward)"),
                   &Params::positionZ),
    };
}

// The rows after the scale: rotations, shear, anchor, camera, filter, edge mode, motion blur.
kit::Bundle<Params> trailingRows(double cameraZ) {
    return {
        kit::param("tumble", ParamDef::angle(0.0f).setLabel("Tumble"), &Params::tumble),
        kit::param("spin", ParamDef::angle(0.0f).setLabel("Spin"), &Params::spin),
        kit::param("rotate", ParamDef::angle(0.0f).setLabel("Rotate"), &Params::rotate),
        kit::param("shear", ParamDef(Point2D{0, 0}, Point2D{-50, -50}, Point2D{50, 50}, ParamDef::kFlag_GangedScale).setLabel("Shear"),
                   &Params::shear),
        kit::param("anchor",
                   ParamDef(Point2D{0, 0}, Point2D{-100, -100}, Point2D{100, 100}, ParamDef::kFlag_GangedScale).setLabel("Anchor"),
                   &Params::anchor),
        kit::param("anchorZ",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Anchor Z")
                       .setHint("percent of the frame width the anchor sits behind the frame's plane"),
                   &Params::anchorZ),
        kit::param("cameraPos", ParamDef::point(Point2D{0, 0}).setLabel("Camera"), &Params::cameraPos),
        kit::param("cameraZ",
                   ParamDef(cameraZ, 1.0, 500.0)
                       .setLabel("Camera Z")
                       .setHint("the camera's distance in front of the frame, percent of the frame width"),
                   &Params::cameraZ),
        filterRow(),
        edgeModeRow(),
        kit::group("motionBlur", "Motion Blur", Operator::InitContext::kGroup_Open),
        kit::children("motionBlur"),
        kit::endGroup(),
        // Not the user's: a parent sets it to move the layer before it turns (1) instead of after
        // (0, also when nothing sets it).
        kit::setValue("transform.order", ops::Dve::Order::TurnThenMove, &Params::order),
    };
}

// Whether a filter reads a whole-pixel position as that pixel alone on both engines.
bool interpolates(Filter f) { return f == Filter::CatmullRom || f == Filter::Triangle; }

// Whether the view moves the layer by whole pixels (dx, dy): output (x, y) is input (x - dx,
// y - dy), the layer flat in the frame's plane and its back transform a translation.
bool wholePixelMove(DVE::View const& v, int& dx, int& dy) {
    auto const& a = v.back.a;
    if (!v.flat || a[0][0] != 1 || a[0][1] != 0 || a[0][2] != 0 || a[1][0] != 0 || a[1][1] != 1 || a[1][2] != 0 ||
        a[3][0] != 0 || a[3][1] != 0 || a[3][2] != 0 || a[3][3] != 1)
        return false;
    double const tx = a[0][3], ty = a[1][3];
    if (tx != std::trunc(tx) || ty != std::trunc(ty) || std::fabs(tx) > 1e8 || std::fabs(ty) > 1e8) return false;
    dx = -int(tx), dy = -int(ty);
    return true;
}

// The estimated domain of a perspective render: the input box's corner pins through the forward
// matrix, clipped at the near plane one pixel in front of the camera, projected from the camera
// onto the plane through `planePoint` with `normal`, the whole pixels around them; at most one box
// size beyond each edge of the box. Bounds 0 when nothing projects.
Box perspectiveDOD(Operator::InputContext const& in, Box const& box, Point4D const& normal, Point4D const& planePoint,
                   DVE::detail::M4 const& forward, double time) {
    double const x0 = box.x0, y0 = box.y0, w = double(box.x1) - box.x0, h = double(box.y1) - box.y0;
    Point2D const cam = DVE::detail::point(in.getParam(ID("cameraPos")));
    double const zc = -DVE::detail::number(in.getParam(ID("cameraZ"))) / 100 * w;
    double const E[3] = {(cam.x + 0.5) * w + x0, (cam.y + 0.5) * h + y0, zc};
    double V[4][3];
    bool visible[4];
    for (int k = 0; k < 4; ++k) {
        char const id[4] = {'c', 'p', char('1' + k), 0};
        Point2D const cp = DVE::detail::point(in.getParam(ID(id), time));
        double q[4];
        forward.apply((cp.x + 0.5) * w + x0, (cp.y + 0.5) * h + y0, 0, q);
        for (int a = 0; a < 3; ++a) V[k][a] = q[a] / q[3];
        visible[k] = V[k][2] >= zc + 1;
    }
    std::vector<std::array<double, 3>> poly;
    for (int k = 0; k < 4; ++k) {
        if (visible[k]) {
            poly.push_back({V[k][0], V[k][1], V[k][2]});
            continue;
        }
        for (int other : {(k + 3) % 4, (k + 1) % 4}) {
            if (!visible[other]) continue;
            double d[3], len = 0;
            for (int a = 0; a < 3; ++a) d[a] = V[other][a] - V[k][a], len += d[a] * d[a];
            len = std::sqrt(len);
            double const t = len > 0 ? (zc + 1 - V[k][2]) / len : 0;
            poly.push_back({V[k][0] + d[0] * t, V[k][1] + d[1] * t, zc + 1});
        }
    }
    double const n[3] = {normal.x, normal.y, normal.z};
    double const P[3] = {planePoint.x, planePoint.y, planePoint.z};
    double minX = 1000000, minY = 1000000, maxX = -1000000, maxY = -1000000;
    bool any = false;
    for (auto const& v : poly) {
        double u[3] = {v[0] - E[0], v[1] - E[1], v[2] - E[2]};
        double const len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        if (len != 0)
            for (double& c : u) c /= len;
        double const den = u[0] * n[0] + u[1] * n[1] + u[2] * n[2];
        if (std::fabs(den) <= 1e-5) {
            any = false;
            break;
        }
        double const s = ((P[0] - E[0]) * n[0] + (P[1] - E[1]) * n[1] + (P[2] - E[2]) * n[2]) / den;
        if (!(s > 0)) continue;
        // Whole pixels around the hit (a hit a rounding short of a whole pixel is on it).
        double const hx = E[0] + u[0] * s, hy = E[1] + u[1] * s;
        minX = std::min(minX, std::floor(hx + 1e-6)), maxX = std::max(maxX, std::ceil(hx - 1e-6));
        minY = std::min(minY, std::floor(hy + 1e-6)), maxY = std::max(maxY, std::ceil(hy - 1e-6));
        any = true;
    }
    if (!any) minX = minY = maxX = maxY = 0;
    return Box(std::int32_t(std::max(minX, x0 - w)), std::int32_t(std::max(minY, y0 - h)),
               std::int32_t(std::min(maxX, x0 + 2 * w)), std::int32_t(std::min(maxY, y0 + 2 * h)));
}

// Both operators: Self names its identifier, table and scale layout.
template <class Self>
class TransformOperator : public kit::Op<Self, Params> {
public:
    using InitContext = Operator::InitContext;
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    using ScopedInitContextDelegate = Operator::ScopedInitContextDelegate;
    using ScopedInputContextDelegate = Operator::ScopedInputContextDelegate;

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    // Hosts that track get the tracking group; the motion blur group holds its child's parameters.
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == "tracking") {
            declareTracking(ctx);
        } else {
            ScopedInitContextDelegate scoped(kMotionBlur, ctx, true);
            motionBlur_.params().init(kMotionBlur, scoped);
        }
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return DVE::calcROI(in, out, Self::kLayout);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Box const arrived = out.dod;
        OutputContext input = out;
        input.roi = DVE::calcROI(in, out, Self::kLayout);
        in.prepare(kit::kInputId, input);
        Box const box = DVE::inputBoxOf(in, out);
        DVE::TransformContext const c = DVE::contextFor(in, out, Self::kLayout, box);
        DVE::Transform const t = DVE::build(c, out.host, out.time);
        if (DVE::edgeModeOf(in.getParam(ID("edgeMode"))) != EdgeMode::Transparent) {
            out.dod = out.roi;  // edges that repeat, mirror or tile cover the request
        } else if (!in.getParam(ID("cameraZ")).empty() && !t.unbounded) {
            // Projected onto the frame's plane, where the output's pixels lie (not onto the
            // layer's own plane, which a depth move takes out of it).
            Point4D const plane{float((double(arrived.x0) + arrived.x1) * 0.5), float((double(arrived.y0) + arrived.y1) * 0.5), 0, 0};
            out.dod = perspectiveDOD(in, box, Point4D{0, 0, 1, 0}, plane, t.T, out.time);
        } else {
            out.dod = t.unbounded ? box : DVE::boxUnder(t.T * t.W, box);
        }
        ScopedInputContextDelegate const scoped(kMotionBlur, in);
        OpAdapter::ExecContext(motionBlur_, scoped).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    // The same test as eval's, on the input's box as the context gives it (getDOD), without the
    // picture: four premultiplied float channels are handed on as they came.
    bool handsInputOn(ID const&, InputContext const& in, OutputContext const& out) const override {
        Params const p = this->params(in);
        Box const box = DVE::inputBoxOf(in, out).unite(in.getDOD(kit::kInputId));
        DVE::TransformContext const c = DVE::contextFor(in, out, Self::kLayout, box);
        DVE::Transform const now = DVE::build(c, out.host, out.time);
        std::vector<double> const times = DVE::sampleTimes(c, out.time);
        if (times.empty()) return false;
        return still(p, viewsOf(c, now, times, out), now, DVE::cropBox(box, p.left, p.top, p.right, p.bottom), box);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = this->params(in);
        OutputContext const& out = ctx.output;
        Box const arrived = DVE::inputBoxOf(in, out);
        EvalContext fetched = kit::childEval(ctx, DVE::calcROI(in, out, Self::kLayout, out.time, arrived));
        in.eval(kit::kInputId, fetched);
        // The input's box: what the context says it is, and at least what it handed over.
        Box const box = fetched.image ? arrived.unite(fetched.image->dod) : arrived;
        DVE::TransformContext const c = DVE::contextFor(in, out, Self::kLayout, box);
        DVE::Transform const now = DVE::build(c, out.host, out.time);
        Box const outDomain = now.unbounded ? box : DVE::boxUnder(now.T * now.W, box);
        if (!fetched.image) return false;
        Engine& engine = this->engineOf(ctx);
        ImagePtr image = engine.ready(fetched.image);
        if (!out.straightAlpha()) image = engine.premultiply(image);
        int const channels = Image::channelCount(image->channelMask);
        if (channels != 1 && (channels != 4 || (engine.type() != Engine::kType_OpenCL && image->format != Image::kFormat_Float)))
            image = engine.convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA);
        else if (engine.type() != Engine::kType_OpenCL && image->format != Image::kFormat_Float)
            image = engine.convert(image, Image::kFormat_Float, Image::ChannelMask(image->channelMask));

        DVE::RenderPlan plan;
        plan.sampling = DVE::samplingOf(int(p.filter), box, outDomain);
        plan.edgeBox = DVE::cropBox(box, p.left, p.top, p.right, p.bottom);
        plan.mode = p.edgeMode;
        std::vector<double> const times = DVE::sampleTimes(c, out.time);
        if (times.empty()) return true;
        std::vector<DVE::View> const views = viewsOf(c, now, times, out);
        Image::Descriptor d = kit::outputDescriptor(*image, out.roi);
        d.size = image->size;
        d.channelMask = channels == 1 ? Image::kChannelMask_A : Image::kChannelMask_RGBA;
        d.alphaType = channels == 1 ? Image::ALPHA_OPAQUE : image->alphaType == Image::ALPHA_OPAQUE ? Image::ALPHA_PREMULT : image->alphaType;
        if (still(p, views, now, plan.edgeBox, box) && image->channelMask == d.channelMask) {
            // Nothing moves: the input itself where it covers no more than the request, else its
            // pixels over the request.
            if (out.roi.contains(image->dod)) {
                ctx.image = image;
            } else {
                ctx.image = engine.create(d, Image::kType_Engine);
                engine.copyPadded(image, ctx.image, out.roi);
            }
            return true;
        }
        // A whole-pixel move of a layer in the frame's plane: each output pixel is one input pixel
        // (the filter at whole pixels has one tap of weight 1, transparent beyond the input), so
        // the pixels are copied rather than resampled.
        bool const blur = readParamOf(in, "motionBlur.enable").toBool();
        if (int dx = 0, dy = 0; views.size() == 1 && !blur && wholePixelMove(views.front(), dx, dy) && !now.unbounded &&
                                plan.sampling.scale[0] == 1.0 && plan.sampling.scale[1] == 1.0 &&
                                plan.edgeBox == box && plan.mode == EdgeMode::Transparent && interpolates(p.filter) &&
                                image->channelMask == d.channelMask && image->type == Image::kType_Host &&
                                engine.type() == Engine::kType_CPU) {
            Image::Descriptor moved = image->descriptor();
            moved.dod = Box(image->dod.x0 + dx, image->dod.y0 + dy, image->dod.x1 + dx, image->dod.y1 + dy);
            Image const view(moved, image->data, image->rowBytes);  // the input's pixels, placed where they land
            ctx.image = engine.create(d, Image::kType_Engine);
            copyPadded(view, *ctx.image, out.roi);
            return true;
        }
        ImagePtr previous, spare;
        for (std::size_t i = 0; i < views.size(); ++i) {
            plan.view = views[i];
            // A sample's picture is made again for the next sample once the sum no longer holds it
            // (a fresh 4K frame a sample costs its page faults).
            ImagePtr const sample = spare ? spare : engine.create(d, Image::kType_Engine);
            spare = nullptr;
            DVE::render(engine, *image, *sample, out.roi, plan);
            ctx.image = sample;
            if (!blur) continue;
            ScopedInputContextDelegate const scoped(kMotionBlur, in);
            OpAdapter::ExecContext child(motionBlur_, scoped);
            child.setInput(kit::kInputId, sample);
            if (previous) child.setInput(kPrevious, previous);
            child.evalOp(i + 1 < views.size() ? kAccum : kit::kOutputId, ctx);
            if (ctx.image != sample && previous != sample) spare = sample;
            previous = ctx.image;
        }
        return true;
    }

private:
    static Value readParamOf(InputContext const& in, char const* id) { return in.getParam(ID(id)); }

    // The view of every sample time (the transform at the render's time built once).
    static std::vector<DVE::View> viewsOf(DVE::TransformContext const& c, DVE::Transform const& now,
                                          std::vector<double> const& times, OutputContext const& out) {
        std::vector<DVE::View> views;
        for (double const at : times) views.push_back(DVE::viewOf(c, at == out.time ? now : DVE::build(c, out.host, at)));
        return views;
    }

    // Settings that change nothing over the input's box: every sample's view the identity in the
    // frame's plane (or the transform unbounded), nothing cropped, Transparent edges, a filter
    // that interpolates at whole pixels.
    static bool still(Params const& p, std::vector<DVE::View> const& views, DVE::Transform const& now, Box const& edgeBox,
                      Box const& box) {
        for (DVE::View const& v : views)
            if (!now.unbounded && !(v.back.isIdentity() && v.flat)) return false;
        return edgeBox == box && p.edgeMode == EdgeMode::Transparent && interpolates(p.filter);
    }

    // Hosts that track get the tracking matrix, the tracked surface (not for a child) and the mode.
    static void declareTracking(InitContext& ctx) {
        if (!tracks(ctx.host())) return;
        ctx.beginGroup(ID("transform"), String("Transform"), Operator::InitContext::kGroup_Collapsed);
        ctx.addParameter(ID("transform"), ParamDef::matrix(ParamDef::kFlag_ReportChanges).setLabel("Transform"));
        if (!ctx.isChild()) ctx.addParameter(ID("surface"), ParamDef::surface(ParamDef::kFlag_ReportChanges).setLabel("Surface"));
        ctx.addParameter(ID("mode"), kit::menu(TrackingMode::MatchMove, modeItems(ctx.isChild()), ParamDef::kFlag_ReportChanges)
                                         .setLabel("Mode"));
        ctx.addParameter(ID("wrap"), ParamDef(false, ParamDef::kFlag_Hidden).setLabel("Wrap Edges"));
        ctx.addParameter(ID("order"), ParamDef(1, 0, 1, ParamDef::kFlag_Hidden).setLabel("Transform Order"));
        ctx.endGroup();
    }

    OpAdapter motionBlur_;
};

class DveOperator : public TransformOperator<DveOperator> {
public:
    static constexpr auto& kName = ops::Dve::kName;
    static constexpr int kLayout = 1;  // "scale" a pair of percentages
    static inline kit::Decl<Params> const kDecl{
        leadingRows(ParamDef::kFlag_Placement),
        kit::perHost(kit::param("scale",
                                ParamDef::gangedScale(100.0f, 0.0f, 500.0f)
                                    .setLabel("Scale")
                                    .setHint("percent of the layer's size across and down"),
                                &Params::scale),
                     scaleFor),
        trailingRows(200.0),
    };
};

class DveV2Operator : public TransformOperator<DveV2Operator> {
public:
    static constexpr auto& kName = ops::DveV2::kName;
    static constexpr int kLayout = 2;  // "scale" one percentage times the pair "scaleXY"
    static inline kit::Decl<Params> const kDecl{
        leadingRows(0),
        kit::param("scale",
                   ParamDef(100.0, -500.0, 500.0).setLabel("Scale").setHint("percent size of the layer, times Scale X and Y"),
                   &Params::uniformScale),
        kit::param("scaleXY",
                   ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{500, 500}, ParamDef::kFlag_GangedScale).setLabel("Scale"),
                   &Params::scaleXY),
        trailingRows(100.0),
    };
};

kit::Registration<DveOperator> const registration("DVE", caps::kEngines | Cap::Overlay | Cap::Tag17 | Cap::Tag19);
kit::Registration<DveV2Operator> const registrationV2("DVE", caps::kEngines | Cap::Overlay | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_dve
