// "multiBlur": the Blur effect. One RGBA input blurred with one of four kernels chosen by
// "quality": box, pyramid and smoother pyramid through the building block "pyramidBlur",
// Gaussian through "blur". The effect does no pixel arithmetic of its own: it turns its amount
// ("blur", in thousandths of the frame height) and per-axis scale ("blurScale", percent) into a
// radius, hands it to a child, and keeps the regions: the margin the blur needs, the edge mode,
// and the widening of the input for the Gaussian.
//
// Regions: the requested region grows by what the child reads around it (for the Gaussian, the
// reach of its lines), and `prepare` asks the input for that. The edge mode reaches "pyramidBlur"
// only while the input covers the output's domain wherever the blur reads it (the input's data box
// lies inside the domain and holds every pixel of it within the child's reach of the region):
// then the domain's edges are the input's, as in a whole frame or in a tile cut from it. Otherwise
// everything outside the input counts as transparent, and the Gaussian (which has no edge
// handling) first gets its input widened with transparent black over the part of the domain it
// reads. Transitions create this operator by identifier as well.
#include <cstdint>

#include "core/Exception.h"
#include "core/OpAdapter.h"
#include "core/Operator.h"
#include "core/UiDefinition.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ops/filter/BlurSupport.h"

namespace fxx {

namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);
ID const kQuality("quality", -1, true);
ID const kBlur("blur", -1, true);
ID const kBlurScale("blurScale", -1, true);
ID const kEdgeMode("edgeMode", -1, true);
// Children's parameters.
ID const kSize("size", -1, true);
ID const kRadius("radius", -1, true);

constexpr std::uint32_t kStraightAlpha = 0x1;
constexpr int kGaussian = 3;
// The Gaussian child's size per unit of radius: its sizes are diameters scaled by 1.25, so this
// makes its sigma about 0.4 of the radius.
constexpr float kGaussianSize = 0.65f;

StringList const& qualityItems() {
    static StringList const items{String("Box"), String("Pyramid"), String("Pyramid Smoother"), String("Gaussian")};
    return items;
}

// The edge modes this effect offers: no "Wrap".
StringList const& edgeModeItems() {
    static StringList const items{String("Transparent"), String("Repeat"), String("Reflect")};
    return items;
}

}  // namespace

class MultiBlurOperator : public Operator {
public:
    static Operator* create() { return new MultiBlurOperator; }

    UiDefinition const* uiDef() const override;

    bool init(InitContext& ctx) override {
        pyramidBlur_.init(ID("pyramidBlur"), ctx);
        blur_.init(ID("blur"), ctx);
        ctx.addInput(kInput, PortDef::rgba(String("Input")));
        ctx.addOutput(kOutput, PortDef::rgba(String("Output")));
        ParamDef quality(std::uint32_t(1), qualityItems(), ParamDef::kFlag_ReportChanges);
        quality.label = "Blur Quality";
        ctx.addParameter(kQuality, quality);
        ParamDef blur(50.0f, 0.0f, 1000.0f, 0);
        blur.label = "Blur";
        ctx.addParameter(kBlur, blur);
        ParamDef scale(Point2D{100.0f, 100.0f}, Point2D{0.0f, 0.0f}, Point2D{500.0f, 500.0f}, 0);
        scale.label = "Blur";
        ctx.addParameter(kBlurScale, scale);
        ParamDef edgeMode(std::uint32_t(2), edgeModeItems(), 0);
        edgeMode.label = "Edge Mode";
        ctx.addParameter(kEdgeMode, edgeMode);
        return Operator::init(ctx);
    }

    // The radius in blur units (thousandths of the frame height): the amount times the scale in
    // percent, per axis. The output context is not consulted.
    Point2D getRadius(ID const& amount, ID const& scale, InputContext const& in, OutputContext const&) const {
        float const blur = in.getParam(amount).toFloat();
        Point2D const s = blursize::pointOf(in.getParam(scale));
        return Point2D{blur * (s.x * 0.01f), blur * (s.y * 0.01f)};
    }

