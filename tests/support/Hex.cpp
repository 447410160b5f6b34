/*
 * Turns hexadecimal text into bytes and bytes into text for comparing in tests. fromHex first runs
 * its input through hexText, so grouping blanks are gone before digits are counted and paired.
 */
#include "tests/support/Hex.h"

#include <cctype>
#include <stdexcept>

namespace fxx::test {

namespace {

// Gives 0 to 15 for a digit of either case and throws for other characters, so a typo in a test
// vector surfaces as an exception.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("fromHex: not a hexadecimal digit");
}

}  // namespace

std::string hexText(std::string_view hex) {
    std::string out;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c))) out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<uint8_t> fromHex(std::string_view hex) {
    std::string const digits = hexText(hex);
    // Counted after the blanks are gone: "0a f" leaves three digits and throws, while empty text
    // gives an empty vector.
    if (digits.size() % 2) throw std::invalid_argument("fromHex: odd number of digits");
    std::vector<uint8_t> out(digits.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
    return out;
}

std::string toHex(void const* data, size_t size) {
    static char const kDigits[] = "0123456789abcdef";
    auto const* p = static_cast<uint8_t const*>(data);
    std::string out(2 * size, '0');
    // High half first, as fromHex reads it: 0x3c becomes '3' then 'c'.
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[p[i] >> 4];
        out[2 * i + 1] = kDigits[p[i] & 15];
    }
    return out;
}

}  // namespace fxx::test
