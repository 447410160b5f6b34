// "dissolveMosaic", the Mosaic Dissolve: the mixed picture run through a channel blur
// ("channelYUVMultiBlur"), a mosaic ("mosaic") and, when "prism.enable" is on, a prism smear
// ("prismBlurTransition"). "style" says how the chain follows the peak p of the transition:
//
//   style      blur amount   mosaic size   scramble   prism                          final blend
//   Blend      as set        as set        x p        the user's path                plain (1 - p) + chain p
//   Animate    x p           x p           x p        depth, angle, falloff x p       none
//   Hybrid     as set        x p           x p        the user's path                plain (1 - p) + chain p
//
// Animate drives the prism's path from scale 100 to 100 g(-depthDelta p / 100) and angle 0 to
// angleDelta p (g the depth-to-scale map), so its ends (p = 0) send every child its zeros and an
// identity path: the clips themselves. The mosaic's shift drifts by "mosaic.shiftDriftXY" times
// the raw completion in every style.
//
// Parameters: "style", then the groups "channelBlur" (the blur's own, "blur" 50 and "scaleLuma"
// 21 by default, its "premultiply" always on), "mosaic" (the dissolve's own, passed on every
// frame) and "prism" ("prism.enable", the two "prism.animate." deltas, then the smear's own with
// "transform.lockCenter" on and scales 150 to 175). The UI greys the prism's path while Animate
// drives it and the deltas otherwise, routes the smear's own rules to it, and greys every prism
// parameter while the prism is off.
//
// Regions: the mosaic's grid is laid on the frame and the blur reads around every pixel, so the
// clips, the mix and the chain are made over the frame and the region is cut out of the result:
// a tile is exactly the whole frame's. On the CPU the frame's plain dissolve and chain are kept,
// with what they were made from (the clips' pixels, every parameter's value, the completion, the
// request but its region), so the second and later tiles of a frame take theirs from them (the
// final mix and the correction over the tile alone, as the first tile does) instead of making
// the chain again; any change makes them afresh. Engines: every step is a child on the
// evaluation's engine.
#include "transitions/dissolves/DissolveMember.h"

#include <xxhash.h>

#include <bit>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Parallel.h"
#include "effects/blur/channelYUVMultiBlur.h"
#include "effects/blur/prismBlurTransition.h"
#include "ops/filter/mosaic.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/ChildUi.h"
#include "framework/Layers.h"
#include "image/Engine.h"

namespace fxx::op_dissolveMosaic {
namespace {

constexpr char kName[] = "dissolveMosaic";
ID const kStyle("style", -1, true);

// "style"; a value outside the menu follows the peak as Hybrid does.
enum class Style { Blend, Animate, Hybrid };
struct StyleParams {
    Style style = Style::Blend;
};
kit::Decl<StyleParams> const kStyleRow{
    kit::menuOr(
        "style",
        kit::menu(Style::Blend, {"Blend", "Animate", "Hybrid"}, ParamDef::kFlag_ReportChanges).setLabel("Style"),
        &StyleParams::style, Style::Hybrid),
};

// The dissolve's own mosaic values, read through the "mosaic" scope.
struct MosaicParams {
    float colorSmoothness = 0, size = 20, scramble = 100, applyMix = 100;
    Point2D sizeXY{100, 100}, shift{0, 0}, drift{0, 0};
    Value seed;
    kit::BlendMode applyMode = kit::BlendMode::None;
};

using Prism = ops::PrismBlurTransition::Params;

// The prism's own values, read through the "prism" scope.
struct PrismParams {
    bool enable = true;
    float depthDelta = -40, angleDelta = 0;
};

ParamDef pair(Point2D value, float low, float high, char const* label) {
    return ParamDef(value, Point2D{low, low}, Point2D{high, high}, ParamDef::kFlag_GangedScale).setLabel(label);
}

ParamDef seedDef() {
    ParamDef d(std::int32_t(0), 0, 10000);
    d.flags &= ~ParamDef::kFlag_NotAnimatable;
    return d.setLabel("Scramble Seed").setHint("picks the scramble's random moves: each number another");
}

// The identifiers the style rule leaves alone.
bool kept(ID const& id) {
    for (char const* k : {"prism.enable", "prism.falloff", "prism.smoothMode", "prism.smoothness", "prism.prism.weight",
                          "prism.prism.color1", "prism.prism.color2", "prism.prism.color3"})
        if (id == ID(k)) return true;
    return false;
}

class UiDef : public DissolveUiDef {
public:
    // `prism`: the smear's own definition, or none when the smear is not available.
    explicit UiDef(UiDefinition const* prism) : prism_(prism) { addDisabler(ID("prism.enable")); }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kStyle) ctx.update(ID("prism") + "*");
        if (prism_ && id.base() == ID("prism")) prism_->scopedChanged(id, ctx);
        DissolveUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        Style const style = kStyleRow.readFrom([&](ID const& p) { return ctx.getValue(p); }, kName).style;
        if (id.lastBase() == ID("prism.animate"))
            ctx.setEnabled(id, style == Style::Animate);
        else if (id.base() == ID("prism") && !kept(id))
            ctx.setEnabled(id, style != Style::Animate);
        if (prism_ && id.base() == ID("prism")) prism_->scopedUpdate(id, ctx);
        DissolveUiDef::update(id, ctx);
    }

private:
    UiDefinition const* prism_;
};

