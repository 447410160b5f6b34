#pragma once
// One parameter value of any kind, with a text form. The host layer stores the text forms of
// operator parameters in the plug-in state it keeps in projects and reads them back with
// fromString, so the forms are a stored format, exact to the byte.
//
// Kinds that hold an object (string, custom, matrix, reference-counted object) hold one counted
// reference: copies share it, and destroying or overwriting a value releases it. A value belongs
// to one thread at a time; the shared objects' counts are atomic, so copies may live anywhere.
#include <cstdint>
#include <map>
#include <string>

#include "core/Geometry.h"
#include "core/ID.h"
#include "core/Intrusive.h"
#include "core/Matrix.h"
#include "core/String.h"

namespace fxx {

// The base of value kinds defined by other parts of the system (curves, flare descriptions,
// keyer and tracker data).
class CustomValueType : public intrusive_base {
public:
    // True when the text form holds raw bytes: the host layer then stores it compressed and
    // Base64-encoded.
    virtual bool isBinary() const { return false; }
    // The kind's name, such as "curves".
    virtual String type() const = 0;
    virtual String toString() const = 0;
    // Reads a text form into this object, by the kind's own rules for stored values (a damaged
    // text may read as an empty value).
    virtual void fromString(String const& text) = 0;
    // A new object of the same kind read from a text form. An empty text gives the kind's empty
    // value; a text the kind cannot read whole (a wrong header, bytes that end inside a record)
    // throws Exception with the reason in one line, so that a value given from outside is never
    // replaced by an empty one without a word.
    virtual boost::intrusive_ptr<CustomValueType> createFromString(String const& text) const = 0;
    // A new object of this kind read from a stored text by fromString's rules, for a stored value
    // that createFromString refused: what the kind makes of it, its empty value when it makes
    // nothing (fromString threw).
    boost::intrusive_ptr<CustomValueType> readStored(String const& text) const;
};

// A reference-counted holder of one plain object (the matrix kind keeps its matrix in one).
template <class T>
struct ValueRef : intrusive_base {
    explicit ValueRef(T const& value) : value(value) {}
    T value;
};

class Value {
public:
    enum Type : std::int32_t {
        kType_None = 0,
        kType_Object = 1,  // a reference-counted object (an input image, for example)
        kType_Float = 2,
        kType_Double = 3,
        kType_Int = 4,
        kType_UInt = 5,  // enumeration indexes handed to child operators
        kType_Bool = 6,
        kType_Pixel = 7,  // colour r, g, b, a
        kType_Point = 8,
        kType_Size = 9,
        kType_String = 10,
        kType_Custom = 11,  // may hold no object
        kType_Matrix = 12,  // no holder stands for the identity
        kType_Object2 = 13,
    };

    Value() noexcept;
    Value(bool value) noexcept;
    Value(std::int32_t value) noexcept;
    Value(std::uint32_t value) noexcept;
    Value(float value) noexcept;
    Value(double value) noexcept;
    Value(Pixel const& value) noexcept;
    Value(Point2D const& value) noexcept;
    Value(Size const& value) noexcept;
    Value(String const& value) noexcept;
    Value(char const* text);
    Value(std::string const& text);
    Value(boost::intrusive_ptr<CustomValueType> const& custom) noexcept;
    // The identity is stored without a holder.
    Value(Matrix const& matrix);
    // A pointer would otherwise silently become a boolean.
    Value(void const*) = delete;
    // A reference-counted object (kind 1).
    static Value object(boost::intrusive_ptr<intrusive_base> const& object) noexcept;

    Value(Value const& other) noexcept;
    Value(Value&& other) noexcept;
    Value& operator=(Value const& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Type type() const noexcept { return type_; }
    bool empty() const noexcept { return type_ == kType_None; }

    // Numeric reads convert between float, double, int, unsigned and bool (floating values are
    // truncated toward zero, saturating); other kinds read as 0 / false.
    float toFloat() const noexcept;
    double toDouble() const noexcept;
    std::int32_t toInt() const noexcept;
    std::uint32_t toUInt() const noexcept;
    bool toBool() const noexcept;
    // Plain reads of the matching kind; other kinds give zeros (the identity for toMatrix).
    Pixel toPixel() const noexcept;
    Point2D toPoint() const noexcept;
    Size toSize() const noexcept;
    Matrix toMatrix() const noexcept;
    boost::intrusive_ptr<CustomValueType> custom() const noexcept;
    // The object of kinds 1 and 13, else null.
    boost::intrusive_ptr<intrusive_base> object() const noexcept;

    // The text form (the string itself for a string value; no text for kinds without one).
    String toString() const;
    // Reads a text according to the current kind (see the .cpp for the exact rules); texts that
    // do not match leave colours, points and sizes unchanged.
    void fromString(String const& text);
    // The value a text of unknown kind stands for: bool, colour, point, int, double or string.
    static Value parse(String const& text);

    void setPixel(Pixel const& pixel) noexcept;

private:
    void retain() noexcept;
    void release() noexcept;
    void reset() noexcept;

    union Payload {
        intrusive_base* object;
        float f;
        double d;
        std::int32_t i;
        std::uint32_t u;
        bool b;
        float pixel[4];
        float point[2];
        std::int32_t size[2];
        String::imp* string;
        CustomValueType* custom;
        ValueRef<Matrix>* matrix;
        unsigned char bytes[16];
    } payload_;
    Type type_;
};

// Identifier-to-value map, in identifier order.
using ValueMap = std::map<ID, Value>;

}  // namespace fxx
