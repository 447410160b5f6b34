// "lensBlur": the Lens Blur ML effect. Every pixel spreads over the shape of a lens iris (a circle
// or a polygon with a bright or dark rim, optionally broken up by noise); highlights are boosted in
// a working gamma before the blur; with a depth map (a layer, or the learned estimate of
// "mlDepthEstimation" when the learning library is there) the picture is blurred layer by layer,
// more the farther each layer lies from the focus band, and composited far to near. The result is
// blended over the source by the apply mode. Besides "output" it answers diagnostic views (iris,
// noise, depth map, focus map, single layers, defocus mask) by output identifier.
//
// Regions: the effect works on whole frames: it asks its inputs for the frame grown by the iris
// radius (measured against the frame height on both axes) and produces over that, so tiles equal
// the whole frame. The convolution extends the picture beyond its data box by its edge pixels.
//
// Engines: the stages run kernels of the program "lensBlur" and "image.multiplyAndScale" /
// "image.fill" on OpenCL, row bands on the CPU; the focus views and the noisy iris's
// renormalisation run on the host on both. CPU and OpenCL agree within the FFT convolution's
// float error (1e-4 of full scale).
#include <cmath>

#include "effects/blur/lens/LensBlurStages.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "tracking/blocks/mlDepthEstimation.h"

namespace fxx::op_lensBlur {
namespace {

using lensblur::ImagePtr;
using lensblur::LensBlurSettings;

// These names also address the children: kOutput is the output asked of the convolution and the
// depth estimate, and kInput is the input the depth estimate gets its picture on.
ID const kInput("input", -1, true);
ID const kZMap("zmap", -1, true);
ID const kOutput("output", -1, true);
// Two levels deep, which is why UiDef compares it with baseLevel(2) and passes the rest of the
// identifier, suffixLevel(2), to the depth child's definition.
ID const kDepthScope("zmap.depthML", -1, true);

using Params = lensblur::LensBlurParams;

// The order of the list is the menu's numbering: parameters hold an item's index, not its text, so
// inserting or moving an entry changes what existing index values mean.
StringList items(std::initializer_list<char const*> list) {
    StringList out;
    for (char const* item : list) out.push_back(String(item));
    return out;
}

// The chosen index reaches alphaComposite through a plain cast, kit::BlendMode(s.applyMode), so
// these entries have to stay in the order of that enumeration; nothing checks the match.
StringList const& blendModes() {
    static StringList const list = items({"None", "Normal", "Lighten", "Darken", "Multiply", "Screen", "Difference",
                                          "Lighter", "Darker", "ScaleMultiply", "ScaleScreen", "DifferenceX2",
                                          "DifferenceX4", "Add", "Subtract", "Overlay", "SoftLight", "HardLight",
                                          "Hue", "Saturation", "Color", "Lightness", "Under", "Stencil"});
    return list;
}
// Index 0 is the circle and index n above 0 is a polygon of n + 2 sides: the default 4 reads "6
// Sides", the last, 14, reads "16 Sides". UiDef relies on 0 being the circle.
StringList const& irisShapes() {
    static StringList const list = [] {
        StringList l{String("Circle")};
        for (int i = 3; i <= 16; ++i) l.push_back(String(std::to_string(i) + " Sides"));
        return l;
    }();
    return list;
}
// The parameters that only a depth layer uses.
StringList const& layerOnly() {
    // UiDef::update compares full identifiers with this list, so a parameter added for the layer
    // map has to be named here too or it stays enabled for the learned depth as well.
    static StringList const list =
        items({"zmap.channel", "zmap.invert", "zmap.gamma", "zmap.nearScale", "zmap.farScale"});
    return list;
}

constexpr std::uint32_t kNotAnimatable = ParamDef::kFlag_NotAnimatable;
constexpr std::uint32_t kHidden = ParamDef::kFlag_Hidden;
// Carried by iris.shape and zmap.type, whose values decide whether other parameters are enabled in
// UiDef.
constexpr std::uint32_t kReport = ParamDef::kFlag_ReportChanges;
// The bit that layer (image input) parameters carry.
constexpr std::uint32_t kLayer = 0x10;

ParamDef number(double value, double min, double max, char const* label) {
    return ParamDef(value, min, max).setLabel(label);
}
// Like number, with a second pair of bounds lo .. hi set as limits. In the table below that pair
// contains min .. max each time, as with Iris Scale: 0 .. 100 inside 0 .. 1000.
ParamDef limited(double value, double min, double max, double lo, double hi, char const* label) {
    ParamDef d(value, min, max);
    d.setLimits(Value(lo), Value(hi));
    return d.setLabel(label);
}
ParamDef menu(std::uint32_t index, StringList const& list, std::uint32_t flags, char const* label) {
    return ParamDef(index, list, flags).setLabel(label);
}

bool inSet(int v, std::initializer_list<int> set) {
    for (int s : set)
        if (v == s) return true;
    return false;
}

// Enables and disables parameters by the iris shape, the map type and the view, and hands the
// learned depth's parameters to that child's own definition.
class UiDef : public UiDefinition {
public:
    // `depth` may be null, when there is no depth operator; both methods test it before handing
    // anything on. The two identifiers are switches among the learned depth's own parameters,
    // hence their full scoped names.
    explicit UiDef(UiDefinition const* depth) : depth_(depth) {
        addDisabler(ID("zmap.depthML.cc.enable"));
        addDisabler(ID("zmap.depthML.rm.enable"));
    }

