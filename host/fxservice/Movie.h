#pragma once
// Movie files and image streams, read into frame surfaces (see FramePixels.h) and written from
// them through FFmpeg's libraries (libavformat, libavcodec, libswscale).
//
// Reading: .mov, .mp4, .mkv and .mxf files, and image streams on standard input or a named pipe
// (PNG pictures one after the other, YUV4MPEG, or raw 8-bit RGBA of a stated size). YUV pictures
// become RGB with the file's matrix and range; untagged ones are taken as BT.709 limited range
// when HD (wider than 1024 or taller than 576 pixels), BT.601 limited range otherwise. The samples
// keep the file's transfer: the clip is handed to effects in its own encoding, as stills are, and
// the transfer is carried to the outputs' tags. Alpha is kept where the file has it. A file's
// frames are found by their times: pictures of no one rate (a recording with a gap) are frames one
// after the other, written back at their own times, unless the clip is conformed to a rate. An
// interlaced clip keeps its field order in the movies written from it (the effects render whole
// frames, both fields as one picture, which a line on standard error says).
//
// Writing: ProRes (default) or DNxHR in .mov, H.264 in .mp4 (libx264, CRF 18 by default), FFV1 in
// .mkv (lossless, RGB), and the three stream formats on standard output. A movie is written under
// a temporary name beside its path (TemporaryFiles.h) and renamed when complete.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioFile.h"
#include "host/fxservice/FrameFiles.h"
#include "host/fxservice/FrameRead.h"
#include "platform/iosurface/IOSurface.h"

namespace fxservice {

// The image streams of -i - and -o - (--format).
enum class StreamFormat { kPng, kY4m, kRgba };
std::optional<StreamFormat> parseStreamFormat(std::string const& text);

// Whether the path names a movie file by its extension (.mov, .mp4, .m4v, .mkv, .mxf, and .y4m:
// a YUV4MPEG stream kept in a file).
bool isMoviePath(std::string const& path);
// Whether the path names standard input or output ("-", /dev/stdin, /dev/stdout).
bool isStandardStream(std::string const& path);

// What YUV samples mean and what RGB the samples hold, as FFmpeg numbers them (AVColorSpace,
// AVColorRange, AVColorPrimaries, AVColorTransferCharacteristic); 2 and 0 are "unspecified".
struct ColourTags {
    int matrix = 2;
    int range = 0;
    int primaries = 2;
    int transfer = 2;
};

struct MovieInfo {
    int width = 0, height = 0;
    std::int64_t frameCount = -1;  // -1 for a stream: its frames are those that arrive
    std::optional<FrameRate> rate; // nothing for a stream that states none
    std::string timecode;          // of the first frame, "HH:MM:SS:FF" (";FF" drop frame); empty: none
    bool deep = false;             // more than 8 bits per sample
    bool alpha = false;
    bool audio = false;            // the file holds an audio stream
    ColourTags colour;             // as the pictures were converted (defaults filled in)
    std::string codec;             // the video codec's name ("prores", "h264")
    // FFmpeg's AVFieldOrder: 0 unknown, 1 progressive, 2 top field first, 3 bottom field first, 4
    // and 5 those fields coded in the other order.
    int fieldOrder = 0;
    // Where the pictures keep no one rate (a phone's or a screen's recording) and frame n is picture
    // n: when each frame starts, in ticks (`ticks` of them a second) from the first frame's start,
    // and when the last one ends; empty where the rate is constant or the clip is conformed to one.
    std::vector<std::int64_t> frameStarts;
    std::int64_t end = 0;
    FrameRate ticks{1, 1};
};

// Whether an AVFieldOrder is one of the interlaced ones; its words ("top field first").
inline bool interlaced(int fieldOrder) { return fieldOrder >= 2 && fieldOrder <= 5; }
std::string fieldOrderText(int fieldOrder);

// A movie file or an image stream, read frame by frame. Frames are read in order fastest; a frame
// of another time seeks (a file) or comes from the last few frames kept (a stream). Safe to use
// from several threads.
class MovieReader {
public:
    // A movie file; or, with a stream format, a stream on standard input ("-") or a named pipe
    // (raw RGBA takes the size, WxH). Nothing, with one line saying why, when it cannot be read.
    // `rate`: a movie file conformed to that rate (openMovieClip).
    static std::unique_ptr<MovieReader> open(std::string const& path, std::optional<StreamFormat> stream,
                                             std::string const& size, std::string* error,
                                             std::optional<FrameRate> rate = std::nullopt);
    // A movie held in memory (the fuzz target's road into the same parsing).
    static std::unique_ptr<MovieReader> openBytes(std::uint8_t const* data, std::size_t size, std::string* error);
    ~MovieReader();
    MovieReader(MovieReader const&) = delete;
    MovieReader& operator=(MovieReader const&) = delete;

