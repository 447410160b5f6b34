#include "core/UUID.h"

#include <cstring>
#include <random>

namespace fxx {

namespace {

constexpr bool isDash(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

UUID::UUID(void const* bytes) { std::memcpy(bytes_, bytes, kSize); }

UUID const& UUID::null() {
    static UUID const n;
    return n;
}

int UUID::compare(UUID const& other) const {
    int const c = std::memcmp(bytes_, other.bytes_, kSize);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

UUID UUID::make() {
    // The platform's non-deterministic source (getrandom on Linux).
    std::random_device source;
    std::uint8_t b[kSize];
    for (int i = 0; i < kSize; i += 4) {
        std::uint32_t const r = source();
        std::memcpy(b + i, &r, 4);
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
    return UUID(b);
}

String UUID::toString() const {
    static char const kDigits[] = "0123456789ABCDEF";
    char text[37];
    int pos = 0;
    for (int i = 0; i < kSize; ++i) {
        if (isDash(pos)) text[pos++] = '-';
        text[pos++] = kDigits[bytes_[i] >> 4];
        text[pos++] = kDigits[bytes_[i] & 15];
    }
    return String::copy(text, 36);
}

UUID UUID::fromString(String const& text) {
    if (text.length() != 36) return null();
    char const* s = text.c_str();
    std::uint8_t b[kSize];
    int byte = 0;
    for (int pos = 0; pos < 36;) {
        if (isDash(pos)) {
            if (s[pos] != '-') return null();
            ++pos;
            continue;
        }
        int const hi = hexValue(s[pos]), lo = hexValue(s[pos + 1]);
        if (hi < 0 || lo < 0 || isDash(pos + 1)) return null();
        b[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return UUID(b);
}

void UUID::test() {
    UUID const a = make();
    make();
    fromString(a.toString());
}

}  // namespace fxx
