#pragma once
// MurmurHash3, the three published variants: a fast non-cryptographic hash of a byte string.
// Results are written in the machine's byte order (little-endian words). A negative length
// hashes as an empty string.
#include <cstdint>

namespace fxx {

// 4-byte result.
void MurmurHash3_x86_32(void const* key, int length, uint32_t seed, void* out);
// 16-byte results.
void MurmurHash3_x86_128(void const* key, int length, uint32_t seed, void* out);
void MurmurHash3_x64_128(void const* key, int length, uint32_t seed, void* out);

}  // namespace fxx
