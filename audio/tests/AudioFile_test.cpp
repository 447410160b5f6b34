// Audio files: decoding against samples written here byte by byte, refusal of what is not a
// well-formed file, the cache.
#include "audio/AudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "core/Audio.h"
#include "tests/support/TempDir.h"

namespace fxx::AudioFile_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the n low bytes of v, least significant first unless bigEndian is set: 0x1234 in two
// bytes gives 34 12, or 12 34 when big-endian. Negative samples arrive cast to unsigned, which
// leaves their two's complement bytes in place, so -1000 in two bytes is 18 FC.
void put(Bytes& b, std::uint64_t v, int n, bool bigEndian) {
    for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * (bigEndian ? n - 1 - i : i))));
}
// Reads four characters whatever the string holds, so a three-letter identifier needs its padding,
// as in "fmt ".
void tag(Bytes& b, char const* t) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(t[i]));
}

// Integer samples of `bits` bits (signed) for `channels` channels: sample (frame f, channel c) is
// (f + 1) × (c ? -1 : 1) × step.
std::int64_t sample(int f, int c, std::int64_t step) { return (f + 1) * (c ? -1 : 1) * step; }

Bytes wav(int channels, int bits, int frames, std::int64_t step, int formatTag = 1) {
    Bytes data;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            // The float layout ignores step. Its values are (f + 1) / 64, negated in the second
            // channel, and a float holds them exactly because they are small integers over a power
            // of two.
            if (formatTag == 3) {
                float v = float(sample(f, c, 1)) / 64.0f;
                std::uint32_t u;
                std::memcpy(&u, &v, 4);
                put(data, u, 4, false);
            } else if (bits == 8) {
                // Eight-bit WAV samples are unsigned with silence at 128, so step 3 writes 131 and
                // 125 for the first stereo frame.
                put(data, std::uint64_t(128 + sample(f, c, step)), 1, false);
            } else {
                put(data, std::uint64_t(sample(f, c, step)), bits / 8, false);
            }
        }
    Bytes b;
    // The RIFF size counts what follows its own field: 4 bytes for "WAVE", 24 for the fmt chunk
    // and 8 for the data header make 36, then the samples.
    tag(b, "RIFF"), put(b, 36 + data.size(), 4, false), tag(b, "WAVE");
    tag(b, "fmt "), put(b, 16, 4, false), put(b, std::uint64_t(formatTag), 2, false), put(b, std::uint64_t(channels), 2, false);
    put(b, 8000, 4, false), put(b, std::uint64_t(8000 * channels * bits / 8), 4, false);
    put(b, std::uint64_t(channels * bits / 8), 2, false), put(b, std::uint64_t(bits), 2, false);
    tag(b, "data"), put(b, data.size(), 4, false);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes aiff(int channels, int bits, int frames, std::int64_t step) {
    Bytes data;
    // An SSND body opens with two 32-bit fields, offset and block size. Both are zero, so the
    // samples follow at once, and the fields count towards the chunk size.
    put(data, 0, 4, true), put(data, 0, 4, true);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) put(data, std::uint64_t(sample(f, c, step)), bits / 8, true);
    Bytes comm;
    put(comm, std::uint64_t(channels), 2, true), put(comm, std::uint64_t(frames), 4, true), put(comm, std::uint64_t(bits), 2, true);
    // 44100 as an 80-bit extended float: exponent 16383 + 15, mantissa 44100 << 48.
    put(comm, 16383 + 15, 2, true), put(comm, std::uint64_t(44100) << 48, 8, true);
    Bytes b;
    // For 5 stereo 16-bit frames this is 4 + 8 + 18 + 8 + 28 = 66, the last term being 8 bytes of
    // SSND fields and 20 of samples.
    tag(b, "FORM"), put(b, 4 + 8 + comm.size() + 8 + data.size(), 4, true), tag(b, "AIFF");
    tag(b, "COMM"), put(b, comm.size(), 4, true);
    b.insert(b.end(), comm.begin(), comm.end());
    tag(b, "SSND"), put(b, data.size(), 4, true);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

