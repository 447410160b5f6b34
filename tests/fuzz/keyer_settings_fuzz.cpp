// The keyer settings file reader fed arbitrary text as one file: it reads what lines there are,
// fills only the record it is given, and a record it accepts writes and reads back the same.
// fuzz-sources: effects/keyer_engine/SettingsFile.cpp
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "effects/keyer_engine/CorvaleTools.h"

namespace fxx::corvale {
// The record set-up the reader's layer count uses, as the engine has it for the fields the file
// holds (the rest of the engine is not under test here).
void init_KEYp(fixcoef* k) {
    if (!k) return;
    std::memset(k, 0, sizeof *k);
    k->aux1 = 5;
}
int corvcoef_finish(fixcoef*) { return 1; }
}  // namespace fxx::corvale

using namespace fxx::corvale;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f && size == 0) return 0;
    if (!f) return 0;
    auto* k = new fixcoef{};
    init_KEYp(k);
    int const result = readKEYp(f, k);
    if (result != 1 && result != -2) __builtin_trap();
    // Whatever follows in the file: further records until one does not read.
    for (int i = 0; i < 4 && readKEYp(f, k) == 1; ++i) {
    }
    std::fclose(f);
    if (result == 1) {
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        if (writeKEYp(out, k) != 1) __builtin_trap();
        std::fclose(out);
        FILE* in = fmemopen(text, length, "r");
        auto* again = new fixcoef{};
        init_KEYp(again);
        if (readKEYp(in, again) != 1) __builtin_trap();
        if (again->flags != k->flags || again->aux0 != k->aux0 || std::memcmp(again->garbwipe, k->garbwipe, sizeof k->garbwipe) != 0)
            __builtin_trap();
        std::fclose(in);
        std::free(text);
        delete again;
    }
    delete k;
    return 0;
}
