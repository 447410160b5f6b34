#pragma once
// The source movie's audio in a movie output: its packets copied where the container takes the
// codec, else decoded and encoded as AAC (FFmpeg's own encoder; PCM cannot go into MP4), from the
// source time of the first frame written for as long as the frames written last. PCM is decoded
// and encoded again as the same PCM, so that it is cut at the very sample.
#include <cstdint>
#include <string>
#include <vector>

#include "host/fxservice/movies/MovieFfmpeg.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace fxservice::movie {

// Sample s of channel c of a decoded audio frame of that many channels, at full scale, and the
// sample set from one at full scale (clipped, rounded to the frame's format).
float sampleOf(AVFrame const* frame, int c, int s, int channels);
void setSample(AVFrame* frame, int c, int s, int channels, float value);

class AudioCopy {
public:
    AudioCopy() = default;
    ~AudioCopy();
    AudioCopy(AudioCopy const&) = delete;
    AudioCopy& operator=(AudioCopy const&) = delete;

    // Adds the audio stream to the output before its header is written: the audio of `source`
    // from `start` seconds for `duration`. False, with a note saying why when it is not for want of
    // audio, when the output gets none.
    bool open(AVFormatContext* out, std::string const& source, double start, double duration, std::string const& outPath,
              std::vector<std::string>& notes);
    // Writes the audio up to `seconds` into the output (all that is left when negative).
    bool writeUntil(double seconds, std::string* why);

    AVStream* stream = nullptr;

private:
    bool decode(std::string* why);
    bool encode(bool last, std::string* why);
    bool drainEncoder(std::string* why);

    AVFormatContext* out_ = nullptr;
    AVFormatContext* in_ = nullptr;
    int stream_ = -1;
    AVPacket* packet_ = nullptr;
    std::int64_t from_ = 0, until_ = 0;  // the source's time base
    bool done_ = true;
    // Re-encoding
    AVCodecContext* decoder_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* encoded_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    std::int64_t position_ = 0;                    // the source time read to (its time base)
    std::int64_t fromSample_ = 0, untilSample_ = 0;  // the samples kept, from the stream's start
    std::int64_t nextSample_ = 0, samplesOut_ = 0;
    std::vector<std::vector<float>> planes_;
};

}  // namespace fxservice::movie
