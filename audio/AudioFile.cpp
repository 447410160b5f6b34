#include "audio/AudioFile.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <new>

#include "audio/Mp3Decoder.h"

namespace fxx {

namespace {

// The largest file read from disk.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(1) << 30;

std::uint32_t le16(std::uint8_t const* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(std::uint8_t const* p) { return le16(p) | le16(p + 2) << 16; }
std::uint32_t be16(std::uint8_t const* p) { return std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]); }
std::uint32_t be32(std::uint8_t const* p) { return be16(p) << 16 | be16(p + 2); }

enum class Encoding { Unsigned8, SignedInt, Float };

struct SampleFormat {
    std::int32_t channels = 0;
    std::int32_t rate = 0;
    std::int32_t bits = 0;
    Encoding encoding = Encoding::SignedInt;
    bool bigEndian = false;

    std::int32_t frameBytes() const { return channels * (bits / 8); }
    bool valid() const {
        if (channels < 1 || channels > 64 || rate < 1 || rate > 1000000) return false;
        switch (encoding) {
        case Encoding::Unsigned8: return bits == 8;
        case Encoding::SignedInt: return bits == 8 || bits == 16 || bits == 24 || bits == 32;
        case Encoding::Float: return bits == 32 || bits == 64;
        }
        return false;
    }
};

double readSample(std::uint8_t const* p, SampleFormat const& f) {
    int const n = f.bits / 8;
    std::uint8_t b[8];
    for (int i = 0; i < n; ++i) b[i] = f.bigEndian ? p[n - 1 - i] : p[i];  // little-endian from here
    switch (f.encoding) {
    case Encoding::Unsigned8: return (double(b[0]) - 128.0) / 128.0;
    case Encoding::Float:
        if (n == 4) {
            float v;
            std::uint32_t u = le32(b);
            std::memcpy(&v, &u, 4);
            return std::isfinite(v) ? v : 0.0;
        } else {
            double v;
            std::uint64_t u = std::uint64_t(le32(b)) | std::uint64_t(le32(b + 4)) << 32;
            std::memcpy(&v, &u, 8);
            return std::isfinite(v) ? v : 0.0;
        }
    case Encoding::SignedInt: break;
    }
    std::uint32_t u = 0;
    for (int i = 0; i < n; ++i) u |= std::uint32_t(b[i]) << (8 * i);
    int const shift = 32 - f.bits;
    std::int32_t const v = std::int32_t(u << shift) >> shift;  // sign-extended
    return double(v) / double(std::int64_t(1) << (f.bits - 1));
}

boost::intrusive_ptr<AudioFile<float>> decodeSamples(SampleFormat const& f, std::uint8_t const* data, std::size_t size,
                                                     std::uint64_t maxFrames) {
    if (!f.valid()) return nullptr;
    std::uint64_t frames = size / std::uint64_t(f.frameBytes());
    if (frames > maxFrames) frames = maxFrames;
    if (frames == 0 || frames * std::uint64_t(f.channels) > std::uint64_t(kMaxFileSamples)) return nullptr;
    boost::intrusive_ptr<AudioFile<float>> file;
    try {
        file = new AudioFile<float>;
        file->sampleRate = f.rate;
        file->samples.assign(std::size_t(f.channels), std::vector<float>(std::size_t(frames)));
        int const step = f.bits / 8;
        for (std::uint64_t i = 0; i < frames; ++i) {
            std::uint8_t const* frame = data + i * std::uint64_t(f.frameBytes());
            for (std::int32_t c = 0; c < f.channels; ++c)
                file->samples[std::size_t(c)][std::size_t(i)] = float(readSample(frame + c * step, f));
        }
        if (f.channels == 2) {
            file->mono.resize(std::size_t(frames));
            for (std::size_t i = 0; i < file->mono.size(); ++i)
                file->mono[i] = (file->samples[0][i] + file->samples[1][i]) * 0.5f;
        }
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    return file;
}

// RIFF "WAVE".
boost::intrusive_ptr<AudioFile<float>> decodeWav(std::uint8_t const* bytes, std::size_t size) {
    SampleFormat format;
    bool haveFormat = false;
    std::uint8_t const* data = nullptr;
    std::size_t dataSize = 0;
    std::uint64_t offset = 12;
    while (offset + 8 <= size) {
        std::uint8_t const* chunk = bytes + offset;
        std::uint64_t const declared = le32(chunk + 4);
        std::uint64_t const available = size - offset - 8;
        std::uint64_t const length = declared < available ? declared : available;
        std::uint8_t const* body = chunk + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            std::uint32_t tag = le16(body);
            if (tag == 0xFFFE && length >= 26) tag = le16(body + 24);
            format.channels = std::int32_t(le16(body + 2));
            format.rate = std::int32_t(le32(body + 4) > 0x7fffffffu ? 0 : le32(body + 4));
            format.bits = std::int32_t(le16(body + 14));
            if (tag == 1) format.encoding = format.bits == 8 ? Encoding::Unsigned8 : Encoding::SignedInt;
            else if (tag == 3) format.encoding = Encoding::Float;
            else return nullptr;
            if (le16(body + 12) != std::uint32_t(format.channels) * std::uint32_t(format.bits / 8)) return nullptr;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = body;
            dataSize = std::size_t(length);
        }
        offset += 8 + declared + (declared & 1);
    }
    if (!haveFormat || !data) return nullptr;
    return decodeSamples(format, data, dataSize, ~std::uint64_t(0));
}

// An 80-bit extended float (the AIFF sample rate).
double extended(std::uint8_t const* p) {
    int const exponent = int(be16(p) & 0x7fff);
    std::uint64_t const mantissa = std::uint64_t(be32(p + 2)) << 32 | be32(p + 6);
    if (exponent == 0 || exponent == 0x7fff) return 0;
    double const v = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (be16(p) & 0x8000) ? -v : v;
}

// "FORM" "AIFF" or "AIFC".
boost::intrusive_ptr<AudioFile<float>> decodeAiff(std::uint8_t const* bytes, std::size_t size, bool compressed) {
    SampleFormat format;
    format.bigEndian = true;
    bool haveFormat = false;
    std::uint64_t frames = 0;
    std::uint8_t const* data = nullptr;
    std::size_t dataSize = 0;
    std::uint64_t offset = 12;
    while (offset + 8 <= size) {
        std::uint8_t const* chunk = bytes + offset;
        std::uint64_t const declared = be32(chunk + 4);
        std::uint64_t const available = size - offset - 8;
        std::uint64_t const length = declared < available ? declared : available;
        std::uint8_t const* body = chunk + 8;
        if (std::memcmp(chunk, "COMM", 4) == 0 && length >= 18) {
            format.channels = std::int32_t(be16(body));
            frames = be32(body + 2);
            format.bits = std::int32_t(be16(body + 6));
            double const rate = extended(body + 8);
            format.rate = rate >= 1 && rate <= 1000000 ? std::int32_t(std::lround(rate)) : 0;
            format.encoding = Encoding::SignedInt;
            if (compressed) {
                if (length < 22) return nullptr;
                if (std::memcmp(body + 18, "NONE", 4) == 0 || std::memcmp(body + 18, "twos", 4) == 0) {
                } else if (std::memcmp(body + 18, "sowt", 4) == 0) {
                    format.bigEndian = false;
                } else if (std::memcmp(body + 18, "fl32", 4) == 0 || std::memcmp(body + 18, "FL32", 4) == 0) {
                    format.encoding = Encoding::Float;
                    format.bits = 32;
                } else if (std::memcmp(body + 18, "fl64", 4) == 0 || std::memcmp(body + 18, "FL64", 4) == 0) {
                    format.encoding = Encoding::Float;
                    format.bits = 64;
                } else {
                    return nullptr;
                }
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "SSND", 4) == 0 && length >= 8) {
            std::uint64_t const skip = be32(body);
            if (8 + skip <= length) {
                data = body + 8 + skip;
                dataSize = std::size_t(length - 8 - skip);
            }
        }
        offset += 8 + declared + (declared & 1);
    }
    if (!haveFormat || !data) return nullptr;
    return decodeSamples(format, data, dataSize, frames);
}

}  // namespace

