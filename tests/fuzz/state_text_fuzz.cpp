// fuzz-sources: host/fxservice/StateText.cpp host/fxservice/Quoted.cpp
// A saved effect state (fxservice --load-state) is a file anyone may have edited. Any bytes must
// read to lines within the file's size, or to a refusal with a line number, and what reads must
// write and read back to the same lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/fxservice/StateText.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string error;
    std::optional<fxservice::StateText> const state = fxservice::readStateText(text, &error);
    if (!state) {
        if (error.rfind("line ", 0) != 0) __builtin_trap();
        return 0;
    }
    std::size_t total = 0;
    for (fxservice::StateLine const& line : state->lines) total += line.id.size() + line.text.size();
    if (total > size) __builtin_trap();
    std::optional<fxservice::StateText> const again = fxservice::readStateText(fxservice::writeStateText(*state), &error);
    if (!again || again->effect != state->effect || again->analysed != state->analysed || again->wrote != state->wrote ||
        again->lines.size() != state->lines.size())
        __builtin_trap();
    for (std::size_t i = 0; i < state->lines.size(); ++i)
        if (again->lines[i].id != state->lines[i].id || again->lines[i].frame != state->lines[i].frame ||
            again->lines[i].text != state->lines[i].text)
            __builtin_trap();
    return 0;
}
