// MP3 files: streams composed here frame by frame. A Layer III frame whose side information and
// main data are all zero carries no spectral value and decodes to digital silence, so its length,
// rate and channel count follow from the header alone: 1152 samples per MPEG-1 frame, 576 per
// MPEG-2 frame. These streams carry no encoder-delay (Xing/LAME) frame, and libmpg123 trims its
// gapless start and end only by such a frame, so every frame's samples come out, none dropped.
#include "audio/Mp3Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "tests/support/TempDir.h"

namespace fxx::Mp3Decoder_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Format {
    int version;  // 1: MPEG-1, 2: MPEG-2
    int kbps;
    int rate;
    bool stereo;
};

int indexOf(std::vector<int> const& table, int value) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == value) return int(i);
    ADD_FAILURE() << "no index for " << value;
    return 0;
}

int samplesPerFrame(Format const& f) { return f.version == 1 ? 1152 : 576; }

// Bits written most significant first, as the side information and main data are read.
class BitWriter {
public:
    explicit BitWriter(Bytes& bytes, std::size_t start) : bytes_(bytes), bit_(start * 8) {}
    void put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i, ++bit_)
            if (value >> i & 1) bytes_[bit_ / 8] |= std::uint8_t(0x80 >> (bit_ % 8));
    }

private:
    Bytes& bytes_;
    std::size_t bit_;
};

// One Layer III frame without CRC or padding byte: the 4-byte header, the rest zero.
Bytes frame(Format const& f) {
    static std::vector<int> const mpeg1Rates{44100, 48000, 32000}, mpeg2Rates{22050, 24000, 16000};
    static std::vector<int> const mpeg1Kbps{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static std::vector<int> const mpeg2Kbps{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    bool const one = f.version == 1;
    int const bytesPerFrame = (one ? 144000 : 72000) * f.kbps / f.rate;  // rounded down: no padding byte
    Bytes b(std::size_t(bytesPerFrame), 0);
    b[0] = 0xFF;
    b[1] = std::uint8_t(0xE0 | (one ? 3 : 2) << 3 | 1 << 1 | 1);  // sync, version, layer III, no CRC
    int const bitrateIndex = indexOf(one ? mpeg1Kbps : mpeg2Kbps, f.kbps);
    int const rateIndex = indexOf(one ? mpeg1Rates : mpeg2Rates, f.rate);
    b[2] = std::uint8_t(bitrateIndex << 4 | rateIndex << 2);
    b[3] = f.stereo ? 0x00 : 0xC0;  // channel mode: stereo or single channel
    return b;
}

Bytes stream(Format const& f, int frames) {
    Bytes b;
    Bytes const one = frame(f);
    for (int i = 0; i < frames; ++i) b.insert(b.end(), one.begin(), one.end());
    return b;
}

// An MPEG-1 stereo frame whose left channel holds one spectral value in each granule and whose
// right channel holds none. Per granule and channel the side information is 59 bits: part2_3
// length 12, big values 9, global gain 8, scalefactor compression 4, window switching 1, three
// table selections 15, region counts 4 + 3, preflag, scalefactor scale, count1 table 1 each.
// The left channel's main data is one quadruple of count1 table B (4-bit codes, the inverse of
// vwxy): v = 1 is "0111", then its sign bit "0"; with global gain 210 the line is exactly 1.0.
Bytes leftOnlyFrame() {
    Bytes b = frame({1, 128, 44100, true});
    BitWriter side(b, 4);
    side.put(0, 9);  // main data begins right after the side information
    side.put(0, 3);  // private bits
    side.put(0, 8);  // scalefactor selection, both channels
    for (int granule = 0; granule < 2; ++granule)
        for (int channel = 0; channel < 2; ++channel) {
            bool const left = channel == 0;
            side.put(left ? 5 : 0, 12);
            side.put(0, 9);
            side.put(left ? 210 : 0, 8);
            side.put(0, 4 + 1 + 15 + 4 + 3 + 1 + 1);
            side.put(left ? 1 : 0, 1);
        }
    BitWriter main(b, 4 + 32);
    for (int granule = 0; granule < 2; ++granule) main.put(0b01110, 5);
    return b;
}

// An ID3v2.4 tag: a title frame and padding.
Bytes id3Tag() {
    Bytes body{'T', 'I', 'T', '2', 0, 0, 0, 8, 0, 0, 3, 's', 'i', 'l', 'e', 'n', 'c', 'e'};
    body.resize(body.size() + 10, 0);
    Bytes b{'I', 'D', '3', 4, 0, 0, 0, 0, 0, std::uint8_t(body.size())};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes operator+(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The structure every decoded file keeps, whatever the bytes were.
void expectWellFormed(fxx::AudioFile<float> const& file) {
    static std::vector<int> const mpegRates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    EXPECT_TRUE(file.channels() == 1 || file.channels() == 2);
    EXPECT_NE(std::find(mpegRates.begin(), mpegRates.end(), file.sampleRate), mpegRates.end()) << file.sampleRate;
    for (auto const& channel : file.samples) {
        EXPECT_EQ(std::int64_t(channel.size()), file.length());
        for (float v : channel) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(std::int64_t(file.mono.size()), file.channels() == 2 ? file.length() : 0);
}

}  // namespace

TEST(Mp3Decoder, RecognisesTheStartOfAnMpegAudioStream) {
    struct Case {
        char const* what;
        Bytes bytes;
        bool mp3;
    };
    std::vector<Case> const cases{
        {"MPEG-1 Layer III header", {0xFF, 0xFB, 0x90, 0x00}, true},
        {"MPEG-2 Layer III header", {0xFF, 0xF3, 0x80, 0xC0}, true},
        {"ID3v2 tag", id3Tag(), true},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x00}, false},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x00}, false},
        {"bad bitrate", {0xFF, 0xFB, 0xF0, 0x00}, false},
        {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x00}, false},
        {"no sync", {0xFF, 0x7B, 0x90, 0x00}, false},
        {"tag size not synch-safe", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, false},
        {"RIFF", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
    };
    for (Case const& c : cases) EXPECT_EQ(fxx::looksLikeMp3(c.bytes.data(), c.bytes.size()), c.mp3) << c.what;
}

