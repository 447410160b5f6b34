#include "host/fxservice/Effects.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <vector>

#include "core/Exception.h"
#include "core/ParamDef.h"
#include "framework/OperatorManager.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/FilterSet.h"
#include "host/PluginContext.h"
#include "outside/headless/HostAPIs.h"

namespace fxservice {

using fxx::ParamDef;
using fxx::Value;

char const* kindName(std::int32_t type) {
    switch (type) {
    case ParamDef::kType_Float: return "number";
    case ParamDef::kType_Angle: return "angle";
    case ParamDef::kType_Bool: return "boolean";
    case ParamDef::kType_Int: return "integer";
    case ParamDef::kType_Enum: return "choice";
    case ParamDef::kType_Color: return "colour";
    case ParamDef::kType_Point: return "point";
    case ParamDef::kType_Pair: return "size";
    case ParamDef::kType_String: return "text";
    case ParamDef::kType_Path: return "path";
    case ParamDef::kType_Custom: return "data";
    case ParamDef::kType_Input: return "image";
    case ParamDef::kType_Button: return "button";
    default: return "other";
    }
}

namespace {

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

bool has(Value const& v) { return v.type() != Value::kType_None; }

// The limits a value must keep: the hard limits, else the slider's.
bool limits(ParamDef const& d, double& lo, double& hi) {
    Value const& min = has(d.minimum) ? d.minimum : d.sliderMin;
    Value const& max = has(d.maximum) ? d.maximum : d.sliderMax;
    if (!has(min) || !has(max)) return false;
    if (min.type() == Value::kType_Point) lo = min.toPoint().x, hi = max.toPoint().x;
    else lo = min.toDouble(), hi = max.toDouble();
    return lo < hi;
}

}  // namespace

std::string defaultText(ParamDef const& d) {
    Value const& v = d.defaultValue;
    switch (d.type) {
    case ParamDef::kType_Enum: {
        std::int32_t const i = v.toInt();
        return i >= 0 && std::size_t(i) < d.items.size() ? d.items[std::size_t(i)].str() : std::to_string(i);
    }
    case ParamDef::kType_Color: {
        fxx::Pixel const p = v.toPixel();
        return number(p.r) + "," + number(p.g) + "," + number(p.b);
    }
    case ParamDef::kType_Point:
    case ParamDef::kType_Pair: {
        fxx::Point2D const p = v.toPoint();
        return number(p.x) + "," + number(p.y);
    }
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: return number(v.toDouble());
    case ParamDef::kType_Bool: return v.toBool() ? "true" : "false";
    case ParamDef::kType_Custom:
    case ParamDef::kType_Button: return "";
    default: return v.toString().str();
    }
}

std::string rangeText(ParamDef const& d) {
    if (d.type == ParamDef::kType_Enum) {
        std::string items;
        for (std::size_t i = 0; i < d.items.size(); ++i) {
            if (i) items += '|';
            items += d.items[i].str();
        }
        return items;
    }
    double lo, hi;
    if ((d.type == ParamDef::kType_Float || d.type == ParamDef::kType_Angle || d.type == ParamDef::kType_Int ||
         d.type == ParamDef::kType_Pair) &&
        limits(d, lo, hi))
        return number(lo) + " .. " + number(hi);
    return "";
}

namespace {

std::vector<double> numbers(std::string const& text, std::size_t minCount, std::size_t maxCount) {
    std::vector<double> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t const comma = text.find(',', start);
        std::string const part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        errno = 0;
        double const v = std::strtod(part.c_str(), &end);
        if (part.empty() || errno != 0 || *end != 0 || !std::isfinite(v) || std::isspace(static_cast<unsigned char>(part[0])))
            return {};
        out.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (out.size() < minCount || out.size() > maxCount) return {};
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value a text stands for, by the parameter's kind; nothing (with what is expected) otherwise.
// `keepLimits` false takes numbers beyond the declared limits too (values the host already held).
std::optional<Value> parse(ParamDef const& d, std::string const& text, std::string& expected, bool keepLimits = true) {
    double lo = 0, hi = 0;
    bool const limited = limits(d, lo, hi) && keepLimits;
    // A limit is compared at the precision it is declared in: a float minimum of 0.1f is the 0.1
    // that --describe shows, not the double just above it.
    Value const& declared = has(d.minimum) ? d.minimum : d.sliderMin;
    bool const single = declared.type() == Value::kType_Float || declared.type() == Value::kType_Point;
    auto within = [&](double v) {
        if (!limited) return true;
        if (single) return float(v) >= float(lo) && float(v) <= float(hi);
        return v >= lo && v <= hi;
    };
    std::string const range = limited ? " from " + number(lo) + " to " + number(hi) : "";
    switch (d.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: {
        expected = std::string("a number") + range;
        std::vector<double> v = numbers(text, 1, 1);
        if (v.empty() || !within(v[0])) return std::nullopt;
        return Value(v[0]);
    }
    case ParamDef::kType_Int: {
        expected = std::string("an integer") + range;
        std::vector<double> v = numbers(text, 1, 1);
        if (v.empty() || v[0] != std::trunc(v[0]) || !within(v[0]) || std::fabs(v[0]) > 2147483647.0) return std::nullopt;
        return Value(std::int32_t(v[0]));
    }
    case ParamDef::kType_Bool: {
        expected = "true or false";
        std::string const t = lower(text);
        if (t == "true" || t == "on" || t == "yes" || t == "1") return Value(true);
        if (t == "false" || t == "off" || t == "no" || t == "0") return Value(false);
        return std::nullopt;
    }
    case ParamDef::kType_Enum: {
        expected = "one of " + rangeText(d) + " (or its index)";
        for (std::size_t i = 0; i < d.items.size(); ++i)
            if (lower(d.items[i].str()) == lower(text)) return Value(std::uint32_t(i));
        std::vector<double> v = numbers(text, 1, 1);
        if (!v.empty() && v[0] >= 0 && v[0] == std::trunc(v[0]) && v[0] < double(d.items.size()))
            return Value(std::uint32_t(v[0]));
        return std::nullopt;
    }
    case ParamDef::kType_Color: {
        expected = "a colour r,g,b or #rrggbb";
        if (text.size() == 7 && text[0] == '#') {
            unsigned r, g, b;
            if (std::sscanf(text.c_str() + 1, "%02x%02x%02x", &r, &g, &b) != 3) return std::nullopt;
            return Value(fxx::Pixel{float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f});
        }
        std::vector<double> v = numbers(text, 3, 4);
        if (v.empty()) return std::nullopt;
        return Value(fxx::Pixel{float(v[0]), float(v[1]), float(v[2]), v.size() == 4 ? float(v[3]) : 1.0f});
    }
    case ParamDef::kType_Point: {
        expected = "a point x,y (0,0 the centre of the frame)";
        std::vector<double> v = numbers(text, 2, 2);
        if (v.empty()) return std::nullopt;
        return Value(fxx::Point2D{float(v[0]), float(v[1])});
    }
    case ParamDef::kType_Pair: {
        expected = std::string("a size a or a,b") + range;
        std::vector<double> v = numbers(text, 1, 2);
        if (v.empty() || !within(v.front()) || !within(v.back())) return std::nullopt;
        return Value(fxx::Point2D{float(v.front()), float(v.back())});
    }
    case ParamDef::kType_String:
    case ParamDef::kType_Path: return Value(fxx::String(text));
    case ParamDef::kType_Custom: {
        // A data value (a curve set, a flare description, keyer data) in its text form, read by
        // its own reader, whose message says what is wrong with the text: a text it cannot read
        // whole never becomes an empty value.
        boost::intrusive_ptr<fxx::CustomValueType> const kind = d.defaultValue.custom();
        if (!kind) break;
        try {
            return Value(kind->createFromString(fxx::String::copy(text.data(), std::int32_t(text.size()))));
        } catch (fxx::Exception const& e) {
            expected = e.what();
            return std::nullopt;
        }
    }
    default: break;
    }
    expected = "";
    return std::nullopt;
}

}  // namespace

std::optional<EffectSession> openEffect(fxx::headless::Host& host, std::string const& effectId, std::string* error) {
    FilterSet const* set = FilterSet::instance();
    if (!set || !set->filter(fxx::ID(effectId.c_str()))) {
        if (error) *error = "unknown effect \"" + effectId + "\" (see fxservice --list)";
        return std::nullopt;
    }
    if (fxx::OperatorManager::get().isStandIn(fxx::ID(effectId.c_str()))) {
        if (error) *error = "the effect \"" + effectId + "\" is not built into this service (only a stand-in for the effects using it)";
        return std::nullopt;
    }
    EffectSession s;
    s.id = effectId;
    s.instance = host.createInstance("SLX_" + effectId);
    if (!s.instance->valid()) {
        if (error) *error = "the effect \"" + effectId + "\" is not built into this service";
        return std::nullopt;
    }
    s.effect = dynamic_cast<SLX_FxxEffect*>(s.instance->object().get());
    FxError failure;
    if (!s.effect || !s.instance->addParameters(&failure)) {
        if (error) *error = "the effect \"" + effectId + "\" declared no parameters: " + failure.localizedDescription;
        return std::nullopt;
    }
    s.driver = s.effect->driver();
    return s;
}

void renderOnTheCpu() {
    PluginContext* context = PluginContext::instance();
    if (!context) return;
    fxx::Mutex::ScopedLock lock(context->engineLock);
    if (context->oclPending.load()) {
        context->engineKind = PluginContext::kEngineCPU;
        context->oclPending = false;
    }
}

void renderWithOpenCL() {
    PluginContext* context = PluginContext::instance();
    if (!context) return;
    fxx::Mutex::ScopedLock lock(context->engineLock);
    if (context->oclPending.load() || context->oclEngine) context->engineKind = PluginContext::kEngineOpenCL;
}

bool imageParameter(EffectSession const& session, std::string const& id, std::uint32_t& hostId, std::string* error) {
    FxxPlug4::Driver::Param const* p = session.driver->findParam(fxx::ID(id.c_str()));
    if (!p) {
        if (error)
            *error = session.id + " has no image parameter \"" + id + "\" (see fxservice --describe " + session.id + ")";
        return false;
    }
    if (p->def.type != ParamDef::kType_Input) {
        if (error)
            *error = "the parameter " + id + " (" + kindName(p->def.type) + ") is no image: --layer binds image parameters";
        return false;
    }
    hostId = std::uint32_t(p->hostId);
    return true;
}

std::optional<Value> parameterValue(EffectSession const& session, std::string const& id, std::string const& text,
                                    std::string* error, bool keepLimits) {
    FxxPlug4::Driver::Param const* p = session.driver->findParam(fxx::ID(id.c_str()));
    if (!p) {
        if (error)
            *error = session.id + " has no parameter \"" + id + "\" (see fxservice --describe " + session.id + ")";
        return std::nullopt;
    }
    std::string expected;
    std::optional<Value> value = parse(p->def, text, expected, keepLimits);
    if (!value && error) {
        if (expected.empty()) *error = "the parameter " + id + " (" + kindName(p->def.type) + ") cannot be set here";
        else if (p->def.type == ParamDef::kType_Custom) *error = id + ": cannot read the value: " + expected;
        else *error = "\"" + text + "\" is not a value of " + id + ": expected " + expected;
    }
    return value;
}

bool setParameter(EffectSession& session, std::string const& assignment, std::string* error) {
    std::size_t const eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        if (error) *error = "--set expects ID=VALUE, not \"" + assignment + "\"";
        return false;
    }
    std::string const id = assignment.substr(0, eq);
    std::optional<Value> value = parameterValue(session, id, assignment.substr(eq + 1), error);
    if (!value) return false;
    FxxPlug4::DriverParamContext ctx(session.driver, &session.instance->apiManager(), false, kCMTimeZero);
    ctx.setValue(fxx::ID(id.c_str()), *value);
    return true;
}

bool chooseView(EffectSession& session, std::string const& output, std::string* error) {
    std::vector<FxxPlug4::Driver::Output const*> outputs(session.driver->outputs.size());
    for (auto const& [id, o] : session.driver->outputs) outputs[std::size_t(o.index)] = &o;
    std::string names;
    for (FxxPlug4::Driver::Output const* o : outputs) {
        if (o->id.str() == output || o->def.label.str() == output) {
            // The View menu's entries are the outputs in declaration order (host identifier 99).
            session.instance->parameters().setConstant(99, std::int32_t(o->index));
            return true;
        }
        names += (names.empty() ? "" : ", ") + o->id.str();
    }
    if (error) *error = session.id + " has no output \"" + output + "\" (its outputs: " + names + ")";
    return false;
}

}  // namespace fxservice
