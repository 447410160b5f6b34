#include "core/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/Exception.h"

namespace fxx {

namespace {

// Formatting goes through a 128-byte buffer: longer forms are cut after 127 bytes.
template <class... Args>
String formatted(char const* format, Args... args) {
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    return String(text);
}

template <class T>
T saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// "#rrggbb" (exactly 7 bytes): three hexadecimal bytes as a colour with alpha 1.
bool readHexColour(String const& text, Pixel& out) {
    if (text.length() != 7 || text.c_str()[0] != '#') return false;
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(text.c_str(), "#%02x%02x%02x", &r, &g, &b) != 3) return false;
    out = Pixel{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
    return true;
}

// The text with one leading "(" skipped.
char const* afterParenthesis(String const& text) {
    char const* s = text.c_str();
    return *s == '(' ? s + 1 : s;
}

}  // namespace

Value::Value() noexcept : payload_{}, type_(kType_None) {}

Value::Value(bool value) noexcept : payload_{}, type_(kType_Bool) { payload_.b = value; }

Value::Value(std::int32_t value) noexcept : payload_{}, type_(kType_Int) { payload_.i = value; }

Value::Value(std::uint32_t value) noexcept : payload_{}, type_(kType_UInt) { payload_.u = value; }

Value::Value(float value) noexcept : payload_{}, type_(kType_Float) { payload_.f = value; }

Value::Value(double value) noexcept : payload_{}, type_(kType_Double) { payload_.d = value; }

Value::Value(Pixel const& value) noexcept : payload_{}, type_(kType_Pixel) {
    payload_.pixel[0] = value.r;
    payload_.pixel[1] = value.g;
    payload_.pixel[2] = value.b;
    payload_.pixel[3] = value.a;
}

Value::Value(Point2D const& value) noexcept : payload_{}, type_(kType_Point) {
    payload_.point[0] = value.x;
    payload_.point[1] = value.y;
}

Value::Value(Size const& value) noexcept : payload_{}, type_(kType_Size) {
    payload_.size[0] = value.width;
    payload_.size[1] = value.height;
}

Value::Value(String const& value) noexcept : payload_{}, type_(kType_String) {
    payload_.string = value.body();
    String::retain(payload_.string);
}

Value::Value(char const* text) : Value(String(text)) {}

Value::Value(std::string const& text) : Value(String(text)) {}

Value::Value(boost::intrusive_ptr<CustomValueType> const& custom) noexcept : payload_{}, type_(kType_Custom) {
    payload_.custom = custom.get();
    if (payload_.custom) intrusive_ptr_add_ref(payload_.custom);
}

Value::Value(Matrix const& matrix) : payload_{}, type_(kType_Matrix) {
    if (std::memcmp(matrix.m, Matrix::kIdentity.m, sizeof matrix.m) == 0) return;
    payload_.matrix = new ValueRef<Matrix>(matrix);
    intrusive_ptr_add_ref(payload_.matrix);
}

Value Value::object(boost::intrusive_ptr<intrusive_base> const& object) noexcept {
    Value v;
    v.type_ = kType_Object;
    v.payload_.object = object.get();
    if (v.payload_.object) intrusive_ptr_add_ref(v.payload_.object);
    return v;
}

Value::Value(Value const& other) noexcept : payload_(other.payload_), type_(other.type_) { retain(); }

Value::Value(Value&& other) noexcept : payload_(other.payload_), type_(other.type_) {
    other.payload_ = Payload{};
    other.type_ = kType_None;
}

Value& Value::operator=(Value const& other) noexcept {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        release();
        payload_ = other.payload_;
        type_ = other.type_;
        other.payload_ = Payload{};
        other.type_ = kType_None;
    }
    return *this;
}

Value::~Value() { release(); }

void Value::retain() noexcept {
    switch (type_) {
    case kType_String:
        String::retain(payload_.string);
        break;
    case kType_Object:
    case kType_Object2:
        if (payload_.object) intrusive_ptr_add_ref(payload_.object);
        break;
    case kType_Custom:
        if (payload_.custom) intrusive_ptr_add_ref(payload_.custom);
        break;
    case kType_Matrix:
        if (payload_.matrix) intrusive_ptr_add_ref(payload_.matrix);
        break;
    default:
        break;
    }
}

