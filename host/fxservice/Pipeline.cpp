#include "host/fxservice/Pipeline.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <iostream>
#include <thread>

#include "host/fxservice/FrameRead.h"

namespace fxservice {

namespace {

std::mutex g_reportMutex;
bool g_tickerShown = false;  // the ticker's line is on the terminal, without a line end

// Shows the ticker's text in place of its last (empty text: clears it).
void showTicker(std::string const& text) {
    std::lock_guard lock(g_reportMutex);
    if (text.empty() && !g_tickerShown) return;
    std::cerr << "\r" << text << "\033[K" << std::flush;
    g_tickerShown = !text.empty();
}

constexpr std::size_t kKeptSurfaces = 4;

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

}  // namespace

void reportLine(std::string const& line) {
    std::lock_guard lock(g_reportMutex);
    if (g_tickerShown) std::cerr << "\r\033[K";  // a line of its own, not after the ticker's
    g_tickerShown = false;
    std::cerr << line << "\n" << std::flush;
}

IOSurfaceRef SurfacePool::take(int width, int height) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            IOSurfaceRef& s = *it;
            if (s.use_count() == 1 && IOSurfaceGetWidth(s) == std::size_t(width) &&
                IOSurfaceGetHeight(s) == std::size_t(height)) {
                IOSurfaceRef found = std::move(s);
                kept_.erase(it);
                return found;
            }
        }
    }
    if (width <= 0 || height <= 0) return nullptr;
    ++made_;
    return IOSurfaceCreate({std::size_t(width), std::size_t(height), format_});
}

void SurfacePool::clear() {
    std::vector<IOSurfaceRef> gone;
    std::lock_guard lock(mutex_);
    gone.swap(kept_);
}

void SurfacePool::give(IOSurfaceRef surface) {
    if (!surface || IOSurfaceGetPixelFormat(surface) != format_) return;
    std::lock_guard lock(mutex_);
    for (IOSurfaceRef const& s : kept_)
        if (s == surface) return;
    if (kept_.size() >= kKeptSurfaces) kept_.erase(kept_.begin());
    kept_.push_back(std::move(surface));
}

IOSurfaceRef ClipFrames::conformed(IOSurfaceRef picture, bool* known) {
    if (known) *known = true;
    if (!shape_ || !picture) return picture;
    int width = 0, height = 0;
    Conform mode;
    {
        std::lock_guard lock(shape_->mutex);
        if (setsFrame_ && shape_->width == 0) {
            shape_->width = int(IOSurfaceGetWidth(picture));
            shape_->height = int(IOSurfaceGetHeight(picture));
        }
        width = shape_->width;
        height = shape_->height;
        mode = mode_.value_or(shape_->mode);
    }
    if (width == 0) {
        if (known) *known = false;
        return picture;
    }
    IOSurfaceRef result = conformFrame(picture, width, height, mode);
    if (result != picture && !still_) pool_->give(std::move(picture));
    return result;
}

std::optional<std::int64_t> ClipFrames::length() const {
    if (!source_) return std::nullopt;
    std::optional<FrameSpan> const extent = source_->extent();
    if (!extent) return std::nullopt;
    return extent->count();
}

bool ClipFrames::prepare(std::string* error) {
    if (still_ && setsFrame_) conformed(still_);  // the test card sets the frame
    if (still_ || !source_ || !source_->still()) return true;
    still_ = source_->read(0, pool_->format(), [this](int w, int h) { return pool_->take(w, h); }, error);
    if (still_ && setsFrame_) conformed(still_);
    return still_ != nullptr;
}

IOSurfaceRef ClipFrames::read(std::int64_t t, std::string* error) {
    if (still_ || !source_) return still_;
    std::optional<FrameSpan> const extent = source_->extent();
    IOSurfaceRef picture;
    {
        std::lock_guard lock(readMutex_);
        picture = source_->read((extent ? extent->first : 0) + t, pool_->format(),
                                [this](int w, int h) { return pool_->take(w, h); }, error);
    }
    if (!picture) return nullptr;
    IOSurfaceRef result = conformed(std::move(picture));
    if (!result && error) {
        std::lock_guard lock(shape_->mutex);
        *error = "no memory to conform frame " + std::to_string(t) + " of " + source_->option() + " to the " +
                 std::to_string(shape_->width) + "x" + std::to_string(shape_->height) + " frame";
    }
    return result;
}

