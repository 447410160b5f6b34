#pragma once
// Property-list values: the stand-in for the Foundation objects that cross the plug-in boundary
// (numbers, strings, data, arrays and dictionaries). The archived plug-in state, the effect's
// properties, custom parameter values and the preference files are all made of these.
//
// Reading mirrors Foundation's messaging rules: asking a value of the wrong kind (or a missing
// dictionary entry, which reads as the null object) for a number answers 0, false or the empty
// text instead of failing, and strings convert to numbers the way NSString does.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fxx::platform {

using Bytes = std::vector<std::uint8_t>;

class Object;
using Array = std::vector<Object>;

// A dictionary key: a text (NSString) or an integer (NSNumber). Integer keys order before text
// keys; integers by value, texts by byte order.
class Key {
public:
    Key(std::string text) : value_(std::move(text)) {}
    Key(char const* text) : value_(std::string(text)) {}
    Key(std::string_view text) : value_(std::string(text)) {}
    Key(std::int64_t number) : value_(number) {}
    Key(int number) : value_(std::int64_t(number)) {}

    bool isInteger() const { return value_.index() == 0; }
    bool isString() const { return value_.index() == 1; }
    // The integer of an integer key; the text of a text key read as NSString's longLongValue.
    std::int64_t integer() const;
    // The text of a text key; the decimal text of an integer key.
    std::string string() const;

    std::strong_ordering operator<=>(Key const& other) const { return value_ <=> other.value_; }
    bool operator==(Key const& other) const = default;

private:
    std::variant<std::int64_t, std::string> value_;
};

// An ordered dictionary: entries are kept sorted by key, so enumeration order is deterministic and
// independent of insertion order. Setting an existing key replaces its value.
class Dictionary {
public:
    using Entry = std::pair<Key, Object>;

    Dictionary();
    // The entries as set() in their order would leave them (of one key's, the last), sorted once:
    // a dictionary of a hundred keys set one by one moved its later entries on every insertion.
    explicit Dictionary(std::vector<Entry> entries);
    Dictionary(Dictionary const&);
    Dictionary(Dictionary&&) noexcept;
    Dictionary& operator=(Dictionary const&);
    Dictionary& operator=(Dictionary&&) noexcept;
    ~Dictionary();

    std::size_t size() const;
    bool empty() const;
    bool contains(Key const& key) const;
    // The entry's value, or null when the key is absent.
    Object const* find(Key const& key) const;
    Object* find(Key const& key);
    // The entry's value, or the null object when absent (a message to nil).
    Object const& operator[](Key const& key) const;

    void set(Key key, Object value);
    bool remove(Key const& key);
    void clear();

    // Entries in key order.
    Entry const* begin() const;
    Entry const* end() const;

    bool operator==(Dictionary const& other) const;

private:
    std::vector<Entry> entries_;
};

class Object {
public:
    enum class Kind { Null, Bool, Integer, Real, String, Data, Array, Dictionary };

    Object() = default;
    Object(Array array) : value_(std::move(array)) {}
    Object(Dictionary dictionary) : value_(std::move(dictionary)) {}

    static Object boolean(bool value) { return Object(Tag{}, value); }
    static Object integer(std::int64_t value) { return Object(Tag{}, value); }
    static Object real(double value) { return Object(Tag{}, value); }
    static Object string(std::string value) { return Object(Tag{}, std::move(value)); }
    static Object data(Bytes value) { return Object(Tag{}, std::move(value)); }
    static Object data(void const* bytes, std::size_t length);

    Kind kind() const { return Kind(value_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    // Booleans, integers and reals are all numbers (NSNumber).
    bool isNumber() const { return kind() == Kind::Bool || kind() == Kind::Integer || kind() == Kind::Real; }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Numeric readings of numbers and strings; 0 (false) for every other kind.
    double doubleValue() const;
    float floatValue() const;
    // Truncated toward zero and saturated to the 32-bit range.
    std::int32_t intValue() const;
    std::int64_t longLongValue() const;
    std::int64_t integerValue() const { return longLongValue(); }
    std::uint32_t unsignedIntValue() const;
    // Numbers: not zero. Strings: NSString's rule (after blanks and an optional sign with leading
    // zeros, the first character is one of Y y T t or a digit 1 to 9).
    bool boolValue() const;

    // Strings as they are; numbers as their decimal text; empty for every other kind.
    std::string stringValue() const;
    // The bytes of data; empty for every other kind.
    Bytes const& dataValue() const;
    Array const& arrayValue() const;
    Dictionary const& dictionaryValue() const;
    Array* mutableArray();
    Dictionary* mutableDictionary();

    bool operator==(Object const& other) const { return value_ == other.value_; }

    static Object const& null();

private:
    struct Tag {};
    template <class T>
    Object(Tag, T value) : value_(std::move(value)) {}

    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Array, Dictionary> value_;
};

// NSString's numeric conversions, shared by Object and Key.
double stringDoubleValue(std::string_view text);
std::int64_t stringLongLongValue(std::string_view text);
std::int32_t stringIntValue(std::string_view text);
bool stringBoolValue(std::string_view text);

}  // namespace fxx::platform
