/*
 * Converts bytes to padded Base64 text and back, three bytes to four characters at a time.
 * Encoding indexes the alphabet directly, while decoding uses a reverse table whose negative
 * entries mark where the text ends.
 */
#include "core/Base64.h"

#include <cstdint>
#include <limits>

namespace fxx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character -> value, -1 for bytes outside the alphabet ("=" included), built at compile time.
constexpr auto kDecode = [] {
    struct {
        int8_t value[256];
    } t{};
    for (int i = 0; i < 256; ++i) t.value[i] = -1;
    for (int i = 0; i < 64; ++i) t.value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}();

}  // namespace

String Base64::encode(StringBuffer const& data) {
    size_t const n = data.size();
    if (data.empty() || n == 0) return String();
    // Four characters for each group of three bytes, complete or not: 4 bytes give (4 + 2) / 3 * 4
    // = 8.
    size_t const outLength = (n + 2) / 3 * 4;
    if (outLength > size_t(std::numeric_limits<int32_t>::max())) return String();
    unsigned char const* in = data.ptr();
    char* out = new char[outLength + 1];
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        unsigned const b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *o++ = kAlphabet[b0 >> 2];
        *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *o++ = kAlphabet[b2 & 63];
    }
    if (size_t const rest = n - i; rest != 0) {
        unsigned const b0 = in[i], b1 = rest == 2 ? in[i + 1] : 0;
        *o++ = kAlphabet[b0 >> 2];
        *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = rest == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
        *o++ = '=';
    }
    *o = '\0';
    return String::adopt(out);
}

StringBuffer Base64::decode(String const& text) {
    if (text.empty()) return StringBuffer();
    auto const* s = reinterpret_cast<unsigned char const*>(text.c_str());
    size_t const length = size_t(text.length());
    size_t used = 0;
    while (used < length && kDecode.value[s[used]] >= 0) ++used;

    size_t const groups = used / 4, rest = used % 4;
    // A leftover single character carries only 6 bits and yields no byte; "TWE" has rest 3 and
    // yields 2.
    size_t const size = groups * 3 + (rest ? rest - 1 : 0);
    if (size == 0) return StringBuffer();
    StringBuffer out(size);
    unsigned char* o = out.ptr();
    // Positions past the usable text read as zero bits, so the last group never touches the
    // padding or the bytes after it.
    auto value = [&](size_t i) { return uint32_t(i < used ? kDecode.value[s[i]] : 0); };
    for (size_t g = 0; g * 4 < used; ++g) {
        uint32_t const v = value(4 * g) << 18 | value(4 * g + 1) << 12 | value(4 * g + 2) << 6 | value(4 * g + 3);
        unsigned char const bytes[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v)};
        // With "TWE" there are no full groups, so the loop runs once with keep = 2 and writes
        // "Ma". When rest is 0 the loop ends before this could compute rest - 1.
        size_t const keep = g < groups ? 3 : rest - 1;
        for (size_t k = 0; k < keep; ++k) *o++ = bytes[k];
    }
    return out;
}

}  // namespace fxx