IOSurfaceRef ClipFrames::frame(std::int64_t f) {
    if (still_) {
        // A still of another size is conformed once, as soon as the frame's size is known.
        std::lock_guard lock(mutex_);
        if (conformedStill_) return conformedStill_;
        bool known = false;
        IOSurfaceRef c = conformed(still_, &known);
        if (known) conformedStill_ = c;
        return c;
    }
    {
        std::lock_guard lock(mutex_);
        if (f == currentFrame_ && current_) return current_;
    }
    // A frame of another time than the one rendered: read for this request alone (a stream gives
    // its frames once, in order: only the one read for the render).
    std::string ignored;
    return source_ && source_->seekable() ? read(f, &ignored) : nullptr;
}

void ClipFrames::setCurrent(std::int64_t f, IOSurfaceRef surface) {
    std::lock_guard lock(mutex_);
    currentFrame_ = f;
    current_ = std::move(surface);
}

void ClipFrames::release() {
    IOSurfaceRef still, conformedStill;
    std::lock_guard lock(mutex_);
    still = std::move(still_);
    conformedStill = std::move(conformedStill_);
}

void ClipFrames::releaseCurrent() {
    IOSurfaceRef done;
    {
        std::lock_guard lock(mutex_);
        done = std::move(current_);
        currentFrame_ = -1;
    }
    if (done && done != still_) pool_->give(std::move(done));
}

namespace {

// One run of a sequence: the reader reads each frame's pictures ahead of the renderer, the
// renderer renders them in order on the calling thread, the writer writes each result while the
// next renders, and the ticker (on a terminal) shows a slow frame's time; all of them share this
// state under one mutex.
struct Run {
    explicit Run(Sequence const& sequence) : s(sequence), count(sequence.frames.size()), end(count) {}

    struct Result {
        std::int64_t frame;
        std::size_t index;
        IOSurfaceRef surface;
    };

    Sequence const& s;
    std::size_t const count;
    std::mutex mutex;
    std::condition_variable changed;
    std::string error;
    bool stop = false;
    // The reader's frames, by index: one surface per clip (null for stills).
    std::map<std::size_t, std::vector<IOSurfaceRef>> readAhead;
    std::size_t taken = 0;  // frames the renderer has taken
    std::deque<Result> toWrite;
    bool rendered = false;
    std::size_t end;       // the frames there are: fewer when an image stream ends early
    std::string cut;       // why it ended: the stream was cut off in a picture
    std::size_t done = 0;  // frames written
    // The frame being rendered and since when, for the ticker.
    std::optional<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> rendering;
    bool ticking = false;

    void fail(std::string const& why) {
        std::lock_guard lock(mutex);
        if (!stop) error = why;
        stop = true;
        changed.notify_all();
    }

    // Stops whatever still waits, and says so.
    void stopAll() {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }

