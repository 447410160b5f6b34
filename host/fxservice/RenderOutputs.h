#pragma once
// The outputs of a render: every -o, each a picture file (or numbered files), a movie or an image
// stream on standard output, all written from the same rendered frames.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/fxservice/Depth.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/Movie.h"

namespace fxservice {

// Whether an -o path is written through the movie writer (a movie by extension, or standard output).
inline bool isMovieOutput(std::string const& path) { return isMoviePath(path) || isStandardStream(path); }

class RenderOutputs {
public:
    struct Options {
        std::vector<std::string> paths;
        std::optional<StreamFormat> stream;
        std::string codec, quality;
    };
    // Every output checked before anything runs (extension, codec, quality, encoder); nothing with
    // the reason.
    static std::optional<RenderOutputs> of(Options options, std::string* error);

    // Whether the outputs are one picture file (or pattern) that the pipeline writes itself.
    bool onePictureFile() const { return targets_.size() == 1 && !targets_.front(); }
    // Sets what the frames are for the picture files and the movies; before the first write.
    // `settings` leaves width, height and alpha to the first frame written (alpha also when the
    // source has it: `sourceAlpha`).
    // `pictures` holds what the command line sets for picture files (EXR compression, PNG level,
    // whether an existing file is replaced).
    void prepare(Depth depth, bool depthAsked, bool several, MovieSettings const& settings, bool sourceAlpha,
                 OutputFormat const& pictures);
    // The files frame f goes to, for progress lines.
    std::string describe(std::int64_t f) const;
    // Writes frame f to every output; false with one line saying why.
    bool write(IOSurfaceRef const& frame, std::int64_t f, std::string* error);
    // Completes the movies; false with one line saying why.
    bool finish(std::string* error);

private:
    bool writeOne(std::size_t i, IOSurfaceRef const& frame, std::int64_t f, std::string* error);

    std::vector<std::string> paths_;
    std::vector<std::optional<MovieTarget>> targets_;  // nothing for a picture file
    std::vector<std::shared_ptr<MovieWriter>> writers_;
    std::optional<OutputFormat> pictureFormat_;
    std::vector<OutputFormat> formats_;
    bool several_ = false;
    MovieSettings settings_;
    bool sourceAlpha_ = false;
};

}  // namespace fxservice
