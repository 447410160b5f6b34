/*
 * Shared groundwork for operators: it builds the rows that declare ports, parameters and groups,
 * reads parameter values, and brings source pictures into the alpha state an effect asks for.
 * evalSource leaves the input in the context, and beginFilter turns that into a source, a box and
 * a note of any conversion still to be done while reading. Packed float RGBA in host memory on the
 * CPU engine can be converted as it is read or where it lies; other pictures go through the
 * engine's own conversion. UiRules keeps dependent controls current from tables of triggers and
 * targets.
 */
#include "framework/Kit.h"

#include <bit>
#include <cstdint>

#include "core/Parallel.h"
#include "framework/AlphaInPlace.h"
#include "framework/Filter.h"
#include "framework/OperatorManager.h"
#include "framework/PixelLanes.h"
#include "framework/UiRules.h"
#include "image/AlphaRows.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx::kit {

namespace {
// Fills in kind and id alone; the builders below add the fields their kind uses, and the rest keep
// their defaults.
AnyRow row(RowKind kind, char const* id) {
    AnyRow r;
    r.kind = kind;
    r.id = ID(id);
    return r;
}
}  // namespace

AnyRow input(char const* id, PortDef port) {
    AnyRow r = row(RowKind::Input, id);
    r.port = std::move(port);
    return r;
}

AnyRow input(char const* id, char const* label) { return input(id, PortDef::rgba(String(label))); }

AnyRow output(char const* id, char const* label) { return output(id, PortDef::rgba(String(label))); }

AnyRow output(char const* id, PortDef port) {
    AnyRow r = row(RowKind::Output, id);
    r.port = std::move(port);
    return r;
}

AnyRow param(char const* id, ParamDef def) {
    AnyRow r = row(RowKind::Param, id);
    r.def = std::move(def);
    return r;
}

AnyRow group(char const* id, char const* label, Operator::InitContext::GroupMode mode) {
    AnyRow r = row(RowKind::BeginGroup, id);
    r.label = String(label);
    r.mode = mode;
    return r;
}

AnyRow endGroup() { return row(RowKind::EndGroup, ""); }

AnyRow setValue(char const* id, Value value) {
    AnyRow r = row(RowKind::SetValue, id);
    r.value = std::move(value);
    return r;
}

// The name travels in the row's id field.
AnyRow children(char const* name) { return row(RowKind::Children, name); }

// Always throws, which is why engineOf can dereference the engine after its check.
void fail(char const* op, std::string const& message) { throw MessageException(std::string(op) + ": " + message); }

Engine& engineOf(char const* op, Operator::EvalContext const& ctx) {
    if (!ctx.output.engine) fail(op, "the evaluation context has no engine");
    return *ctx.output.engine;
}

// A null result tells the caller there is no picture to work on. The engine is checked after that,
// so its absence is an error only when there is a picture.
Engine* evalSource(char const* op, Operator::InputContext const& in, Operator::EvalContext& ctx) {
    in.eval(kInputId, ctx);
    if (!ctx.image) return nullptr;
    return &engineOf(op, ctx);
}

namespace detail {

Value orDefault(Value const& v, ParamDef const& def) { return v.empty() ? def.defaultValue : v; }

// Values of different types differ even when their numbers agree, as with an int 1 and a float 1.
// Comparing bits also makes 0.0 and -0.0 differ, while a NaN equals another with the same bits.
bool sameValue(Value const& a, Value const& b) {
    if (a.type() != b.type()) return false;
    // Numbers to the bit: a parent's value a millionth from the user's is a change (the text form
    // keeps six decimals).
    auto same = [](float x, float y) { return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y); };
    switch (a.type()) {
    case Value::kType_Float: return same(a.toFloat(), b.toFloat());
    case Value::kType_Double:
        return std::bit_cast<std::uint64_t>(a.toDouble()) == std::bit_cast<std::uint64_t>(b.toDouble());
    case Value::kType_Point: {
        Point2D const p = a.toPoint(), q = b.toPoint();
        return same(p.x, q.x) && same(p.y, q.y);
    }
    case Value::kType_Pixel: {
        Pixel const p = a.toPixel(), q = b.toPixel();
        return same(p.r, q.r) && same(p.g, q.g) && same(p.b, q.b) && same(p.a, q.a);
    }
    default: return a.toString() == b.toString();
    }
}

float readFloat(Value const& v) { return v.toFloat(); }

// A single number serves both axes, so 3 reads as (3, 3). An empty value or any other type gives
// the default point.
Point2D readPoint(Value const& v) {
    switch (v.type()) {
    case Value::kType_Point: return v.toPoint();
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt: {
        float const f = v.toFloat();
        return Point2D{f, f};
    }
    default: return Point2D{};
    }
}