    // Refreshes the parameters whose enabled state hangs on the one that changed. A new dependency
    // in update() needs its counterpart here, otherwise the dependent parameter keeps its old
    // state until something else refreshes it.
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == ID("iris.shape")) {
            ctx.update(ID("iris.rotation"));
            ctx.update(ID("iris.curvature"));
        } else if (id == ID("zmap.type")) {
            ctx.update(ID("zmap.*"));
        } else if (id == ID("post.applyMode")) {
            ctx.update(ID("post.applyMix"));
        } else if (id == ID("outputView")) {
            // Nearly all the branches of update() look at the view, so a new view refreshes
            // everything.
            ctx.update(ID("*"));
        }
        // Separate from the chain above, so an identifier in the depth scope gets here whatever
        // the chain did. "zmap.depthML.cc.enable" goes to the child as "cc.enable", with the
        // context scoped to match.
        if (depth_ && id.baseLevel(2) == kDepthScope) {
            ScopedChangeContext scoped(kDepthScope, ctx);
            depth_->changed(id.suffixLevel(2), scoped);
        }
        UiDefinition::changed(id, ctx);
    }

    // Decides from the current view, iris shape and map type. The sets of views mirror what render
    // uses for each of them, so a new view has to be added to the sets of the parameters it reads.
    void update(ID const& id, UpdateContext const& ctx) const override {
        using namespace lensblur;
        // Start from enabled and let the branches narrow it: an identifier that matches none of
        // them is left on by this method.
        ctx.setEnabled(id, true);
        if (depth_ && id.baseLevel(2) == kDepthScope) {
            ScopedUpdateContext scoped(kDepthScope, ctx);
            depth_->update(id.suffixLevel(2), scoped);
        }
        int const v = ctx.getValue(ID("outputView")).toInt();
        std::string const base = id.base().str();
        std::string const full = id.str();
        if (base == "iris") {
            bool on = inSet(v, {kViewOutput, kViewBlurredLayer, kViewBlendedLayer, kViewIris, kViewNoisyIris});
            if (on && (full == "iris.rotation" || full == "iris.curvature")) {
                Value const shape = ctx.getValue(ID("iris.shape"));
                // The shape counts as a polygon when its value is an integer other than 0. Index 0
                // and values of any other kind are a circle, for which turning the iris changes
                // nothing.
                on = (shape.type() == Value::kType_Int || shape.type() == Value::kType_UInt) && shape.toInt() != 0;
            }
            ctx.setEnabled(id, on);
        } else if (base == "noise") {
            ctx.setEnabled(id,
                           inSet(v, {kViewOutput, kViewBlurredLayer, kViewBlendedLayer, kViewNoise, kViewNoisyIris}));
        } else if (base == "highlight" || base == "post") {
            ctx.setEnabled(id, v == kViewOutput);
        } else if (base == "zmap") {
            bool const viewUses = inSet(v, {kViewOutput, kViewFocusMap, kViewMaskedLayer, kViewBlurredLayer,
                                            kViewBlendedLayer, kViewMaskDefocusedPixels, kViewZMap});
            if (full == "zmap.type") {
                // The map type depends on the view alone. If it followed the rule for its
                // siblings, type 0 would disable it and the user could not choose a map again.
                ctx.setEnabled(id, viewUses);
            } else {
                int const type = ctx.getValue(ID("zmap.type")).toInt();
                if (!viewUses || type == 0) {
                    ctx.setEnabled(id, false);
                } else if (full == "zmap.useObscuration") {
                    ctx.setEnabled(id, true);
                } else if (full == "zmap.smoothness") {
                    // The depth map and focus map views show the depth without cutting it into
                    // layers, so the number of layers has no effect there.
                    ctx.setEnabled(id, !inSet(v, {kViewIris, kViewZMap, kViewFocusMap}));
                } else if (id.baseLevel(2) == kDepthScope) {
                    ctx.setEnabled(id, type == 1);
                } else {
                    // Names outside the list, such as zmap.focalPoint and zmap.zmap, keep the
                    // state set at the top and so stay on for both map types. The Z Layer input
                    // matters for type 1 too: render feeds it to the depth estimate.
                    for (String const& layerParam : layerOnly())
                        if (layerParam.str() == full) ctx.setEnabled(id, type == 2);
                }
            }
        } else if (full == "viewLayer") {
            ctx.setEnabled(id, inSet(v, {kViewMaskedLayer, kViewBlurredLayer, kViewBlendedLayer}));
        } else if (full == "irisScale" || full == "irisScaleXY") {
            ctx.setEnabled(id,
                           inSet(v, {kViewOutput, kViewBlurredLayer, kViewBlendedLayer, kViewIris, kViewNoisyIris}));
        } else if (full == "blurAlpha" || full == "gamma") {
            ctx.setEnabled(id, inSet(v, {kViewOutput, kViewBlurredLayer, kViewBlendedLayer}));
        }
        UiDefinition::update(id, ctx);
    }

private:
    // Not owned: it belongs to the depth child's operator. Null when that operator is absent.
    UiDefinition const* depth_;
};

