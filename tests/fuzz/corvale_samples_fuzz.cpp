// fuzz-sources: effects/keyer/CorvaleData.cpp
// fuzz-links: fxx_effects_keyer_engine fxx_core
// The sampled pixel list: any bytes give whole 16-byte samples, and the list writes them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effects/keyer/CorvaleData.h"

using namespace fxx;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    corvale::CorvaleSampleData list;
    list.fromString(String(reinterpret_cast<char const*>(data), std::int32_t(size)));
    if (list.samples.size() != size / 16) std::abort();
    String const written = list.toString();
    if (std::size_t(written.length()) != size / 16 * 16) std::abort();
    if (written.length() && std::memcmp(written.c_str(), data, std::size_t(written.length())) != 0) std::abort();
    return 0;
}
