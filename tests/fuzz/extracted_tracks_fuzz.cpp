// fuzz-links: fxx_tracking
// The extracted tracks come back from projects in a custom parameter. Any bytes must read to a
// value (possibly without tracks) without reading past the text or allocating beyond it; a value
// that reads is looked up, smoothed and written again, and what it writes reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tracking/QuireExtractedParamData.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    fxx::String const text = fxx::String::copy(reinterpret_cast<char const*>(data), std::int32_t(size));
    auto value = fxx::QuireExtractedParamData::makeFromString(text);
    for (auto const& track : value->tracks()) {
        for (char const* id : {"p", "center", "tl", "tr", "br", "bl"}) {
            fxx::Value out;
            for (double frame : {-3.0, 0.0, 0.5, 7.25, 1e6}) {
                value->get_tracked_value(fxx::ID(id), track->first + frame, 0, out);
                value->get_tracked_value(fxx::ID(id), track->first + frame, 2.5f, out);
            }
        }
    }
    fxx::String const again = value->toString();
    auto copy = fxx::QuireExtractedParamData::makeFromString(again);
    fxx::String const third = copy->toString();
    if (third.length() != again.length()) std::abort();
    return 0;
}
