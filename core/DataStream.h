#pragma once
// Compact binary records of values, identifiers and value maps. Lens-flare descriptions, tracker
// data and the frame server's host information are stored or sent in this format, so the records
// are exact to the byte (little-endian, no padding):
//
//   value       kind byte (Value::Type), then by kind: 0 nothing; 2 float; 3 double; 4 int32;
//               5 uint32; 6 one byte 0/1; 7 four floats r, g, b, a; 8 two floats x, y;
//               9 two int32 width, height; 10 int32 byte count n, then n bytes of text.
//               Kinds 1, 11, 12, 13 have no record: writing one writes nothing.
//   identifier  100, int32 byte count n, n bytes of text
//   value map   101, int32 entry count, then per entry (identifier order) an identifier record
//               and a value record
//
// A stream is made empty for writing or over a buffer for reading; one cursor serves both. Reads
// never pass the end of the input: a record that would (or that announces a negative count)
// reads as nothing (the empty value, the identifier without text, no map entry), moves the cursor
// to the end of the input and clears good(). A value record of an unknown kind reads as the empty
// value without moving the cursor.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Geometry.h"
#include "core/ID.h"
#include "core/String.h"
#include "core/Value.h"

namespace fxx {

class DataStream {
public:
    // A writing stream.
    DataStream() = default;
    // A reading stream over the buffer (shared, not copied).
    explicit DataStream(StringBuffer const& input) : input_(input) {}

    // Cursor back to 0, output emptied, input kept; good() again.
    void reset();
    std::vector<std::uint8_t> const& data() const noexcept { return output_; }
    // The output as a new buffer for a stream without input; otherwise the input buffer itself.
    StringBuffer toBuffer() const;
    std::uint64_t cursor() const noexcept { return cursor_; }
    // False once a read has met the end of the input.
    bool good() const noexcept { return good_; }

    // Copies the bytes to the output at the cursor and advances it (appends in a writing stream).
    void write(void const* bytes, std::size_t count);
    // The kind as one byte, then the bytes.
    void append(std::uint8_t kind, void const* bytes, std::size_t count);
    // Copies count bytes of the input at the cursor and advances it; nothing at all (destination
    // untouched) when fewer remain.
    void read(void* destination, std::size_t count) const;

    void write(Value const& value);
    void write(String const& text);  // a kind-10 value record
    void write(ID const& id);
    // Entries whose value has no record are left out (and not counted), so the map reads back.
    void write(ValueMap const& map);

    Value read() const;
    void read(Value& value) const;
    void read(ID& id) const;
    // Inserts the entries read; keys already present get the value read.
    void read(ValueMap& map) const;

private:
    // Whether count more input bytes exist; otherwise the stream ends (see above).
    bool available(std::uint64_t count) const;
    // A signed 32-bit count followed by that many bytes; null text on failure.
    String readCounted() const;

    StringBuffer input_;
    std::vector<std::uint8_t> output_;
    mutable std::uint64_t cursor_ = 0;
    mutable bool good_ = true;
};

DataStream& operator<<(DataStream& stream, bool value);
DataStream& operator<<(DataStream& stream, std::int32_t value);
DataStream& operator<<(DataStream& stream, float value);
DataStream& operator<<(DataStream& stream, double value);
DataStream& operator<<(DataStream& stream, Point2D const& value);
DataStream& operator<<(DataStream& stream, Pixel const& value);
DataStream& operator<<(DataStream& stream, String const& text);
DataStream& operator<<(DataStream& stream, char const* text);
// One value record; its string, or the string without text for any other kind.
DataStream const& operator>>(DataStream const& stream, String& text);

}  // namespace fxx