TEST(AudioFile, DecodesEveryLayoutToTheSamplesWritten) {
    struct Case {
        char const* what;
        Bytes bytes;
        int channels;
        int rate;
        double scale;  // sample value of step 1
    };
    std::vector<Case> const cases{
        {"wav 8-bit", wav(2, 8, 5, 3), 2, 8000, 3.0 / 128.0},
        {"wav 16-bit", wav(2, 16, 5, 1000), 2, 8000, 1000.0 / 32768.0},
        {"wav 24-bit mono", wav(1, 24, 5, 70000), 1, 8000, 70000.0 / 8388608.0},
        {"wav 32-bit", wav(2, 32, 5, 1 << 24), 2, 8000, double(1 << 24) / 2147483648.0},
        {"wav float", wav(2, 32, 5, 1, 3), 2, 8000, 1.0 / 64.0},
        {"aiff 16-bit", aiff(2, 16, 5, 500), 2, 44100, 500.0 / 32768.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = fxx::decodeAudioFile(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->channels(), c.channels);
        EXPECT_EQ(file->sampleRate, c.rate);
        ASSERT_EQ(file->length(), 5);
        for (int f = 0; f < 5; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_NEAR(file->samples[std::size_t(ch)][std::size_t(f)], double(sample(f, ch, 1)) * c.scale, 1e-7);
        // The second channel is the negation of the first, so a correct mix cancels to zero in
        // every frame.
        if (c.channels == 2) {
            for (int f = 0; f < 5; ++f) EXPECT_NEAR(file->mono[std::size_t(f)], 0.0, 1e-7);
        }
    }
}

TEST(AudioFile, RefusesWhatIsNotAWellFormedFile) {
    Bytes const good = wav(2, 16, 5, 1000);
    Bytes noChannels = good;
    // Patches hit fixed places in the 44-byte header: channels at 22, block align at 32, bits at
    // 34. The fields are little-endian with a zero high byte, so one byte changes the whole value.
    noChannels[22] = 0;  // channel count
    Bytes badAlign = good;
    badAlign[32] = 3;  // block align
    Bytes oddBits = wav(1, 16, 5, 1);
    oddBits[34] = 12;
    // The data chunk's tag would start at byte 36, so this copy ends right after a complete fmt
    // chunk.
    Bytes noData(good.begin(), good.begin() + 36);
    // Past the 44 header bytes remain 5 of the 20 promised: one 4-byte frame and a stray byte that
    // must not count as a frame.
    Bytes truncated(good.begin(), good.begin() + 49);  // a data chunk promising more than there is
    struct Case {
        char const* what;
        Bytes bytes;
        bool decodes;
    };
    std::vector<Case> const cases{{"empty", {}, false},
                                  {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, false},
                                  {"no channels", noChannels, false},
                                  {"block size not the frame size", badAlign, false},
                                  {"12-bit samples", oddBits, false},
                                  {"no data chunk", noData, false},
                                  {"truncated data: what is there", truncated, true}};
    for (Case const& c : cases) EXPECT_EQ(bool(fxx::decodeAudioFile(c.bytes.data(), c.bytes.size())), c.decodes) << c.what;
    auto partial = fxx::decodeAudioFile(truncated.data(), truncated.size());
    EXPECT_EQ(partial->length(), 1);  // 1 whole frame of 4 bytes
}

TEST(AudioFile, TheCacheKeepsDecodedFilesByPath) {
    fxx::test::TempDir dir;
    Bytes const bytes = wav(1, 16, 5, 10);
    std::string const path = dir.file("a.wav");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the cache opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    fxx::AudioFileCache& cache = fxx::AudioFileCache::shared();
    // The cache is shared with whatever ran earlier in this process; without clearing, the size
    // check at the end could count foreign entries.
    cache.clear();
    auto first = cache.get(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.get(path), first);
    EXPECT_FALSE(cache.get(""));
    EXPECT_FALSE(cache.get(dir.file("missing.wav")));
    // One entry after four lookups: the repeat adds nothing, and neither do the empty path and the
    // missing file.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(Audio, BuffersAreBounded) {
    fxx::Audio::Descriptor d;
    d.channels = 2;
    d.sampleCount = 10;
    EXPECT_EQ(fxx::Audio(d).samples.size(), 20u);
    // The limit applies to channels times sampleCount, not to the count alone. A refused buffer
    // comes back empty with a nonzero status instead of throwing.
    d.sampleCount = std::int32_t(fxx::Audio::kMaxSamples);  // twice the bound with two channels
    fxx::Audio tooLong(d);
    EXPECT_TRUE(tooLong.empty());
    EXPECT_NE(tooLong.descriptor.status, 0);
    d.sampleCount = -5;
    EXPECT_TRUE(fxx::Audio(d).empty());
}

}  // namespace fxx::AudioFile_test
