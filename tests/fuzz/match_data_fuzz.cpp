// fuzz-links: fxx_core
// The colour statistics that "match" stores in projects as text: reading any text gives six finite
// numbers with deviations not negative, or nothing; what is read writes a text that reads again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ops/colour/MatchData.h"

using namespace fxx;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::optional<match::Statistics> const s =
        match::parseStatistics(std::string_view(reinterpret_cast<char const*>(data), size));
    if (!s) return 0;
    float const values[6] = {s->mean.r, s->mean.g, s->mean.b, s->deviation.r, s->deviation.g, s->deviation.b};
    for (float v : values)
        if (!std::isfinite(v)) std::abort();
    if (s->deviation.r < 0 || s->deviation.g < 0 || s->deviation.b < 0) std::abort();
    std::string const text = match::statisticsText(*s);
    if (text.size() > match::kMaxDataText || !match::parseStatistics(text)) std::abort();
    return 0;
}
