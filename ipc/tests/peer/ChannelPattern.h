#pragma once
// The bytes both processes of the channel tests compute on their own, so a message is checked
// against a formula rather than against what the other side claims it sent.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace channelpattern {

inline std::vector<std::uint8_t> bytes(std::size_t tag, std::size_t size) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t k = 0; k < size; ++k) b[k] = static_cast<std::uint8_t>(tag * 131 + k * 7 + (k >> 8));
    return b;
}

inline std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Message i of sender s in the load test: 1 to 3000 bytes (1 to 3 fragments of 1000), led by its
// index so that order is checked too.
inline std::vector<std::uint8_t> loadMessage(std::size_t sender, std::size_t i) {
    std::uint64_t const h = mix(sender * 1000003u + i);
    std::size_t const size = 8 + h % 2993;
    std::vector<std::uint8_t> b = bytes(h >> 32, size);
    for (int k = 0; k < 4; ++k) b[k] = static_cast<std::uint8_t>(i >> (8 * k));
    b[4] = static_cast<std::uint8_t>(sender);
    return b;
}

}  // namespace channelpattern
