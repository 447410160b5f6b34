#include "ipc/KyrServerProtocol.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ipc/ClientServer.h"

namespace fxx::Protocol_test {

namespace {

using namespace KyrServerProtocol;

// Little-endian bytes written by hand at the offsets of the message tables.
struct Bytes {
    std::vector<unsigned char> b;
    explicit Bytes(std::size_t n) : b(n, 0) {}
    Bytes& code(char const* c) {
        std::memcpy(b.data(), c, 4);
        return u32(4, std::uint32_t(b.size()));
    }
    Bytes& u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
        return *this;
    }
    Bytes& u16(std::size_t at, std::uint16_t v) {
        b[at] = static_cast<unsigned char>(v);
        b[at + 1] = static_cast<unsigned char>(v >> 8);
        return *this;
    }
    Bytes& f64(std::size_t at, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(bits >> (8 * i));
        return *this;
    }
    Bytes& f32(std::size_t at, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(at, bits);
    }
    Bytes& chars(std::size_t at, char const* s) {
        std::memcpy(b.data() + at, s, std::strlen(s));
        return *this;
    }
    Message message() const { return Message(b.data(), b.size()); }
};

TEST(Protocol, MessageLengthsAndCodes) {
    struct Case {
        char const* code;
        std::size_t size;
        std::uint32_t value;
        std::uint32_t length;
    };
    Case const cases[] = {
        {"conn", sizeof(ConnectMessage), kConnect, ConnectMessage{}.header.length},
        {"quit", sizeof(QuitMessage), kQuit, QuitMessage{}.header.length},
        {"stat", sizeof(StatusMessage), kStatus, StatusMessage{}.header.length},
        {"geti", sizeof(GetImageMessage), kGetImage, GetImageMessage{}.header.length},
        {"seti", sizeof(SetImageMessage), kSetImage, SetImageMessage{}.header.length},
        {"geta", sizeof(GetAudioMessage), kGetAudio, GetAudioMessage{}.header.length},
        {"seta", sizeof(SetAudioMessage), kSetAudio, SetAudioMessage{}.header.length},
        {"gdod", sizeof(GetDODMessage), kGetDOD, GetDODMessage{}.header.length},
        {"sdod", sizeof(SetDODMessage), kSetDOD, SetDODMessage{}.header.length},
        {"getd", sizeof(GetDataMessage), kGetData, GetDataMessage{}.header.length},
        {"setd", sizeof(SetDataMessage), kSetData, SetDataMessage{}.header.length},
    };
    std::size_t const expected[] = {72, 8, 12, 60, 56, 40, 52, 32, 24, 40, 56};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        EXPECT_EQ(c.size, expected[i]) << c.code;
        EXPECT_EQ(c.length, expected[i]) << c.code;
        // The code is the four characters in reading order.
        unsigned char bytes[4];
        std::memcpy(bytes, &c.value, 4);
        EXPECT_EQ(std::memcmp(bytes, c.code, 4), 0) << c.code;
        EXPECT_EQ(codeText(c.value), c.code);
    }
}

