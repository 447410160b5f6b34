/*
 * Checks a run's output paths, then writes each rendered frame to all of them, as numbered
 * pictures or appended to movies. Paths, movie targets, formats and writers are parallel vectors,
 * so one index selects everything about an output, and an empty target marks a picture output. The
 * order of calls is of, prepare, write per frame, then finish, which completes the movies that
 * were opened.
 */
#include "host/fxservice/RenderOutputs.h"

#include <future>

#include "host/fxservice/FrameFiles.h"
#include "host/fxservice/FramePixels.h"
#include "host/fxservice/Pipeline.h"

namespace fxservice {

std::optional<RenderOutputs> RenderOutputs::of(Options options, std::string* error) {
    RenderOutputs r;
    bool anyMovie = false;
    for (std::string const& path : options.paths) {
        if (isMovieOutput(path)) {
            std::optional<MovieTarget> target = movieTargetOf(path, options.stream, options.codec, options.quality, error);
            if (!target) return std::nullopt;
            // Runs before the new target is stored, so a path is compared only with earlier movie
            // outputs, never with itself.
            for (std::optional<MovieTarget> const& t : r.targets_)
                if (t && isStandardStream(t->path) && isStandardStream(path)) {
                    if (error) *error = "one -o may write to standard output";
                    return std::nullopt;
                }
            r.targets_.push_back(std::move(target));
            anyMovie = true;
        } else {
            if (!outputFormatOf(path, Depth::k8, false, error)) return std::nullopt;
            r.targets_.emplace_back();
        }
        r.paths_.push_back(path);
    }
    // With both options set and only picture outputs, the message names --codec.
    if (!anyMovie && (!options.codec.empty() || !options.quality.empty())) {
        if (error) *error = std::string(options.codec.empty() ? "--quality" : "--codec") + " is for movie outputs (.mov, .mp4, .mkv)";
        return std::nullopt;
    }
    return r;
}

void RenderOutputs::prepare(Depth depth, bool depthAsked, bool several, MovieSettings const& settings, bool sourceAlpha,
                            OutputFormat const& pictures) {
    several_ = several;
    settings_ = settings;
    sourceAlpha_ = sourceAlpha;
    formats_.clear();
    // Sized here so that the threads in write only assign to existing slots and the vector never
    // reallocates under them.
    writers_.assign(paths_.size(), nullptr);
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        // Movies get a default format that writeOne never reads; it keeps the indices aligned.
        OutputFormat f = targets_[i] ? OutputFormat{} : *outputFormatOf(paths_[i], depth, depthAsked, nullptr);
        f.exrCompression = pictures.exrCompression;
        f.pngLevel = pictures.pngLevel;
        f.replace = pictures.replace;
        formats_.push_back(f);
    }
}

std::string RenderOutputs::describe(std::int64_t f) const {
    std::string text;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (!text.empty()) text += ", ";
        text += !targets_[i] ? framePath(paths_[i], f, several_) : isStandardStream(paths_[i]) ? "standard output" : paths_[i];
    }
    return text;
}

bool RenderOutputs::writeOne(std::size_t i, IOSurfaceRef const& frame, std::int64_t f, std::string* error) {
    if (!targets_[i]) return writeFrame(frame, framePath(paths_[i], f, several_), formats_[i], error);
    if (!writers_[i]) {
        // The first frame sets the movie's size, and whether it keeps alpha.
        MovieSettings s = settings_;
        s.width = int(IOSurfaceGetWidth(frame));
        s.height = int(IOSurfaceGetHeight(frame));
        // Decided once for the whole movie: if the source has no alpha and the first frame is
        // opaque, later transparent frames don't change it. The pixel scan is skipped when
        // sourceAlpha_ is set.
        s.alpha = sourceAlpha_ || !FrameRows(frame, false).opaque(s.deep ? 16 : 8);
        std::unique_ptr<MovieWriter> writer = MovieWriter::open(*targets_[i], s, error);
        if (!writer) return false;
        for (std::string const& note : writer->notes()) reportLine("fxservice: warning: " + note);
        writers_[i] = std::move(writer);
    }
    return writers_[i]->write(frame, error);
}

bool RenderOutputs::write(IOSurfaceRef const& frame, std::int64_t f, std::string* error) {
    // Each output encodes on a thread of its own: a ProRes master and an H.264 copy take the time
    // of the slower one.
    std::vector<std::future<std::string>> others;
    // Output 0 runs on the calling thread, so at least one path is needed. Each thread touches
    // only its own writer slot and error string, hence no lock.
    for (std::size_t i = 1; i < paths_.size(); ++i)
        others.push_back(std::async(std::launch::async, [this, i, &frame, f] {
            std::string why;
            return writeOne(i, frame, f, &why) ? std::string() : why;
        }));
    bool ok = writeOne(0, frame, f, error);
    // Every future is waited for, even after a failure, because the threads hold references to
    // frame. The error reported is that of the lowest failing index.
    for (std::future<std::string>& other : others) {
        std::string const why = other.get();
        if (!why.empty() && ok) {
            ok = false;
            if (error) *error = why;
        }
    }
    return ok;
}

bool RenderOutputs::finish(std::string* error) {
    for (std::shared_ptr<MovieWriter> const& w : writers_)
        if (w && !w->finish(error)) return false;
    return true;
}

}  // namespace fxservice
