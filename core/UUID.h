#pragma once
// A 16-byte identifier. Its text form is the bytes as upper-case hexadecimal digits in byte order,
// grouped 8-4-4-4-12 and joined by "-".
#include "core/String.h"

#include <cstdint>

namespace fxx {

class UUID {
public:
    static constexpr int kSize = 16;

    UUID() = default;  // the null UUID (all zero)
    explicit UUID(void const* bytes);  // copies 16 bytes

    static UUID const& null();
    bool isNull() const { return compare(null()) == 0; }

    // -1, 0 or 1 as the bytes compare as unsigned numbers, first byte most significant.
    int compare(UUID const& other) const;
    bool operator==(UUID const& other) const { return compare(other) == 0; }
    bool operator<(UUID const& other) const { return compare(other) < 0; }

    // A new random (version 4) UUID.
    static UUID make();

    String toString() const;
    // The UUID of a 36-byte text with "-" at 8, 13, 18 and 23 and hexadecimal digits (either
    // case) elsewhere; the null UUID for anything else.
    static UUID fromString(String const& text);

    std::uint8_t const* bytes() const { return bytes_; }

    static void test();

private:
    std::uint8_t bytes_[kSize] = {};
};

}  // namespace fxx