    // The pixels of input the chosen child reads on each side of a region.
    Size readReach(InputContext const& in, OutputContext const& out) const {
        Point2D const radius = getRadius(kBlur, kBlurScale, in, out);
        int const quality = in.getParam(kQuality).toInt();
        if (quality == kGaussian) {
            Point2D const size = blursize::toPixels(gaussianSize(radius), out, 1.25f);
            return Size{blursize::gaussianReach(size.x), blursize::gaussianReach(size.y)};
        }
        Point2D const pixels = blursize::toPixels(radius, out, 1.0f);
        bool const smoother = quality == 2;
        return Size{blursize::pyramidReach(pixels.x, smoother), blursize::pyramidReach(pixels.y, smoother)};
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Point2D const pixels = blursize::toPixels(getRadius(kBlur, kBlurScale, in, out), out, 1.0f);
        int const px = blursize::reachOf(pixels.x);
        int const py = blursize::reachOf(pixels.y);
        // The requested region grown by what the blur reads around it.
        Size const reach = readReach(in, out);
        out.roi = blursize::grown(out.roi, reach.width, reach.height);
        in.prepare(kInput, out);
        out.dod = blursize::grown(out.dod, px, py);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kInput, ctx);
        if (!ctx.image) return false;
        int edgeMode = in.getParam(kEdgeMode).toInt();
        int const quality = in.getParam(kQuality).toInt();
        Engine* engine = ctx.output.engine;
        if (!engine) throw Exception("multiBlur: the evaluation context has no engine");
        ImagePtr image = engine->ready(ctx.image);
        if (!(ctx.output.flags & kStraightAlpha)) image = engine->premultiply(image);

        // The part of the domain the blur reads for the region; the edge mode holds while the
        // input lies inside the domain and covers that part.
        Box const domain = ctx.output.dod;
        Size const reach = readReach(in, ctx.output);
        Box const read = blursize::grown(ctx.output.roi, reach.width, reach.height).intersect(domain);
        bool const covered = image->dod == domain || (blursize::contains(domain, image->dod) &&
                                                      !image->dod.isEmpty() && blursize::contains(image->dod, read));
        if (!covered) {
            edgeMode = 0;
            // An unbounded part has no pixels to widen into; the child then pads its own region.
            if (quality == kGaussian && !read.isInfinite()) image = engine->copyPadded(image, read);
        }

        Point2D const radius = getRadius(kBlur, kBlurScale, in, ctx.output);
        if (quality == kGaussian) {
            OpAdapter::ExecContext child(blur_, in);
            child.setInput(kInput, image).setParam(kSize, Value(gaussianSize(radius)));
            child.evalOp(kOutput, ctx);
        } else {
            OpAdapter::ExecContext child(pyramidBlur_, in);
            child.setInput(kInput, image)
                .setParam(kRadius, Value(radius))
                .setParam(kQuality, Value(std::int32_t(quality)))
                .setParam(kEdgeMode, Value(std::int32_t(edgeMode)));
            child.evalOp(kOutput, ctx);
        }
        return true;
    }

private:
    // The Gaussian child's size for the radius.
    static Point2D gaussianSize(Point2D const& radius) {
        return Point2D{radius.x * kGaussianSize, radius.y * kGaussianSize};
    }

    OpAdapter pyramidBlur_;
    OpAdapter blur_;
};

// "Edge Mode" is greyed out for the Gaussian, which has no edge handling, and wherever the host
// lets the output grow beyond the input.
UiDefinition const* MultiBlurOperator::uiDef() const {
    class UiDef : public UiDefinition {
    public:
        UiDef() : UiDefinition(kType_Default) {}

        void changed(ID const& id, ChangeContext const& ctx) const override {
            // "expand" is no parameter of this effect; a notice for it is taken like one for the quality.
            if (id == kQuality || id == "expand") ctx.update(kEdgeMode);
            UiDefinition::changed(id, ctx);
        }

        void update(ID const& id, UpdateContext const& ctx) const override {
            if (id == kEdgeMode) {
                int const quality = ctx.getValue(kQuality).toInt();
                ctx.setEnabled(kEdgeMode, !ctx.outputDodResizingEnabled() && quality != kGaussian);
            }
            UiDefinition::update(id, ctx);
        }
    };
    static UiDef const definition;
    return &definition;
}

}  // namespace fxx

namespace {
fxx::Operator::Definition const multiBlurDefinition(fxx::ID("multiBlur"), fxx::String("MultiBlur"),
                                                    &fxx::MultiBlurOperator::create, 0xa0003);
}  // namespace