// Forwards every declaration to the context it wraps and notes the parameters' identifiers (as
// the operator's parameters are named, scopes included).
class NotingInitContext : public Operator::InitContext {
public:
    NotingInitContext(InitContext& wrapped, std::vector<ID>& parameters) : wrapped_(wrapped), parameters_(parameters) {}

    InitContext& addInput(ID const& id, PortDef const& port) override {
        wrapped_.addInput(id, port);
        return *this;
    }
    InitContext& addOutput(ID const& id, PortDef const& port) override {
        wrapped_.addOutput(id, port);
        return *this;
    }
    InitContext& addParameter(ID const& id, ParamDef const& definition) override {
        parameters_.push_back(id);
        wrapped_.addParameter(id, definition);
        return *this;
    }
    InitContext& setValue(ID const& id, Value const& value) override {
        wrapped_.setValue(id, value);
        return *this;
    }
    InitContext& connect(ID const& from, ID const& to) override {
        wrapped_.connect(from, to);
        return *this;
    }
    InitContext& beginGroup(ID const& id, String const& label, GroupMode mode) override {
        wrapped_.beginGroup(id, label, mode);
        return *this;
    }
    InitContext& endGroup() override {
        wrapped_.endGroup();
        return *this;
    }
    Host const* host() const override { return wrapped_.host(); }
    ResourceManager const* resources() const override { return wrapped_.resources(); }
    std::int32_t logLevel() const override { return wrapped_.logLevel(); }
    bool isChild() const override { return wrapped_.isChild(); }

private:
    InitContext& wrapped_;
    std::vector<ID>& parameters_;
};

template <class T>
auto bitsOf(T v) {
    if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(v);
    else return std::bit_cast<std::uint64_t>(v);
}

// Whether two parameter values are the same setting: one kind and the same bits (a NaN is the
// same as itself, -0 is not 0), the same text, the same object.
bool sameValue(Value const& a, Value const& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Value::kType_None: return true;
        case Value::kType_Float: return bitsOf(a.toFloat()) == bitsOf(b.toFloat());
        case Value::kType_Double: return bitsOf(a.toDouble()) == bitsOf(b.toDouble());
        case Value::kType_Int: return a.toInt() == b.toInt();
        case Value::kType_UInt: return a.toUInt() == b.toUInt();
        case Value::kType_Bool: return a.toBool() == b.toBool();
        case Value::kType_Pixel: {
            Pixel const p = a.toPixel(), q = b.toPixel();
            return bitsOf(p.r) == bitsOf(q.r) && bitsOf(p.g) == bitsOf(q.g) && bitsOf(p.b) == bitsOf(q.b) &&
                   bitsOf(p.a) == bitsOf(q.a);
        }
        case Value::kType_Point: {
            Point2D const p = a.toPoint(), q = b.toPoint();
            return bitsOf(p.x) == bitsOf(q.x) && bitsOf(p.y) == bitsOf(q.y);
        }
        case Value::kType_Size: return a.toSize() == b.toSize();
        case Value::kType_String: return a.toString() == b.toString();
        case Value::kType_Matrix: return a.toMatrix() == b.toMatrix();
        case Value::kType_Custom: return a.custom() == b.custom();
        case Value::kType_Object:
        case Value::kType_Object2: return a.object() == b.object();
    }
    return false;
}

