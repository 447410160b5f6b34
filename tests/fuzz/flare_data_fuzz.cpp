// fuzz-sources: effects/flare/FlareData.cpp effects/flare/FlareElement.cpp effects/flare/flare_*.cpp effects/flare/PolygonRow.cpp
// fuzz-sources: effects/flare/Layouts.cpp ops/colour/fill.cpp ops/filter/blur.cpp
// fuzz-links: fxx_core fxx_image fxx_framework fxx_imaging fxx_ui
// Lens flare descriptions come back from projects as the "FLR1" text of the parameter "flare". Any
// bytes must read to a description (possibly empty) without reading past the text or allocating for
// counts the text cannot hold; what reads back writes a stream that reads back to the same stream.
// Seeded with the built-in flare.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "effects/flare/FlareData.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    fxx::String const text = fxx::String::copy(reinterpret_cast<char const*>(data), std::int32_t(size));
    auto const first = fxx::FlareData::makeFromString(text);
    fxx::String const written = first->toString();
    auto const again = fxx::FlareData::makeFromString(written);
    if (again->elements().size() != first->elements().size()) std::abort();
    fxx::String const rewritten = again->toString();
    if (rewritten.length() != written.length()) std::abort();
    for (std::int32_t i = 0; i < written.length(); ++i)
        if (rewritten.c_str()[i] != written.c_str()[i]) std::abort();
    return 0;
}
