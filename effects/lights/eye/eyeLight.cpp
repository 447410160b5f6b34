// "eyeLight": a catch light on a region of the picture, typically the eyes. A soft almond-shaped
// patch, drawn by the path renderer and placed by the transform parameters "dve.*" (the "dve"
// operator's corner pins, position, scale and rotation, edited by its on-screen control), is the
// matte through which the "glow" child brightens the source ("blendMode", "brightness", "blur" are
// the glow's own, with this effect's defaults Add, 30 and 30) in "color" (or a chosen gel); the
// "compositeColor" child then darkens everything outside the patch toward opaque black by
// "shadow.brightness" percent.
//
// The patch: eight cubic segments through eight anchors of shape space, scaled by "dve.scale" / 300
// times d = min(h / w, w / h), w and h the full-resolution frame's width and height in whole
// pixels (the height in square pixels), so that it keeps its size on the frame at any render
// scale; softened by "blur" (thousandths of the frame height).
//
// Outputs: "output" the lit picture; "light" the patch matte alone (one channel over the
// request). No input gives no output.
//
// Regions: the patch is drawn over what the glow reads for the region (its blur reach); the
// source is read there too. The output covers the request within the source's data box.
// Engines: the patch is drawn on the host for both; the children run on the engine of the render
// and agree within their own tolerances (1e-4).
#include <cmath>

#include "imaging/Gels.h"
#include "ops/colour/LightGelUi.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "ops/colour/compositeColor.h"
#include "ops/generator/glow.h"
#include "ui/ScopedUiDefinition.h"
#include "ui/ShapeGenerator.h"
#include "ops/geometry/dve.h"

namespace fxx::op_eyeLight {
namespace {

using kit::ImagePtr;

ID const kLight("light");
ID const kMatte("matte");
ID const kPreset("preset");
ID const kDve("dve");

// The transform parameters this effect takes from the "dve" operator's declarations.
char const* const kTransform[] = {"cp1", "cp2", "cp3", "cp4", "position", "scale", "rotate"};
// Their defaults there: the unpinned corners, no move, 100 %, no turn.
Point2D const kUnpinned[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};

// The eye: eight anchors, each with its incoming and outgoing control point, in shape space.
struct Anchor {
    Point2D at, in, out;
};
constexpr Anchor kEye[8] = {
    {{-0.0264212f, -0.299962f}, {-0.445301f, -0.299962f}, {0.392459f, -0.299962f}},
    {{1.06888f, -0.445017f}, {0.812819f, -0.47758f}, {1.32495f, -0.412453f}},
    {{1.41782f, 0.0396058f}, {1.41672f, -0.16971f}, {1.41892f, 0.248921f}},
    {{1.07328f, 0.451451f}, {1.32934f, 0.424808f}, {0.817213f, 0.478093f}},
    {{-0.0256744f, 0.353076f}, {0.394656f, 0.355492f}, {-0.446005f, 0.350661f}},
    {{-1.10981f, 0.44179f}, {-0.864107f, 0.468433f}, {-1.35552f, 0.415147f}},
    {{-1.42847f, 0.0371907f}, {-1.42882f, 0.244091f}, {-1.42812f, -0.16971f}},
    {{-1.10841f, -0.445017f}, {-1.35411f, -0.412453f}, {-0.862701f, -0.47758f}},
};

struct Params {
    Pixel color{1, 1, 1, 1};
    float shadow = 0;
};

// Where the patch goes, from the forwarded parameters (a value the host keeps empty reads as the
// declaring operator's default).
struct Placement {
    Point2D cp[4] = {kUnpinned[0], kUnpinned[1], kUnpinned[2], kUnpinned[3]};
    Point2D position{0, 0};
    Point2D scale{100, 100};  // percent
    float rotate = 0;         // degrees
    Point2D blur{30, 30};     // thousandths of the frame height

