#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fxx::test {

// Bytes of a hexadecimal text; blanks are skipped, so published vectors can be pasted as grouped.
std::vector<uint8_t> fromHex(std::string_view hex);

// Lower-case hexadecimal text of bytes.
std::string toHex(void const* data, size_t size);
inline std::string toHex(std::vector<uint8_t> const& bytes) { return toHex(bytes.data(), bytes.size()); }

// Lower-case hexadecimal text of hex with blanks removed, for comparing with toHex.
std::string hexText(std::string_view hex);

}  // namespace fxx::test
