/*
 * Turns WAV, AIFF and MP3 data into float samples per channel and keeps loaded files in a small
 * cache. loadAudioFile opens a path, offers it to the optional other decoder, and otherwise reads
 * it whole for decodeAudioFile, which picks a decoder by the leading bytes. The WAV and AIFF
 * decoders first walk the chunks, noting where the parts lie, then describe the data in a
 * SampleFormat and finish in decodeSamples. Failure travels as a null pointer with its reason in a
 * message string. The cache calls loadAudioFile under its lock, and a timer on the main queue
 * drops idle files.
 */
#include "audio/AudioFile.h"

#include <cmath>
#include <cstring>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>

#include "audio/Mp3Decoder.h"
#include "core/Log.h"
#include "core/System.h"
#include "platform/foundation/MainQueue.h"

namespace fxx {

namespace {

// The largest file read from disk.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(1) << 30;

// These readers build the value byte by byte, so neither alignment nor the machine's byte order
// matters; the caller has checked that the bytes exist. The bytes 44 AC give 0xAC44, which is
// 44100.
std::uint32_t le16(std::uint8_t const* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(std::uint8_t const* p) { return le16(p) | le16(p + 2) << 16; }
std::uint32_t be16(std::uint8_t const* p) { return std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]); }
std::uint32_t be32(std::uint8_t const* p) { return be16(p) << 16 | be16(p + 2); }

enum class Encoding { Unsigned8, SignedInt, Float };

constexpr char kInvalidWav[] = "this doesn't seem to be a valid .WAV file";
constexpr char kInvalidAiff[] = "this doesn't seem to be a valid AIFF file";
constexpr char kBitDepth[] = "this file has a bit depth that is not 8, 16, 24 or 32 bits";
constexpr char kTooFewSamples[] =
    "read file error as the metadata indicates more samples than there are in the file data";

// What decodeSamples needs to know about interleaved data. The defaults are not valid: a decoder
// has to fill in channels, rate and bits.
struct SampleFormat {
    std::int32_t channels = 0;
    std::int32_t rate = 0;
    std::int32_t bits = 0;
    Encoding encoding = Encoding::SignedInt;
    bool bigEndian = false;

