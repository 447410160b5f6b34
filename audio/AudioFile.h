#pragma once
// Decoded audio files and the process-wide cache of them.
//
// Files: WAV (RIFF "WAVE": integer PCM of 8, 16, 24 or 32 bits, IEEE floats of 32 or 64 bits,
// also in the extensible form) and AIFF / AIFF-C (big-endian integer PCM, "sowt" little-endian
// PCM, "fl32" floats), and MPEG audio (MP3, through libmpg123; see audio/Mp3Decoder.h). The
// decoders read outside bytes: every chunk is checked against the bytes there are, channel counts
// (1 to 64) and rates (1 Hz to 1 MHz) are checked, and a file whose samples would exceed
// kMaxFileSamples is refused before anything is allocated (MP3: while it decodes, before more is
// allocated). Anything else decodes to null; nothing throws.
#include <cstddef>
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

    std::vector<std::vector<T>> samples;  // one vector per channel
    std::vector<T> mono;                  // the average of both channels of a two-channel file
    std::int32_t sampleRate = 0;
};

// The most samples (all channels together) a decoded file may hold: 512 MiB of floats.
inline constexpr std::int64_t kMaxFileSamples = std::int64_t(1) << 27;

// Decodes WAV, AIFF or MP3 bytes; null for anything else.
boost::intrusive_ptr<AudioFile<float>> decodeAudioFile(std::uint8_t const* bytes, std::size_t size);

class AudioFileCache {
public:
    // The process-wide cache, made on first use.
    static AudioFileCache& shared();

    // The cached file of the path, else the file loaded and kept; null for an empty path or a
    // file that cannot be read or decoded. The cache keeps the most recently used files up to a
    // total of kMaxFileSamples samples.
    boost::intrusive_ptr<AudioFile<float>> get(std::string const& path);
    void clear();
    std::size_t size() const;

private:
    struct Entry {
        std::string path;
        boost::intrusive_ptr<AudioFile<float>> file;
        std::int64_t samples;
    };
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::int64_t samples_ = 0;
};

}  // namespace fxx