TEST(Protocol, FieldsSitAtTheTablesOffsets) {
    // "geti": every field hand-placed, read back through the struct.
    Message const geti = Bytes(60)
                             .code("geti")
                             .chars(8, "0123456789abcdef")  // fills the field: no NUL
                             .f64(24, 12.5)
                             .f32(32, 0.5f)
                             .u16(36, 2)
                             .u16(38, 15)
                             .u32(40, std::uint32_t(-3))
                             .u32(44, 4)
                             .u32(48, 640)
                             .u32(52, 480)
                             .u32(56, 1)
                             .message();
    GetImageMessage const gi = geti.as<GetImageMessage>();
    EXPECT_EQ(gi.header.code, kGetImage);
    EXPECT_EQ(gi.header.length, 60u);
    EXPECT_EQ(text(gi.id), "0123456789abcdef");
    EXPECT_EQ(gi.time, 12.5);
    EXPECT_EQ(gi.scale, 0.5f);
    EXPECT_EQ(gi.format, 2);
    EXPECT_EQ(gi.channels, 15);
    EXPECT_EQ(gi.box, (fxx::Box{-3, 4, 640, 480}));
    EXPECT_EQ(gi.flags, 1u);

    SetImageMessage const si = Bytes(56)
                                   .code("seti")
                                   .u32(8, 7)
                                   .u32(12, 9)
                                   .u32(16, 1)
                                   .u32(20, 2)
                                   .u32(24, 3)
                                   .u32(28, 4)
                                   .u16(32, 3)
                                   .u16(34, 768)
                                   .u32(36, 100)
                                   .u32(40, 200)
                                   .u32(44, 300)
                                   .u32(48, 400)
                                   .u32(52, 500)
                                   .message()
                                   .as<SetImageMessage>();
    EXPECT_EQ(si.width, 7);
    EXPECT_EQ(si.height, 9);
    EXPECT_EQ(si.box, (fxx::Box{1, 2, 3, 4}));
    EXPECT_EQ(si.format, 3);
    EXPECT_EQ(si.channels, 768);
    EXPECT_EQ(si.rowBytes, 100u);
    EXPECT_EQ(si.total, 200u);
    EXPECT_EQ(si.chunkSize, 300u);
    EXPECT_EQ(si.chunkCount, 400u);
    EXPECT_EQ(si.chunkIndex, 500u);

    SetAudioMessage const sa = Bytes(52)
                                   .code("seta")
                                   .u32(8, 2)
                                   .u32(12, 441)
                                   .u32(16, 44100)
                                   .u32(20, 4)
                                   .u32(24, 8)
                                   .u16(28, 0)
                                   .u32(32, 3528)
                                   .u32(36, 3528)
                                   .u32(40, 1)
                                   .u32(44, 0)
                                   .u32(48, 5)
                                   .message()
                                   .as<SetAudioMessage>();
    EXPECT_EQ(sa.channelCount, 2);
    EXPECT_EQ(sa.sampleCount, 441);
    EXPECT_EQ(sa.sampleRate, 44100);
    EXPECT_EQ(sa.bytesPerSample, 4);
    EXPECT_EQ(sa.frameBytes, 8);
    EXPECT_EQ(sa.total, 3528u);
    EXPECT_EQ(sa.chunkSize, 3528u);
    EXPECT_EQ(sa.chunkCount, 1u);
    EXPECT_EQ(sa.kind, 5);

    GetAudioMessage const ga =
        Bytes(40).code("geta").chars(8, "sound").f64(24, 1.25).f64(32, 0.5).message().as<GetAudioMessage>();
    EXPECT_EQ(text(ga.id), "sound");
    EXPECT_EQ(ga.start, 1.25);
    EXPECT_EQ(ga.duration, 0.5);

    GetDODMessage const gd = Bytes(32).code("gdod").chars(8, "input").f64(24, 3).message().as<GetDODMessage>();
    EXPECT_EQ(text(gd.id), "input");
    EXPECT_EQ(gd.time, 3.0);
    SetDODMessage const sd =
        Bytes(24).code("sdod").u32(8, 5).u32(12, 6).u32(16, 7).u32(20, 8).message().as<SetDODMessage>();
    EXPECT_EQ(sd.dod, (fxx::Box{5, 6, 7, 8}));

    // A key that fills its 32 bytes is read as exactly 32 characters.
    std::string const key32 = "abcdefghijklmnopqrstuvwxyz012345";
    GetDataMessage const gk = Bytes(40).code("getd").chars(8, key32.c_str()).message().as<GetDataMessage>();
    EXPECT_EQ(text(gk.key), key32);
    SetDataMessage const sk = Bytes(56)
                                  .code("setd")
                                  .chars(8, "host_info")
                                  .u32(40, 10)
                                  .u32(44, 10)
                                  .u32(48, 1)
                                  .u32(52, 0)
                                  .message()
                                  .as<SetDataMessage>();
    EXPECT_EQ(text(sk.key), "host_info");
    EXPECT_EQ(sk.total, 10u);
    EXPECT_EQ(sk.chunkCount, 1u);
    EXPECT_EQ(Bytes(12).code("stat").u32(8, 4).message().as<StatusMessage>().status, 4u);

    // Writing a text cuts it at the field and pads with NULs.
    GetDataMessage w;
    setText(w.key, key32 + "overflow");
    EXPECT_EQ(text(w.key), key32);
    setText(w.key, "ab");
    EXPECT_EQ(w.key[2], '\0');
    EXPECT_EQ(w.key[31], '\0');
}