// The tolerant counterpart of readMenu: a value that matches no item gives the fallback where
// readMenu throws.
int menuIndexOr(Value const& v, StringList const& items, int fallback) {
    int const index = ParamHelper::getEnum(v, items);
    return index >= 0 && std::size_t(index) < items.size() ? index : fallback;
}

int readMenu(Value const& v, ParamDef const& def, char const* param) {
    std::int32_t const index = ParamHelper::getEnum(v, def.items);
    if (index < 0 || std::size_t(index) >= def.items.size()) {
        // The message lists the allowed items, so whoever set the value can see what would have
        // been accepted.
        std::string items;
        for (String const& item : def.items) items += (items.empty() ? "" : ", ") + item.str();
        throw MessageException(std::string("\"") + param + "\" " + v.toString().str() + " is none of " + items);
    }
    return index;
}

// Tells whether a result described by made can be written over src's own pixels. The descriptors
// must be equal, since the picture keeps its layout, box and alpha state. A StraightView is
// refused because its pixels belong to the stored picture and are not yet in the state its label
// gives.
bool writableOver(Engine const& engine, Image const& src, Image::Descriptor const& made) {
    return engine.type() == Engine::kType_CPU && src.type == Image::kType_Host && src.data && !src.isShared() &&
           !src.clMem && !src.dod.isEmpty() && src.descriptor() == made &&
           dynamic_cast<StraightView const*>(&src) == nullptr;
}

// Under the Premultiplied rule the output decides: an output that wants straight alpha leaves the
// picture as it is.
bool premultiplies(AlphaRule alpha, Operator::OutputContext const& out) {
    return alpha == AlphaRule::Always || (alpha == AlphaRule::Premultiplied && !out.straightAlpha());
}

ImagePtr byAlphaRule(Engine& engine, ImagePtr image, AlphaRule alpha, Operator::OutputContext const& out) {
    if (alpha == AlphaRule::Straight) return engine.straighten(std::move(image));
    if (premultiplies(alpha, out)) return engine.premultiply(std::move(image));
    return image;
}

namespace {

// Whether a picture's pixels can be read converted by the CPU rows: float RGBA, packed, in host memory.
bool readableAsFloats(Engine const& engine, Image const& image) {
    return engine.type() == Engine::kType_CPU && hostFloatRGBA(image) && !image.dod.isEmpty();
}

// The alpha states Engine::premultiply and Engine::straighten convert (an unknown state counts as
// straight for the first and as premultiplied for the second).
bool premultipliable(Image const& image) {
    return image.alphaType == Image::ALPHA_UNKNOWN || image.alphaType == Image::ALPHA_STRAIGHT;
}
bool straightenable(Image const& image) {
    return image.alphaType == Image::ALPHA_UNKNOWN || image.alphaType == Image::ALPHA_PREMULT;
}

}  // namespace

// Carries out for real what the rows would do while reading. It starts from stored and not from
// src, because src is already labelled with the target state and the engine would take it as
// converted.
ImagePtr converted(Engine& engine, ImagePtr const& src, ImagePtr const& stored, AlphaRead read) {
    switch (read) {
    case AlphaRead::AsStored: return src;
    case AlphaRead::Premultiply: return engine.premultiply(stored);
    case AlphaRead::Straighten: return engine.straighten(stored);
    // Both steps run although they nearly cancel out: dividing by alpha and multiplying back can
    // round, so the stored pixels are no exact substitute.
    case AlphaRead::StraightenPremultiply: return engine.premultiply(engine.straighten(stored));
    }
    return src;
}

ImagePtr materialized(Engine& engine, ImagePtr const& image) {
    // Recognizes StraightView alone. The relabelled plain images that beginFilter makes pass
    // through unchanged; those need converted with the setup's read.
    if (auto const* view = dynamic_cast<StraightView const*>(image.get())) return engine.straighten(view->stored());
    return image;
}

