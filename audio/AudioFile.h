#pragma once
// Decoded audio files and the process-wide cache of them.
//
// Files: WAV (RIFF "WAVE": integer PCM of 8, 16, 24 or 32 bits, IEEE floats of 32 or 64 bits,
// also in the extensible form; 1 to 128 channels, byte rate and block align consistent) and
// AIFF / AIFF-C (mono or stereo, big-endian integer PCM, "sowt" little-endian PCM, "fl32"
// floats, at one of the rates of s_aiffRates), and MPEG audio (MP3, through libmpg123; see
// audio/Mp3Decoder.h). Samples are at full scale ±1: integers divided by 2^(bits − 1), 8-bit WAV
// bytes offset by 128. The decoders read outside bytes: every chunk is checked against the bytes
// there are (sizes in 64 bits, so no count wraps), and a file whose samples would exceed
// kMaxFileSamples is refused before anything is allocated (MP3: while it decodes). A data chunk
// cut short gives the whole frames that are there; an odd-sized chunk is followed by its pad byte.
// Anything else decodes to null with the reason; nothing throws.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/Intrusive.h"

namespace fxx {

template <class T>
class AudioFile : public intrusive_base {
public:
    std::int32_t channels() const { return std::int32_t(samples.size()); }
    std::int64_t length() const { return samples.empty() ? 0 : std::int64_t(samples.front().size()); }

    enum FileType : std::int32_t { Failed = 0, NotLoaded = 1, Wav = 2, Aiff = 3, Mp3 = 4, Movie = 5 };

    std::vector<std::vector<T>> samples;  // one vector per channel
    std::string ixmlText;                 // the "iXML" chunk, cut at the end of the file
    std::vector<T> mono;                  // the average of both channels of a two-channel file
    FileType fileType = NotLoaded;
    std::int32_t sampleRate = 0;
    std::int32_t bitDepth = 16;           // as the header states it (MP3: 16)
    std::string path;                     // set by loadAudioFile
    std::chrono::steady_clock::time_point lastAccess = std::chrono::steady_clock::now();  // under the cache's lock
};

// Each AIFF rate the decoder accepts and the 10 bytes by which a COMM chunk stores it (80-bit
// extended, big-endian).
extern std::map<std::uint32_t, std::array<std::uint8_t, 10>> const s_aiffRates;

// The most samples (all channels together) a decoded file may hold: 512 MiB of floats.
inline constexpr std::int64_t kMaxFileSamples = std::int64_t(1) << 27;

// Decodes WAV, AIFF or MP3 bytes; null for anything else, with the reason in *message when asked.
boost::intrusive_ptr<AudioFile<float>> decodeAudioFile(std::uint8_t const* bytes, std::size_t size,
                                                       std::string* message = nullptr);

// The decoder of the audio of files that are none of the three (movie files, which the host
// program reads through its own libraries): tried by path with the file's first bytes, before the
// file is read whole; it returns null with `handled` false for a file that is not of its kinds.
using OtherAudioDecoder = std::function<boost::intrusive_ptr<AudioFile<float>>(
    std::string const& path, std::uint8_t const* head, std::size_t size, bool* handled, std::string* message)>;
// Sets the decoder for the process (once, before audio is read); null removes it.
void setOtherAudioDecoder(OtherAudioDecoder decoder);

// Reads and decodes a file. Null for an empty path or a file that cannot be opened (silently:
// the callers name missing files in their own words) and for a file that does not decode, whose
// reason goes to standard output and, after "ERROR: SLX+ Audio file - ", to the log.
boost::intrusive_ptr<AudioFile<float>> loadAudioFile(std::string const& path);

// Decoded files by exact path, the most recently handed out first: at most maxEntries files (and
// at most kMaxFileSamples samples, the newest always kept); a file not handed out for more than
// maxIdleSeconds leaves at the next sweep. The one lock is held for a whole get, loading included.
// A caller's reference keeps a file valid after the cache dropped it.
class AudioFileCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::size_t maxEntries = 10;
    static constexpr double sweepInterval = 10.0;  // s
    static constexpr float maxIdleSeconds = 30.0f;

    // The process-wide cache, made on first use; it sweeps itself every sweepInterval on the
    // main queue's timer.
    static AudioFileCache& shared();
    // A cache of its own (tests) on the given clock; it sweeps only when told.
    explicit AudioFileCache(Clock clock = nullptr);
    AudioFileCache(AudioFileCache const&) = delete;
    AudioFileCache& operator=(AudioFileCache const&) = delete;

    // The cached file of the path, else the file loaded and kept; null for an empty path or a
    // file that cannot be read or decoded (loaded and reported again at the next get).
    boost::intrusive_ptr<AudioFile<float>> get(std::string const& path);
    // Drops every file idle for more than maxIdleSeconds (idle time in whole milliseconds).
    void sweep();
    void clear();
    std::size_t size() const;
    bool contains(std::string const& path) const;

private:
    struct Entry {
        std::string path;
        boost::intrusive_ptr<AudioFile<float>> file;
        std::int64_t samples;
    };
    void erase(std::list<Entry>::iterator it);

    Clock clock_;
    mutable std::recursive_mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::int64_t samples_ = 0;
};

}  // namespace fxx
