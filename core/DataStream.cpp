/*
 * Encodes values, identifiers and maps as tagged binary records and decodes them again. Writes end
 * in the raw write, which copies bytes into output_ at cursor_. Reads ask available first, which
 * on a shortfall moves cursor_ to the end of the input and clears good_. A failed read still
 * returns an empty result, so good_ has to be tested to recognise it, as the map reader does after
 * each key and value. Both directions share cursor_, and reading changes it although the readers
 * are const.
 */
#include "core/DataStream.h"

#include <cstring>

namespace fxx {

namespace {

// Both tags lie above the value kinds, so a value read that meets one takes it for an unknown kind
// and leaves the cursor on it.
constexpr std::uint8_t kIdentifierTag = 100;
constexpr std::uint8_t kMapTag = 101;

// Whether a value of this kind has a record.
bool hasRecord(Value::Type type) {
    // Must accept exactly the kinds that write(Value) has a case for, or the count in a map record
    // no longer fits its entries.
    switch (type) {
    case Value::kType_Object:
    case Value::kType_Custom:
    case Value::kType_Matrix:
    case Value::kType_Object2: return false;
    default: return type >= Value::kType_None && type <= Value::kType_String;
    }
}

}  // namespace

void DataStream::reset() {
    cursor_ = 0;
    output_.clear();
    good_ = true;
}

StringBuffer DataStream::toBuffer() const {
    if (!input_.empty()) return input_;
    if (output_.empty()) return StringBuffer();
    return StringBuffer::fromData(output_.data(), output_.size());
}

void DataStream::write(void const* bytes, std::size_t count) {
    if (!bytes || count == 0) return;
    // The output grows by count; writing at a cursor past its end (after reads) grows it further
    // rather than writing outside it.
    std::size_t size = output_.size() + count;
    // With the cursor at 10 after reads and no output yet, 4 bytes give a size of 14, the first
    // ten being 0. The resize can move the output, so the source bytes must not lie in it.
    if (cursor_ + count > size) size = std::size_t(cursor_ + count);
    output_.resize(size, 0);
    std::memcpy(output_.data() + cursor_, bytes, count);
    cursor_ += count;
}

// The bytes are copied as they lie in memory, so the little-endian format depends on a
// little-endian machine.
void DataStream::append(std::uint8_t kind, void const* bytes, std::size_t count) {
    write(&kind, 1);
    write(bytes, count);
}

bool DataStream::available(std::uint64_t count) const {
    std::uint64_t const size = input_.empty() ? 0 : input_.size();
    // Testing the cursor first keeps size - cursor_ from wrapping, and comparing with that
    // difference avoids an overflow of cursor_ + count for a huge count.
    if (cursor_ <= size && count <= size - cursor_) return true;
    cursor_ = size > cursor_ ? size : cursor_;
    good_ = false;
    return false;
}

void DataStream::read(void* destination, std::size_t count) const {
    if (!destination || count == 0) return;
    if (!available(count)) return;
    std::memcpy(destination, input_.ptr() + cursor_, count);
    cursor_ += count;
}

void DataStream::write(Value const& value) {
    std::uint8_t const kind = std::uint8_t(value.type());
    switch (value.type()) {
    case Value::kType_None: write(&kind, 1); break;
    case Value::kType_Float: {
        float const v = value.toFloat();
        append(kind, &v, 4);
        break;
    }
    case Value::kType_Double: {
        double const v = value.toDouble();
        append(kind, &v, 8);
        break;
    }
    case Value::kType_Int: {
        std::int32_t const v = value.toInt();
        append(kind, &v, 4);
        break;
    }
    case Value::kType_UInt: {
        std::uint32_t const v = value.toUInt();
        append(kind, &v, 4);
        break;
    }
    case Value::kType_Bool: {
        std::uint8_t const v = value.toBool() ? 1 : 0;
        append(kind, &v, 1);
        break;
    }
    case Value::kType_Pixel: {
        Pixel const p = value.toPixel();
        float const v[4] = {p.r, p.g, p.b, p.a};
        append(kind, v, sizeof v);
        break;
    }
    case Value::kType_Point: {
        Point2D const p = value.toPoint();
        float const v[2] = {p.x, p.y};
        append(kind, v, sizeof v);
        break;
    }
    case Value::kType_Size: {
        Size const s = value.toSize();
        std::int32_t const v[2] = {s.width, s.height};
        append(kind, v, sizeof v);
        break;
    }
    case Value::kType_String: {
        String const text = value.toString();
        // No terminator is stored: "abc" takes 8 bytes, namely the kind, the count 3 and three
        // letters. An empty string takes 5.
        std::int32_t const n = text.length();
        append(kind, &n, 4);
        write(text.c_str(), std::size_t(n));
        break;
    }
    default: break;  // objects, custom values and matrices have no record
    }
}

void DataStream::write(String const& text) { write(Value(text)); }

void DataStream::write(ID const& id) {
    std::int32_t const n = id.length();
    append(kIdentifierTag, &n, 4);
    write(id.c_str(), std::size_t(n));
}

void DataStream::write(ValueMap const& map) {
    // The count precedes the entries, so it needs a pass of its own with the same test as the
    // second; a float and a matrix give a count of 1.
    std::int32_t count = 0;
    for (auto const& [key, value] : map)
        if (hasRecord(value.type())) ++count;
    append(kMapTag, &count, 4);
    for (auto const& [key, value] : map) {
        if (!hasRecord(value.type())) continue;
        write(key);
        write(value);
    }
}

String DataStream::readCounted() const {
    std::int32_t n = 0;
    // The cursor stays on the count until the whole text is known to fit, then moves once, by 7
    // for "abc".
    if (!available(4)) return String();
    std::memcpy(&n, input_.ptr() + cursor_, 4);
    if (n < 0) {
        available(~std::uint64_t(0));  // ends the stream
        return String();
    }
    if (!available(4 + std::uint64_t(n))) return String();
    String text(reinterpret_cast<char const*>(input_.ptr() + cursor_ + 4), n);
    cursor_ += 4 + std::uint64_t(n);
    return text;
}

Value DataStream::read() const {
    if (!available(1)) return Value();
    std::uint8_t const kind = input_.ptr()[cursor_];
    // Set before take moves the cursor, so it still points at the payload afterwards. It must not
    // be read until take has succeeded.
    unsigned char const* p = input_.ptr() + cursor_ + 1;
    auto take = [&](std::uint64_t payload) {
        if (!available(1 + payload)) return false;
        cursor_ += 1 + payload;
        return true;
    };
    switch (kind) {
    case Value::kType_None: ++cursor_; return Value();
    case Value::kType_Float: {
        float v;
        if (!take(4)) return Value();
        std::memcpy(&v, p, 4);
        return Value(v);
    }
    case Value::kType_Double: {
        double v;
        if (!take(8)) return Value();
        std::memcpy(&v, p, 8);
        return Value(v);
    }
    case Value::kType_Int: {
        std::int32_t v;
        if (!take(4)) return Value();
        std::memcpy(&v, p, 4);
        return Value(v);
    }
    case Value::kType_UInt: {
        std::uint32_t v;
        if (!take(4)) return Value();
        std::memcpy(&v, p, 4);
        return Value(v);
    }
    case Value::kType_Bool:
        if (!take(1)) return Value();
        // Just the lowest bit counts, so a byte of 2 reads as false.
        return Value(bool(p[0] & 1));
    case Value::kType_Pixel: {
        float v[4];
        if (!take(16)) return Value();
        std::memcpy(v, p, 16);
        return Value(Pixel{v[0], v[1], v[2], v[3]});
    }
    case Value::kType_Point: {
        float v[2];
        if (!take(8)) return Value();
        std::memcpy(v, p, 8);
        return Value(Point2D{v[0], v[1]});
    }
    case Value::kType_Size: {
        std::int32_t v[2];
        if (!take(8)) return Value();
        std::memcpy(v, p, 8);
        return Value(Size{v[0], v[1]});
    }
    case Value::kType_String: {
        ++cursor_;
        if (!good_) return Value();
        String text = readCounted();
        if (!good_) return Value();
        return Value(text);
    }
    // good() stays true here, so a caller looping until it turns false would meet the same byte
    // again and again.
    default: return Value();  // no record of this kind: the cursor stays
    }
}

void DataStream::read(Value& value) const { value = read(); }

void DataStream::read(ID& id) const {
    if (!available(1)) {
        id = ID();
        return;
    }
    ++cursor_;  // the tag is not checked
    id = ID(readCounted());
}

void DataStream::read(ValueMap& map) const {
    // One tag byte, whose value is not looked at, and four bytes of count.
    if (!available(5)) return;
    std::int32_t count = 0;
    std::memcpy(&count, input_.ptr() + cursor_ + 1, 4);
    cursor_ += 5;
    for (std::int32_t i = 0; i < count && good_; ++i) {
        ID key;
        read(key);
        // An entry cut off in its key or value is not inserted; those before it stay in the map.
        if (!good_) break;
        Value value = read();
        if (!good_) break;
        map[key] = value;
    }
}

DataStream& operator<<(DataStream& stream, bool value) {
    stream.write(Value(value));
    return stream;
}
DataStream& operator<<(DataStream& stream, std::int32_t value) {
    stream.write(Value(value));
    return stream;
}
DataStream& operator<<(DataStream& stream, float value) {
    stream.write(Value(value));
    return stream;
}
DataStream& operator<<(DataStream& stream, double value) {
    stream.write(Value(value));
    return stream;
}
DataStream& operator<<(DataStream& stream, Point2D const& value) {
    stream.write(Value(value));
    return stream;
}
DataStream& operator<<(DataStream& stream, Pixel const& value) {
    stream.write(Value(value));
    return stream;
}
DataStream& operator<<(DataStream& stream, String const& text) {
    stream.write(Value(text));
    return stream;
}
// Without this overload a text literal would convert to bool, a standard conversion that wins over
// the one to String.
DataStream& operator<<(DataStream& stream, char const* text) { return stream << String(text); }

DataStream const& operator>>(DataStream const& stream, String& text) {
    // A complete record of another known kind is consumed all the same.
    Value const value = stream.read();
    text = value.type() == Value::kType_String ? value.toString() : String();
    return stream;
}

}  // namespace fxx