// One clip as the frame's picture depends on it: its layout and the digest of its pixels.
struct ClipKey {
    bool present = false;
    Image::Descriptor layout{};
    XXH128_hash_t digest{0, 0};

    bool operator==(ClipKey const& o) const {
        return present == o.present && layout.size == o.layout.size && layout.format == o.layout.format &&
               layout.channelMask == o.layout.channelMask && layout.alphaType == o.layout.alphaType &&
               layout.dod == o.layout.dod && XXH128_isEqual(digest, o.digest);
    }
};

// The clip's key; none for pixels outside host memory. Each row's pixels (not what pads the row)
// are digested on their own, in parallel, and the rows' digests in order.
std::optional<ClipKey> clipKey(Image const* image) {
    if (!image) return ClipKey{};
    if (image->type == Image::kType_Device || !image->data || image->pixelBytes <= 0) return std::nullopt;
    ClipKey key{true, image->descriptor()};
    int const y0 = image->dod.y0, height = image->dodHeight();
    std::size_t const bytes = std::size_t(image->dodWidth()) * std::size_t(image->pixelBytes);
    std::vector<XXH128_hash_t> rows(std::size_t(height > 0 ? height : 0));
    Parallel::forEachRow(
        y0, y0 + height, [&](int y) { rows[std::size_t(y - y0)] = XXH3_128bits(image->row<std::uint8_t const>(y), bytes); },
        -1, 16);
    key.digest = XXH3_128bits(rows.data(), rows.size() * sizeof(XXH128_hash_t));
    return key;
}

// Everything of the request the frame's picture depends on: all of it but the region.
bool sameRequest(Operator::OutputContext const& a, Operator::OutputContext const& b) {
    return a.flags == b.flags && a.size == b.size && a.channelMask == b.channelMask && a.format == b.format &&
           a.rowOrder == b.rowOrder && a.downsample == b.downsample && a.pixelAspect == b.pixelAspect &&
           a.origin == b.origin && a.host == b.host && a.engine == b.engine && a.time == b.time &&
           a.duration == b.duration && a.frameRate == b.frameRate && a.interlaced == b.interlaced &&
           a.field == b.field && a.resources == b.resources;
}

bool sameCompletion(Transition::CompletionValues const& a, Transition::CompletionValues const& b) {
    return bitsOf(a.eased) == bitsOf(b.eased) && bitsOf(a.peak) == bitsOf(b.peak) && bitsOf(a.mix) == bitsOf(b.mix) &&
           bitsOf(a.linear) == bitsOf(b.linear) && bitsOf(a.previousPeak) == bitsOf(b.previousPeak) &&
           a.select == b.select;
}

// What the frame's picture is made from.
struct FrameKey {
    ClipKey foreground, background;
    std::vector<Value> values;  // every parameter's, in declaration order
    Transition::CompletionValues completion;
    Operator::OutputContext request;
    Box frame;

    bool operator==(FrameKey const& o) const {
        if (!(foreground == o.foreground && background == o.background && sameCompletion(completion, o.completion) &&
              sameRequest(request, o.request) && frame == o.frame && values.size() == o.values.size()))
            return false;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!sameValue(values[i], o.values[i])) return false;
        return true;
    }
};