// Expects a picture in ctx.image, as evalSource checks. With asItReads the caller takes on the
// conversion named by s.read; without it s.src already holds converted pixels. A view that cannot
// be read that way is straightened for real first and then treated like any other picture.
Setup beginFilter(char const* op, Operator::EvalContext& ctx, AlphaRule alpha, bool clipToInput, bool asItReads) {
    Setup s;
    s.engine = &engineOf(op, ctx);
    Engine& engine = *s.engine;
    ImagePtr ready;
    bool viewed = false;  // a straightened view: its stored pixels are premultiplied
    if (auto const* view = dynamic_cast<StraightView const*>(ctx.image.get())) {
        viewed = asItReads && readableAsFloats(engine, *view->stored());
        ready = viewed ? view->stored() : engine.straighten(view->stored());
    } else {
        ready = engine.ready(ctx.image);
    }
    if (viewed) {
        // Straightened as read, then as the rule takes a straight picture.
        bool const premultiply = alpha != AlphaRule::Straight && premultiplies(alpha, ctx.output);
        s.read = premultiply ? AlphaRead::StraightenPremultiply : AlphaRead::Straighten;
        s.stored = ready;
        s.src = new StraightView(ready);
        // The label names the state the rows deliver, not that of the stored pixels.
        if (premultiply) s.src->alphaType = Image::ALPHA_PREMULT;
    } else if (asItReads && ready && readableAsFloats(engine, *ready)) {
        // A premultiplied picture under the Straight rule is read with Straighten; the same
        // picture under Always needs nothing and is handed on as it is.
        if (alpha == AlphaRule::Straight && straightenable(*ready))
            s.read = AlphaRead::Straighten;
        else if (alpha != AlphaRule::Straight && premultiplies(alpha, ctx.output) && premultipliable(*ready))
            s.read = AlphaRead::Premultiply;
        // The new image below is made over this picture's data pointer, so s.stored must be kept
        // for as long as s.src is read.
        s.stored = ready;
        s.src = s.read == AlphaRead::AsStored ? ready
                                              : ImagePtr(new Image(StraightView::as(*ready, s.read == AlphaRead::Premultiply
                                                                                           ? Image::ALPHA_PREMULT
                                                                                           : Image::ALPHA_STRAIGHT),
                                                                   ready->data, ready->rowBytes));
    } else {
        s.src = byAlphaRule(engine, ready, alpha, ctx.output);
    }
    // With clipToInput a region of 0 to 100 over a source of 20 to 60 gives 20 to 60; otherwise
    // regionOf decides from the same two boxes.
    s.box = clipToInput ? ctx.output.roi.intersect(s.src->dod) : regionOf(ctx.output.roi, s.src->dod);
    return s;
}

}  // namespace detail

namespace {

// Whether `image` may be converted where it lies: on the CPU engine, float RGBA pixels of its own
// in host memory, of the alpha state the conversion changes, and no holder but the one reference
// handed over.
bool convertibleInPlace(Engine const& engine, Image const& image, bool premultiply) {
    // A picture already in the target state fails the test and goes to the engine instead, so its
    // pixels are not converted a second time. An unknown state counts as the one to convert from,
    // for either direction.
    Image::AlphaType const from = premultiply ? Image::ALPHA_STRAIGHT : Image::ALPHA_PREMULT;
    return engine.type() == Engine::kType_CPU && image.referenceCount() == 1 && image.data && !image.isShared() &&
           !image.clMem && image.format == Image::kFormat_Float && image.channelMask == Image::kChannelMask_RGBA &&
           (image.alphaType == from || image.alphaType == Image::ALPHA_UNKNOWN) && !image.dod.isEmpty() &&
           dynamic_cast<StraightView const*>(&image) == nullptr;
}

// The engine's rows of the conversion (alpharows, as Engine::swizzle runs them) over the data box,
// each row read and written in place.
ImagePtr convertedInPlace(ImagePtr image, bool premultiply) {
    Box const b = image->dod;
    int const width = b.width();
    auto const row = premultiply ? &alpharows::premultiply : &alpharows::straighten;
    // Rows do not depend on each other, so they can run in parallel, and source and destination
    // are the same pointer.
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* const p = reinterpret_cast<float*>(image->pixel(b.x0, y));
        row(p, p, width, alpharows::Lanes::Widest);
    });
    // The label changes after the last row is done, so it matches the pixels again when the
    // picture is returned.
    image->alphaType = premultiply ? Image::ALPHA_PREMULT : Image::ALPHA_STRAIGHT;
    return image;
}

}  // namespace

// Callers should move their reference in. A copy kept elsewhere raises the count to 2, and the
// engine's conversion is used so that the other holder's pixels stay untouched.
ImagePtr premultipliedOwn(Engine& engine, ImagePtr image) {
    if (image && convertibleInPlace(engine, *image, true)) return convertedInPlace(std::move(image), true);
    return engine.premultiply(std::move(image));
}

ImagePtr straightenedOwn(Engine& engine, ImagePtr image) {
    if (image && convertibleInPlace(engine, *image, false)) return convertedInPlace(std::move(image), false);
    return engine.straighten(std::move(image));
}

// Whether the picture can be straightened while reading is settled once here; the methods below
// choose their path by it. A picture that is already straight is not viewable and takes the
// ordinary path.
StraightSource::StraightSource(Engine& engine, ImagePtr const& image) : engine_(engine), ready_(engine.ready(image)) {
    viewable_ = ready_ && detail::readableAsFloats(engine, *ready_) && detail::straightenable(*ready_);
}