void Value::release() noexcept {
    switch (type_) {
    case kType_String:
        String::release(payload_.string);
        break;
    case kType_Object:
    case kType_Object2:
        if (payload_.object) intrusive_ptr_release(payload_.object);
        break;
    case kType_Custom:
        if (payload_.custom) intrusive_ptr_release(payload_.custom);
        break;
    case kType_Matrix:
        if (payload_.matrix) intrusive_ptr_release(payload_.matrix);
        break;
    default:
        break;
    }
}

void Value::reset() noexcept {
    release();
    payload_ = Payload{};
    type_ = kType_None;
}

double Value::toDouble() const noexcept {
    switch (type_) {
    case kType_Float: return payload_.f;
    case kType_Double: return payload_.d;
    case kType_Int: return payload_.i;
    case kType_UInt: return payload_.u;
    case kType_Bool: return payload_.b ? 1.0 : 0.0;
    default: return 0.0;
    }
}

float Value::toFloat() const noexcept {
    return type_ == kType_Float ? payload_.f : static_cast<float>(toDouble());
}

std::int32_t Value::toInt() const noexcept {
    switch (type_) {
    case kType_Int: return payload_.i;
    case kType_UInt: return static_cast<std::int32_t>(payload_.u);
    case kType_Bool: return payload_.b ? 1 : 0;
    case kType_Float:
    case kType_Double: return saturate<std::int32_t>(toDouble());
    default: return 0;
    }
}

std::uint32_t Value::toUInt() const noexcept {
    switch (type_) {
    case kType_UInt: return payload_.u;
    case kType_Float:
    case kType_Double: return saturate<std::uint32_t>(toDouble());
    default: return static_cast<std::uint32_t>(toInt());
    }
}

bool Value::toBool() const noexcept {
    switch (type_) {
    case kType_Bool: return payload_.b;
    case kType_Int: return payload_.i != 0;
    case kType_UInt: return payload_.u != 0;
    case kType_Float: return payload_.f != 0;
    case kType_Double: return payload_.d != 0;
    default: return false;
    }
}

Pixel Value::toPixel() const noexcept {
    if (type_ != kType_Pixel) return Pixel{};
    return Pixel{payload_.pixel[0], payload_.pixel[1], payload_.pixel[2], payload_.pixel[3]};
}

Point2D Value::toPoint() const noexcept {
    if (type_ != kType_Point) return Point2D{};
    return Point2D{payload_.point[0], payload_.point[1]};
}

Size Value::toSize() const noexcept {
    if (type_ != kType_Size) return Size{};
    return Size{payload_.size[0], payload_.size[1]};
}

Matrix Value::toMatrix() const noexcept {
    if (type_ != kType_Matrix || !payload_.matrix) return Matrix();
    return payload_.matrix->value;
}

boost::intrusive_ptr<CustomValueType> Value::custom() const noexcept {
    return type_ == kType_Custom ? boost::intrusive_ptr<CustomValueType>(payload_.custom) : nullptr;
}

boost::intrusive_ptr<intrusive_base> Value::object() const noexcept {
    if (type_ != kType_Object && type_ != kType_Object2) return nullptr;
    return boost::intrusive_ptr<intrusive_base>(payload_.object);
}

String Value::toString() const {
    switch (type_) {
    case kType_Float: return formatted("%f", static_cast<double>(payload_.f));
    case kType_Double: return formatted("%g", payload_.d);
    case kType_Int:
    case kType_UInt: return formatted("%d", payload_.i);
    case kType_Bool: return String(payload_.b ? "true" : "false");
    case kType_Pixel: {
        double r = payload_.pixel[0], g = payload_.pixel[1], b = payload_.pixel[2], a = payload_.pixel[3];
        if (payload_.pixel[3] == 1.0f) return formatted("(%f,%f,%f)", r, g, b);
        return formatted("(%f,%f,%f,%f)", r, g, b, a);
    }
    case kType_Point:
        return formatted("(%f,%f)", static_cast<double>(payload_.point[0]), static_cast<double>(payload_.point[1]));
    case kType_Size: return formatted("(%i,%i)", payload_.size[0], payload_.size[1]);
    case kType_String: return String(payload_.string);
    case kType_Custom: return payload_.custom ? payload_.custom->toString() : String();
    default: return String();
    }
}