TEST(Protocol, TransferSizes) {
    // 4096 x 2160, four bytes per channel, four channels: 135 MiB in 9 chunks, the last 7 MiB.
    std::uint64_t const total = imageBytes(2, 15, fxx::Box{0, 0, 4096, 2160});
    EXPECT_EQ(total, 4096ull * 2160 * 16);
    EXPECT_EQ(total, 135ull << 20);
    ChunkPlan const plan = chunkPlan(std::uint32_t(total));
    EXPECT_EQ(plan.chunkSize, 16u << 20);
    EXPECT_EQ(plan.chunkCount, 9u);
    EXPECT_EQ(plan.bytesOf(8, std::uint32_t(total)), 7u << 20);
    EXPECT_EQ(plan.bytesOf(9, std::uint32_t(total)), 0u);

    EXPECT_EQ(chunkPlan(16777216).chunkCount, 1u);
    ChunkPlan const over = chunkPlan(16777217);
    EXPECT_EQ(over.chunkCount, 2u);
    EXPECT_EQ(over.bytesOf(1, 16777217), 1u);
    EXPECT_EQ(chunkPlan(0).chunkCount, 0u);
    EXPECT_EQ(chunkPlan(0).chunkSize, 0u);
    EXPECT_EQ(chunkPlan(5).chunkSize, 5u);

    // Bytes per channel and channel counts by code; the data box, not the size, counts.
    struct Case {
        std::uint32_t format, channels;
        std::uint64_t perPixel;
    };
    Case const cases[] = {{0, 15, 4}, {1, 15, 8}, {3, 14, 8}, {2, 768, 8}, {0, 1, 1}, {7, 2, 4}, {2, 0, 0}};
    for (Case const& c : cases)
        EXPECT_EQ(imageBytes(c.format, c.channels, fxx::Box{10, 20, 13, 25}), c.perPixel * 15) << c.format << " " << c.channels;
    EXPECT_EQ(imageBytes(2, 15, fxx::Box{5, 5, 5, 9}), 0u);
    EXPECT_EQ(imageBytes(2, 15, kNoBox), 0u);
    std::uint32_t const perSample[] = {4, 1, 1, 2, 2, 4};
    for (std::uint32_t f = 0; f < 6; ++f) EXPECT_EQ(bytesPerSample(f), perSample[f]) << f;
}

TEST(Protocol, HashIsSha256) {
    // FIPS 180-2's published digest of "abc".
    std::string const abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Hash const h("abc", 3);
    EXPECT_EQ(h.to_string(), abc);
    EXPECT_EQ(Hash(fxx::String("abc")).to_string(), abc);
    EXPECT_EQ(Hash(fxx::StringBuffer::fromData("abc", 3)).to_string(), abc);
    Hash back;
    back.from_string(abc);
    EXPECT_EQ(back, h);
    std::string upper = abc;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    back.from_string(upper);
    EXPECT_EQ(back, h);

    std::string const zeros(64, '0');
    EXPECT_EQ(Hash().to_string(), zeros);
    EXPECT_EQ(Hash(static_cast<char const*>(nullptr), 3).to_string(), zeros);
    EXPECT_EQ(Hash("abc", 0).to_string(), zeros);
    back.from_string("");
    EXPECT_EQ(back.to_string(), zeros);
    // Bytes for which the text has no two digits stay 0.
    back.from_string("ff0");
    EXPECT_EQ(back.to_string(), "ff" + std::string(62, '0'));

    Hash a("abc", 3);
    EXPECT_EQ((a | a).to_string(), zeros);
    a |= a;
    EXPECT_EQ(a, h);
    Hash const b("abd", 3);
    Hash c = a | b;
    c |= b;
    EXPECT_EQ(c, a);
}

TEST(Protocol, FactoryKeepsItsEntriesInOrder) {
    ClientServerFactory own;
    EXPECT_EQ(own.add({fxx::String("one"), nullptr, nullptr}), 0u);
    EXPECT_EQ(own.add({fxx::String("two"), nullptr, nullptr}), 1u);
    EXPECT_FALSE(own.find("three"));
    ASSERT_TRUE(own.find("two"));
    EXPECT_STREQ(own.at(0).name.c_str(), "one");
    EXPECT_THROW(own.at(2), std::out_of_range);
    // The process-wide list holds the socket transport, first.
    ASSERT_GE(ClientServerFactory::get().size(), 1u);
    EXPECT_STREQ(ClientServerFactory::get().at(0).name.c_str(), "posix");
    ASSERT_TRUE(ClientServerFactory::get().find("posix"));
}

}  // namespace

}  // namespace fxx::Protocol_test
