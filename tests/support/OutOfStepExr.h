#pragma once
// EXR files whose header declares an attribute of a fixed-size type (v2f, box2i, float,
// compression, tiledesc) at another size than its type's, or a float vector of a part of a float.
// OpenEXR reads such a value by its type and goes on from where the value ends; a walk that skips
// each attribute by its declared size goes on from elsewhere. Each file here is laid out so that
// the walk by declared sizes sees a small, complete header, while OpenEXR meets an attribute of
// 1.8 GB (0x70000000 bytes) that it allocates before finding the file too short. The same bytes are
// seeds of the fuzz targets that read EXR files (tests/fuzz/corpus/*/<name>; the ST map target's
// after its first byte, which picks the extension).
#include <cstdint>
#include <string>
#include <vector>

namespace fxx::test {

struct OutOfStepExr {
    std::string name;  // a file name
    std::string what;
    std::string bytes;
};

inline std::vector<OutOfStepExr> outOfStepExrFiles() {
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto attribute = [&](std::string const& name, std::string const& type, std::uint32_t size) {
        return name + '\0' + type + '\0' + le32(size);
    };
    std::string const start = le32(20000630) + le32(2);  // the magic number, version 2, one scan-line part
    // What OpenEXR is to find after the short or long value: an attribute of an unknown type, which
    // it reads by its declared size.
    std::string const hidden = attribute("hidden", "x", 0x70000000u);
    // Declared shorter than the type: after `declared` bytes the walk by sizes finds the header's
    // end (a zero byte); OpenEXR reads on to the type's `real` bytes and then the hidden attribute.
    auto shorter = [&](std::string const& type, std::uint32_t declared, std::uint32_t real) {
        return start + attribute("a", type, declared) + std::string(declared, '\x01') + '\0' +
               std::string(real - declared - 1, '\x01') + hidden + "abc";
    };
    // Declared longer than the type: the hidden attribute lies inside the declared bytes, right
    // after the type's `real` bytes; the header ends after the declared bytes.
    auto longer = [&](std::string const& type, std::uint32_t declared, std::uint32_t real) {
        return start + attribute("a", type, declared) + std::string(real, '\x01') + hidden +
               std::string(declared - real - hidden.size(), '\x01') + '\0';
    };
    return {
        {"exr-v2f-declared-0", "a v2f declared as 0 bytes", shorter("v2f", 0, 8)},
        {"exr-box2i-declared-4", "a box2i declared as 4 bytes", shorter("box2i", 4, 16)},
        {"exr-box2i-declared-272", "a box2i declared as 272 bytes", longer("box2i", 272, 16)},
        {"exr-float-declared-63", "a float declared as 63 bytes", longer("float", 63, 4)},
        {"exr-compression-declared-0", "a compression declared as 0 bytes", shorter("compression", 0, 1)},
        {"exr-tiledesc-declared-40", "a tile description declared as 40 bytes", longer("tiledesc", 40, 9)},
        // OpenEXR reads one float and takes the next three bytes as the hidden attribute's name
        // ("hi") and the byte after as its (empty) type; the walk by sizes ends the header there.
        {"exr-floatvector-declared-7", "a float vector of 7 bytes",
         start + attribute("a", "floatvector", 7) + "\x01\x01\x01\x01" + std::string("hi\0\0", 4) + le32(0x70000000u) + "abc"},
    };
}

}  // namespace fxx::test
