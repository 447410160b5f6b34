#include "framework/Kit.h"

#include "framework/Filter.h"
#include "framework/OperatorManager.h"
#include "framework/UiRules.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx::kit {

namespace {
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

AnyRow children(char const* name) { return row(RowKind::Children, name); }

void fail(char const* op, std::string const& message) { throw MessageException(std::string(op) + ": " + message); }

namespace detail {

Value orDefault(Value const& v, ParamDef const& def) { return v.empty() ? def.defaultValue : v; }

bool sameValue(Value const& a, Value const& b) { return a.type() == b.type() && a.toString() == b.toString(); }

float readFloat(Value const& v) { return v.toFloat(); }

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

int menuIndexOr(Value const& v, StringList const& items, int fallback) {
    int const index = ParamHelper::getEnum(v, items);
    return index >= 0 && std::size_t(index) < items.size() ? index : fallback;
}

int readMenu(Value const& v, ParamDef const& def, char const* param) {
    std::int32_t const index = ParamHelper::getEnum(v, def.items);
    if (index < 0 || std::size_t(index) >= def.items.size()) {
        std::string items;
        for (String const& item : def.items) items += (items.empty() ? "" : ", ") + item.str();
        throw MessageException(std::string("\"") + param + "\" " + v.toString().str() + " is none of " + items);
    }
    return index;
}

bool premultiplies(AlphaRule alpha, Operator::OutputContext const& out) {
    return alpha == AlphaRule::Always || (alpha == AlphaRule::Premultiplied && !out.straightAlpha());
}

ImagePtr byAlphaRule(Engine& engine, ImagePtr image, AlphaRule alpha, Operator::OutputContext const& out) {
    if (alpha == AlphaRule::Straight || alpha == AlphaRule::StraightAsRead) return engine.straighten(std::move(image));
    if (premultiplies(alpha, out)) return engine.premultiply(std::move(image));
    return image;
}

bool straightenConverts(Image const& image) {
    return image.channelMask == Image::kChannelMask_RGBA && !image.dod.isEmpty() &&
           (image.alphaType == Image::ALPHA_UNKNOWN || image.alphaType == Image::ALPHA_PREMULT);
}

Image::Descriptor straightDescriptor(Image::Descriptor d, Image const& src) {
    if (d.channelMask == Image::kChannelMask_RGBA && d.alphaType == src.alphaType && straightenConverts(src))
        d.alphaType = Image::ALPHA_STRAIGHT;
    return d;
}

Setup beginFilter(char const* op, Operator::EvalContext& ctx, AlphaRule alpha, bool clipToInput) {
    Setup s;
    s.engine = ctx.output.engine;
    if (!s.engine) fail(op, "the evaluation context has no engine");
    ImagePtr ready = s.engine->ready(ctx.image);
    // Straightened as read: host pixels the leaf's rows divide as they go, no pass of their own.
    s.straightens = alpha == AlphaRule::StraightAsRead && s.engine->type() != Engine::kType_OpenCL && ready &&
                    ready->type == Image::kType_Host && ready->data && straightenConverts(*ready);
    s.src = s.straightens ? std::move(ready) : byAlphaRule(*s.engine, std::move(ready), alpha, ctx.output);
    s.box = clipToInput ? ctx.output.roi.intersect(s.src->dod) : regionOf(ctx.output.roi, s.src->dod);
    return s;
}

}  // namespace detail

Image::Descriptor outputDescriptor(Image const& source, Box const& box) {
    return Image::Descriptor{source.size, source.format, source.channelMask,
                             Image::alphaFor(source.channelMask, source.alphaType), box};
}

Image::Descriptor floatDescriptor(Image const& source, Box const& box) {
    Image::Descriptor d = outputDescriptor(source, box);
    d.format = Image::kFormat_Float;
    return d;
}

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
    for (ChangeRule const& setter : setters_)
        if (setter.trigger == id) setter.apply(ctx);
    for (EnableRule const& rule : rules_)
        for (ID const& trigger : rule.triggers)
            if (trigger == id) ctx.update(rule.target);
    UiDefinition::changed(id, ctx);
}

void UiRules::update(ID const& id, UpdateContext const& ctx) const {
    for (EnableRule const& rule : rules_)
        if (rule.target == id) ctx.setEnabled(id, rule.when(ctx));
    UiDefinition::update(id, ctx);
}

void markStandIn(ID const& id) { OperatorManager::get().markStandIn(id); }

}  // namespace fxx::kit
