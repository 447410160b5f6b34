#include "host/fxservice/Quoted.h"

#include <algorithm>
#include <cstdio>

namespace fxservice {

namespace {

// The length of the well-formed UTF-8 character at text[i] that is no control character, or 0.
std::size_t characterAt(std::string const& text, std::size_t i) {
    unsigned char const c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) return 1;
    std::size_t const n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
    // The C1 controls (U+0080 to U+009F) move a terminal's cursor as the C0 ones do.
    if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) return 0;
    return n;
}

constexpr std::size_t kShown = 60;

// Appends the character at text[i], escaped when it is no printable one; the next one's place.
std::size_t appendCharacter(std::string const& text, std::size_t i, std::string& out) {
    if (std::size_t const n = characterAt(text, i)) {
        out.append(text, i, n);
        return i + n;
    }
    char const c = text[i];
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        out += hex;
    }
    return i + 1;
}

}  // namespace

std::string quotedValue(std::string const& text) {
    std::string out = "\"";
    std::size_t i = 0;
    for (std::size_t shown = 0; i < text.size() && shown < kShown; ++shown) i = appendCharacter(text, i, out);
    if (i == text.size()) return out + "\"";
    return out + "...\" (" + std::to_string(text.size()) + " bytes)";
}

std::string shortenedLine(std::string const& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            out += line[i++];
            continue;
        }
        std::size_t const end = std::min(line.find(' ', i), line.size());
        std::size_t shown = 0, at = i;
        for (; at < end && shown < kShown; ++shown) at = appendCharacter(line, at, out);
        if (at < end) out += "... (" + std::to_string(end - i) + " bytes)";
        i = end;
    }
    return out;
}

}  // namespace fxservice
