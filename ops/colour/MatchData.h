#pragma once
// The colour statistics that "match" keeps as text in its hidden parameter "data" (stored with the
// host's projects): mean L*, a*, b*, then deviation L*, a*, b*, six numbers written as "%f" in the
// C locale (six decimals) and separated by single spaces.
//
// Reading is strict, because the text comes back from outside: at most kMaxDataText characters,
// exactly six numbers in the written form (an optional sign, digits, an optional point and
// decimals; separated by spaces, with spaces allowed around the list), finite, the deviations not
// negative. Anything else reads as no statistics, never as a partial set. Header-only, so that the
// fuzz target needs no operator library.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "core/Geometry.h"

namespace fxx::match {

// Measured statistics: components L*, a*, b*, and a fourth that the statistics leave at 0.
struct Statistics {
    Pixel mean;
    Pixel deviation;
};

// Six numbers of at most 47 characters each ("%f" of the largest float) and five spaces.
inline constexpr std::size_t kMaxDataText = 6 * 47 + 5;

// The text of the statistics; the empty text (no statistics) when any of the six is not finite.
inline std::string statisticsText(Statistics const& s) {
    float const values[6] = {s.mean.r, s.mean.g, s.mean.b, s.deviation.r, s.deviation.g, s.deviation.b};
    std::string text;
    for (float v : values) {
        if (!std::isfinite(v)) return std::string();
        char buffer[64];
        // Fixed notation with six decimals: "%f" in the C locale, whatever the process's locale.
        std::to_chars_result const r = std::to_chars(buffer, buffer + sizeof buffer, double(v), std::chars_format::fixed, 6);
        if (!text.empty()) text += ' ';
        text.append(buffer, r.ptr);
    }
    return text;
}

// The statistics of a stored text, or nothing (see the header comment).
inline std::optional<Statistics> parseStatistics(std::string_view text) {
    if (text.size() > kMaxDataText) return std::nullopt;
    float values[6];
    std::size_t at = 0;
    auto skipSpaces = [&] {
        while (at < text.size() && text[at] == ' ') ++at;
    };
    for (float& value : values) {
        skipSpaces();
        std::size_t const start = at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
        if (at < text.size() && text[at] == '.') {
            ++at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
        }
        if (digits == 0) return std::nullopt;
        if (at < text.size() && text[at] != ' ') return std::nullopt;
        // from_chars takes no plus sign; the form was checked above, so it reads the whole token.
        std::size_t const from = text[start] == '+' ? start + 1 : start;
        double v = 0;
        std::from_chars_result const r = std::from_chars(text.data() + from, text.data() + at, v, std::chars_format::fixed);
        if (r.ec != std::errc() || r.ptr != text.data() + at) return std::nullopt;
        value = float(v);
        if (!std::isfinite(value)) return std::nullopt;
    }
    skipSpaces();
    if (at != text.size()) return std::nullopt;
    Statistics s;
    s.mean = Pixel{values[0], values[1], values[2], 0.0f};
    s.deviation = Pixel{values[3], values[4], values[5], 0.0f};
    if (s.deviation.r < 0.0f || s.deviation.g < 0.0f || s.deviation.b < 0.0f) return std::nullopt;
    return s;
}

}  // namespace fxx::match