// Runs in two steps: prepare requests the inputs over the padded frame, then eval switches to
// float and calls render, which does the work. The settings record is built afresh from the
// parameters in each of them, so the operator keeps no state between calls besides its children.
class LensBlurOperator : public kit::Op<LensBlurOperator, Params> {
public:
    static constexpr char kName[] = "lensBlur";
    // Binds parameter identifiers to fields of Params in the units the user sees; settingsFrom
    // turns them into the fractions the stages expect. The defaults here repeat the initialisers
    // of LensBlurParams, so change both together. "zmap.zmap" has no field because render fetches
    // that image through the "zmap" input. kit::children() stands inside the "zmap.depthML" group,
    // matching the scope that initChildren uses.
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("zmap", "Z Layer"),
        kit::output("output", "Output"),
        kit::output("iris", "Iris"),
        kit::output("zMap", "Z Map"),
        kit::output("focusMap", "Focus Map"),
        kit::output("noise", PortDef::alpha(String("Noise"))),
        kit::output("noisyIris", PortDef::alpha(String("Noisy Iris"))),
        kit::param("viewLayer",
                   ParamDef(std::int32_t(0), 0, 20, kNotAnimatable | kHidden)
                       .setLabel("View Layer")
                       .setHint("with a layer view, the depth layer it shows, by number"),
                   &Params::viewLayer),
        kit::param("irisScale",
                   limited(15, 0, 100, 0, 1000, "Iris Scale")
                       .setHint("the iris's radius: value / 100 x 0.23 of the frame height (times Iris Scale X, Y)"),
                   &Params::irisScale),
        kit::param("irisScaleXY", ParamDef(Point2D{100, 100}, Point2D{1, 1}, Point2D{500, 500}).setLabel("Iris Scale"), &Params::irisScaleXY),
        kit::param("blurAlpha", ParamDef::boolean(true, kNotAnimatable).setLabel("Blur Alpha"), &Params::blurAlpha),
        kit::param("gamma",
                   number(2.2, 0.1, 10, "Gamma")
                       .setHint("an exponent: the picture is blurred raised to value and brought back after, so above "
                                "1 highlights spread more"),
                   &Params::gamma),
        kit::group("iris", "Iris", InitContext::kGroup_Collapsed),
        kit::param("iris.shape", menu(4, irisShapes(), kNotAnimatable | kReport, "Iris Shape"), &Params::shape),
        kit::param("iris.curvature",
                   limited(0, -100, 100, -10000, 10000, "Iris Curvature")
                       .setHint("kept for the host; nothing here reads it")
                       .addFlags(kHidden),
                   &Params::curvature),
        kit::param("iris.rotation", ParamDef::angle(0).setLabel("Iris Rotation"), &Params::rotation),
        kit::param("iris.bokeh",
                   number(0, -100, 100, "Bokeh")
                       .setHint("percent: a bright rim (above 0) or a bright centre (below 0) in the iris"),
                   &Params::bokeh),
        kit::param(
            "iris.bokehShading",
            number(0, 0, 100, "Bokeh Shading").setHint("percent: how far the bokeh's shading spreads across the iris"),
            &Params::bokehShading),
        kit::endGroup(),
        kit::group("zmap", "Z Map", InitContext::kGroup_Collapsed),
        kit::param("zmap.type", menu(0, items({"None", "Depth Map ML", "Layer"}), kNotAnimatable | kReport, "Map Type"), &Params::zmapType),
        kit::param("zmap.zmap", ParamDef::input(ID("zmap"), kNotAnimatable | kLayer).setLabel("Z Layer")),
        kit::group("zmap.depthML", "Depth Map ML", InitContext::kGroup_Collapsed),
        kit::children(),
        kit::endGroup(),
        kit::param("zmap.channel",
                   menu(0, items({"Luminance", "Alpha", "Red", "Green", "Blue"}), kNotAnimatable, "Channel"), &Params::zmapChannel),
        kit::param("zmap.invert", ParamDef::boolean(false, kNotAnimatable).setLabel("Invert Z"), &Params::zmapInvert),
        kit::param("zmap.smoothness",
                   ParamDef(std::int32_t(5), 1, 20, kNotAnimatable)
                       .setLabel("Smoothness")
                       .setHint("the depth layers the picture is cut into: value across the whole depth"),
                   &Params::smoothness),
        kit::param("zmap.focalPoint", limited(50, 0, 100, -5000, 5000, "Focal Point").setHint("percent depth in focus"),
                   &Params::focalPoint),
        kit::param(
            "zmap.depthOfField",
            number(5, 0, 100, "Depth of Field").setHint("percent of the depth around the focal point kept sharp"),
            &Params::depthOfField),
        kit::param("zmap.gamma",
                   number(1, 0.1, 10, "Z Gamma").setHint("an exponent applied to the depth layer's values"),
                   &Params::zGamma),
        kit::param(
            "zmap.nearScale",
            limited(100, 10, 1000, 0, 10000, "Near Scale").setHint("percent of the blur in front of the sharp band"),
            &Params::nearScale),
        kit::param("zmap.farScale",
                   limited(100, 10, 1000, 0, 10000, "Far Scale").setHint("percent of the blur behind the sharp band"),
                   &Params::farScale),
        kit::param("zmap.useObscuration", ParamDef::boolean(false, kNotAnimatable | kHidden).setLabel("Use Obscuration"), &Params::useObscuration),
        kit::endGroup(),
        kit::group("noise", "Noise", InitContext::kGroup_Collapsed),
        kit::param("noise.intensity",
                   number(0, 0, 100, "Noise Intensity").setHint("percent of noise breaking up the iris"),
                   &Params::noiseIntensity),
        kit::param("noise.scale",
                   limited(100, 100, 500, 100, 10000, "Noise Scale")
                       .setHint("a noise cell's size: 4 x value / 100 pixels of the iris"),
                   &Params::noiseScale),
        kit::param("noise.stretch",
                   limited(0, -200, 200, -1000, 1000, "Noise Stretch")
                       .setHint("stretches the noise cells: above 0 wider by 1 + value / 100, below 0 taller"),
                   &Params::noiseStretch),
        kit::param("noise.blur", number(10, 0, 100, "Noise Blur").setHint("blurs the noise by value / 2"),
                   &Params::noiseBlur),
        kit::param("noise.seed",
                   ParamDef(std::int32_t(0), 0, 100000, kNotAnimatable)
                       .setLabel("Noise Seed")
                       .setHint("picks the noise's random pattern: each number another"),
                   &Params::noiseSeed),
        kit::endGroup(),
        kit::group("highlight", "Highlights", InitContext::kGroup_Collapsed),
        kit::param("highlight.highlightMode",
                   menu(3, items({"Luma", "Luma Boost to White", "RGB Glow", "RGB Max"}), kNotAnimatable,
                        "Highlight Mode"), &Params::highlightMode),
        kit::param(
            "highlight.boost",
            limited(0, 0, 200, 0, 10000, "Highlight Boost")
                .setHint("percent: highlights above the threshold are multiplied by up to 1 + 3.5 x value / 100"),
            &Params::highlightBoost),
        kit::param("highlight.threshold",
                   number(80, 0, 100, "Highlight Threshold").setHint("percent level from which highlights are boosted"),
                   &Params::highlightThreshold),
        kit::param("highlight.suppressThreshold",
                   number(0, 0, 100, "Suppress Threshold")
                       .setHint("percent level below which the picture is suppressed before the blur; 0 none"),
                   &Params::suppressThreshold),
        kit::param("highlight.boostSoften",
                   limited(12, 0, 30, 0, 100, "Boost Soften")
                       .setHint("percent: the width of the boost's and the suppression's ramps"),
                   &Params::boostSoften),
        kit::endGroup(),
        kit::group("post", "Post", InitContext::kGroup_Collapsed),
        kit::param("post.applyMode", menu(0, blendModes(), kNotAnimatable, "Apply Mode"), &Params::applyMode),
        kit::param("post.applyMix",
                   number(100, 0, 100, "Apply Mix")
                       .setHint("percent of the blur mixed over the picture; 0 gives the picture back"),
                   &Params::applyMix),
        kit::endGroup(),
    };

    // The depth estimate is missing from this list because it goes through initChildren, which
    // gives its parameters their prefix.
    bool init(InitContext& ctx) override {
        fft_.init(ctx);
        extract_.init(ctx);
        invert_.init(ctx);
        alphaComposite_.init(ctx);
        bicubicNoise_.init(ctx);
        pyramidBlur_.init(ctx);
        return Op::init(ctx);
    }
    // The learned depth's parameters under "zmap.depthML.", all but its output mode.
    void initChildren(InitContext& ctx) {
        // Has to stay alive until the init call below returns, since the child declares its
        // parameters through it.
        Operator::ScopedInitContextDelegate scoped(kDepthScope, ctx, true);
        mlDepthEstimation_.params()
            .ignore(kit::Typed<ops::MLDepthEstimation>::ids(&ops::MLDepthEstimation::Params::outputMode))
            .init(ID(ops::MLDepthEstimation::kName), scoped);
    }

    // mlDepthEstimation_.op() is null when the depth operator is not available; UiDef then gets a
    // null definition and leaves out the delegation.
    UiDefinition const* uiDef() const override {
        static UiDef const ui(mlDepthEstimation_.op() ? mlDepthEstimation_.op()->uiDef() : nullptr);
        return &ui;
    }

    // The whole frame grown by the iris radius: what every region of the output is made from.
    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        return padded(settings(output, in), out);
    }

    // Requests go out on copies of the context, because `out` has to keep the plain frame while
    // the children are prepared; its data box becomes the padded one at the very end.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        LensBlurSettings const s = settings(output, in);
        Box const frame(0, 0, out.size.width, out.size.height);
        out.dod = frame;
        out.roi = frame;
        Box const reads = padded(s, out);
        OutputContext request = out;
        request.dod = reads;
        request.roi = reads;
        in.prepare(kInput, request);
        if (s.zmapType != 0) {
            // The depth is asked for over the same padded box as the picture, so the margin that
            // blurs into the frame has depth values as well.
            OutputContext zRequest = out;
            zRequest.dod = reads;
            zRequest.roi = reads;
            in.prepare(kZMap, zRequest);
            if (s.zmapType == 1 && mlDepthEstimation_.op()) {
                Operator::ScopedInputContextDelegate scoped(kDepthScope, in);
                OpAdapter::ExecContext depth(mlDepthEstimation_, scoped);
                depth.prepareOp(kOutput, out);
            }
        }
        // A copy, so that whatever the convolution's preparation writes into its context does not
        // reach this operator's own.
        OutputContext fftOut = out;
        fft_.adapter().prepareOp(kOutput, in, fftOut);
        // Comes after the children's preparation, which needed the plain frame. The output is
        // announced with the iris margin because the blur spreads the picture beyond the frame.
        out.dod = reads;
        // False for an empty frame: padded returns such a frame as it is, without a margin.
        return !out.dod.isEmpty();
    }

    // The pipeline works in float whatever the caller's format.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        // render works on a copy, so the change to float stays out of the caller's request.
        EvalContext working = ctx;
        working.output.format = Image::kFormat_Float;
        bool const done = render(output, in, working);
        std::uint32_t const format = ctx.output.format;
        // The copy brings back the image and the data box that render set; the requested format is
        // then restored, on failure too. The image itself remains float.
        ctx = working;
        ctx.output.format = format;
        return done;
    }

