// Three seconds of a three-tone chord at 44.1 kHz, and the same as a 16-bit mono WAV file, for the
// benchmarks that drive effects by audio.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace benchaudio {

inline std::vector<float> const& music() {
    static std::vector<float> const s = [] {
        std::vector<float> v(44100 * 3);
        for (std::size_t i = 0; i < v.size(); ++i) {
            double const t = double(i) / 44100;
            v[i] = float(0.4 * std::sin(2 * std::numbers::pi * 110 * t) + 0.2 * std::sin(2 * std::numbers::pi * 660 * t) +
                         0.1 * std::sin(2 * std::numbers::pi * 1500 * t));
        }
        return v;
    }();
    return s;
}

// music() written to `path` the first time it is asked for; a program asks for one path.
inline std::string const& wavFile(char const* path) {
    static std::string const written = [&] {
        std::string const p = path;
        std::ofstream out(p, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<char const*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<char const*>(&v), 2); };
        std::uint32_t const n = std::uint32_t(music().size());
        out.write("RIFF", 4);
        u32(36 + 2 * n);
        out.write("WAVEfmt ", 8);
        u32(16), u16(1), u16(1), u32(44100), u32(88200), u16(2), u16(16);
        out.write("data", 4);
        u32(2 * n);
        for (float s : music()) u16(std::uint16_t(std::int16_t(std::lround(s * 32767))));
        return p;
    }();
    return written;
}

}  // namespace benchaudio
