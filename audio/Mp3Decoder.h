#pragma once
// MPEG audio (MP3) behind the audio-file interface, decoded with libmpg123 from memory.
#include <cstddef>
#include <cstdint>

#include "audio/AudioFile.h"

namespace fxx {

// Whether the bytes begin as an MPEG audio stream does: an ID3v2 tag, or the header of an MPEG
// audio frame (sync word, no reserved version, layer, bitrate or sample rate).
bool looksLikeMp3(std::uint8_t const* bytes, std::size_t size);

// Decodes an MPEG audio stream to 32-bit float samples at the stream's own rate, one vector per
// channel (a two-channel stream also gets its mono mix). Decoding stops at the end of the bytes,
// at a truncated frame, or where the stream changes its rate or channel count (what came before
// is kept); a stream whose samples (all channels together) would exceed maxSamples is refused
// while it decodes, before more is allocated. Null when no frame decodes; nothing throws and
// nothing is printed.
boost::intrusive_ptr<AudioFile<float>> decodeMp3(std::uint8_t const* bytes, std::size_t size,
                                                 std::int64_t maxSamples = kMaxFileSamples);

}  // namespace fxx