private:
    static Box padded(LensBlurSettings const& s, OutputContext const& out) {
        Box const frame(0, 0, out.size.width, out.size.height);
        // A margin makes no sense on an empty box, which would turn into a real one, or on an
        // infinite box.
        if (frame.isEmpty() || frame.isInfinite()) return frame;
        // Rounded up so that a partly covered pixel still counts. With irisScale.x 0.0345 and a
        // height of 1080 the product is 37.26, so 38 pixels; a 1920 x 1080 frame with the same
        // scale on y becomes (-38, -38, 1958, 1118).
        int const px = int(std::ceil(s.irisScale.x * float(out.size.height)));
        int const py = int(std::ceil(s.irisScale.y * float(out.size.height)));
        return Box(frame.x0 - px, frame.y0 - py, frame.x1 + px, frame.y1 + py);
    }

    LensBlurSettings settings(ID const& output, InputContext const& in) const {
        return lensblur::settingsFrom(output, params(in));
    }

    // A bundle of references to the members below, not copies, so it must not outlive the
    // operator. The order follows the fields of Children.
    lensblur::Children children() const {
        return {fft_, extract_, invert_, alphaComposite_, bicubicNoise_, mlDepthEstimation_, pyramidBlur_};
    }

    bool render(ID const& output, InputContext const& in, EvalContext& e) const;

    kit::Child<ops::Fft> fft_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::BicubicNoise> bicubicNoise_;
    OpAdapter mlDepthEstimation_;
    kit::Child<ops::PyramidBlur> pyramidBlur_;
};

