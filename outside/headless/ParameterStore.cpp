/*
 * Keeps one effect instance's parameters in a map by identifier, beside a list of identifiers in
 * creation order and a stack of open groups. Everything is added through create, groups included,
 * so an identifier taken by a group is closed to ordinary parameters as well. Timed reads go
 * through valueAt, which finds the neighbouring keyframes and lets interpolate blend them. The
 * setters return false for an unknown identifier and add nothing.
 */
#include "outside/headless/ParameterStore.h"

namespace fxx::headless {

char const* kindName(ParameterKind kind) {
    switch (kind) {
    case ParameterKind::FloatSlider: return "float";
    case ParameterKind::IntSlider: return "int";
    case ParameterKind::Toggle: return "toggle";
    case ParameterKind::Popup: return "popup";
    case ParameterKind::Color: return "color";
    case ParameterKind::Point: return "point";
    case ParameterKind::String: return "string";
    case ParameterKind::PushButton: return "button";
    case ParameterKind::Custom: return "custom";
    case ParameterKind::ImageReference: return "image";
    case ParameterKind::Group: return "group";
    }
    return "?";
}

namespace {

double lerp(double a, double b, double t) { return a + (b - a) * t; }

ParameterValue interpolate(ParameterValue const& a, ParameterValue const& b, double t) {
    // The two keyframes may hold different types, and std::get would throw on b, so the earlier
    // value is held instead.
    if (a.index() != b.index()) return a;
    if (auto const* x = std::get_if<double>(&a)) return lerp(*x, std::get<double>(b), t);
    if (auto const* p = std::get_if<FxPoint2D>(&a)) {
        FxPoint2D const& q = std::get<FxPoint2D>(b);
        return FxPoint2D{lerp(p->x, q.x, t), lerp(p->y, q.y, t)};
    }
    if (auto const* c = std::get_if<Color>(&a)) {
        Color const& d = std::get<Color>(b);
        return Color{lerp(c->red, d.red, t), lerp(c->green, d.green, t), lerp(c->blue, d.blue, t)};
    }
    return a;  // held until the next keyframe
}

}  // namespace

bool ParameterStore::create(HostParameter parameter) {
    if (parameters_.count(parameter.id)) {
        errors_.push_back("parameter " + std::to_string(parameter.id) + " created twice");
        return false;
    }
    // The enclosing group comes from the stack, whatever the caller put in the field; order is
    // read before the push, so the first parameter gets 0.
    parameter.group = groupStack_.empty() ? 0 : groupStack_.back();
    parameter.order = int(order_.size());
    // Index 0 is monostate, meaning no starting value was given.
    if (parameter.value.index() == 0) parameter.value = parameter.defaultValue;
    order_.push_back(parameter.id);
    parameters_.emplace(parameter.id, std::move(parameter));
    return true;
}

bool ParameterStore::startGroup(std::string const& name, std::uint32_t id, FxParameterFlags flags) {
    HostParameter group;
    group.id = id;
    group.kind = ParameterKind::Group;
    group.name = name;
    group.flags = flags;
    if (!create(std::move(group))) return false;
    groupStack_.push_back(id);
    return true;
}

bool ParameterStore::endGroup() {
    if (groupStack_.empty()) {
        errors_.push_back("group ended without a group open");
        return false;
    }
    groupStack_.pop_back();
    return true;
}

HostParameter const* ParameterStore::find(std::uint32_t id) const {
    auto it = parameters_.find(id);
    return it == parameters_.end() ? nullptr : &it->second;
}

HostParameter* ParameterStore::find(std::uint32_t id) {
    auto it = parameters_.find(id);
    return it == parameters_.end() ? nullptr : &it->second;
}

ParameterValue ParameterStore::valueAt(std::uint32_t id, CMTime time) const {
    HostParameter const* p = find(id);
    if (!p) return {};
    // An invalid, indefinite or infinite time has no place among keyframes, so it reads the
    // constant even when keyframes exist.
    if (p->keyframes.empty() || !CMTIME_IS_NUMERIC(time)) return p->value;
    // lower_bound gives the first keyframe not before the time. With 1.0 at 0 s and 3.0 at 1 s, a
    // read at 0.25 s gets t = 0.25 and returns 1.5.
    auto next = p->keyframes.lower_bound(time);
    if (next == p->keyframes.end()) return std::prev(next)->second;
    if (next == p->keyframes.begin() || CMTimeCompare(next->first, time) == 0) return next->second;
    auto prev = std::prev(next);
    double t0 = CMTimeGetSeconds(prev->first), t1 = CMTimeGetSeconds(next->first);
    // Two distinct times can round to the same double; the guard then avoids dividing by zero.
    double t = t1 > t0 ? (CMTimeGetSeconds(time) - t0) / (t1 - t0) : 0.0;
    return interpolate(prev->second, next->second, t);
}

bool ParameterStore::setValueAt(std::uint32_t id, CMTime time, ParameterValue value) {
    HostParameter* p = find(id);
    if (!p) return false;
    if (p->keyframes.empty() || !CMTIME_IS_NUMERIC(time)) p->value = std::move(value);
    else p->keyframes[time] = std::move(value);
    return true;
}

bool ParameterStore::setConstant(std::uint32_t id, ParameterValue value) {
    HostParameter* p = find(id);
    if (!p) return false;
    // Reads prefer keyframes, so the new constant would stay hidden if they were kept.
    p->keyframes.clear();
    p->value = std::move(value);
    return true;
}

bool ParameterStore::setKeyframe(std::uint32_t id, CMTime time, ParameterValue value) {
    HostParameter* p = find(id);
    if (!p || !CMTIME_IS_NUMERIC(time)) return false;
    p->keyframes[time] = std::move(value);
    return true;
}

bool ParameterStore::setFlags(std::uint32_t id, FxParameterFlags flags) {
    HostParameter* p = find(id);
    if (!p) return false;
    p->flags = flags;
    return true;
}

}  // namespace fxx::headless