class DissolveMosaic : public DissolveMember {
public:
    static constexpr auto& kName = op_dissolveMosaic::kName;
    static inline kit::Decl<MosaicParams> const kMosaic{
        kit::param(
            "colorSmoothness",
            ParamDef(0.0, 0.0, 500.0)
                .setLabel("Color Smoothness")
                .setHint("smooths the colours first: a pyramid blur of value / 2 thousandths of the frame height"),
            &MosaicParams::colorSmoothness),
        kit::param(
            "size",
            ParamDef(20.0f, 0.0f, 200.0f)
                .setLabel("Size")
                .setHint("a tile's side: (value + 3) / 1000 x 0.54 of the picture's width and height (x Size X, Y)"),
            &MosaicParams::size),
        kit::param("sizeXY", pair(Point2D{100, 100}, 1, 300, "Size"), &MosaicParams::sizeXY),
        kit::param("shiftXY", pair(Point2D{0, 0}, -2000, 2000, "Shift"), &MosaicParams::shift),
        kit::param("shiftDriftXY", pair(Point2D{0, 0}, -2000, 2000, "Shift Drift"), &MosaicParams::drift),
        kit::param("scramble",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Scramble")
                       .setHint("percent of the cells down the grid a cell's picture may move, at random"),
                   &MosaicParams::scramble),
        kit::param("scrambleSeed", seedDef(), &MosaicParams::seed),
        kit::param("applyMode", kit::menu(kit::BlendMode::None, kit::blendModeItems()).setLabel("Blend Mode"),
                   &MosaicParams::applyMode),
        kit::param("applyMix",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Blend Mix")
                       .setHint("percent of the tiles mixed over the picture; 0 gives the picture back"),
                   &MosaicParams::applyMix),
    };
    static inline kit::Decl<PrismParams> const kPrism{
        kit::param("enable", ParamDef::boolean(true, ParamDef::kFlag_ReportChanges).setLabel("Enable"), &PrismParams::enable),
        kit::param("animate.depthDelta",
                   ParamDef(-40.0f, -100.0f, 100.0f)
                       .setLabel("Depth Delta")
                       .setHint("with Animate, the prism's depth at the peak: its path ends at the scale of depth "
                                "-value (below 0 nearer)"),
                   &PrismParams::depthDelta),
        kit::param("animate.angleDelta", ParamDef::angle(0.0f).setLabel("Angle Delta"), &PrismParams::angleDelta),
    };

    DissolveMosaic() : DissolveMember(kName, {0, 0, 0}, 60) {}

    using DissolveMember::init;
    // Notes every parameter the transition declares (its own, its children's, the base's): the
    // kept frame is keyed by all of their values.
    bool init(InitContext& ctx) override {
        parameters_.clear();
        NotingInitContext noting(ctx, parameters_);
        return DissolveMember::init(noting);
    }

    // One definition for the class, routing to the smear's own (found through a smear made for
    // the purpose: definitions live as long as the process); none when there is no smear.
    UiDefinition const* uiDef() const override {
        static UiDef const definition(kit::uiDefinitionOf(ops::PrismBlurTransition::kName));
        return &definition;
    }

    void initOperators(InitContext& ctx) override {
        kStyleRow.declare(ctx);
        ctx.beginGroup(ID("channelBlur"), String("Channel YUV Blur"), InitContext::kGroup_Collapsed);
        blur_.adapter().params().ignore(blur_.ids(&ops::ChannelYUVMultiBlur::Params::premultiply)).defaults(kit::Typed<ops::ChannelYUVMultiBlur>::defaults({.blur = 50, .scaleLuma = 21}));
        blur_.init(ctx);
        ctx.endGroup();
        {
            ScopedInitContextDelegate scoped(ID("mosaic"), ctx, true);
            ctx.beginGroup(ID("mosaic"), String("Mosaic"), InitContext::kGroup_Open);
            mosaic_.init(scoped);
            kMosaic.declare(scoped);
            ctx.endGroup();
        }
        {
            ScopedInitContextDelegate scoped(ID("prism"), ctx, true);
            ctx.beginGroup(ID("prism"), String("Prism"), InitContext::kGroup_Collapsed);
            kPrism.declare(scoped);
            prism_.adapter()
                .params()
                .ignore(prism_.ids(&Prism::applyMix, &Prism::applyMode, &Prism::xformScale, &Prism::positionStart,
                                   &Prism::positionEnd))
                .defaults(kit::Typed<ops::PrismBlurTransition>::defaults(shownPrism()));
            prism_.init(ctx);
            ctx.endGroup();
        }
    }