    // Stereo at 24 bits gives 2 * 3 = 6 bytes. It is zero for an unfilled format, so valid() has
    // to pass before anything divides by it.
    std::int64_t frameBytes() const { return std::int64_t(channels) * (bits / 8); }
    bool valid() const {
        if (channels < 1 || channels > 128 || rate < 1 || rate > 6000000) return false;
        switch (encoding) {
        case Encoding::Unsigned8: return bits == 8;
        case Encoding::SignedInt: return bits == 8 || bits == 16 || bits == 24 || bits == 32;
        case Encoding::Float: return bits == 32 || bits == 64;
        }
        return false;
    }
};

// One sample at full scale: integers as 2^-(bits-1) times the value (exact powers of two).
float readSample(std::uint8_t const* p, SampleFormat const& f) {
    int const n = f.bits / 8;
    std::uint8_t b[8];
    // Reversing big-endian bytes here lets the cases below handle one order. The buffer of 8 fits
    // the widest sample valid() admits, a 64-bit float.
    for (int i = 0; i < n; ++i) b[i] = f.bigEndian ? p[n - 1 - i] : p[i];  // little-endian from here
    switch (f.encoding) {
    // Byte 0 gives -1, 128 gives 0 and 255 gives 127/128.
    case Encoding::Unsigned8: return float(int(b[0]) - 128) * 0x1p-7f;
    case Encoding::Float:
        if (n == 4) {
            float v;
            std::uint32_t u = le32(b);
            std::memcpy(&v, &u, 4);
            // Infinities and NaN become silence, so they cannot spread into the mono mix.
            return std::isfinite(v) ? v : 0.0f;
        } else {
            double v;
            std::uint64_t u = std::uint64_t(le32(b)) | std::uint64_t(le32(b + 4)) << 32;
            std::memcpy(&v, &u, 8);
            return std::isfinite(v) ? float(v) : 0.0f;
        }
    case Encoding::SignedInt: break;
    }
    std::uint32_t u = 0;
    for (int i = 0; i < n; ++i) u |= std::uint32_t(b[i]) << (8 * i);
    // Moving the sample's top bit to bit 31 lets the shift back copy the sign down. For 24 bits,
    // 0x800000 becomes 0x80000000 and then -8388608, which scales by 2^-23 to -1.
    int const shift = 32 - f.bits;
    std::int32_t const v = std::int32_t(u << shift) >> shift;  // sign-extended
    return float(v) * std::ldexp(1.0f, -(f.bits - 1));
}

// Lets a decoder record its reason and return null in one statement; callers that want no reason
// pass a null message.
boost::intrusive_ptr<AudioFile<float>> fail(std::string* message, char const* text) {
    if (message) *message = text;
    return nullptr;
}

// The frames of the data (at most maxFrames; whole frames only), per channel, with the mix.
boost::intrusive_ptr<AudioFile<float>> decodeSamples(boost::intrusive_ptr<AudioFile<float>> file,
                                                     SampleFormat const& f, std::uint8_t const* data,
                                                     std::uint64_t size, std::uint64_t maxFrames,
                                                     std::string* message) {
    // Has to come first: it guarantees the divisor on the next line is not zero.
    if (!f.valid()) return fail(message, kBitDepth);
    // The division drops an incomplete last frame: 10 bytes of 4-byte frames give 2 frames.
    std::uint64_t frames = size / std::uint64_t(f.frameBytes());
    if (frames > maxFrames) frames = maxFrames;
    // A sample takes at least one byte, so this product never exceeds size and cannot wrap.
    // Checking here keeps a header from causing a huge allocation.
    if (frames * std::uint64_t(f.channels) > std::uint64_t(kMaxFileSamples)) return fail(message, kTooFewSamples);
    try {
        file->sampleRate = f.rate;
        file->samples.assign(std::size_t(f.channels), std::vector<float>(std::size_t(frames)));
        int const step = f.bits / 8;
        for (std::uint64_t i = 0; i < frames; ++i) {
            std::uint8_t const* frame = data + i * std::uint64_t(f.frameBytes());
            for (std::int32_t c = 0; c < f.channels; ++c)
                file->samples[std::size_t(c)][std::size_t(i)] = readSample(frame + c * step, f);
        }
        // For other channel counts mono stays empty.
        if (f.channels == 2) {
            file->mono.resize(std::size_t(frames));
            for (std::size_t i = 0; i < file->mono.size(); ++i)
                file->mono[i] = (file->samples[0][i] + file->samples[1][i]) * 0.5f;
        }
    } catch (std::bad_alloc const&) {
        // Running out of memory is reported with the same text as too many samples, and the partly
        // filled file is released.
        return fail(message, kTooFewSamples);
    }
    return file;
}

// The bytes of an "iXML" chunk, never past the end of the file.
std::string ixml(std::uint8_t const* body, std::uint64_t declared, std::uint64_t available) {
    return std::string(reinterpret_cast<char const*>(body), std::size_t(std::min(declared, available)));
}

// RIFF "WAVE". Chunks are walked with their pad byte (a chunk of odd size is followed by one).
boost::intrusive_ptr<AudioFile<float>> decodeWav(std::uint8_t const* bytes, std::size_t size, std::string* message) {
    boost::intrusive_ptr<AudioFile<float>> file(new AudioFile<float>);
    file->fileType = AudioFile<float>::Wav;
    std::uint8_t const* fmt = nullptr;
    std::uint8_t const* data = nullptr;
    std::uint64_t dataSize = 0;
    // Skips "RIFF", the overall size and "WAVE". The overall size is not consulted; the real byte
    // count governs the walk.
    std::uint64_t offset = 12;
    // The condition guarantees a whole chunk header, so the subtraction for available cannot go
    // below zero.
    while (offset + 8 <= size) {
        std::uint8_t const* chunk = bytes + offset;
        std::uint64_t const declared = le32(chunk + 4);
        std::uint64_t const available = size - offset - 8;
        std::uint64_t const length = declared < available ? declared : available;
        std::uint8_t const* body = chunk + 8;
        // The first usable chunk of a kind wins. The fields read below end at byte 16, so a
        // shorter "fmt " chunk is passed over.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !fmt && length >= 16) fmt = body;
        else if (std::memcmp(chunk, "data", 4) == 0 && !data) data = body, dataSize = length;
        else if (std::memcmp(chunk, "iXML", 4) == 0 && file->ixmlText.empty()) file->ixmlText = ixml(body, declared, available);
        // Steps by the declared size, not the clipped one, so a chunk reaching past the end stops
        // the loop. A declared size of 5 advances 8 + 5 + 1 = 14 bytes.
        offset += 8 + declared + (declared & 1);
    }
    // Decoding waits until the walk is over, so "data" may come before "fmt ".
    if (!fmt || !data) return fail(message, kInvalidWav);
    std::uint32_t tag = le16(fmt);
    std::uint32_t const channels = le16(fmt + 2);
    std::uint32_t const rate = le32(fmt + 4);
    std::uint32_t const byteRate = le32(fmt + 8);
    std::uint32_t const align = le16(fmt + 12);
    std::uint32_t const bits = le16(fmt + 14);
    file->sampleRate = std::int32_t(std::min<std::uint32_t>(rate, 0x7fffffffu));
    file->bitDepth = std::int32_t(std::int16_t(bits));
    if (tag != 1 && tag != 3 && tag != 0xFFFE)
        return fail(message, "this .WAV file is encoded in a format that this library does not support at present");
    if (channels < 1 || channels > 128)
        return fail(message, "this WAV file seems to be an invalid number of channels (or corrupted?)");
    // For example, 44100 Hz stereo at 16 bits needs a byte rate of 1411200 / 8 = 176400 and an
    // alignment of 2 * 2 = 4.
    if (byteRate != std::uint32_t(rate * channels * bits) / 8 || align != (bits / 8) * channels)
        return fail(message, "the header data in this WAV file seems to be inconsistent");
    if (tag == 0xFFFE) {  // the sub-format's first two bytes say integer or float
        // The chunk's size field sits just before its body. The sub-format is read when both the
        // declared size and the real bytes reach 26; otherwise the samples count as integers.
        std::uint64_t const fmtLength = le32(fmt - 4);
        tag = fmtLength >= 26 && fmt + 26 <= bytes + size ? le16(fmt + 24) : 1;
    }
    SampleFormat format;
    format.channels = std::int32_t(channels);
    format.rate = std::int32_t(rate);
    format.bits = std::int32_t(bits);
    if (tag == 3) format.encoding = Encoding::Float;
    else format.encoding = bits == 8 ? Encoding::Unsigned8 : Encoding::SignedInt;
    // Tag 3 with 8, 16 or 24 bits passes here but is refused by valid() in decodeSamples, with the
    // same text.
    if (!(bits == 8 || bits == 16 || bits == 24 || bits == 32 || (bits == 64 && tag == 3))) return fail(message, kBitDepth);
    // This decoder has no separate frame count to honour, so the limit is the largest value and
    // the data size decides.
    return decodeSamples(file, format, data, dataSize, ~std::uint64_t(0), message);
}

// "FORM" "AIFF" or "AIFC".
boost::intrusive_ptr<AudioFile<float>> decodeAiff(std::uint8_t const* bytes, std::size_t size, bool compressed,
                                                  std::string* message) {
    boost::intrusive_ptr<AudioFile<float>> file(new AudioFile<float>);
    file->fileType = AudioFile<float>::Aiff;
    std::uint8_t const* comm = nullptr;
    std::uint64_t commLength = 0;
    std::uint8_t const* ssnd = nullptr;
    // Both sizes are kept: the declared one is checked against COMM, the clipped one says how many
    // bytes can be read.
    std::uint64_t ssndDeclared = 0, ssndLength = 0;
    std::uint64_t offset = 12;
    while (offset + 8 <= size) {
        std::uint8_t const* chunk = bytes + offset;
        std::uint64_t const declared = be32(chunk + 4);
        std::uint64_t const available = size - offset - 8;
        std::uint64_t const length = declared < available ? declared : available;
        std::uint8_t const* body = chunk + 8;
        // 18 bytes cover the channels (2), frame count (4), bits (2) and rate (10) read below.
        if (std::memcmp(chunk, "COMM", 4) == 0 && !comm && length >= 18) comm = body, commLength = length;
        else if (std::memcmp(chunk, "SSND", 4) == 0 && !ssnd && length >= 8) ssnd = body, ssndDeclared = declared, ssndLength = length;
        else if (std::memcmp(chunk, "iXML", 4) == 0 && file->ixmlText.empty()) file->ixmlText = ixml(body, declared, available);
        offset += 8 + declared + (declared & 1);
    }
    if (!comm || !ssnd) return fail(message, kInvalidAiff);
    SampleFormat format;
    format.bigEndian = true;
    std::int32_t const channels = std::int16_t(be16(comm));
    std::uint64_t const frames = be32(comm + 2);
    std::int32_t const bits = std::int16_t(be16(comm + 6));
    file->bitDepth = bits;
    // The rate is found by comparing its 10 stored bytes with the table, without converting them.
    // It stays 0 when nothing matches, which is refused further down.
    std::uint32_t rate = 0;
    for (auto const& [r, stored] : s_aiffRates)
        if (std::memcmp(stored.data(), comm + 8, 10) == 0) rate = r;
    file->sampleRate = std::int32_t(rate);
    format.channels = channels;
    format.bits = bits;
    format.rate = std::int32_t(rate);
    if (compressed) {
        // The compression type occupies bytes 18 to 21 of COMM.
        if (commLength < 22) return fail(message, kInvalidAiff);
        // "sowt" switches the byte order. Float is chosen for "fl32" or "FL32", and for 32-bit
        // data of a kind other than "NONE" and "twos". Other kinds are read as big-endian
        // integers.
        std::uint8_t const* kind = comm + 18;
        if (std::memcmp(kind, "sowt", 4) == 0) {
            format.bigEndian = false;  // little-endian integers, read as they are
        } else if ((std::memcmp(kind, "fl32", 4) == 0 || std::memcmp(kind, "FL32", 4) == 0) ||
                   (bits == 32 && std::memcmp(kind, "NONE", 4) != 0 && std::memcmp(kind, "twos", 4) != 0)) {
            format.encoding = Encoding::Float;
        }
    }
    if (rate == 0) return fail(message, "this AIFF file has an unsupported sample rate");
    if (channels != 1 && channels != 2)
        return fail(message, "this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)");
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return fail(message, kBitDepth);
    // Sizes in 64 bits: a frame count near 2^32 cannot wrap past the comparison.
    std::uint64_t const total = frames * std::uint64_t(format.frameBytes());
    // SSND starts with 8 bytes of its own, the first four being the offset from there to the
    // samples.
    std::uint64_t const skip = be32(ssnd);
    std::uint64_t const there = 8 + skip <= ssndLength ? ssndLength - 8 - skip : 0;
    // The declared size must match COMM exactly: 1000 stereo 16-bit frames need 4000 + 8 bytes.
    // The test for less than 8 guards the subtraction after it. A chunk cut off by the end of the
    // file fails too, as total then exceeds there.
    if (ssndDeclared < 8 || ssndDeclared - 8 != total || 8 + skip > ssndLength || total > there)
        return fail(message, "the metadatafor this file doesn't seem right");
    return decodeSamples(file, format, ssnd + 8 + skip, there, frames, message);
}

// Finds the highest set bit, shifts it to bit 63 of the mantissa and stores its position plus
// 16383 as the exponent. For 44100 the top bit is 15, giving 40 0E AC 44 and six zero bytes. The
// rate must not be 0, as the search needs a set bit.
std::array<std::uint8_t, 10> extendedBytes(std::uint32_t rate) {
    int top = 31;
    while (!(rate >> top & 1)) --top;
    std::uint64_t const mantissa = std::uint64_t(rate) << (63 - top);
    std::array<std::uint8_t, 10> b{};
    std::uint32_t const exponent = 16383 + std::uint32_t(top);
    b[0] = std::uint8_t(exponent >> 8), b[1] = std::uint8_t(exponent);
    for (int i = 0; i < 8; ++i) b[std::size_t(2 + i)] = std::uint8_t(mantissa >> (56 - 8 * i));
    return b;
}

std::map<std::uint32_t, std::array<std::uint8_t, 10>> makeAiffRates() {
    std::map<std::uint32_t, std::array<std::uint8_t, 10>> rates;
    for (std::uint32_t r : {8000u, 11025u, 16000u, 22050u, 32000u, 37800u, 44056u, 44100u, 47250u, 48000u, 50000u,
                            50400u, 88200u, 96000u, 176400u, 192000u, 352800u, 2822400u, 5644800u})
        rates[r] = extendedBytes(r);
    return rates;
}

}  // namespace

