// fuzz-sources: host/fxservice/JobFile.cpp
// fxservice --jobs reads one render's options a line, split into words by blanks, double quotes and
// backslashes. Any line splits into words made only of its own characters, or is refused with a
// reason; the words, written back with every word quoted, split into the same words again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/fxservice/JobFile.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const line(reinterpret_cast<char const*>(data), size);
    std::string error;
    std::optional<std::vector<std::string>> const words = fxservice::splitJobLine(line, &error);
    if (!words) {
        if (error.empty()) std::abort();  // a refusal says why
        return 0;
    }
    std::size_t total = 0;
    for (std::string const& w : *words) total += w.size();
    if (total > size || words->size() > size) std::abort();
    std::string again;
    for (std::string const& w : *words) {
        if (!again.empty()) again += ' ';
        again += '"';
        for (char c : w) {
            if (c == '"' || c == '\\') again += '\\';
            again += c;
        }
        again += '"';
    }
    std::string error2;
    std::optional<std::vector<std::string>> const back = fxservice::splitJobLine(again, &error2);
    if (!back || *back != *words) std::abort();
    return 0;
}