    // The smear as the group shows it: centred, scaling from 150 to 175 percent.
    static ops::PrismBlurTransition::Params shownPrism() {
        ops::PrismBlurTransition::Params p{};
        p.lockCenter = true;
        p.scaleStart = 150;
        p.scaleEnd = 175;
        return p;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        return prepareMember(output, in, out, nullptr, nullptr, {});
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

protected:
    // The mosaic's grid is the frame's.
    Box clipBox(InputContext const&, OutputContext const& out) const override {
        return Box(0, 0, out.size.width, out.size.height).unite(region(out));
    }

private:
    // What the regions of a frame are cut from: the plain dissolve of the clips and the chain run
    // on it, both over the frame; none without an outgoing clip. Where the chain is mixed into the
    // dissolve and the mix would not premultiply it over the region alone, it is held
    // premultiplied (once for the frame, not over the whole frame again for every tile).
    struct Frame {
        ImagePtr plain, chain;
    };
    // The frame's two pictures from the clips (loaded over the frame).
    Frame frameOf(ID const& output, InputContext const& in, EvalContext& ctx, CompletionValues const& v,
                  Box const& frame, ImagePtr const& foreground, ImagePtr const& background) const;

    kit::Child<ops::ChannelYUVMultiBlur> blur_{"channelBlur", true};
    kit::Child<ops::PrismBlurTransition> prism_{"prism", true};
    kit::Child<ops::Mosaic> mosaic_;
    std::vector<ID> parameters_;  // every parameter declared, in order

    // The last frame's pictures made on the CPU and what they were made from. The lock is held
    // while they are made, so tiles of one frame rendered side by side wait for the first of them
    // instead of each making the chain.
    mutable std::mutex keptMutex_;
    mutable Frame kept_;
    mutable FrameKey keptKey_;
};

bool DissolveMosaic::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    CompletionValues const v = completionFactors(in, ctx.output).values[0];
    // At its ends the blur, the tiles and the prism have no strength and the picture is one clip,
    // in every style: hand that clip on rather than tile the frame for nothing.
    if (handOnEnd(in, ctx, v)) return true;
    Box const r = region(ctx.output), frame = clipBox(in, ctx.output);
    ImagePtr foreground, background;
    loadInputsOver(frame, in, ctx, foreground, background);

    std::optional<FrameKey> key;
    if (engineOf(ctx).type() != Engine::kType_OpenCL) {
        std::optional<ClipKey> const f = clipKey(foreground.get()), b = clipKey(background.get());
        if (f && b) {
            key.emplace(FrameKey{*f, *b, {}, v, ctx.output, frame});
            key->values.reserve(parameters_.size());
            for (ID const& id : parameters_) key->values.push_back(in.getParam(id));
        }
    }
    Frame made;
    if (key) {
        std::lock_guard<std::mutex> const lock(keptMutex_);
        if (kept_.plain && keptKey_ == *key) {
            made = kept_;
        } else {
            made = frameOf(output, in, ctx, v, frame, foreground, background);
            // A render the host stopped may have left its children's work unfinished: not kept.
            if (!ctx.aborted()) {
                kept_ = made;
                keptKey_ = std::move(*key);
            }
        }
    } else {
        made = frameOf(output, in, ctx, v, frame, foreground, background);
    }
    ctx.image = made.chain;
    if (!made.plain) return true;  // no outgoing clip: no picture
    // The chain laid over the plain dissolve by the peak, over the region.
    if (kStyleRow.read(in, kName).style != Style::Animate) {
        CompletionValues w = v;
        w.select = 2;
        mix(output, in, ctx, made.plain, made.chain, w);
    }
    if (ctx.image && ctx.image->dod != r) ctx.image = engineOf(ctx).copyPadded(ctx.image, r);
    postProcess(output, in, ctx);
    return true;
}