// Filled during static initialization, so AIFF data should not be decoded from another source
// file's static initializer, which may run earlier.
std::map<std::uint32_t, std::array<std::uint8_t, 10>> const s_aiffRates = makeAiffRates();

// The 12-byte minimum covers both tags compared here. A RIFF or FORM file of another type is
// refused at once and never tried as MP3.
boost::intrusive_ptr<AudioFile<float>> decodeAudioFile(std::uint8_t const* bytes, std::size_t size, std::string* message) {
    if (bytes && size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0) {
        if (std::memcmp(bytes + 8, "WAVE", 4) != 0) return fail(message, kInvalidWav);
        return decodeWav(bytes, size, message);
    }
    if (bytes && size >= 12 && std::memcmp(bytes, "FORM", 4) == 0) {
        if (std::memcmp(bytes + 8, "AIFF", 4) == 0) return decodeAiff(bytes, size, false, message);
        if (std::memcmp(bytes + 8, "AIFC", 4) == 0) return decodeAiff(bytes, size, true, message);
        return fail(message, kInvalidAiff);
    }
    if (bytes && looksLikeMp3(bytes, size)) {
        boost::intrusive_ptr<AudioFile<float>> file = decodeMp3(bytes, size);
        if (file) {
            file->fileType = AudioFile<float>::Mp3;
            file->bitDepth = 16;
            return file;
        }
    }
    return fail(message, "Audio File Type: Error");
}

