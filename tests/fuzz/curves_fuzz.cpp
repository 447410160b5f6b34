// fuzz-links: fxx_core
// Tone curves are stored in projects as text: reading any text ends in curves or in the
// system's exception, the curves read evaluate anywhere, and their text form reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/Curves.h"
#include "core/Exception.h"

using namespace fxx;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Curves curves;
    try {
        curves.fromString(String(reinterpret_cast<char const*>(data), std::int32_t(size)));
    } catch (Exception const&) {
    }
    for (int c = 0; c < 4; ++c) {
        FCurve const& curve = curves.curve(Curves::Curve(c));
        for (float x : {-1.0f, 0.0f, 0.25f, 0.5f, 0.999f, 1.0f, 3.0f}) (void)curve(x);
    }
    // The text form reads back as itself.
    String const text = curves.toString();
    Curves again;
    again.fromString(text);
    if (!(again.toString() == text)) std::abort();
    return 0;
}
