// fuzz-links: fxx_audio dep::mpg123
// Audio files named by parameters are outside bytes: any bytes must decode to a file of the
// checked sizes or to nothing. MP3 bytes reach libmpg123 through the same entry.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/AudioFile.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    boost::intrusive_ptr<fxx::AudioFile<float>> file = fxx::decodeAudioFile(data, size);
    if (!file) return 0;
    if (file->channels() < 1 || file->channels() > 128 || file->sampleRate < 1) std::abort();
    if (file->length() * file->channels() > fxx::kMaxFileSamples) std::abort();
    for (auto const& channel : file->samples) {
        if (std::int64_t(channel.size()) != file->length()) std::abort();
        for (float v : channel)
            if (!std::isfinite(v)) std::abort();
    }
    if (file->channels() == 2 && std::int64_t(file->mono.size()) != file->length()) std::abort();
    return 0;
}