    void read() {
        for (std::size_t i = 0; i < count; ++i) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || taken >= i; });
                if (stop) return;
            }
            // The clip that sets the frame first, so that the others are conformed to it.
            std::vector<IOSurfaceRef> surfaces(s.clips.size());
            for (std::size_t k = 0; k < s.clips.size(); ++k) {
                std::size_t const c = k == 0 ? s.framing : k <= s.framing ? k - 1 : k;
                ClipFrames* const clip = s.clips[c];
                std::string why;
                if (clip->perFrame() && !(surfaces[c] = clip->read(s.frames[i], &why))) {
                    if (clip->ended()) {
                        // The stream's end; a reason says it cut off a picture.
                        std::lock_guard lock(mutex);
                        end = i;
                        cut = why;
                        changed.notify_all();
                        return;
                    }
                    fail(why);
                    return;
                }
            }
            std::lock_guard lock(mutex);
            readAhead.emplace(i, std::move(surfaces));
            changed.notify_all();
        }
    }

    void write() {
        for (;;) {
            Result next;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || !toWrite.empty() || rendered; });
                if (stop || toWrite.empty()) return;
                next = std::move(toWrite.front());  // its place stays taken until it is written
            }
            std::string const path = s.outputPath(next.frame);
            std::string why;
            bool const ok = s.write ? s.write(next.surface, next.frame, &why) : writeFrame(next.surface, path, s.format, &why);
            // Back in the pool before the renderer, woken, asks it for the next frame's memory: else
            // it would make a third frame of output memory while this one is on its way back.
            if (s.outputs) s.outputs->give(std::move(next.surface));
            {
                std::lock_guard lock(mutex);
                toWrite.pop_front();
                done += ok;
                changed.notify_all();
            }
            if (!ok) {
                fail(why);
                return;
            }
            if (s.progress)
                reportLine("fxservice: frame " + std::to_string(s.firstNumber + next.frame) + " (" +
                           std::to_string(next.index + 1) + (s.untilStreamEnds ? std::string() : "/" + std::to_string(count)) +
                           ") -> " + path);
        }
    }

    void tick() {
        std::unique_lock lock(mutex);
        std::string shown;
        while (!stop) {
            changed.wait_for(lock, std::chrono::milliseconds(250));
            double const seconds =
                rendering ? std::chrono::duration<double>(std::chrono::steady_clock::now() - rendering->second).count() : 0;
            std::string text;
            if (rendering && seconds >= 1.0) {
                char line[96];
                std::snprintf(line, sizeof line, "fxservice: rendering frame %lld, %.0f s",
                              static_cast<long long>(s.firstNumber + rendering->first), seconds);
                text = line;
            }
            ticking = !text.empty();
            if (text == shown) continue;
            shown = text;
            lock.unlock();
            showTicker(text);
            lock.lock();
        }
        lock.unlock();
        showTicker("");
    }

    // Frame i rendered from the pictures the reader read, and handed to the writer; false when
    // the run ends there.
    bool renderFrame(std::size_t i) {
        std::vector<IOSurfaceRef> surfaces;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || readAhead.count(i) || i >= end; });
            if (stop || !readAhead.count(i)) return false;
            surfaces = std::move(readAhead[i]);
            readAhead.erase(i);
            taken = i + 1;
            changed.notify_all();
        }
        std::int64_t const f = s.frames[i];
        IOSurfaceRef size;
        for (std::size_t c = 0; c < s.clips.size(); ++c) {
            if (s.clips[c]->perFrame()) s.clips[c]->setCurrent(f, surfaces[c]);
            if (c == 0) size = s.clips[c]->perFrame() ? surfaces[c] : s.clips[c]->stillPicture();
        }
        surfaces.clear();
        int width = size ? int(IOSurfaceGetWidth(size)) : 0, height = size ? int(IOSurfaceGetHeight(size)) : 0;
        if (s.shape) {
            // The output takes the frame's size, to which the first clip is conformed.
            std::lock_guard lock(s.shape->mutex);
            if (s.shape->width > 0) width = s.shape->width, height = s.shape->height;
        }
        IOSurfaceRef const reuse = s.outputs && width > 0 ? s.outputs->take(width, height) : nullptr;
        std::string why;
        {
            std::lock_guard lock(mutex);
            rendering.emplace(f, std::chrono::steady_clock::now());
        }
        IOSurfaceRef result = s.render(f, reuse, &why);
        {
            std::lock_guard lock(mutex);
            rendering.reset();
            if (ticking) changed.notify_all();  // the ticker clears its line at once
        }
        for (ClipFrames* clip : s.clips) clip->releaseCurrent();
        if (reuse && reuse != result && s.outputs) s.outputs->give(reuse);
        if (!result) {
            fail(why);
            return false;
        }
        std::unique_lock lock(mutex);
        // The writer takes one frame while the next renders: wait until it has.
        changed.wait(lock, [&] { return stop || toWrite.empty(); });
        if (stop) return false;
        toWrite.push_back(Result{f, i, std::move(result)});
        changed.notify_all();
        lock.unlock();
        if (i + 1 == count && s.afterLastRender) s.afterLastRender();
        return true;
    }
};

}  // namespace

int runSequence(Sequence const& s) {
    auto const start = std::chrono::steady_clock::now();
    Run run(s);
    std::thread reader([&] { run.read(); });
    std::thread writer([&] { run.write(); });
    std::thread ticker;
    if (s.ticker) ticker = std::thread([&] { run.tick(); });
    for (std::size_t i = 0; i < run.count; ++i)
        if (!run.renderFrame(i)) break;
    {
        std::lock_guard lock(run.mutex);
        run.rendered = true;
        run.changed.notify_all();
    }
    writer.join();
    if (ticker.joinable()) {
        run.stopAll();
        ticker.join();
    }
    // A reader still waiting for its turn (after a failure) stops.
    run.stopAll();
    reader.join();
    std::string& error = run.error;
    if (error.empty() && run.done == 0 && run.cut.empty()) error = "the image stream holds no pictures";
    if (error.empty() && s.finish) s.finish(&error);
    // A stream cut off in a picture: the whole frames before it are written, and the run fails.
    if (error.empty() && !run.cut.empty())
        error = run.cut + (run.done == 0   ? std::string(": no frame written")
                           : run.done == 1 ? std::string(": the one whole frame before it is written")
                                           : ": the " + std::to_string(run.done) + " whole frames before it are written");
    if (!error.empty()) {
        reportLine("fxservice: " + error);
        return 1;
    }
    if (s.progress) {
        double const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reportLine("fxservice: " + std::to_string(run.done) + " frames in " + seconds(elapsed) + " s (" +
                   seconds(elapsed > 0 ? double(run.done) / elapsed : 0.0) + " frames per second)");
    }
    return 0;
}

}  // namespace fxservice
