/*
 * Supplies the inputs the Pulsewind tests feed to the adaptor: parameter values recorded from its
 * own init, WAV files built byte by byte in memory, and a time context. Tests overwrite entries in
 * the shared values map, which getParam reads back by id.
 */
#include "PulsewindFixture.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

#include "audio/PulsewindAdaptor.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::pulsewindtest {

Params::Params() {
    test::RecordingInitContext init;
    PulsewindAdaptor().init(init, StringList{String("Blur"), String("Blur X"), String("Blur Y")});
    for (auto const& p : init.parameters) values[p.id.str()] = p.definition.defaultValue;
}

// The time is ignored, so a value holds for every frame; an id that was never declared or set
// gives a default Value, not a failure.
Value Params::getParam(ID const& id, double) const {
    auto it = values.find(id.str());
    return it == values.end() ? Value() : it->second;
}

void writeWav(std::string const& path, int rate, std::vector<float> const& samples) {
    std::uint64_t const n = samples.size();
    std::vector<std::uint8_t> b;
    auto put = [&](std::uint64_t v, int k) {
        for (int i = 0; i < k; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto tag = [&](char const* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF"), put(36 + 2 * n, 4), tag("WAVE");
    tag("fmt "), put(16, 4), put(1, 2), put(1, 2), put(std::uint64_t(rate), 4), put(std::uint64_t(rate) * 2, 4),
        put(2, 2), put(16, 2);
    tag("data"), put(2 * n, 4);
    // Samples beyond ±1 are clamped so that they can't wrap in 16 bits; -1 becomes -32767, whose
    // low two bytes go out as 01 80.
    for (float s : samples)
        put(std::uint64_t(std::int64_t(std::lround(32767.0 * std::clamp(double(s), -1.0, 1.0)))), 2);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(b.data()), std::streamsize(b.size()));
}

void writeSineWav(std::string const& path, int rate, double seconds, double frequency) {
    std::vector<float> s(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = float(20000.0 / 32767.0 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    writeWav(path, rate, s);
}

Operator::EvalContext at(double frame, double rate) {
    Operator::EvalContext e;
    e.output.time = frame;
    e.output.frameRate = rate;
    return e;
}

StringList menu() {
    StringList m;
    m.split("brightness,blur.x,blur.y", ',');
    return m;
}

}  // namespace fxx::pulsewindtest
