// fuzz-sources: host/fxservice/ValueText.cpp
// fuzz-links: fxx_core
// fxservice --set ID=VALUE (and --jobs lines, and values saved in a state file) hands any text to
// the value reader of the parameter's kind: whatever the text, it gives a value of that kind inside
// the parameter's limits or nothing with what was expected, never a crash, a read past the text or
// a value the kind cannot hold. The first byte picks the definition, the rest is the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Curves.h"
#include "core/ParamDef.h"
#include "host/fxservice/ValueText.h"

using fxx::ParamDef;
using fxx::Value;

namespace {

std::vector<ParamDef> const& definitions() {
    static std::vector<ParamDef> const defs = [] {
        std::vector<ParamDef> d;
        d.push_back(ParamDef(1.0, 0.0, 100.0));
        d.push_back(ParamDef(0.5, -1.0, 1.0).setLimits(Value(0.1f), Value(10000.0f)));
        d.push_back(ParamDef(std::int32_t(3), std::int32_t(0), std::int32_t(100)));
        d.push_back(ParamDef(std::int32_t(3), std::int32_t(-2147483647), std::int32_t(2147483647)));
        d.push_back(ParamDef::boolean(true));
        d.push_back(ParamDef(std::uint32_t(1), fxx::StringList{fxx::String("Soft"), fxx::String("Hard"), fxx::String("")}));
        d.push_back(ParamDef::color(fxx::Pixel{0.5f, 0.5f, 0.5f, 1.0f}));
        d.push_back(ParamDef::point(fxx::Point2D{0.0f, 0.0f}));
        d.push_back(ParamDef(fxx::Point2D{1.0f, 1.0f}, fxx::Point2D{0.0f, 0.0f}, fxx::Point2D{50.0f, 50.0f}));
        d.push_back(ParamDef::angle(45.0f));
        d.push_back(ParamDef(ParamDef::kType_String, Value(fxx::String("text"))));
        d.push_back(ParamDef::path(fxx::String("/"), fxx::String("png,exr")));
        d.push_back(ParamDef::custom(boost::intrusive_ptr<fxx::CustomValueType>(new fxx::Curves)));
        return d;
    }();
    return defs;
}

bool isFinite(double v) { return std::isfinite(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    std::vector<ParamDef> const& defs = definitions();
    ParamDef const& d = defs[data[0] % defs.size()];
    bool const keepLimits = (data[0] & 0x80) == 0;
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    std::string expected;
    std::optional<Value> const value = fxservice::parseValue(d, text, expected, keepLimits);
    if (!value) {
        // A refusal says what was expected (a text is never refused).
        if (expected.empty() || d.type == ParamDef::kType_String || d.type == ParamDef::kType_Path) std::abort();
        return 0;
    }
    switch (d.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: {
        double const v = value->toDouble();
        if (!isFinite(v) || (d.type == ParamDef::kType_Angle && !isFinite(float(v)))) std::abort();
        if (keepLimits && d.type == ParamDef::kType_Float) {
            Value const& lo = d.minimum.type() != Value::kType_None ? d.minimum : d.sliderMin;
            Value const& hi = d.maximum.type() != Value::kType_None ? d.maximum : d.sliderMax;
            if (float(v) < float(lo.toDouble()) || float(v) > float(hi.toDouble())) std::abort();
        }
        break;
    }
    case ParamDef::kType_Int:
        if (value->type() != Value::kType_Int) std::abort();
        if (keepLimits && (value->toInt() < d.sliderMin.toInt() || value->toInt() > d.sliderMax.toInt())) std::abort();
        break;
    case ParamDef::kType_Enum:
        if (value->toInt() < 0 || std::size_t(value->toInt()) >= d.items.size()) std::abort();
        break;
    case ParamDef::kType_Color: {
        fxx::Pixel const p = value->toPixel();
        if (!isFinite(p.r) || !isFinite(p.g) || !isFinite(p.b) || !isFinite(p.a)) std::abort();
        break;
    }
    case ParamDef::kType_Point:
    case ParamDef::kType_Pair: {
        fxx::Point2D const p = value->toPoint();
        if (!isFinite(p.x) || !isFinite(p.y)) std::abort();
        if (keepLimits && d.type == ParamDef::kType_Pair && (p.x < 0 || p.y < 0 || p.x > 50 || p.y > 50)) std::abort();
        break;
    }
    case ParamDef::kType_String:
    case ParamDef::kType_Path:
        if (value->toString().view() != text) std::abort();  // texts are taken whole, bytes as given
        break;
    default: break;
    }
    return 0;
}