TEST(Mp3Decoder, SilentFramesDecodeToSilenceOfTheHeadersFormat) {
    struct Case {
        char const* what;
        Bytes bytes;
        Format format;
        int frames;
    };
    Format const mono44{1, 128, 44100, false}, stereo48{1, 64, 48000, true}, stereo32{1, 32, 32000, true},
        mpeg2{2, 64, 24000, false};
    std::vector<Case> const cases{
        {"mono 44.1 kHz", stream(mono44, 3), mono44, 3},
        {"two frames", stream(mono44, 2), mono44, 2},
        {"stereo 48 kHz", stream(stereo48, 4), stereo48, 4},
        {"stereo 32 kHz", stream(stereo32, 2), stereo32, 2},
        {"MPEG-2 mono 24 kHz", stream(mpeg2, 5), mpeg2, 5},
        {"behind an ID3v2 tag", id3Tag() + stream(stereo48, 4), stereo48, 4},
        {"truncated in the third frame", [&] {
             Bytes b = stream(mono44, 3);
             b.resize(b.size() - 100);
             return b;
         }(), mono44, 2},
        {"a change of channel count ends the file", stream(stereo48, 2) + stream({1, 64, 48000, false}, 3), stereo48, 2},
        {"a change of rate ends the file", stream(mono44, 2) + stream({1, 128, 48000, false}, 3), mono44, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = fxx::decodeAudioFile(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->sampleRate, c.format.rate);
        EXPECT_EQ(file->channels(), c.format.stereo ? 2 : 1);
        EXPECT_EQ(file->length(), std::int64_t(c.frames) * samplesPerFrame(c.format));
        for (auto const& channel : file->samples)
            for (float v : channel) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(file->mono, c.format.stereo ? file->samples[0] : std::vector<float>{});
    }
}

TEST(Mp3Decoder, ChannelsKeepTheirOrderAndTheMonoMixAveragesThem) {
    Bytes const one = leftOnlyFrame();
    Bytes bytes;
    for (int i = 0; i < 3; ++i) bytes = bytes + one;
    auto file = fxx::decodeAudioFile(bytes.data(), bytes.size());
    ASSERT_TRUE(file);
    expectWellFormed(*file);
    ASSERT_EQ(file->channels(), 2);
    ASSERT_EQ(file->length(), 3 * 1152);
    float peak = 0;
    for (std::size_t i = 0; i < 3 * 1152; ++i) {
        peak = std::max(peak, std::abs(file->samples[0][i]));
        ASSERT_EQ(file->samples[1][i], 0.0f) << i;
        ASSERT_EQ(file->mono[i], file->samples[0][i] * 0.5f) << i;
    }
    EXPECT_GT(peak, 1e-3f);  // one full-scale spectral line per granule is well above silence
    EXPECT_LE(peak, 1.0f);
}

TEST(Mp3Decoder, TheSampleBudgetIsEnforcedWhileDecoding) {
    Bytes const bytes = stream({1, 64, 48000, true}, 3);
    std::int64_t const exact = 3 * 1152 * 2;
    auto fits = fxx::decodeMp3(bytes.data(), bytes.size(), exact);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->length(), 3 * 1152);
    EXPECT_FALSE(fxx::decodeMp3(bytes.data(), bytes.size(), exact - 1));
    EXPECT_FALSE(fxx::decodeMp3(bytes.data(), bytes.size(), 0));
}