    static Placement read(Operator::InputContext const& in) {
        Placement p;
        auto point = [&](ID const& id, Point2D& into) {
            Value const v = in.getParam(id);
            if (!v.empty()) into = kit::detail::readPoint(v);
        };
        for (int k = 0; k < 4; ++k) point(kDve + kTransform[k], p.cp[k]);
        point(ID("dve.position"), p.position);
        point(ID("dve.scale"), p.scale);
        point(ID("blur"), p.blur);
        Value const rotate = in.getParam(ID("dve.rotate"));
        if (!rotate.empty()) p.rotate = kit::detail::readFloat(rotate);
        return p;
    }
};

// The shape-space correction that keeps the patch's size on the frame: the smaller of the
// full-resolution frame's two side ratios (sides in whole pixels, the height in square pixels).
// A frame without a side (or scales that are not numbers) gives no patch.
float shapeCorrection(Operator::OutputContext const& out) {
    double const w = std::trunc(double(out.size.width) / out.downsample.x);
    double const h = std::trunc(double(out.size.height) / out.downsample.y / out.pixelAspect);
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) return 0.0f;
    return float(std::min(h / w, w / h));
}

// The eye, filled white, under the placement.
class EyeLightGenerator : public ShapeGenerator {
public:
    void generate() override {
        Path path;
        path.moveTo(transform(kEye[0].at));
        for (int k = 0; k < 8; ++k) {
            Anchor const& from = kEye[k];
            Anchor const& to = kEye[(k + 1) % 8];
            path.curveTo(transform(from.out), transform(to.in), transform(to.at));
        }
        path.close();
        render(path, Pixel{1, 1, 1, 1});
    }
};

// Sets the colour of a chosen gel; "Custom", and items naming no gel, leave it. The on-screen
// controls are the "dve" operator's, on this effect's "dve.*" parameters.
class UiDef : public ScopedUiDefinition {
public:
    UiDef() : ScopedUiDefinition(kDve, ID("dve"), false) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kPreset) ops::setLightGelColor(ctx);
    }
};

class EyeLightOperator : public kit::Op<EyeLightOperator, Params> {
public:
    static constexpr char kName[] = "eyeLight";
    static constexpr bool kPreparesInput = true;  // the source over the request and what the glow reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("light", PortDef::alpha(String("Light"))),
        kit::group("light", "Light"),
        kit::children("glow"),  // "blendMode", "brightness", "blur"
        kit::param("preset", ParamDef(0u, lightGelMenu(), ParamDef::kFlag_ReportChanges).setLabel("Gels")),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::endGroup(),
        kit::group("shadow", "Shadow"),
        kit::param("shadow.brightness",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Brightness")
                       .setHint("percent by which everything outside the patch darkens toward black"),
                   &Params::shadow),
        kit::endGroup(),
        kit::group("dve", "Transform"),
        kit::children("dve"),  // "dve.cp1" ... "dve.rotate"
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool init(InitContext& ctx) override {
        shadow_.init(ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == "glow") {
            glow_.forwardOnly(ctx, {String("blendMode"), String("brightness"), String("blur")},
                              {.blendMode = ops::Glow::Blend::Add, .brightness = 30, .blur = {30, 30}});
            return;
        }
        // Only the declarations are kept: the transform operator itself is released again.
        OpAdapter dve;
        StringList ids;
        for (char const* id : kTransform) ids.push_back(String(id));
        ScopedInitContextDelegate scoped(kDve, ctx);
        dve.params(ids).init(ID(ops::Dve::kName), scoped);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return out.roi.unite(glowReads(in, out.roi, out));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* const engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const source = engine->ready(ctx.image);
        Box const region = kit::regionOf(ctx.output.roi, source->dod);
        bool const lightOnly = output == kLight;

        // The patch, over what the glow reads of the region.
        EvalContext patch = kit::childEval(ctx, lightOnly ? region : glowReads(in, region, ctx.output));
        drawPatch(Placement::read(in), patch);
        if (lightOnly || !patch.image) {
            ctx.image = patch.image;
            return true;
        }
        ImagePtr const matte = engine->ready(patch.image);

        EvalContext lit = kit::childEval(ctx, region);
        glow_(in, {.color = p.color, .channelMask = Image::kChannelMask_RGBA}).input(source).input(kMatte, matte).run(lit);
        if (!lit.image) return true;  // the source, unlit
        ctx.image = lit.image;
        if (p.shadow == 0.0f) return true;
        EvalContext shaded = kit::childEval(ctx, region);
        shadow_(in, {.opacity = p.shadow, .color = {0, 0, 0, 1}, .invert = true}).input(lit.image).input(kMatte, matte).run(shaded);
        if (shaded.image) ctx.image = shaded.image;
        return true;
    }

private:

    static void drawPatch(Placement const& place, EvalContext& ctx) {
        OutputContext const& out = ctx.output;
        float const d = shapeCorrection(out);
        EyeLightGenerator eye;
        eye.setSize(out.size);
        eye.setPixelAspect(out.pixelAspect);
        eye.setPosition(place.position);
        eye.setCornerPin(place.cp);
        eye.setScale(Point2D{place.scale.x / 100.0f / 3.0f * d, place.scale.y / 100.0f / 3.0f * d});
        eye.setRotate(place.rotate);
        eye.setBlur(place.blur);
        eye.eval(ctx);
    }

    // What the glow reads for the region: the patch is drawn over it.
    Box glowReads(InputContext const& in, Box const& roi, OutputContext const& out) const {
        return glow_(in).reads(out, roi);
    }

    kit::Child<ops::Glow> glow_;  // its blend, brightness and blur the user's
    kit::Child<ops::CompositeColor> shadow_;
};

kit::Registration<EyeLightOperator> const registration("Eye Light", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_eyeLight
