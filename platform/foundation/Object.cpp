/*
 * Implements a value type that holds one of several kinds, together with its ordered dictionary
 * and the conversions between kinds. The accessors are lenient: a kind that cannot be converted
 * gives zero, false or an empty value instead of an error, and out-of-range numbers are clamped.
 * Text conversions go through the free string functions, so an object holding a text and a bare
 * text convert alike. Dictionary keeps its entries sorted by key with no repeats, and its lookups,
 * edits and comparison rely on that order.
 */
#include "platform/foundation/Object.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <locale.h>

namespace fxx::platform {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the same characters, valid only as long as the caller's text.
std::string_view skipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return text.substr(i);
}

template <class T>
T saturate(double value) {
    // Converting a NaN or an out-of-range double to an integer is undefined behaviour, so those
    // cases are settled before the cast.
    if (std::isnan(value)) return 0;
    if (value <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // For 64 bits the largest integer rounds up to 2^63 as a double, which no longer fits; the
    // comparison must therefore include equality.
    if (value >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(value);
}

template <class T>
T saturate(std::int64_t value) {
    // The comparison is made in 64 bits before narrowing. For an unsigned 32-bit target, -1 gives
    // 0 and 5000000000 gives 4294967295.
    if (value < std::int64_t(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (value > std::int64_t(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(value);
}

// Number texts are read in the "C" locale whatever the process has set: the browser launch
// switches LC_NUMERIC around, and a state written with a dot must read back the same.
locale_t cLocale() {
    static locale_t const locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 gives "0.1". It adds no terminating zero, so result.ptr marks the end.
std::string numberText(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

// Reads as much as forms a number and ignores the rest: " 12.5abc" gives 12.5, ".5" gives 0.5,
// "0x10" gives 0 and a lone "-" gives 0.
double stringDoubleValue(std::string_view text) {
    text = skipBlanks(text);
    // strtod would also take hexadecimal numbers, "inf" and "nan"; NSString reads decimal texts
    // only, so keep the longest prefix made of a sign, digits, one dot and an exponent.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++expDigits;
        // The exponent counts only when digits follow it, so "3e" and "3e+" both read as 3.
        if (expDigits > 0) i = j;
    }
    // The copy ends the text after the accepted prefix and gives strtod_l the terminating zero
    // that a string_view need not have.
    std::string number(text.substr(0, i));
    return strtod_l(number.c_str(), nullptr, cLocale());
}

std::int64_t stringLongLongValue(std::string_view text) {
    text = skipBlanks(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate as a negative number so that the minimum is reachable without overflow.
    std::int64_t value = 0;
    bool overflow = false;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Tests whether value * 10 - digit would pass the minimum, without computing it. From
        // -922337203685477580 a digit 8 still fits and lands exactly on the minimum; a digit 9
        // does not.
        if (value < (lowest + digit) / 10) {
            overflow = true;
            // Further digits are still scanned, but the flag stays set and the result no longer
            // depends on value.
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow) return negative ? lowest : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    // The minimum has no positive counterpart, so the text 9223372036854775808 is clamped to the
    // maximum instead of being negated.
    return value == lowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

std::int32_t stringIntValue(std::string_view text) {
    return saturate<std::int32_t>(stringLongLongValue(text));
}

// Only the first character after blanks, a sign and leading zeros decides: "YES", "007" and "-3"
// are true, while "", "no" and "0.5" are false, the last because the dot follows the zero.
bool stringBoolValue(std::string_view text) {
    text = skipBlanks(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Key

std::int64_t Key::integer() const {
    // A text key is parsed leniently, so one without leading digits gives 0; test isInteger where
    // the difference matters.
    if (isInteger()) return std::get<0>(value_);
    return stringLongLongValue(std::get<1>(value_));
}

std::string Key::string() const {
    if (isString()) return std::get<1>(value_);
    return std::to_string(std::get<0>(value_));
}

// Dictionary

Dictionary::Dictionary() = default;
// Sorts positions instead of the entries and then moves each kept entry once. The entries (b,1),
// (a,2), (b,3) give the order 1, 0, 2, and the result is (a,2), (b,3).
Dictionary::Dictionary(std::vector<Entry> entries) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // The sort must be stable: the choice of the last among equal keys depends on their original
    // order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t l, std::size_t r) { return entries[l].first < entries[r].first; });
    entries_.reserve(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Equal keys stay in their order: the last of a run is the value set() would keep.
        if (i + 1 < order.size() && entries[order[i + 1]].first == entries[order[i]].first) continue;
        entries_.push_back(std::move(entries[order[i]]));
    }
}
Dictionary::Dictionary(Dictionary const&) = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary const&) = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

namespace {

// Binary search, valid only while the entries are sorted by key. The template serves both the
// const and the mutable callers.
template <class Entries>
auto lowerBound(Entries& entries, Key const& key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](auto const& entry, Key const& k) { return entry.first < k; });
}

}  // namespace

std::size_t Dictionary::size() const { return entries_.size(); }
bool Dictionary::empty() const { return entries_.empty(); }
bool Dictionary::contains(Key const& key) const { return find(key) != nullptr; }

// The pointer refers into the entry storage, so it must not be kept across set, remove or clear,
// which may move or destroy entries.
Object const* Dictionary::find(Key const& key) const {
    auto it = lowerBound(entries_, key);
    // The search gives the first key not less than the one sought, which may be a different key or
    // the end.
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

Object* Dictionary::find(Key const& key) {
    auto it = lowerBound(entries_, key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

// A missing key and a stored null look the same here; callers that must tell them apart use find.
Object const& Dictionary::operator[](Key const& key) const {
    Object const* value = find(key);
    return value ? *value : Object::null();
}

void Dictionary::set(Key key, Object value) {
    auto it = lowerBound(entries_, key);
    if (it != entries_.end() && it->first == key) {
        it->second = std::move(value);
        return;
    }
    // Inserting at the position found keeps the order without sorting again, at the cost of
    // shifting the later entries.
    entries_.emplace(it, std::move(key), std::move(value));
}

bool Dictionary::remove(Key const& key) {
    auto it = lowerBound(entries_, key);
    if (it == entries_.end() || !(it->first == key)) return false;
    entries_.erase(it);
    return true;
}

void Dictionary::clear() { entries_.clear(); }

Dictionary::Entry const* Dictionary::begin() const { return entries_.data(); }
Dictionary::Entry const* Dictionary::end() const { return entries_.data() + entries_.size(); }

// Since entries are sorted and unique, two dictionaries with the same contents are equal whatever
// order they were filled in.
bool Dictionary::operator==(Dictionary const& other) const { return entries_ == other.entries_; }

// Object

Object Object::data(void const* bytes, std::size_t length) {
    auto const* begin = static_cast<std::uint8_t const*>(bytes);
    // The bytes are copied, so the caller's buffer may go away afterwards.
    return Object::data(Bytes(begin, begin + length));
}

Object const& Object::null() {
    // One shared instance lives until the program ends, so a lookup that finds nothing can still
    // return a reference.
    static Object const nothing;
    return nothing;
}

double Object::doubleValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(value_) ? 1.0 : 0.0;
    // Integers beyond 2^53 may be rounded, since a double cannot hold each of them exactly.
    case Kind::Integer: return double(std::get<std::int64_t>(value_));
    case Kind::Real: return std::get<double>(value_);
    case Kind::String: return stringDoubleValue(std::get<std::string>(value_));
    default: return 0.0;
    }
}

float Object::floatValue() const { return float(doubleValue()); }

std::int64_t Object::longLongValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(value_) ? 1 : 0;
    case Kind::Integer: return std::get<std::int64_t>(value_);
    // Reals lose their fraction towards zero, so -2.7 gives -2; a NaN gives 0.
    case Kind::Real: return saturate<std::int64_t>(std::get<double>(value_));
    case Kind::String: return stringLongLongValue(std::get<std::string>(value_));
    default: return 0;
    }
}

std::int32_t Object::intValue() const {
    if (kind() == Kind::Real) return saturate<std::int32_t>(std::get<double>(value_));
    return saturate<std::int32_t>(longLongValue());
}

// Negative values become 0 and values above 4294967295 are clamped to it, rather than wrapping
// round.
std::uint32_t Object::unsignedIntValue() const {
    if (kind() == Kind::Real) return saturate<std::uint32_t>(std::get<double>(value_));
    return saturate<std::uint32_t>(longLongValue());
}

bool Object::boolValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(value_);
    case Kind::Integer: return std::get<std::int64_t>(value_) != 0;
    // The real 0.5 is true, whereas the text "0.5" is false, because texts are judged by
    // stringBoolValue and not by their numeric value.
    case Kind::Real: return std::get<double>(value_) != 0.0;
    case Kind::String: return stringBoolValue(std::get<std::string>(value_));
    default: return false;
    }
}

// Booleans give "1" and "0", not words, and containers and data give an empty text, so an empty
// result does not prove that the object holds an empty text.
std::string Object::stringValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(value_) ? "1" : "0";
    case Kind::Integer: return std::to_string(std::get<std::int64_t>(value_));
    case Kind::Real: return numberText(std::get<double>(value_));
    case Kind::String: return std::get<std::string>(value_);
    default: return {};
    }
}

Bytes const& Object::dataValue() const {
    // The shared empty value allows a reference to be returned for other kinds too. For a data
    // object the reference points into the object itself and must not outlive it.
    static Bytes const empty;
    return kind() == Kind::Data ? std::get<Bytes>(value_) : empty;
}

Array const& Object::arrayValue() const {
    static Array const empty;
    return kind() == Kind::Array ? std::get<Array>(value_) : empty;
}

Dictionary const& Object::dictionaryValue() const {
    static Dictionary const empty;
    return kind() == Kind::Dictionary ? std::get<Dictionary>(value_) : empty;
}

// Other kinds give null instead of the shared empty array that arrayValue returns, because a
// change made through the pointer must reach this object alone.
Array* Object::mutableArray() { return kind() == Kind::Array ? &std::get<Array>(value_) : nullptr; }

Dictionary* Object::mutableDictionary() {
    return kind() == Kind::Dictionary ? &std::get<Dictionary>(value_) : nullptr;
}

}  // namespace fxx::platform