boost::intrusive_ptr<AudioFile<float>> decodeAudioFile(std::uint8_t const* bytes, std::size_t size) {
    if (!bytes || size < 12) return nullptr;
    if (std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0) return decodeWav(bytes, size);
    if (std::memcmp(bytes, "FORM", 4) == 0 && std::memcmp(bytes + 8, "AIFF", 4) == 0)
        return decodeAiff(bytes, size, false);
    if (std::memcmp(bytes, "FORM", 4) == 0 && std::memcmp(bytes + 8, "AIFC", 4) == 0)
        return decodeAiff(bytes, size, true);
    if (looksLikeMp3(bytes, size)) return decodeMp3(bytes, size);
    return nullptr;
}

AudioFileCache& AudioFileCache::shared() {
    static AudioFileCache cache;
    return cache;
}

boost::intrusive_ptr<AudioFile<float>> AudioFileCache::get(std::string const& path) {
    if (path.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path == path) {
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().file;
        }
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    std::streamoff const length = in.tellg();
    if (length <= 0 || std::uint64_t(length) > kMaxFileBytes) return nullptr;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(std::size_t(length));
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) return nullptr;
    boost::intrusive_ptr<AudioFile<float>> file = decodeAudioFile(bytes.data(), bytes.size());
    if (!file) return nullptr;
    std::int64_t const samples = file->length() * file->channels();
    entries_.push_front(Entry{path, file, samples});
    samples_ += samples;
    // Keep at least the newest file; drop the least recently used beyond the budget.
    while (samples_ > kMaxFileSamples && entries_.size() > 1) {
        samples_ -= entries_.back().samples;
        entries_.pop_back();
    }
    return file;
}

void AudioFileCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    samples_ = 0;
}

std::size_t AudioFileCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace fxx
