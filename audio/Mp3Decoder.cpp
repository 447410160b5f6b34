#include "audio/Mp3Decoder.h"

#include <mpg123.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace fxx {

namespace {

// The bytes being decoded, read by libmpg123 through its replaceable reader: no copy, no file.
struct MemorySource {
    std::uint8_t const* bytes;
    std::size_t size;
    std::size_t position;
};

mpg123_ssize_t readSource(void* handle, void* out, std::size_t count) {
    auto* source = static_cast<MemorySource*>(handle);
    std::size_t const n = std::min(count, source->size - source->position);
    if (n > 0) std::memcpy(out, source->bytes + source->position, n);
    source->position += n;
    return mpg123_ssize_t(n);
}

off_t seekSource(void* handle, off_t offset, int whence) {
    auto* source = static_cast<MemorySource*>(handle);
    off_t base = 0;
    if (whence == SEEK_CUR) base = off_t(source->position);
    else if (whence == SEEK_END) base = off_t(source->size);
    else if (whence != SEEK_SET) return -1;
    if (offset > 0 ? base > off_t(source->size) - offset : base + offset < 0) return -1;
    source->position = std::size_t(base + offset);
    return off_t(source->position);
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// libmpg123's tables are built once, before the first handle; a function-local static makes the
// first call thread-safe.
bool libraryReady() {
    static bool const ready = mpg123_init() == MPG123_OK;
    return ready;
}

// A decoder that never prints, skips ID3v2 tags unparsed, ends the track where the stream's
// format changes, and gives 32-bit floats at the stream's own rate (every rate allowed, so it
// never resamples).
Handle openDecoder(MemorySource* source) {
    if (!libraryReady()) return nullptr;
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle) return nullptr;
    mpg123_handle* h = handle.get();
    long const flags = MPG123_QUIET | MPG123_SKIP_ID3V2 | MPG123_NO_FRANKENSTEIN;
    if (mpg123_param(h, MPG123_ADD_FLAGS, flags, 0.0) != MPG123_OK) return nullptr;
    if (mpg123_format_none(h) != MPG123_OK) return nullptr;
    long const* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
        if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK) return nullptr;
    if (mpg123_replace_reader_handle(h, readSource, seekSource, nullptr) != MPG123_OK) return nullptr;
    if (mpg123_open_handle(h, source) != MPG123_OK) return nullptr;
    return handle;
}

bool frameHeader(std::uint8_t const* p) {
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0  // 11-bit sync
           && ((p[1] >> 3) & 3) != 1               // version
           && ((p[1] >> 1) & 3) != 0               // layer
           && (p[2] >> 4) != 15                    // bitrate
           && ((p[2] >> 2) & 3) != 3;              // sample rate
}

bool id3v2Tag(std::uint8_t const* p) {
    // "ID3", a major and minor version below 0xFF, and a size of four 7-bit bytes.
    return p[0] == 'I' && p[1] == 'D' && p[2] == '3' && p[3] != 0xFF && p[4] != 0xFF &&
           ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0;
}

// Grows a channel's capacity geometrically but never past the file's limit, so that a refused
// stream has not first allocated twice the budget.
void reserveFor(std::vector<float>& channel, std::size_t needed, std::size_t limit) {
    if (needed <= channel.capacity()) return;
    channel.reserve(std::min(std::max(needed, channel.capacity() * 2), limit));
}

}  // namespace

bool looksLikeMp3(std::uint8_t const* bytes, std::size_t size) {
    if (!bytes) return false;
    return (size >= 10 && id3v2Tag(bytes)) || (size >= 4 && frameHeader(bytes));
}

boost::intrusive_ptr<AudioFile<float>> decodeMp3(std::uint8_t const* bytes, std::size_t size, std::int64_t maxSamples) {
    if (!bytes || size == 0 || maxSamples <= 0) return nullptr;
    MemorySource source{bytes, size, 0};
    Handle handle = openDecoder(&source);
    if (!handle) return nullptr;
    boost::intrusive_ptr<AudioFile<float>> file;
    try {
        file = new AudioFile<float>;
        std::size_t channels = 0;
        std::size_t limit = 0;  // samples per channel
        for (;;) {
            off_t frameNumber = 0;
            unsigned char* audio = nullptr;
            std::size_t audioBytes = 0;
            int const result = mpg123_decode_frame(handle.get(), &frameNumber, &audio, &audioBytes);
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int count = 0;
                int encoding = 0;
                if (mpg123_getformat(handle.get(), &rate, &count, &encoding) != MPG123_OK) break;
                if (channels != 0) {
                    // The same format again (after a resync) goes on; a different one ends the file.
                    if (std::size_t(count) == channels && rate == file->sampleRate && encoding == MPG123_ENC_FLOAT_32)
                        continue;
                    break;
                }
                if (encoding != MPG123_ENC_FLOAT_32 || count < 1 || count > 2 || rate < 1 || rate > 1000000)
                    return nullptr;
                channels = std::size_t(count);
                file->sampleRate = std::int32_t(rate);
                file->samples.resize(channels);
                limit = std::size_t(maxSamples) / channels;
                continue;
            }
            if (result != MPG123_OK) break;  // the end, a truncated frame or a stream it gave up on
            if (channels == 0 || !audio) continue;
            std::size_t const frames = audioBytes / (sizeof(float) * channels);
            std::size_t const have = file->samples[0].size();
            if (frames > limit - have) return nullptr;
            for (std::size_t c = 0; c < channels; ++c) {
                std::vector<float>& channel = file->samples[c];
                reserveFor(channel, have + frames, limit);
                for (std::size_t i = 0; i < frames; ++i) {
                    float v;
                    std::memcpy(&v, audio + (i * channels + c) * sizeof(float), sizeof(float));
                    channel.push_back(std::isfinite(v) ? v : 0.0f);
                }
            }
        }
        if (file->length() == 0) return nullptr;
        if (channels == 2) {
            file->mono.resize(std::size_t(file->length()));
            for (std::size_t i = 0; i < file->mono.size(); ++i)
                file->mono[i] = (file->samples[0][i] + file->samples[1][i]) * 0.5f;
        }
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    return file;
}

}  // namespace fxx