// A view goes only to a child that says it converts as it reads. Another child would take the
// still premultiplied pixels for straight ones, so it gets a real picture, as does a null child.
ImagePtr StraightSource::forChild(Operator const* child) {
    auto const* reads = dynamic_cast<ReadsAlpha const*>(child);
    if (viewable_ && reads && reads->alphaAsItReads()) return new StraightView(ready_);
    return picture();
}

ImagePtr StraightSource::forRows() { return viewable_ ? ImagePtr(new StraightView(ready_)) : picture(); }

// Converted on first demand and kept, so several children that need real pixels share one
// conversion. With no source it stays null.
ImagePtr const& StraightSource::picture() {
    if (!straight_ && ready_) straight_ = engine_.straighten(ready_);
    return straight_;
}

// On the viewable path straightening and premultiplying happen in one pass over the part inside
// within, without an intermediate picture. On the other path within is not applied, and the result
// covers the whole picture, so callers cannot count on the smaller box.
ImagePtr StraightSource::premultiplied(Box const& within) {
    if (!ready_) return nullptr;
    if (!viewable_) return engine_.premultiply(picture());
    Image::Descriptor d = ready_->descriptor();
    d.alphaType = Image::ALPHA_PREMULT;
    d.dod = d.dod.intersect(within);
    ImagePtr const out = engine_.create(d, Image::kType_Engine);
    // A local for this pass only; reading through it gives straight pixels, which the two
    // functions below premultiply.
    StraightView const view(ready_);
    // Eight pixels at a time in lanes, kit::premultiplied's products (the same bits).
    lanes::mapLayerQuads(
        "straightSource", *out, d.dod,
        [](lanes::Quad const& v, lanes::Quad& o) LANES_INLINE {
            o = v;
            lanes::premultiply(o);
        },
        [](Pixel const& v) { return kit::premultiplied(v); }, pixelsOf(view));
    return out;
}

// The box becomes the data box of the result, while the rest follows the source. The alpha state
// is worked out from the channel mask as well, not simply copied.
Image::Descriptor outputDescriptor(Image const& source, Box const& box) {
    return Image::Descriptor{source.size, source.format, source.channelMask,
                             Image::alphaFor(source.channelMask, source.alphaType), box};
}

Image::Descriptor floatDescriptor(Image const& source, Box const& box) {
    Image::Descriptor d = outputDescriptor(source, box);
    d.format = Image::kFormat_Float;
    return d;
}

// Evaluates a further input on a copy of the context, so the picture already in ctx.image is not
// replaced. Clearing the copy's image keeps the first picture from passing for the second when the
// input delivers none. Without an engine the picture is returned as it came, not made ready.
ImagePtr evalInput(Operator::InputContext const& in, Operator::EvalContext const& ctx, ID const& id) {
    Operator::EvalContext other(ctx);
    other.image = nullptr;
    in.eval(id, other);
    if (!other.image) return nullptr;
    if (!ctx.output.engine) return other.image;
    return ctx.output.engine->ready(other.image);
}

OclKernelPtr kernel(char const* op, Engine& engine, char const* name) {
    return OclEngine::requireKernel(engine, ID(name), op);
}

void UiRules::changed(ID const& id, ChangeContext const& ctx) const {
    // Setters run before the enable rules, so a rule's condition can see the values they have just
    // written.
    for (ChangeRule const& setter : setters_)
        if (setter.trigger == id) setter.apply(ctx);
    // The target is passed on as the table has it, including one that ends in "*".
    for (EnableRule const& rule : rules_)
        for (ID const& trigger : rule.triggers)
            if (trigger == id) ctx.update(rule.target);
    UiDefinition::changed(id, ctx);
}

void UiRules::update(ID const& id, UpdateContext const& ctx) const {
    for (EnableRule const& rule : rules_) {
        // A target "glow.*" has the suffix "*" and the base "glow", so it covers "glow.radius" and
        // the other identifiers under that base.
        bool const group = rule.target.suffix() == ID("*");
        if (rule.target != id && !(group && id.hasBase(rule.target.base().c_str()))) continue;
        // Matching rules are applied one after another in table order and are not combined; two
        // rules of the same sort for one control make two calls, the later one last.
        if (rule.visibility)
            ctx.setVisible(id, rule.when(ctx));
        else
            ctx.setEnabled(id, rule.when(ctx));
    }
    UiDefinition::update(id, ctx);
}

void markStandIn(ID const& id) { OperatorManager::get().markStandIn(id); }

}  // namespace fxx::kit