// S is the source, kept unchanged for the final blend; H is the picture being worked on; Z is the
// depth. The child calls and several stages hand their result over in e.image, overwriting the
// last one, so each result is taken into a local before the next call. The iris and noise views
// return before any blur, the map views after the depth is ready.
bool LensBlurOperator::render(ID const& output, InputContext const& in, EvalContext& e) const {
    using namespace lensblur;
    Engine& engine = *e.output.engine;
    in.eval(kInput, e);
    if (!e.image) return false;
    ImagePtr S = engine.ready(e.image);
    LensBlurSettings const s = settings(output, in);
    Children const c = children();

    if (s.outputView == kViewIris || s.outputView == kViewNoisyIris) {
        // Drawn at twice the radius the blur uses, for display. An iris that covers no pixel makes
        // this view fail, whereas the blur further down goes on with the unblurred picture.
        if (!renderIrisKernel(s, e, 2.0f)) return false;
        ImagePtr K = e.image;
        if (s.outputView == kViewNoisyIris) K = makeNoisyIris(K, s, c, in, e);
        if (!K->dod.isEmpty() && !K->dod.isInfinite()) {
            Box const d = e.output.dod;
            // Puts the kernel's middle pixel on the middle of the output. A kernel 21 wide has its
            // centre at 21 / 2 = 10; with an output box of 0 .. 1920 the shift is 960 - 10 = 950,
            // so pixel 10 lands on 960.
            offsetImageBox(*K, Point{(d.x0 + d.x1) / 2 - K->dod.x1 / 2, (d.y0 + d.y1) / 2 - K->dod.y1 / 2});
        }
        // The zero image spans the region of interest, so the view has that size and not the
        // kernel's small square.
        ImagePtr Q = makeConstantImage(S, e, 0.0f);
        engine.copyPadded(K, Q, e.output.roi);
        e.image = Q;
        return true;
    }
    if (s.outputView == kViewNoise || s.outputView == kViewUnfilteredNoise) {
        // A kernel of 1 everywhere: multiplied by it, the noise comes through as itself, without
        // the iris shape.
        ImagePtr Q = makeConstantImage(S, e, 1.0f);
        e.image = makeNoisyIris(Q, s, c, in, e);
        return true;
    }
    // Both tests are needed: outputViewOf answers view 0 for identifiers it does not know, so the
    // view number alone does not prove that "output" was asked for.
    if (s.outputView == kViewOutput && output.str() == "output") {
        Box B(0, 0, e.output.size.width, e.output.size.height);
        uniteBoxes(B, e.output.dod);
        // B is the frame united with the requested data box, so the source now covers the blur's
        // margin too, and the output's data box follows it.
        S = engine.copyPadded(S, B);
        e.output.dod = S->dod;
    }

    ImagePtr Z;
    if (s.zmapType != 0) {
        in.eval(kZMap, e);
        Z = engine.ready(e.image);
        if (!Z) {
            // With no Z layer connected the source takes its place: the depth is then estimated
            // from the picture itself, or read from one of its channels.
            Z = S;
        } else {
            Box U = Z->dod;
            uniteBoxes(U, S->dod);
            // The depth has to cover every pixel of the source. A layer that is smaller, or placed
            // elsewhere, is extended to the union of both boxes; one that already covers the
            // source is used without a copy.
            if (!(U == Z->dod) && !U.isEmpty()) Z = engine.copyPadded(Z, U);
        }
        if (s.zmapType == 1) {
            Operator::ScopedInputContextDelegate scoped(kDepthScope, in);
            OpAdapter::ExecContext depth(mlDepthEstimation_, scoped);
            depth.setInput(kInput, Z);
            // Cleared so that an estimate that produces nothing leaves Z null and not the old
            // layer image. The test on Z further down then falls back to one even blur.
            e.image.reset();
            depth.evalOp(kOutput, e);
            Z = engine.ready(e.image);
            // The stages after this take the depth as a one-channel map, so an estimate with other
            // channels is reduced to its luminance.
            if (Z && Z->channelMask != Image::kChannelMask_A) {
                e.image.reset();
                extract_(in, {.selection = ops::Extract::Measure::Luminance, .linear = true}).input(Z).run(e);
                Z = e.image;
            }
        } else if (s.zmapType == 2) {
            Z = prepareZLayer(Z, s, c, in, e);
        }
    }

    // Can be S itself and not a new image: for a gamma of exactly 1 with nothing to boost there is
    // no work to do. The convolution branch below has to allow for that.
    ImagePtr H = boostHighlights(S, s, engine);
    // Premultiplied, a pixel's colour weighs in the blur by its alpha, so hidden colour in
    // transparent areas does not bleed out. It follows the gamma because straightGamma undoes the
    // two in reverse: first the alpha, then the power.
    if (!e.output.straightAlpha()) H = engine.premultiply(H);

    // Also tests Z, since the estimate may have left none.
    if (Z && s.zmapType != 0) {
        if (s.outputView == kViewZMap) {
            e.image = Z;
            return true;
        }
        if (s.outputView == kViewFocusMap) {
            e.image = renderFocusMap(Z, s, engine);
            return e.image != nullptr;
        }
        if (s.outputView == kViewMaskDefocusedPixels) {
            // Takes S and not H, so the mask is drawn over the picture without boost or working
            // gamma.
            e.image = renderDefocusMask(S, Z, s, engine);
            return e.image != nullptr;
        }
        H = compositeZLayers(H, Z, s, c, in, e);
        if (!H) return false;
    } else {
        // False means a radius too small to cover a pixel. H then stays sharp but still goes
        // through the inverse gamma and the blend below, so the output remains continuous as the
        // iris shrinks to 0.
        if (renderIrisKernel(s, e, 1.0f)) {
            ImagePtr K = e.image;
            // The intensity is a fraction here, so noise of 0.1 percent or less is skipped along
            // with its cost.
            if (s.noiseIntensity > 0.001f) K = makeNoisyIris(K, s, c, in, e);
            // The convolution runs with the picture at the origin; H is moved there and back, so it
            // must not be the source itself.
            if (H == S) {
                // offsetImageBox changes the image in place; without this copy S would move as
                // well, and it is still needed as the background of the blend.
                ImagePtr own = engine.create(S->descriptor(), Image::kType_Engine);
                engine.copy(*S, *own, S->dod);
                H = own;
            }
            // Remembers where the picture lay. For a box of (-38, -38, 1958, 1118) the picture
            // moves by 38 to (0, 0, 1996, 1156), and adding o later takes it back.
            Point const o{H->dod.x0, H->dod.y0};
            offsetImageBox(*H, Point{-o.x, -o.y});
            // The boxes at the origin go into a copy of the context, so e keeps the real position;
            // the image is all that is taken from E.
            EvalContext E = e;
            E.output.dod = H->dod;
            E.output.roi = H->dod;
            // Without Blur Alpha the mask leaves alpha out of the convolution.
            fft_(in, {.channelMask = Value(std::int32_t(s.blurAlpha ? Image::kChannelMask_RGBA : Image::kChannelMask_RGB))})
                .input(H)
                .input(ID("kernel"), K)
                .run(E);
            ImagePtr const blurred = E.image;
            offsetImageBox(*H, o);
            // If the convolution handed back H itself, the line above has already moved it; a
            // second move would shift the picture by o twice. With no result at all, H stays as
            // the unblurred picture.
            if (blurred && blurred != H) offsetImageBox(*blurred, o);
            if (blurred) H = blurred;
        }
        e.output.dod = H->dod;
    }

    // Straightened and back from the working gamma in one pass.
    H = straightGamma(std::move(H), engine, 1 / s.gamma);

    // The other identifiers that get this far show the blurred picture as it is, without the apply
    // mode.
    if (output.str() == "output") {
        // The mix is a fraction in the settings and a percentage for this child: 0.5 is passed as
        // 50. S serves as the background in its original values, so a mix of 0 gives the source
        // back.
        alphaComposite_(in, {.mode = kit::BlendMode(s.applyMode), .mix = s.applyMix * 100})
            .input(ID("foreground"), H)
            .input(ID("background"), S)
            .run(e);
        H = e.image;
    }
    e.image = H;
    return H != nullptr;
}

kit::Registration<LensBlurOperator> const registration("Lens Blur", caps::kEngines | Cap::Tag17 | Cap::Tag19 |
                                                                        Cap::Tag25);

}  // namespace
}  // namespace fxx::op_lensBlur
