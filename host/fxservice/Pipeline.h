#pragma once
// The frames of a render run on three threads: a reader reads the next frame's files while the
// service renders the current one, and a writer writes the previous result. Memory stays bounded:
// the reader keeps one frame ahead, the writer one frame behind, and frame memory is reused.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/fxservice/Conform.h"
#include "host/fxservice/FrameFiles.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/Movie.h"
#include "platform/iosurface/IOSurface.h"

namespace fxservice {

// Frame surfaces of one tile format, kept for reuse: memory touched once serves frame after frame
// (fresh memory costs a page fault per page and the zeroing of every byte).
class SurfacePool {
public:
    explicit SurfacePool(OSType format) : format_(format) {}
    OSType format() const { return format_; }
    // A kept surface of that size that nothing else holds, else a new one (null without memory).
    IOSurfaceRef take(int width, int height);
    // Keeps the surface for a later take (a few at most).
    void give(IOSurfaceRef surface);
    // Surfaces made so far (the frames of memory a run has needed).
    std::size_t made() const { return made_; }
    // Lets go of the kept surfaces.
    void clear();

private:
    OSType format_;
    std::mutex mutex_;
    std::vector<IOSurfaceRef> kept_;
    std::atomic<std::size_t> made_{0};
};

// The size of the frame of a run, which one clip's first picture sets (or the command line), and
// how the pictures of other sizes are conformed to it.
struct FrameShape {
    std::mutex mutex;
    int width = 0, height = 0;
    Conform mode = Conform::Fit;
};

// The frames of one clip during a run: a still read once, the test card, or a frame read per
// frame from its source, by timeline frame (frame 0 the clip's first). The host holds clips by
// shared pointer: an analysis pass may still ask for a frame while a run ends.
class ClipFrames {
public:
    ClipFrames(std::shared_ptr<ClipSource> source, std::shared_ptr<SurfacePool> pool)
        : source_(std::move(source)), pool_(std::move(pool)) {}
    // A clip of one picture already in memory (the test card).
    ClipFrames(IOSurfaceRef picture, std::shared_ptr<SurfacePool> pool) : still_(std::move(picture)), pool_(std::move(pool)) {}

    // Conforms the clip's pictures to the frame (or, for the clip that sets it, sets the frame's
    // size from its first picture); before prepare.
    // `mode` replaces the shape's for this clip's pictures.
    void conformTo(std::shared_ptr<FrameShape> shape, bool setsFrame, std::optional<Conform> mode = std::nullopt) {
        shape_ = std::move(shape);
        setsFrame_ = setsFrame;
        mode_ = mode;
    }
    ClipSource const* source() const { return source_.get(); }
    // The timeline's frames the clip has: its extent's length; nothing for a still.
    std::optional<std::int64_t> length() const;
    // Reads a still now; false with the reason.
    bool prepare(std::string* error);
    bool perFrame() const { return !still_ && source_ && !source_->still(); }
    // Whether the clip is a stream that has ended (its last read found no frame, and no error).
    bool ended() const { return source_ && source_->ended(); }
    // The picture of the first frame, for the size of the output.
    IOSurfaceRef const& stillPicture() const { return still_; }
    // Reads timeline frame t of a clip with a picture per frame (the reader's work).
    IOSurfaceRef read(std::int64_t t, std::string* error);

    // The frame the host asks for while rendering: the still, the frame read ahead for the render,
    // or (a frame of another time) read now. Null when it cannot be read.
    IOSurfaceRef frame(std::int64_t t);
    // The frame read ahead for the render of timeline frame t, and its release after the render.
    void setCurrent(std::int64_t t, IOSurfaceRef surface);
    void releaseCurrent();
    // Lets go of the still's pictures once nothing is rendered any more.
    void release();

private:
    // The picture conformed to the frame (the picture itself before the frame's size is known).
    // `known`: whether the frame's size was known.
    IOSurfaceRef conformed(IOSurfaceRef picture, bool* known = nullptr);

    std::shared_ptr<ClipSource> source_;
    IOSurfaceRef still_;
    IOSurfaceRef conformedStill_;
    std::shared_ptr<FrameShape> shape_;
    bool setsFrame_ = false;
    std::optional<Conform> mode_;
    std::shared_ptr<SurfacePool> pool_;
    std::mutex mutex_;
    std::mutex readMutex_;  // a source read once in order serves one read at a time
    std::int64_t currentFrame_ = -1;
    IOSurfaceRef current_;
};

// What a run does for each frame.
struct Sequence {
    std::vector<std::int64_t> frames;  // timeline frames
    std::shared_ptr<FrameShape> shape;  // the frame's size, once known
    std::size_t framing = 0;            // the clip whose first picture sets it: read first
    std::int64_t firstNumber = 0;      // the number the output and the progress give timeline frame 0
    std::vector<ClipFrames*> clips;  // every clip of the run
    // Renders frame f into the reused memory when it fits; the result or null with the reason.
    std::function<IOSurfaceRef(std::int64_t f, IOSurfaceRef reuse, std::string* error)> render;
    std::function<std::string(std::int64_t f)> outputPath;
    OutputFormat format;
    // Writes timeline frame f in place of a picture file at outputPath (movies, image streams,
    // several outputs), and completes what it wrote after the last frame.
    std::function<bool(IOSurfaceRef const& frame, std::int64_t f, std::string* error)> write;
    std::function<bool(std::string* error)> finish;
    // The frames run until a clip's image stream ends (frames holds the most there may be).
    bool untilStreamEnds = false;
    SurfacePool* outputs = nullptr;
    // One line per frame written and a summary line at the end.
    bool progress = false;
    // A frame that takes more than a second shows its time so far, on a line of its own that
    // each update replaces (for standard error on a terminal).
    bool ticker = false;
    // Called on the rendering thread once the last frame is rendered, while it is written.
    std::function<void()> afterLastRender;
};

// Runs the frames in order: 0, or 1 after one line on standard error.
int runSequence(Sequence const& sequence);

// Standard error lines from any thread, whole.
void reportLine(std::string const& line);

}  // namespace fxservice
