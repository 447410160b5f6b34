// A movie file or an image stream as a clip of the render (ClipSource).
#include <atomic>

#include "host/fxservice/Pipeline.h"
#include "host/fxservice/movies/MovieFfmpeg.h"

namespace fxservice {

namespace {

// Presents a MovieReader as a clip. What read() learns on the way, such as the end of a stream,
// goes into atomics that the const queries read without a lock.
class MovieClip final : public ClipSource {
public:
    MovieClip(std::unique_ptr<MovieReader> reader, std::string option)
        : ClipSource(std::move(option)), reader_(std::move(reader)) {}

    // A known count gives the span at once: 250 frames are 0 to 249. For a stream the span is
    // unknown until read() has met its end, and then covers the frames that arrived.
    std::optional<FrameSpan> extent() const override {
        std::int64_t const count = reader_->info().frameCount;
        if (count > 0) return FrameSpan{0, count - 1};
        std::int64_t const arrived = arrived_;
        if (ended_ && arrived > 0) return FrameSpan{0, arrived - 1};
        return std::nullopt;
    }
    std::optional<FrameRate> rate() const override { return reader_->info().rate; }
    std::string timecode() const override { return reader_->info().timecode; }
    bool deep() const override { return reader_->info().deep; }
    // A negative count is what marks a source that cannot seek; a count of 0 stays seekable,
    // although extent() finds no span in it.
    bool seekable() const override { return reader_->info().frameCount >= 0; }
    bool ended() const override { return ended_; }
    IOSurfaceRef read(std::int64_t frame, OSType format, SurfaceFor const& surfaceFor, std::string* error) override {
        bool end = false;
        IOSurfaceRef surface = reader_->read(frame, format, surfaceFor, error, &end);
        // The flag is swapped only once an interlaced frame has come, and the exchange lets a
        // single caller print the warning, even with several reading.
        if (surface && interlaced(reader_->info().fieldOrder) && !saidFields_.exchange(true))
            reportLine("fxservice: warning: " + option() + " " + reader_->path() + " is interlaced (" +
                       fieldOrderText(reader_->info().fieldOrder) + "): the effect renders each frame whole, both fields as one picture");
        // arrived_ is one past the highest frame delivered: frame 41 makes it 42, and reading
        // frame 10 again leaves it so.
        if (end) ended_ = true;
        else if (surface && frame + 1 > arrived_) arrived_ = frame + 1;
        return surface;
    }
    std::vector<std::string> files() const override {
        return isStandardStream(reader_->path()) ? std::vector<std::string>() : std::vector<std::string>{reader_->path()};
    }
    MovieReader const& reader() const { return *reader_; }

private:
    std::unique_ptr<MovieReader> reader_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> saidFields_{false};
    std::atomic<std::int64_t> arrived_{0};
};

}  // namespace

// Null for a clip of another kind. The pointer leads to the reader's own data, so it must not
// outlive the clip.
MovieInfo const* movie::infoOf(ClipSource const& clip) {
    auto const* movie = dynamic_cast<MovieClip const*>(&clip);
    return movie ? &movie->reader().info() : nullptr;
}

std::shared_ptr<ClipSource> movie::openClip(std::string const& path, std::optional<StreamFormat> stream,
                                            std::string const& size, std::string option, std::string* error,
                                            std::optional<FrameRate> rate) {
    std::unique_ptr<MovieReader> reader = MovieReader::open(path, stream, size, error, rate);
    if (!reader) return nullptr;
    return std::make_shared<MovieClip>(std::move(reader), std::move(option));
}

}  // namespace fxservice
