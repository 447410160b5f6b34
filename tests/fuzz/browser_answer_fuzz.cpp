// fuzz-sources: host/BrowserAnswer.cpp
// fuzz-links: fxx_core fxx_image
// The effect browser's answer is a file another program wrote. Any bytes must read to a bounded set
// of parameter values without harm.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "host/Platform.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!in) return 0;
    Platform::BrowserData request;
    std::map<std::string, std::string> values;
    Platform::readBrowserAnswer(in, request, values);
    std::fclose(in);
    std::size_t total = 0;
    for (auto const& [key, value] : values) total += key.size() + value.size();
    if (total > size) __builtin_trap();
    return 0;
}
