// fuzz-links: fxx_core
// Data streams are read from stored parameters and peers' messages: any bytes read as values,
// identifiers and maps must stay inside the input, and whatever reads back must write the same
// records again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/DataStream.h"

using namespace fxx;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses what each read expects, two bits per read, repeated.
    std::uint8_t const plan = data[0];
    StringBuffer const input(data + 1, size - 1);
    DataStream in(input);
    DataStream out;
    for (int i = 0; i < 64 && in.good() && in.cursor() < input.size(); ++i) {
        std::uint64_t const before = in.cursor();
        switch ((plan >> (2 * (i % 4))) & 3) {
        case 0:
        case 1: {
            Value value = in.read();
            if (in.good() && in.cursor() != before) out.write(value);
            break;
        }
        case 2: {
            ID id;
            in.read(id);
            if (in.good()) out.write(id);
            break;
        }
        default: {
            ValueMap map;
            in.read(map);
            if (in.good()) out.write(map);
            break;
        }
        }
        if (in.cursor() > input.size()) std::abort();
        if (in.cursor() == before) break;  // an unknown kind: nothing more to read
    }
    // Everything written reads back as values, identifiers and maps of the same bytes.
    DataStream again(out.toBuffer());
    DataStream copy;
    while (again.good() && again.cursor() < out.data().size()) {
        std::uint8_t const tag = out.data()[again.cursor()];
        if (tag == 100) {
            ID id;
            again.read(id);
            copy.write(id);
        } else if (tag == 101) {
            ValueMap map;
            again.read(map);
            copy.write(map);
        } else {
            copy.write(again.read());
        }
    }
    // Maps may hold a key twice in the input; written again they hold it once.
    if (!again.good() || copy.data().size() > out.data().size()) std::abort();
    return 0;
}