// Reading a text according to the current kind:
//   float        becomes a double holding atof of the text
//   double       strtod of the text (0 when no number leads it)
//   int, uint    becomes an int holding atoi of the text
//   bool         true for "true" and "1", false for anything else
//   colour       "#rrggbb" (7 bytes), else after one optional "(" four or three numbers "%f,..."
//   point        after one optional "(" "%f,%f", or "%f" giving (x, x)
//   size         after one optional "(" "%i,%i"
//   custom       the held object's createFromString replaces it (no object: unchanged)
//   other kinds  become a string value holding the text
// sscanf reads the numbers, so blanks may precede them and anything after the last one is
// ignored; unmatched colours, points and sizes are left unchanged.
void Value::fromString(String const& text) {
    char const* s = text.c_str();
    switch (type_) {
    case kType_Float:
    case kType_Double: {
        double d = type_ == kType_Float ? std::atof(s) : std::strtod(s, nullptr);
        type_ = kType_Double;
        payload_ = Payload{};
        payload_.d = d;
        return;
    }
    case kType_Int:
    case kType_UInt: {
        // atoi, without its undefined overflow: strtol saturates, and the low 32 bits are kept.
        auto i = static_cast<std::int32_t>(std::strtol(s, nullptr, 10));
        type_ = kType_Int;
        payload_ = Payload{};
        payload_.i = i;
        return;
    }
    case kType_Bool:
        payload_.b = text == "true" || text == "1";
        return;
    case kType_Pixel: {
        Pixel p;
        if (text.length() == 7 && s[0] == '#') {
            if (readHexColour(text, p)) setPixel(p);
            return;
        }
        char const* t = afterParenthesis(text);
        if (std::sscanf(t, "%f,%f,%f,%f", &p.r, &p.g, &p.b, &p.a) == 4) {
            setPixel(p);
        } else if (std::sscanf(t, "%f,%f,%f", &p.r, &p.g, &p.b) == 3) {
            p.a = 1.0f;
            setPixel(p);
        }
        return;
    }
    case kType_Point: {
        char const* t = afterParenthesis(text);
        float x = 0, y = 0;
        if (std::sscanf(t, "%f,%f", &x, &y) == 2) {
            payload_.point[0] = x;
            payload_.point[1] = y;
        } else if (std::sscanf(t, "%f", &x) == 1) {
            payload_.point[0] = x;
            payload_.point[1] = x;
        }
        return;
    }
    case kType_Size: {
        int w = 0, h = 0;
        if (std::sscanf(afterParenthesis(text), "%i,%i", &w, &h) == 2) {
            payload_.size[0] = w;
            payload_.size[1] = h;
        }
        return;
    }
    case kType_Custom: {
        if (!payload_.custom) return;
        // May throw: the value then keeps its old object.
        boost::intrusive_ptr<CustomValueType> fresh = payload_.custom->createFromString(text);
        *this = Value(fresh);
        return;
    }
    default:
        *this = Value(text);
        return;
    }
}

boost::intrusive_ptr<CustomValueType> CustomValueType::readStored(String const& text) const {
    boost::intrusive_ptr<CustomValueType> value = createFromString(String());
    if (!value) return value;
    try {
        value->fromString(text);
    } catch (Exception const&) {
        value = createFromString(String());
    }
    return value;
}

Value Value::parse(String const& text) {
    if (text.empty()) return Value();
    if (text == "true") return Value(true);
    if (text == "false") return Value(false);
    Pixel colour;
    if (readHexColour(text, colour)) return Value(colour);
    char const* s = text.c_str();
    std::size_t n = static_cast<std::size_t>(text.length());
    if (n >= 2 && s[0] == '(' && s[n - 1] == ')') {
        Pixel p;
        if (std::sscanf(s, "(%f,%f,%f,%f)", &p.r, &p.g, &p.b, &p.a) == 4) return Value(p);
        if (std::sscanf(s, "(%f,%f,%f)", &p.r, &p.g, &p.b) == 3) return Value(Pixel{p.r, p.g, p.b, 1.0f});
        Point2D pt;
        if (std::sscanf(s, "(%f,%f)", &pt.x, &pt.y) == 2) return Value(pt);
    }
    if (n > 0) {
        char* end = nullptr;
        if (!std::memchr(s, '.', n)) {
            long l = std::strtol(s, &end, 10);
            if (end == s + n) return Value(static_cast<std::int32_t>(static_cast<std::uint32_t>(l)));
        }
        double d = std::strtod(s, &end);
        if (end == s + n) return Value(d);
    }
    return Value(text);
}

void Value::setPixel(Pixel const& pixel) noexcept {
    release();
    payload_ = Payload{};
    type_ = kType_Pixel;
    payload_.pixel[0] = pixel.r;
    payload_.pixel[1] = pixel.g;
    payload_.pixel[2] = pixel.b;
    payload_.pixel[3] = pixel.a;
}

}  // namespace fxx