DissolveMosaic::Frame DissolveMosaic::frameOf(ID const& output, InputContext const& in, EvalContext& ctx,
                                              CompletionValues const& v, Box const& frame, ImagePtr const& foreground,
                                              ImagePtr const& background) const {
    Box const saved = ctx.output.roi;
    ctx.output.roi = frame;
    mix(output, in, ctx, foreground, background, v);
    ImagePtr const plain = ctx.image;
    if (!plain) {
        ctx.output.roi = saved;
        return {};
    }
    Style const style = kStyleRow.read(in, kName).style;
    float const peak = v.peak;
    ScopedInputContextDelegate const mosaicScope(ID("mosaic"), in), prismScope(ID("prism"), in);
    MosaicParams const m = kMosaic.read(mosaicScope, kName);
    PrismParams const pr = kPrism.read(prismScope, kName);

    // A blur of nothing is not run: the YUV round trip alone would move the colours.
    if (blur_.exists() && ctx.image) {
        ops::ChannelYUVMultiBlur::Params b = blur_.read(in);
        b.blur *= style == Style::Animate ? peak : 1.0f;
        b.premultiply = true;
        ImagePtr const picture = ctx.image;
        if (b.blur != 0) blur_.changed(in, b).input(picture).run(ctx);
    }
    // The prism's path at this frame; its smear reads only part of the frame (at scales above
    // 100 percent the middle of it), and the tiles are laid over that part alone: the grid is
    // still the frame's, so each tile is the whole frame's.
    bool const prism = pr.enable && prism_.exists();
    ops::PrismBlurTransition::Params path{};
    Box tiles = frame;
    if (prism) {
        path = prism_.read(in);
        if (style == Style::Animate) {
            float const d = pr.depthDelta * -0.01f * peak;
            path.angleStart = 0;
            path.angleEnd = pr.angleDelta * peak;
            path.scaleStart = 100;
            path.scaleEnd = 100.0f * depthScale(d);
            path.falloff *= peak;
        }
        Box const reads = prism_.changed(in, path).reads(ctx.output, frame).intersect(frame);
        if (!reads.isEmpty()) tiles = reads;
    }
    float const sizeFactor = style != Style::Blend ? peak : 1.0f;
    std::int32_t const seed =
        m.seed.type() == Value::kType_Int || m.seed.type() == Value::kType_UInt ? m.seed.toInt() : 0;
    if (mosaic_.exists() && ctx.image) {
        ctx.output.roi = tiles;
        ImagePtr const picture = ctx.image;
        mosaic_(mosaicScope, {.colorSmoothness = m.colorSmoothness,
                              .size = sizeFactor * m.size,
                              .scramble = m.scramble * peak,
                              .applyMix = m.applyMix,
                              .sizeXY = m.sizeXY,
                              .shiftXY = {m.shift.x + m.drift.x * v.linear, m.shift.y + m.drift.y * v.linear},
                              .scrambleSeed = seed,
                              .applyMode = m.applyMode})
            .input(picture)
            .run(ctx);
        ctx.output.roi = frame;
    }
    if (prism && ctx.image) {
        ImagePtr const picture = ctx.image;
        prism_.changed(in, path).input(picture).run(ctx);
    }
    ctx.output.roi = saved;
    if (style == Style::Animate || !ctx.image) return {plain, ctx.image};
    // Between its ends the final mix on the CPU premultiplies a straight chain as it reads it, by
    // the engine's arithmetic and over the region alone (DissolveTransition::mixOnHost): the chain
    // is kept as it came. Where the mix would premultiply the whole chain for every region, it is
    // premultiplied once here.
    float const a = (100.0f - peak * 100.0f) / 100.0f;
    bool const readsStraight = engineOf(ctx).type() == Engine::kType_CPU && a != 0.0f && a != 1.0f &&
                               kit::hostFloatRGBA(*plain) && kit::hostFloatRGBA(*ctx.image);
    return {plain, readsStraight ? ctx.image : engineOf(ctx).premultiply(ctx.image)};
}

kit::Registration<DissolveMosaic> const registration("DissolveMosaic", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveMosaic
