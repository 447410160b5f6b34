// Decoding against bytes written here by hand (scaling, the AIFF rate table against the x87
// extended format, every refusal with its message on stdout and in the log, the tolerant
// readings), and the cache's eviction and idle sweep on a test clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "audio/AudioFile.h"
#include "core/Log.h"
#include "tests/support/TempDir.h"

namespace fxx::AudioFileCache_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint64_t v, int n, bool big) {
    for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * (big ? n - 1 - i : i))));
}
void tag(Bytes& b, char const* t) { b.insert(b.end(), t, t + 4); }
void chunk(Bytes& b, char const* id, Bytes const& body, bool big, std::int64_t declared = -1) {
    tag(b, id);
    put(b, std::uint64_t(declared < 0 ? std::int64_t(body.size()) : declared), 4, big);
    b.insert(b.end(), body.begin(), body.end());
}

Bytes fmt(int tagValue, int channels, std::uint32_t rate, int bits, int byteRateDelta = 0) {
    Bytes f;
    put(f, std::uint64_t(tagValue), 2, false), put(f, std::uint64_t(channels), 2, false), put(f, rate, 4, false);
    put(f, std::uint64_t(rate * std::uint64_t(channels) * std::uint64_t(bits) / 8 + std::uint64_t(byteRateDelta)), 4, false);
    put(f, std::uint64_t(channels * (bits / 8)), 2, false), put(f, std::uint64_t(bits), 2, false);
    return f;
}

Bytes riff(std::vector<Bytes> const& chunks) {
    Bytes body;
    tag(body, "WAVE");
    for (Bytes const& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    tag(b, "RIFF"), put(b, body.size(), 4, false);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes wav(Bytes const& format, Bytes const& data) {
    Bytes f, d;
    chunk(f, "fmt ", format, false);
    chunk(d, "data", data, false);
    return riff({f, d});
}

// 80-bit extended rate bytes taken from the machine's own long double (x87 layout, little-endian
// in memory), reversed to the big-endian order of the COMM chunk.
std::array<std::uint8_t, 10> x87(double rate) {
    long double const v = rate;
    std::uint8_t raw[sizeof(long double)] = {};
    std::memcpy(raw, &v, sizeof v);
    std::array<std::uint8_t, 10> b{};
    for (int i = 0; i < 10; ++i) b[std::size_t(i)] = raw[9 - i];
    return b;
}

Bytes aiff(int channels, std::uint32_t frames, int bits, std::array<std::uint8_t, 10> const& rate, Bytes const& samples,
           std::int64_t ssndDeclared = -1, char const* form = "AIFF", char const* kind = nullptr) {
    Bytes comm;
    put(comm, std::uint64_t(channels), 2, true), put(comm, frames, 4, true), put(comm, std::uint64_t(bits), 2, true);
    comm.insert(comm.end(), rate.begin(), rate.end());
    if (kind) tag(comm, kind), comm.push_back(0), comm.push_back(0);
    Bytes ssnd;
    put(ssnd, 0, 4, true), put(ssnd, 0, 4, true);
    ssnd.insert(ssnd.end(), samples.begin(), samples.end());
    Bytes body;
    tag(body, form);
    chunk(body, "COMM", comm, true);
    chunk(body, "SSND", ssnd, true, ssndDeclared);
    Bytes b;
    tag(b, "FORM"), put(b, body.size(), 4, true);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

void write(std::string const& path, Bytes const& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(b.data()), std::streamsize(b.size()));
}

struct Lines : Log::LineAdapter {
    std::vector<std::string> lines;
    void writeLine(char const* line) override { lines.emplace_back(line); }
};

}  // namespace

TEST(AudioFileDecoding, SamplesScaleToFullScaleByTheirWidth) {
    struct Case {
        char const* what;
        Bytes bytes;
        std::vector<std::vector<float>> channels;
        std::vector<float> mono;
    };
    std::vector<Case> const cases{
        {"8-bit 0x80, 0x00, 0xFF", wav(fmt(1, 1, 8000, 8), {0x80, 0x00, 0xFF}), {{0.0f, -1.0f, 0.9921875f}}, {}},
        {"24-bit FF FF FF and 7F FF FF", wav(fmt(1, 1, 8000, 24), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
         {{-1.0f / 8388608.0f, 8388607.0f / 8388608.0f}}, {}},
        {"16-bit stereo (-32768, 16384)", wav(fmt(1, 2, 8000, 16), {0x00, 0x80, 0x00, 0x40}), {{-1.0f}, {0.5f}}, {-0.25f}},
        {"32-bit integers", wav(fmt(1, 1, 8000, 32), {0, 0, 0, 0xC0}), {{-0.5f}}, {}},
        {"32-bit floats kept bit for bit", wav(fmt(3, 1, 8000, 32), {0x00, 0x00, 0xC0, 0xBE}), {{-0.375f}}, {}},
        {"AIFF 16-bit big-endian", aiff(1, 2, 16, x87(44100), {0x80, 0x00, 0x20, 0x00}), {{-1.0f, 0.25f}}, {}},
        {"AIFF 8-bit signed", aiff(1, 2, 8, x87(44100), {0x80, 0x40}), {{-1.0f, 0.5f}}, {}},
        {"AIFF-C fl32", aiff(1, 1, 32, x87(48000), {0x3F, 0x40, 0x00, 0x00}, -1, "AIFC", "fl32"), {{0.75f}}, {}},
        {"AIFF-C sowt little-endian", aiff(1, 1, 16, x87(48000), {0x00, 0x40}, -1, "AIFC", "sowt"), {{0.5f}}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        auto file = decodeAudioFile(c.bytes.data(), c.bytes.size(), &message);
        ASSERT_TRUE(file) << message;
        ASSERT_EQ(file->samples.size(), c.channels.size());
        for (std::size_t ch = 0; ch < c.channels.size(); ++ch) EXPECT_EQ(file->samples[ch], c.channels[ch]);
        EXPECT_EQ(file->mono, c.mono);
    }
}

TEST(AudioFileDecoding, TheAiffRateTableHoldsTheExtendedBytesOfEveryRate) {
    EXPECT_EQ(s_aiffRates.size(), 19u);
    for (auto const& [rate, stored] : s_aiffRates) EXPECT_EQ(stored, x87(rate)) << rate;
    std::array<std::uint8_t, 10> const r44100{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, 10> const r8000{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(s_aiffRates.at(44100), r44100);
    EXPECT_EQ(s_aiffRates.at(8000), r8000);
    EXPECT_EQ(s_aiffRates.count(24000), 0u);
}

TEST(AudioFileDecoding, BadFilesFailWithTheirMessageOnStdoutAndInTheLog) {
    test::TempDir dir;
    Bytes const stereo = {0, 0, 0, 0};
    Bytes noData;
    chunk(noData, "fmt ", fmt(1, 1, 8000, 16), false);
    Bytes const commOnly = aiff(1, 1, 16, x87(44100), {});  // cut after its COMM chunk below
    Bytes wrapping = aiff(2, 0x40000001u, 16, x87(44100), stereo, 8 + 4);  // 2^30 + 1 frames of 4 bytes wrap 32 bits to 4
    struct Case {
        char const* what;
        Bytes bytes;
        std::string message;  // empty: decodes
    };
    std::vector<Case> const cases{
        {"AIFF at 24000 Hz", aiff(1, 1, 16, x87(24000), {0, 0}), "this AIFF file has an unsupported sample rate"},
        {"AIFF at 44100 Hz", aiff(1, 1, 16, x87(44100), {0, 0}), ""},
        {"AIFF with three channels", aiff(3, 1, 16, x87(44100), {0, 0, 0, 0, 0, 0}),
         "this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)"},
        {"AIFF sound size off the frames", aiff(1, 2, 16, x87(44100), {0, 0, 0, 0}, 8 + 2),
         "the metadatafor this file doesn't seem right"},
        {"AIFF frame total wrapping 32 bits", wrapping, "the metadatafor this file doesn't seem right"},
        {"AIFF 12-bit", aiff(1, 1, 12, x87(44100), {0, 0}), "this file has a bit depth that is not 8, 16, 24 or 32 bits"},
        {"AIFF without a sound chunk", Bytes(commOnly.begin(), commOnly.begin() + 38), "this doesn't seem to be a valid AIFF file"},
        {"WAV with 129 channels", wav(fmt(1, 129, 8000, 16), Bytes(258)),
         "this WAV file seems to be an invalid number of channels (or corrupted?)"},
        {"WAV with 128 channels", wav(fmt(1, 128, 8000, 16), Bytes(256)), ""},
        {"WAV with no channel", wav(fmt(1, 0, 8000, 16), {}),
         "this WAV file seems to be an invalid number of channels (or corrupted?)"},
        {"WAV byte rate off by one", wav(fmt(1, 1, 8000, 16, 1), {0, 0}),
         "the header data in this WAV file seems to be inconsistent"},
        {"WAV in a compressed format", wav(fmt(2, 1, 8000, 16), {0, 0}),
         "this .WAV file is encoded in a format that this library does not support at present"},
        {"WAV without data", riff({noData}), "this doesn't seem to be a valid .WAV file"},
        {"text whatever its name", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'}, "Audio File Type: Error"},
        {"an empty file", {}, "Audio File Type: Error"},
    };
    Lines lines;
    std::unique_ptr<Log> own;
    if (!Log::instance()) own = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
    Log::instance()->addHandler(&lines);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = dir.file("case.wav");
        write(path, c.bytes);
        lines.lines.clear();
        testing::internal::CaptureStderr();
        auto file = loadAudioFile(path);
        std::string const out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bool(file), c.message.empty());
        if (c.message.empty()) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(file->path, path);
        } else {
            EXPECT_EQ(out, c.message + "\n");
            EXPECT_EQ(lines.lines, std::vector<std::string>{"ERROR: SLX+ Audio file - " + c.message});
        }
    }
    lines.lines.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadAudioFile(""));
    EXPECT_FALSE(loadAudioFile(dir.file("missing.wav")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lines.lines.empty());
    Log::instance()->removeHandler(&lines);
}

TEST(AudioFileDecoding, TolerantReadingsKeepTheData) {
    Bytes f, d, odd, ixmlCut, ixmlNegative;
    chunk(f, "fmt ", fmt(1, 1, 8000, 16), false);
    chunk(d, "data", {0x00, 0x40, 0x00, 0xC0}, false);
    chunk(odd, "junk", {1, 2, 3}, false);
    odd.push_back(0);  // the pad byte after an odd-sized chunk
    chunk(ixmlCut, "iXML", {'<', 'a', '/', '>'}, false, 4000);
    chunk(ixmlNegative, "iXML", {'<', 'b', '/', '>'}, false, 0xFFFFFFF0);
    struct Case {
        char const* what;
        Bytes bytes;
        std::vector<float> samples;
        std::string ixml;
    };
    std::vector<Case> const cases{
        {"fmt after data", riff({d, f}), {0.5f, -0.5f}, ""},
        {"odd chunk before data, pad byte skipped", riff({f, odd, d}), {0.5f, -0.5f}, ""},
        {"empty data chunk", wav(fmt(1, 1, 8000, 16), {}), {}, ""},
        {"iXML past the end of the file is cut there", riff({f, d, ixmlCut}), {0.5f, -0.5f}, "<a/>"},
        {"iXML of a negative size is cut there", riff({f, d, ixmlNegative}), {0.5f, -0.5f}, "<b/>"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = decodeAudioFile(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(file);
        ASSERT_EQ(file->samples.size(), 1u);
        EXPECT_EQ(file->samples[0], c.samples);
        EXPECT_EQ(file->ixmlText, c.ixml);
        EXPECT_EQ(file->fileType, AudioFile<float>::Wav);
        EXPECT_EQ(file->bitDepth, 16);
    }
}

TEST(AudioFileCache, TheTenMostRecentlyHandedOutStay) {
    test::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 1; i <= 11; ++i) {
        paths.push_back(dir.file("f" + std::to_string(i) + ".wav"));
        write(paths.back(), wav(fmt(1, 1, 8000, 16), {std::uint8_t(i), 0}));
    }
    auto in = [&](AudioFileCache const& cache, std::vector<int> const& which) {
        std::vector<int> held;
        for (int i = 1; i <= 11; ++i)
            if (cache.contains(paths[std::size_t(i - 1)])) held.push_back(i);
        return held == which;
    };
    {
        AudioFileCache cache;
        boost::intrusive_ptr<AudioFile<float>> first = cache.get(paths[0]);
        for (int i = 2; i <= 11; ++i) cache.get(paths[std::size_t(i - 1)]);
        EXPECT_TRUE(in(cache, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        // The evicted file stays valid for its holder.
        EXPECT_EQ(first->samples[0], std::vector<float>{1.0f / 32768.0f});
    }
    {
        AudioFileCache cache;
        for (int i = 1; i <= 10; ++i) cache.get(paths[std::size_t(i - 1)]);
        for (int i = 2; i <= 10; ++i) cache.get(paths[std::size_t(i - 1)]);
        cache.get(paths[0]);
        cache.get(paths[10]);
        EXPECT_TRUE(in(cache, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    }
    {
        AudioFileCache cache;
        auto a = cache.get(paths[0]);
        auto b = cache.get(dir.file("/f1.wav"));  // the same file by another spelling
        EXPECT_NE(a, b);
        EXPECT_EQ(cache.size(), 2u);
        EXPECT_EQ(cache.get(paths[0]), a);
        EXPECT_FALSE(cache.get(""));
        EXPECT_EQ(cache.size(), 2u);
    }
}

TEST(AudioFileCache, AFailedLoadIsTriedAndReportedAgain) {
    test::TempDir dir;
    std::string const bad = dir.file("bad.wav");
    write(bad, wav(fmt(1, 129, 8000, 16), Bytes(258)));
    AudioFileCache cache;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.get(bad));
    EXPECT_FALSE(cache.get(bad));
    std::string const line = "this WAV file seems to be an invalid number of channels (or corrupted?)\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(AudioFileCache, ASweepDropsFilesIdleForMoreThanThirtySeconds) {
    test::TempDir dir;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    AudioFileCache cache([&] { return now; });
    struct Case {
        char const* name;
        std::chrono::milliseconds idle;
        bool stays;
    };
    std::vector<Case> const cases{{"a.wav", std::chrono::milliseconds(31000), false},
                                  {"b.wav", std::chrono::milliseconds(30001), false},
                                  {"c.wav", std::chrono::milliseconds(30000), true},
                                  {"d.wav", std::chrono::milliseconds(29000), true},
                                  {"e.wav", std::chrono::milliseconds(0), true}};
    auto const sweepAt = now + std::chrono::seconds(40);
    for (Case const& c : cases) {
        write(dir.file(c.name), wav(fmt(1, 1, 8000, 16), {0, 0}));
        now = sweepAt - c.idle;
        ASSERT_TRUE(cache.get(dir.file(c.name)));
    }
    now = sweepAt;
    cache.sweep();
    for (Case const& c : cases) EXPECT_EQ(cache.contains(dir.file(c.name)), c.stays) << c.name;
}

}  // namespace fxx::AudioFileCache_test
