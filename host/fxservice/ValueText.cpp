// The words of parameter values on the command line: kinds, defaults and ranges as --describe
// shows them, and the values texts stand for as --set reads them.
#include "host/fxservice/ValueText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/Exception.h"
#include "core/ParamDef.h"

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

// The shortest text that reads back as the same number at the precision it is held in: a float
// default of 0.1f is "0.1", not the "0.100000001" of its double.
std::string exact(double v, bool single) {
    char text[40];
    std::to_chars_result const r =
        single ? std::to_chars(text, text + sizeof text, float(v)) : std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

bool has(Value const& v) { return v.type() != Value::kType_None; }

// Whether a number is declared in single precision (read as a float, shown at a float's digits).
bool single(ParamDef const& d) {
    if (d.type == ParamDef::kType_Angle) return true;
    Value const& declared = has(d.minimum) ? d.minimum : has(d.sliderMin) ? d.sliderMin : d.defaultValue;
    return declared.type() == Value::kType_Float || declared.type() == Value::kType_Point;
}

// The limits a value must keep: the hard limits, else the slider's, widened to the default where an
// effect starts a control beyond them (a hidden setting a child is given), so that the value the
// control starts at is one it can be set back to.
bool limits(ParamDef const& d, double& lo, double& hi) {
    Value const& min = has(d.minimum) ? d.minimum : d.sliderMin;
    Value const& max = has(d.maximum) ? d.maximum : d.sliderMax;
    if (!has(min) || !has(max)) return false;
    bool const point = min.type() == Value::kType_Point;
    if (point) lo = min.toPoint().x, hi = max.toPoint().x;
    else lo = min.toDouble(), hi = max.toDouble();
    if (lo >= hi) return false;
    Value const& start = d.defaultValue;
    if (start.type() == Value::kType_Float || start.type() == Value::kType_Double || start.type() == Value::kType_Int) {
        lo = std::min(lo, start.toDouble());
        hi = std::max(hi, start.toDouble());
    } else if (start.type() == Value::kType_Point && point) {
        fxx::Point2D const p = start.toPoint();
        lo = std::min({lo, double(p.x), double(p.y)});
        hi = std::max({hi, double(p.x), double(p.y)});
    }
    return true;
}

}  // namespace

std::string valueText(ParamDef const& d, Value const& v) {
    switch (d.type) {
    case ParamDef::kType_Enum: {
        std::int32_t const i = v.toInt();
        return i >= 0 && std::size_t(i) < d.items.size() ? d.items[std::size_t(i)].str() : std::to_string(i);
    }
    case ParamDef::kType_Color: {
        fxx::Pixel const p = v.toPixel();
        return exact(p.r, true) + "," + exact(p.g, true) + "," + exact(p.b, true);
    }
    case ParamDef::kType_Point:
    case ParamDef::kType_Pair: {
        fxx::Point2D const p = v.toPoint();
        return exact(p.x, true) + "," + exact(p.y, true);
    }
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: return exact(v.toDouble(), single(d));
    case ParamDef::kType_Int: return std::to_string(v.toInt());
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

// Whether every number survives the float a colour, a point or a size holds it in: 1e39 would
// become an infinite coordinate.
bool fitFloats(std::vector<double> const& v) {
    for (double x : v)
        if (!std::isfinite(float(x))) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value a text stands for, by the parameter's kind; nothing (with what is expected) otherwise.
// `keepLimits` false takes numbers beyond the declared limits too (values the host already held).
}  // namespace

std::optional<Value> parseValue(ParamDef const& d, std::string const& text, std::string& expected, bool keepLimits) {
    double lo = 0, hi = 0;
    bool const limited = limits(d, lo, hi) && keepLimits;
    // A limit is compared at the precision it is declared in: a float minimum of 0.1f is the 0.1
    // that --describe shows, not the double just above it.
    bool const inFloats = single(d);
    auto within = [&](double v) {
        if (!limited) return true;
        if (inFloats) return float(v) >= float(lo) && float(v) <= float(hi);
        return v >= lo && v <= hi;
    };
    std::string const range = limited ? " from " + number(lo) + " to " + number(hi) : "";
    switch (d.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: {
        expected = std::string("a number") + range;
        std::vector<double> v = numbers(text, 1, 1);
        // An angle, or a number declared in single precision, is read as a float: the value the
        // text --describe shows for it stands for, whatever digits it is typed with.
        if (v.empty() || (inFloats && !fitFloats(v)) || !within(v[0])) return std::nullopt;
        return Value(inFloats ? double(float(v[0])) : v[0]);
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
        if (v.empty() || !fitFloats(v)) return std::nullopt;
        return Value(fxx::Pixel{float(v[0]), float(v[1]), float(v[2]), v.size() == 4 ? float(v[3]) : 1.0f});
    }
    case ParamDef::kType_Point: {
        expected = "a point x,y (0,0 the centre of the frame)";
        std::vector<double> v = numbers(text, 2, 2);
        if (v.empty() || !fitFloats(v)) return std::nullopt;
        return Value(fxx::Point2D{float(v[0]), float(v[1])});
    }
    case ParamDef::kType_Pair: {
        expected = std::string("a size a or a,b") + range;
        std::vector<double> v = numbers(text, 1, 2);
        if (v.empty() || !fitFloats(v) || !within(v.front()) || !within(v.back())) return std::nullopt;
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

}  // namespace fxservice