    MovieInfo const& info() const;
    std::string const& path() const;
    // Frame n (0 the first) in a surface of the format. Null with one line saying why; `ended` is
    // set when a stream has ended before frame n, `error` left empty, or saying so when the stream
    // was cut off in the middle of a picture.
    IOSurfaceRef read(std::int64_t n, OSType format, SurfaceFor const& surfaceFor, std::string* error,
                      bool* ended = nullptr);

    struct State;

private:
    explicit MovieReader(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// A movie or stream output: where it goes and how it is encoded.
struct MovieTarget {
    std::string path;       // "-" for standard output
    std::string container;  // FFmpeg's muxer name
    std::string codec;      // "prores", "dnxhr", "h264", "ffv1", "png", "y4m", "rgba"
    std::string encoder;    // FFmpeg's encoder name ("prores_ks", "libx264")
    std::string quality;    // the codec's setting, the default filled in
};

// The target of an -o path (a movie by extension, or "-" with a stream format), with --codec and
// --quality; nothing, with the reason, for an unknown combination, a quality the codec does not
// take, or an encoder this build's FFmpeg lacks. `findEncoder` (tests) stands for FFmpeg's lookup.
std::optional<MovieTarget> movieTargetOf(std::string const& path, std::optional<StreamFormat> stream,
                                         std::string const& codec, std::string const& quality, std::string* error,
                                         bool (*findEncoder)(char const* name) = nullptr);

// What a movie output is made of beyond its frames.
struct MovieSettings {
    int width = 0, height = 0;
    FrameRate rate;
    bool deep = false;   // frames of more than 8 bits: 10-bit (ProRes, DNxHR) or 16-bit (FFV1) samples
    bool alpha = false;  // keep alpha: ProRes 4444, FFV1 with alpha, PNG and RGBA streams
    ColourTags colour;   // the source's tags (what the frames hold); defaults filled in by size
    std::string timecode;         // of the first frame written; empty: none
    std::string audioFrom;        // a movie whose audio is copied into the output; empty: none
    double audioStart = 0;        // the source time (seconds) of the first frame written
    double audioDuration = 0;     // seconds of audio copied
    bool replace = true;          // an existing file of the path is replaced; else finishing fails
    int fieldOrder = 0;           // the source's (MovieInfo): an interlaced one is kept
    // The frames' own times where the source keeps no one rate (MovieInfo), from the first frame
    // written: frame i starts at frameStarts[i] ticks; empty: every frame lasts 1 / rate.
    std::vector<std::int64_t> frameStarts;
    std::int64_t end = 0;
    FrameRate ticks{1, 1};
};

// What a movie output takes from its source movie beyond the colour, timecode and audio the
// caller sets: the field order, and where the source keeps no one rate, the written frames' own
// times and the audio of those times (`frames`: the clip's frames written, in order).
void takeSourceTiming(MovieInfo const& source, std::vector<std::int64_t> const& frames, MovieSettings& settings);

// Writes frames into a movie or stream in order. Its calls are virtual: the service reaches the
// writer of the movie library it loads (see MovieLibrary) through them alone.
class MovieWriter {
public:
    static std::unique_ptr<MovieWriter> open(MovieTarget const& target, MovieSettings const& settings,
                                             std::string* error);
    // What open does, in the movie library itself.
    static std::unique_ptr<MovieWriter> create(MovieTarget const& target, MovieSettings const& settings,
                                               std::string* error);
    virtual ~MovieWriter();  // unfinished: the temporary file is removed
    MovieWriter(MovieWriter const&) = delete;
    MovieWriter& operator=(MovieWriter const&) = delete;

    // Encodes the next frame; false with one line saying why.
    virtual bool write(IOSurfaceRef const& frame, std::string* error);
    // Flushes the encoder, completes the file and gives it its name.
    virtual bool finish(std::string* error);
    // Lines about what was left out ("the audio (pcm_s24le) does not fit an .mp4: written without
    // audio"), for standard error.
    virtual std::vector<std::string> const& notes() const;

    struct State;

private:
    explicit MovieWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// A movie file or image stream as a clip: its frames from 0, its extent (a stream's once it has
// ended), rate, timecode and depth. `option` names it in messages ("-i", "--layer background").
// A movie file's frames are its pictures in the order of their times; with `rate`, the clip is
// conformed to that rate instead: frame n is the picture on screen at n / rate seconds from the
// first (as an editing application places a clip on a timeline of another rate).
std::shared_ptr<ClipSource> openMovieClip(std::string const& path, std::optional<StreamFormat> stream,
                                          std::string const& size, std::string option, std::string* error,
                                          std::optional<FrameRate> rate = std::nullopt);
// What the movie behind a clip of openMovieClip holds; null for other clips.
MovieInfo const* movieInfoOf(ClipSource const& clip);
// Whether an -i (or --layer) file is read as a movie or a stream: a movie by its extension,
// standard input, or a named pipe.
bool isMovieInput(std::string const& path);

// Standard output for an image stream: the descriptor the stream is written to; from the first
// call on, descriptor 1 carries standard error's lines, so nothing else can reach the stream.
int takeStandardOutput();

// The timecode `frames` frames after `start` at the rate ("01:00:00:00" + 10 at 25 is
// "01:00:00:10"); empty when start is not a timecode of that rate.
std::string timecodeAfter(std::string const& start, FrameRate rate, std::int64_t frames);

// The audio of a movie file decoded for the audio-reactive groups and the Audio Visualizer: after
// this, an audio path naming a movie reads its first audio stream.
void installMovieAudio();

// The movie library: the code above that calls FFmpeg's libraries lives in a library of its own
// (libfxx_fxservice_movies, host/fxservice/movies/), loaded by path beside the service's own
// library the first time a run meets a movie, an image stream or a movie's audio, so that a render
// of picture files does not load FFmpeg and the hundred libraries it brings (some 45 ms of every
// start). Its one entry, "fxxMovieLibrary", gives these.
struct MovieLibrary {
    std::shared_ptr<ClipSource> (*openClip)(std::string const& path, std::optional<StreamFormat> stream,
                                            std::string const& size, std::string option, std::string* error,
                                            std::optional<FrameRate> rate);
    MovieInfo const* (*infoOf)(ClipSource const& clip);
    std::optional<MovieTarget> (*targetOf)(std::string const& path, std::optional<StreamFormat> stream,
                                           std::string const& codec, std::string const& quality, std::string* error,
                                           bool (*findEncoder)(char const* name));
    std::unique_ptr<MovieWriter> (*openWriter)(MovieTarget const& target, MovieSettings const& settings,
                                               std::string* error);
    std::string (*timecodeAfter)(std::string const& start, FrameRate rate, std::int64_t frames);
    // A movie file's first audio stream, or null with the reason.
    boost::intrusive_ptr<fxx::AudioFile<float>> (*decodeAudio)(std::string const& path, std::string* message);
};
// The library, loaded on the first call; null, with the reason, when it cannot be.
MovieLibrary const* movieLibrary(std::string* error);

}  // namespace fxservice
