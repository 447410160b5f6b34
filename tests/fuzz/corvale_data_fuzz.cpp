// fuzz-sources: effects/keyer/CorvaleData.cpp
// fuzz-links: fxx_effects_keyer_engine fxx_core
// The keyer data string is kept in projects: reading any bytes ends in three elements without
// reading past the end, a refused string leaves the value as it was, and what a value writes
// reads back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "effects/keyer/CorvaleData.h"

using namespace fxx;
using corvale::CorvaleData;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    String const text(reinterpret_cast<char const*>(data), std::int32_t(size));
    CorvaleData value;
    value.elements[0].inner[0] = 7.0f;
    CorvaleData const before = value;
    value.fromString(text);
    bool const accepted = size >= 16 + CorvaleData::kCorvaleDataElementsSize;
    if (!accepted && size > 0)
        for (int e = 0; e < 3; ++e)
            if (!(value.elements[e] == before.elements[e])) std::abort();
    String const written = value.toString();
    if (written.length() != 0 && written.length() != std::int32_t(CorvaleData::kStringSize)) std::abort();
    CorvaleData again;
    again.fromString(written);
    if (again.toString().view() != written.view()) std::abort();
    return 0;
}
