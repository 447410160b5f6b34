#pragma once
// What crosses between the service and the effect browser application: small fixed-size messages
// over one local stream connection, bulk bytes (pixels, samples, blobs) through one 16 MiB shared
// block, in chunks that the receiver acknowledges one by one.
//
// Every message starts with an 8-byte header: `code`, four ASCII characters in reading order, and
// `length`, the whole message's size. Numbers are little-endian; text fields are NUL-padded byte
// arrays whose text may fill the field without a terminator. The structs below are the messages'
// exact bytes (packed to 4 so that a double after an odd number of words leaves no gap and a
// message never grows by tail padding); the static_asserts beside them pin the layout.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/Geometry.h"
#include "core/String.h"

static_assert(std::endian::native == std::endian::little, "the protocol's numbers are little-endian in memory");

namespace KyrServerProtocol {

// The code of a four-character message name: its bytes in reading order.
constexpr std::uint32_t code(char const (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
           std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}

inline constexpr std::uint32_t kConnect = code("conn");
inline constexpr std::uint32_t kQuit = code("quit");
inline constexpr std::uint32_t kStatus = code("stat");
inline constexpr std::uint32_t kGetImage = code("geti");
inline constexpr std::uint32_t kSetImage = code("seti");
inline constexpr std::uint32_t kGetAudio = code("geta");
inline constexpr std::uint32_t kSetAudio = code("seta");
inline constexpr std::uint32_t kGetDOD = code("gdod");
inline constexpr std::uint32_t kSetDOD = code("sdod");
inline constexpr std::uint32_t kGetData = code("getd");
inline constexpr std::uint32_t kSetData = code("setd");

// The code as its four characters (for logs).
std::string codeText(std::uint32_t code);

enum Status : std::uint32_t {
    kStatus_OK = 0,
    kStatus_NotStatus = 4,  // the next message was not a "stat"
};

// The size of the shared block, and so the most bytes one chunk carries.
inline constexpr std::uint32_t kChunkLimit = 16u << 20;
// Every message fits this; the longest ("conn") is 72 bytes.
inline constexpr std::uint32_t kMaxMessage = 256;

#pragma pack(push, 4)

struct Header {
    std::uint32_t code = 0;
    std::uint32_t length = 0;
};

struct ConnectMessage {
    Header header{kConnect, 72};
    unsigned char opaque[64] = {};
};

struct QuitMessage {
    Header header{kQuit, 8};
};

struct StatusMessage {
    Header header{kStatus, 12};
    std::uint32_t status = kStatus_OK;
};

struct GetImageMessage {
    Header header{kGetImage, 60};
    char id[16] = {};
    double time = 0;
    float scale = 0;
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    fxx::Box box{0, 0, 0, 0};
    std::uint32_t flags = 0;
};

struct SetImageMessage {
    Header header{kSetImage, 56};
    std::int32_t width = 0;
    std::int32_t height = 0;
    fxx::Box box{0, 0, 0, 0};
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rowBytes = 0;
    std::uint32_t total = 0;
    std::uint32_t chunkSize = 0;
    std::uint32_t chunkCount = 0;
    std::uint32_t chunkIndex = 0;
};

struct GetAudioMessage {
    Header header{kGetAudio, 40};
    char id[16] = {};
    double start = 0;
    double duration = 0;
};

struct SetAudioMessage {
    Header header{kSetAudio, 52};
    std::int32_t channelCount = 0;
    std::int32_t sampleCount = 0;
    std::int32_t sampleRate = 0;
    std::int32_t bytesPerSample = 0;
    std::int32_t frameBytes = 0;
    std::uint16_t sampleFormat = 0;
    std::uint16_t reserved = 0;
    std::uint32_t total = 0;
    std::uint32_t chunkSize = 0;
    std::uint32_t chunkCount = 0;
    std::uint32_t chunkIndex = 0;
    std::int32_t kind = 0;
};

struct GetDODMessage {
    Header header{kGetDOD, 32};
    char id[16] = {};
    double time = 0;
};

struct SetDODMessage {
    Header header{kSetDOD, 24};
    fxx::Box dod{0, 0, 0, 0};
};

struct GetDataMessage {
    Header header{kGetData, 40};
    char key[32] = {};
};

struct SetDataMessage {
    Header header{kSetData, 56};
    char key[32] = {};
    std::uint32_t total = 0;
    std::uint32_t chunkSize = 0;
    std::uint32_t chunkCount = 0;
    std::uint32_t chunkIndex = 0;
};

#pragma pack(pop)

static_assert(sizeof(ConnectMessage) == 72 && sizeof(QuitMessage) == 8 && sizeof(StatusMessage) == 12);
static_assert(sizeof(GetImageMessage) == 60 && offsetof(GetImageMessage, time) == 24 &&
              offsetof(GetImageMessage, scale) == 32 && offsetof(GetImageMessage, format) == 36 &&
              offsetof(GetImageMessage, channels) == 38 && offsetof(GetImageMessage, box) == 40 &&
              offsetof(GetImageMessage, flags) == 56);
static_assert(sizeof(SetImageMessage) == 56 && offsetof(SetImageMessage, box) == 16 &&
              offsetof(SetImageMessage, format) == 32 && offsetof(SetImageMessage, rowBytes) == 36 &&
              offsetof(SetImageMessage, total) == 40 && offsetof(SetImageMessage, chunkIndex) == 52);
static_assert(sizeof(GetAudioMessage) == 40 && offsetof(GetAudioMessage, start) == 24 &&
              offsetof(GetAudioMessage, duration) == 32);
static_assert(sizeof(SetAudioMessage) == 52 && offsetof(SetAudioMessage, sampleFormat) == 28 &&
              offsetof(SetAudioMessage, total) == 32 && offsetof(SetAudioMessage, chunkIndex) == 44 &&
              offsetof(SetAudioMessage, kind) == 48);
static_assert(sizeof(GetDODMessage) == 32 && offsetof(GetDODMessage, time) == 24 && sizeof(SetDODMessage) == 24);
static_assert(sizeof(GetDataMessage) == 40 && sizeof(SetDataMessage) == 56 && offsetof(SetDataMessage, total) == 40);

// A message as read from the connection: the header, then its payload, in a buffer every message
// fits. Reading a field past `length` gives zeros (the buffer is cleared before each read).
struct Message {
    unsigned char bytes[kMaxMessage] = {};

    Message() = default;
    // The first `size` bytes (at most the buffer's) of a message.
    Message(void const* data, std::size_t size) {
        std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    }
    template <class T>
    static Message of(T const& message) {
        static_assert(sizeof(T) <= kMaxMessage);
        return Message(&message, sizeof message);
    }

    std::uint32_t code() const { return field<std::uint32_t>(0); }
    std::uint32_t length() const { return field<std::uint32_t>(4); }
    // The message as one of the structs above (a copy: the buffer has no alignment to lend).
    template <class T>
    T as() const {
        static_assert(sizeof(T) <= kMaxMessage);
        T out;
        std::memcpy(&out, bytes, sizeof out);
        return out;
    }
    template <class T>
    T field(std::size_t offset) const {
        T out;
        std::memcpy(&out, bytes + offset, sizeof out);
        return out;
    }
};

// The text of a fixed-size field: its bytes up to the first NUL, never more than the field.
template <std::size_t N>
std::string text(char const (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}
// Fills a field with the text, NUL-padded, cut at the field's size.
template <std::size_t N>
void setText(char (&field)[N], std::string_view value) {
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), value.size() < N ? value.size() : N);
}

// Sizes of a transfer.
std::uint32_t bytesPerChannel(std::uint32_t format);
std::uint32_t channelCount(std::uint32_t channels);
std::uint32_t bytesPerSample(std::uint32_t sampleFormat);
// Image bytes for a format, channel mask and data box, in 64 bits (the protocol carries less
// than 2^31; the caller decides what a larger count means).
std::uint64_t imageBytes(std::uint32_t format, std::uint32_t channels, fxx::Box const& box);

// How a payload of `total` bytes travels: chunks of min(total, 16 MiB), the last one the rest.
struct ChunkPlan {
    std::uint32_t chunkSize = 0;
    std::uint32_t chunkCount = 0;
    // The bytes chunk `index` carries.
    std::uint32_t bytesOf(std::uint32_t index, std::uint32_t total) const;
};
ChunkPlan chunkPlan(std::uint32_t total);

// The inverted box: the answer when there is no image or no region.
inline constexpr fxx::Box kNoBox{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// 32 bytes: the SHA-256 digest of some bytes, or zeros.
class Hash {
public:
    static constexpr std::size_t kSize = 32;

    Hash() = default;
    Hash(unsigned char const* bytes, std::size_t length) { init(bytes, length); }
    Hash(char const* text, std::size_t length) { init(reinterpret_cast<unsigned char const*>(text), length); }
    explicit Hash(fxx::String const& text);
    explicit Hash(fxx::StringBuffer const& bytes);

    // The digest of the bytes; none (a null pointer or a length of 0) gives zeros.
    void init(unsigned char const* bytes, std::size_t length);

    // Byte-wise exclusive-or; combining a hash with itself in place leaves it as it was.
    Hash& operator|=(Hash const& other);
    Hash operator|(Hash const& other) const;
    bool operator==(Hash const& other) const { return std::memcmp(bytes_, other.bytes_, kSize) == 0; }

    // 64 lowercase hexadecimal digits, byte 0 first.
    std::string to_string() const;
    // Zeros, then byte k from the characters at 2k and 2k + 1 (either case) while there are two.
    void from_string(std::string_view text);

    unsigned char const* data() const { return bytes_; }

private:
    unsigned char bytes_[kSize] = {};
};

}  // namespace KyrServerProtocol
