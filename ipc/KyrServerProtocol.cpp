#include "ipc/KyrServerProtocol.h"

#include "core/SHA256.h"

namespace KyrServerProtocol {

std::string codeText(std::uint32_t code) {
    std::string out(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char const c = char((code >> (8 * i)) & 0xff);
        out[i] = c >= 0x20 && c < 0x7f ? c : '?';
    }
    return out;
}

std::uint32_t bytesPerChannel(std::uint32_t format) {
    switch (format) {
    case 0: return 1;
    case 1:
    case 3: return 2;
    default: return 4;
    }
}

std::uint32_t channelCount(std::uint32_t channels) {
    switch (channels) {
    case 14:
    case 15: return 4;
    case 768: return 2;
    case 0: return 0;
    default: return 1;
    }
}

std::uint32_t bytesPerSample(std::uint32_t sampleFormat) {
    switch (sampleFormat) {
    case 1:
    case 2: return 1;
    case 3:
    case 4: return 2;
    default: return 4;
    }
}

std::uint64_t imageBytes(std::uint32_t format, std::uint32_t channels, fxx::Box const& box) {
    std::int64_t const w = std::int64_t(box.x1) - box.x0;
    std::int64_t const h = std::int64_t(box.y1) - box.y0;
    if (w <= 0 || h <= 0) return 0;
    return std::uint64_t(bytesPerChannel(format)) * channelCount(channels) * std::uint64_t(w) * std::uint64_t(h);
}

std::uint32_t ChunkPlan::bytesOf(std::uint32_t index, std::uint32_t total) const {
    if (chunkSize == 0 || index >= chunkCount) return 0;
    std::uint64_t const start = std::uint64_t(index) * chunkSize;
    if (start >= total) return 0;
    std::uint64_t const left = total - start;
    return std::uint32_t(left < chunkSize ? left : chunkSize);
}

ChunkPlan chunkPlan(std::uint32_t total) {
    ChunkPlan plan;
    plan.chunkSize = total < kChunkLimit ? total : kChunkLimit;
    plan.chunkCount = plan.chunkSize ? std::uint32_t((std::uint64_t(total) + plan.chunkSize - 1) / plan.chunkSize) : 0;
    return plan;
}

Hash::Hash(fxx::String const& text) {
    init(reinterpret_cast<unsigned char const*>(text.c_str()), std::size_t(text.length()));
}

Hash::Hash(fxx::StringBuffer const& bytes) { init(bytes.empty() ? nullptr : bytes.ptr(), bytes.size()); }

void Hash::init(unsigned char const* bytes, std::size_t length) {
    std::memset(bytes_, 0, kSize);
    if (!bytes || length == 0) return;
    fxx::SHA256 sha;
    sha.update(bytes, length);
    sha.final(bytes_);
}

Hash& Hash::operator|=(Hash const& other) {
    if (&other == this) return *this;
    for (std::size_t i = 0; i < kSize; ++i) bytes_[i] ^= other.bytes_[i];
    return *this;
}

Hash Hash::operator|(Hash const& other) const {
    Hash out = *this;
    // A copy combined with this hash: the copy is another object, so a hash with itself gives zeros.
    for (std::size_t i = 0; i < kSize; ++i) out.bytes_[i] ^= other.bytes_[i];
    return out;
}

std::string Hash::to_string() const {
    static char const digits[] = "0123456789abcdef";
    std::string out(2 * kSize, '0');
    for (std::size_t i = 0; i < kSize; ++i) {
        out[2 * i] = digits[bytes_[i] >> 4];
        out[2 * i + 1] = digits[bytes_[i] & 15];
    }
    return out;
}

namespace {
int protocolHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

void Hash::from_string(std::string_view text) {
    std::memset(bytes_, 0, kSize);
    for (std::size_t k = 0; k < kSize && 2 * k + 1 < text.size(); ++k) {
        int const hi = protocolHexDigit(text[2 * k]), lo = protocolHexDigit(text[2 * k + 1]);
        if (hi < 0 || lo < 0) continue;
        bytes_[k] = static_cast<unsigned char>(hi << 4 | lo);
    }
}

}  // namespace KyrServerProtocol
