// Pulsewind's graph shown over an effect's output on the CPU: written into the destination tile
// row by row as it is composited (host/TileImage.h graphRows), the tile gets the bytes the
// composited picture written whole gives, in 8-bit and float tiles, for the whole frame and for
// tiles of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "host/TileImage.h"
#include "host/fxservice/Effects.h"
#include "outside/headless/HeadlessHost.h"
#include "host/fxservice/tests/VariedPicture.h"
#include "outside/headless/HostImage.h"

namespace fxx::PulsewindTiles_test {

using fxx::headless::HostImage;

namespace {

// Two seconds of a mono 16-bit WAV: two tones, loud enough to raise bars across the graph.
std::string writeWav() {
    std::string const path = (std::filesystem::temp_directory_path() /
                              ("pulsewind_tiles_" + std::to_string(::getpid()) + ".wav"))
                                 .string();
    int const rate = 44100;
    std::vector<std::int16_t> samples(std::size_t(rate * 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double const t = double(i) / rate;
        double const s = 0.4 * std::sin(2 * std::numbers::pi * 440 * t) + 0.3 * std::sin(2 * std::numbers::pi * 1500 * t);
        samples[i] = std::int16_t(std::lround(32767 * s));
    }
    std::vector<std::uint8_t> b;
    auto put = [&](std::uint32_t v, int k) {
        for (int i = 0; i < k; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto tag = [&](char const* t) { b.insert(b.end(), t, t + 4); };
    std::uint32_t const data = std::uint32_t(samples.size() * 2);
    tag("RIFF"), put(36 + data, 4), tag("WAVE");
    tag("fmt "), put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    tag("data"), put(data, 4);
    for (std::int16_t s : samples) put(std::uint16_t(s), 2);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(b.data()), std::streamsize(b.size()));
    return path;
}

// Restores the route's rule when a test ends.
struct GraphRowsRule {
    explicit GraphRowsRule(bool rows) : previous(FxxPlug4::setGraphRows(rows)) {}
    ~GraphRowsRule() { FxxPlug4::setGraphRows(previous); }
    bool previous;
};

}  // namespace

TEST(PulsewindTiles, TheGraphWrittenRowByRowGivesTheBytesOfTheCompositedPicture) {
    fxx::headless::Host host;
    fxservice::renderOnTheCpu();
    std::string const wav = writeWav();
    int const width = 160, height = 90;
    struct Tiles {
        OSType format;
        int tileWidth = 0, tileHeight = 0;
    };
    // Effects whose results differ in what the host writes of them (a blur, a colour effect).
    for (char const* effect : {"multiBlur", "blackAndWhite"}) {
        SCOPED_TRACE(effect);
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, effect, &error);
        ASSERT_TRUE(session) << error;
        session->instance->setClip(fxx::headless::Clip::still(fxtest::variedPremultipliedPicture(width, height), 100));
        ASSERT_TRUE(fxservice::setParameter(*session, "_br.enabled=1", &error)) << error;
        ASSERT_TRUE(fxservice::setParameter(*session, "_br.audioPath=" + wav, &error)) << error;
        for (Tiles const t : {Tiles{kCVPixelFormatType_32BGRA}, Tiles{kCVPixelFormatType_32BGRA, 64, 35},
                              Tiles{kCVPixelFormatType_128RGBAFloat}, Tiles{kCVPixelFormatType_128RGBAFloat, 64, 35}}) {
            SCOPED_TRACE(std::string(t.format == kCVPixelFormatType_32BGRA ? "8-bit" : "float") + " tiles " +
                         std::to_string(t.tileWidth) + "x" + std::to_string(t.tileHeight));
            fxx::headless::RenderRequest request;
            request.format = t.format;
            request.tileWidth = t.tileWidth;
            request.tileHeight = t.tileHeight;
            request.time = CMTimeMake(12, 24);
            auto render = [&](bool rows) {
                GraphRowsRule const rule(rows);
                fxx::headless::RenderResult r = session->instance->render(request);
                EXPECT_TRUE(r.ok) << r.failure;
                EXPECT_EQ(r.locksLeft, 0u);
                return r.image;
            };
            HostImage const picture = render(false);
            HostImage const rows = render(true);
            ASSERT_EQ(rows.pixels.size(), picture.pixels.size());
            std::size_t differ = 0;
            for (std::size_t k = 0; k < picture.pixels.size(); ++k) differ += rows.pixels[k] != picture.pixels[k];
            EXPECT_EQ(differ, 0u) << "values that differ between the rows and the picture";

            // The graph is there to be compared: hidden, the frame is another.
            ASSERT_TRUE(fxservice::setParameter(*session, "_br.showGraph=No", &error)) << error;
            HostImage const hidden = render(true);
            ASSERT_TRUE(fxservice::setParameter(*session, "_br.showGraph=Yes", &error)) << error;
            std::size_t drawn = 0;
            for (std::size_t k = 0; k < picture.pixels.size() && k < hidden.pixels.size(); ++k)
                drawn += hidden.pixels[k] != picture.pixels[k];
            EXPECT_GT(drawn, picture.pixels.size() / 20) << "the graph covers too little of the frame";
        }
    }
    std::filesystem::remove(wav);
}

}  // namespace fxx::PulsewindTiles_test
