// fuzz-links: fxx_core
// Compressed values come back from projects: any bytes decompress to the announced length or to
// nothing, and what decompresses compresses and decompresses to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/String.h"

using namespace fxx;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    StringBuffer const stored(data, size);
    StringBuffer const plain = stored.decompress();
    if (plain.empty()) return 0;
    if (size < 4) std::abort();
    std::uint32_t const announced = std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                                    std::uint32_t(data[2]) << 8 | data[3];
    if (plain.size() != announced) std::abort();
    if (!(plain.compress().decompress() == plain)) std::abort();
    return 0;
}