namespace {

// A function-local static exists by its first use, so the decoder can be set even during static
// initialization. Nothing locks later changes to it.
OtherAudioDecoder& otherDecoder() {
    static OtherAudioDecoder decoder;
    return decoder;
}

}  // namespace

void setOtherAudioDecoder(OtherAudioDecoder decoder) { otherDecoder() = std::move(decoder); }

boost::intrusive_ptr<AudioFile<float>> loadAudioFile(std::string const& path) {
    if (path.empty()) return nullptr;
    // Through the shared opener: a named pipe or a device is refused at once, never waited on or
    // read without end; the file's length bounds what is read.
    std::string message;
    std::uint64_t length = 0;
    int const fd = System::openRegularFile(String(path), &length, &message);
    if (fd < 0) {
        // A refusal goes on with a null file, so its message is printed and logged below; other
        // open failures return silently.
        if (!System::isRefusal(message)) return nullptr;  // a missing file: the caller's status says so
    }
    boost::intrusive_ptr<AudioFile<float>> file;
    bool handled = false;
    if (fd >= 0) {
        if (OtherAudioDecoder const& other = otherDecoder(); other && length > 0) {
            std::uint8_t head[16] = {};
            ssize_t got = 0;
            // pread leaves the file position alone. An interrupted call is repeated, and any other
            // failure passes the decoder a size of 0.
            do got = ::pread(fd, head, sizeof head, 0);
            while (got < 0 && errno == EINTR);
            file = other(path, head, got > 0 ? std::size_t(got) : 0, &handled, &message);
        }
        // When handled is set, a null file is final: the built-in decoders are not tried and the
        // other decoder's message is reported.
        if (handled) {
            // decoded (or refused) by the other decoder
        } else if (length > kMaxFileBytes) {
            message = "couldn't read entire file: " + path;
        } else {
            std::vector<std::uint8_t> bytes;
            try {
                bytes.resize(std::size_t(length));
            } catch (std::bad_alloc const&) {
                // An empty vector no longer matches length, which skips the read loop and leads to
                // the message below.
                bytes.clear();
            }
            std::size_t done = 0;
            while (bytes.size() == length && done < bytes.size()) {
                // A read may return fewer bytes than asked, so the loop continues from done. A
                // result of 0 means the file has become shorter than its length at opening.
                ssize_t const n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += std::size_t(n);
            }
            if (bytes.size() != length || done != bytes.size()) message = "couldn't read entire file: " + path;
            else file = decodeAudioFile(bytes.data(), bytes.size(), &message);
        }
        ::close(fd);
    }
    if (!file) {
        // On standard error: standard output carries a host program's status lines.
        std::cerr << message << std::endl;
        if (Log* log = Log::instance()) *log << "ERROR: SLX+ Audio file - " << message << "\n";
        return nullptr;
    }
    // Set here alone, so a file decoded straight from bytes has an empty path.
    file->path = path;
    return file;
}