TEST(Mp3Decoder, BrokenStreamsGiveNothingOrAWellFormedFileQuietly) {
    Bytes const silent = stream({1, 128, 44100, true}, 2);
    struct Case {
        char const* what;
        Bytes bytes;
        bool surelyNull;  // else null or a well-formed file
    };
    std::vector<Case> cases{
        {"header only", Bytes(silent.begin(), silent.begin() + 12), true},
        // libmpg123 takes a first header for real only when the next frame's header matches it.
        {"a lone frame", stream({1, 128, 44100, true}, 1), true},
        {"first frame cut short", Bytes(silent.begin(), silent.begin() + 200), true},
        {"tag without frames", id3Tag(), true},
        {"tag whose size runs past the end",
         Bytes{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xFB, 0x90, 0}, true},
    };
    std::mt19937 random(7);
    for (int i = 0; i < 16; ++i) {
        Bytes b{0xFF, 0xFB, 0x90, 0x00};
        for (int k = 0; k < 4000; ++k) b.push_back(std::uint8_t(random()));
        cases.push_back({"random bytes after a sync word", b, false});
        Bytes corrupted = silent + silent;
        for (int k = 0; k < 40; ++k) corrupted[4 + random() % (corrupted.size() - 4)] = std::uint8_t(random());
        cases.push_back({"corrupted frames", corrupted, false});
    }
    testing::internal::CaptureStderr();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = fxx::decodeAudioFile(c.bytes.data(), c.bytes.size());
        if (c.surelyNull) {
            EXPECT_FALSE(file);
        }
        if (file) expectWellFormed(*file);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Mp3Decoder, TheCacheLoadsMp3Files) {
    fxx::test::TempDir dir;
    Bytes const bytes = id3Tag() + stream({1, 128, 44100, false}, 3);
    std::string const path = dir.file("tone.mp3");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    fxx::AudioFileCache& cache = fxx::AudioFileCache::shared();
    cache.clear();
    auto file = cache.get(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->sampleRate, 44100);
    EXPECT_EQ(file->channels(), 1);
    EXPECT_EQ(file->length(), 3 * 1152);
    EXPECT_EQ(cache.get(path), file);
}

}  // namespace fxx::Mp3Decoder_test