AudioFileCache& AudioFileCache::shared() {
    static AudioFileCache* cache = [] {
        auto* c = new AudioFileCache;  // lives to process exit, past the timer's last firing
        // The initializer runs once even when several threads make the first call, so a single
        // timer is scheduled.
        platform::MainQueue::shared().scheduleTimer(sweepInterval, true, [c](platform::MainQueue::TimerId) { c->sweep(); });
        return c;
    }();
    return *cache;
}

AudioFileCache::AudioFileCache(Clock clock) : clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

// The count has to be read before the node is destroyed. Callers hold the lock.
void AudioFileCache::erase(std::list<Entry>::iterator it) {
    samples_ -= it->samples;
    entries_.erase(it);
}

boost::intrusive_ptr<AudioFile<float>> AudioFileCache::get(std::string const& path) {
    if (path.empty()) return nullptr;
    // Held through the load, so two threads asking for the same new path load it once; calls for
    // other paths wait as well.
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path == path) {
            // splice moves the node to the front without copying it, which keeps the list in order
            // of use.
            entries_.splice(entries_.begin(), entries_, it);
            entries_.front().file->lastAccess = clock_();
            return entries_.front().file;
        }
    }
    boost::intrusive_ptr<AudioFile<float>> file = loadAudioFile(path);
    if (!file) return nullptr;
    // Counts the channel samples; the mono mix is not part of the budget.
    std::int64_t const samples = file->length() * file->channels();
    entries_.push_front(Entry{path, file, samples});
    // With a budget of 134217728 samples, a file of 80 million joining another of that size pushes
    // the older one out.
    samples_ += samples;
    // The least recently handed out go first: past the count, then past the sample budget (the
    // newest file always stays).
    while (entries_.size() > maxEntries || (samples_ > kMaxFileSamples && entries_.size() > 1))
        erase(std::prev(entries_.end()));
    // Stamped after the load, so loading time does not count as idle, and from clock_, so that
    // sweep compares times of one clock.
    file->lastAccess = clock_();
    return file;
}

void AudioFileCache::sweep() {
    std::lock_guard lock(mutex_);
    auto const now = clock_();
    for (auto it = entries_.begin(); it != entries_.end();) {
        // The division cuts to whole milliseconds: 30.0004 s counts as 30.000 and stays, while
        // 30.001 s is over the limit.
        auto const ms = std::chrono::duration_cast<std::chrono::nanoseconds>(now - it->file->lastAccess).count() / 1000000;
        float const idle = float(ms) / 1000.0f;
        if (idle > maxIdleSeconds) {
            // Taken before erase, which invalidates the iterator.
            auto const next = std::next(it);
            erase(it);
            it = next;
        } else {
            ++it;
        }
    }
}

void AudioFileCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    // Has to be reset together with the list, or later files would be dropped against a stale
    // total.
    samples_ = 0;
}

std::size_t AudioFileCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Changes neither the order nor lastAccess, so asking does not keep a file in the cache.
bool AudioFileCache::contains(std::string const& path) const {
    std::lock_guard lock(mutex_);
    for (Entry const& e : entries_)
        if (e.path == path) return true;
    return false;
}

}  // namespace fxx
