#include "host/fxservice/RenderCommand.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "core/Log.h"
#include "framework/Caps.h"
#include "host/Driver.h"
#include "host/PluginContext.h"
#include "host/fxservice/Depth.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/FrameFiles.h"
#include "host/fxservice/FrameRead.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/Movie.h"
#include "host/fxservice/Pipeline.h"
#include "host/fxservice/RenderOutputs.h"
#include "host/fxservice/TestCard.h"

namespace fxservice {

namespace {

using fxx::headless::Clip;

int failRender(std::string const& message) {
    reportLine("fxservice: " + message);
    return 1;
}

// A path that ends with a separator or is an existing folder.
bool namesAFolder(std::string const& path) {
    std::error_code ignored;
    return path.back() == '/' || std::filesystem::is_directory(path, ignored);
}

// While a render runs, the warnings effects leave in the log ("WARNING: " lines: a fallback taken
// instead of what was asked) reach standard error, each once. The one forwarder joins the process's
// log at the first render and stays (handlers are not to be changed while other threads log).
class Warnings final : public fxx::LogHandler {
public:
    // Shows a render's warnings for its life.
    class During {
    public:
        During() : w_(instance()) {
            std::lock_guard lock(w_.mutex_);
            w_.shown_.clear();
            w_.pending_.clear();
            w_.active_ = true;
        }
        ~During() {
            std::lock_guard lock(w_.mutex_);
            w_.active_ = false;
        }
        During(During const&) = delete;
        During& operator=(During const&) = delete;

    private:
        Warnings& w_;
    };

    using fxx::LogHandler::operator<<;
    fxx::LogHandler& operator<<(char const* text) override {
        std::lock_guard lock(mutex_);
        if (!active_) return *this;
        for (pending_ += text ? text : "";;) {
            std::size_t const end = pending_.find('\n');
            if (end == std::string::npos) break;
            std::string const line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            static constexpr char kMark[] = "WARNING: ";
            if (line.rfind(kMark, 0) == 0 && shown_.insert(line).second)
                reportLine("fxservice: warning: " + line.substr(sizeof kMark - 1));
        }
        return *this;
    }

private:
    // Never destroyed: the log keeps a pointer to it until the process ends.
    static Warnings& instance() {
        static Warnings* const w = new Warnings;
        std::lock_guard lock(w->mutex_);
        if (fxx::Log* const log = fxx::Log::instance(); log && log != w->log_) {
            log->addHandler(w);
            w->log_ = log;
        }
        return *w;
    }

    fxx::Log* log_ = nullptr;
    std::mutex mutex_;
    bool active_ = false;
    std::string pending_;
    std::set<std::string> shown_;
};

bool wholeNumber(std::string const& text, std::int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long const v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0) return false;
    value = v;
    return true;
}

// "N" (square) or "WxH" tile sizes in pixels, each 1 to 65535.
bool parseTile(std::string const& text, int& width, int& height) {
    std::size_t const x = text.find('x');
    std::int64_t w = 0, h = 0;
    if (!wholeNumber(text.substr(0, x), w)) return false;
    h = w;
    if (x != std::string::npos && !wholeNumber(text.substr(x + 1), h)) return false;
    if (w < 1 || h < 1 || w > 65535 || h > 65535) return false;
    width = int(w);
    height = int(h);
    return true;
}

// "N" or "N/D" with positive parts.
bool parseRate(std::string const& text, std::uint64_t& numerator, std::uint64_t& denominator) {
    std::size_t const slash = text.find('/');
    std::int64_t n = 0, d = 1;
    if (!wholeNumber(text.substr(0, slash), n)) return false;
    if (slash != std::string::npos && !wholeNumber(text.substr(slash + 1), d)) return false;
    if (n <= 0 || d <= 0 || n > std::numeric_limits<std::int32_t>::max()) return false;
    numerator = std::uint64_t(n);
    denominator = std::uint64_t(d);
    return true;
}

// The most frames one --frames range renders, and the latest --time.
constexpr std::int64_t kMostFrames = 100000;
constexpr double kLatestSeconds = 1e7;

// The frames asked for; empty with the reason in `error` when the options make no sense.
std::vector<std::int64_t> framesOf(RenderOptions const& o, std::uint64_t numerator, std::uint64_t denominator,
                                   std::string& error) {
    std::vector<std::int64_t> frames;
    if (o.frames) {
        std::size_t const dash = o.frames->find('-', 1);
        std::int64_t first = 0, last = 0;
        if (dash == std::string::npos || !wholeNumber(o.frames->substr(0, dash), first) ||
            !wholeNumber(o.frames->substr(dash + 1), last) || first < 0 || last < first || last - first >= kMostFrames) {
            error = "--frames expects FIRST-LAST with 0 <= FIRST <= LAST and at most " + std::to_string(kMostFrames) +
                    " frames, not \"" + *o.frames + "\"";
            return {};
        }
        for (std::int64_t f = first; f <= last; ++f) frames.push_back(f);
    } else if (o.frame) {
        if (*o.frame < 0) error = "--frame expects a frame number of 0 or more";
        else frames.push_back(*o.frame);
    } else if (o.seconds) {
        if (!(*o.seconds >= 0) || *o.seconds > kLatestSeconds)
            error = "--time expects seconds from 0 to " + std::to_string(std::int64_t(kLatestSeconds));
        else frames.push_back(std::int64_t(*o.seconds * double(numerator) / double(denominator) + 1e-9));
    } else {
        frames.push_back(0);
    }
    return frames;
}

// The image parameter of a transition's incoming clip.
constexpr char kIncoming[] = "background";

// The --layer arguments by image parameter, in the order first named.
struct Layer {
    std::string id;
    std::vector<std::string> files;
    std::uint32_t hostId = 0;
};

bool groupLayers(std::vector<std::string> const& arguments, std::vector<Layer>& layers, std::string& error) {
    for (std::string const& a : arguments) {
        std::size_t const eq = a.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == a.size()) {
            error = "--layer expects ID=FILE, not \"" + a + "\"";
            return false;
        }
        std::string const id = a.substr(0, eq);
        auto it = std::find_if(layers.begin(), layers.end(), [&](Layer const& l) { return l.id == id; });
        if (it == layers.end()) it = layers.insert(layers.end(), Layer{id, {}, 0});
        it->files.push_back(a.substr(eq + 1));
    }
    return true;
}

// Whether an -i (or --layer) file is read through the movie reader: a movie by extension, standard
// input, or a named pipe.
bool isMovieInput(std::string const& path) {
    if (isMoviePath(path) || isStandardStream(path)) return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The time of frame f on a timeline whose effect starts at 0.
CMTime timeOfFrame(fxx::headless::Timeline const& timeline, std::int64_t f) {
    fxx::headless::Timeline zero = timeline;
    zero.effectStart = kCMTimeZero;
    return zero.frameTime(f);
}

}  // namespace

int render(fxx::headless::Host& host, RenderOptions const& o) {
    std::uint64_t numerator = 25, denominator = 1;
    if (!o.rate.empty() && !parseRate(o.rate, numerator, denominator))
        return failRender("--rate expects N or N/D frames per second, not \"" + o.rate + "\"");
    if (o.output.empty()) return failRender("no output file: give -o FILE (.png, .jpg, .tif or .exr)");
    std::vector<std::string> outputPaths = {o.output};
    outputPaths.insert(outputPaths.end(), o.moreOutputs.begin(), o.moreOutputs.end());
    for (std::string const& out : outputPaths)
        if (!isStandardStream(out) && namesAFolder(out))
            return failRender("-o names the folder " + out + ": give a file in it (.png, .jpg, .tif or .exr)");
    std::string why;
    std::optional<StreamFormat> const stream = o.format.empty() ? std::nullopt : parseStreamFormat(o.format);
    if (!o.format.empty() && !stream) return failRender("--format expects png, y4m or rgba, not \"" + o.format + "\"");
    std::optional<RenderOutputs> targets = RenderOutputs::of({outputPaths, stream, o.codec, o.quality}, &why);
    if (!targets) return failRender(why);
    // A movie or an image stream as the input clip: its frames, rate and extent come from it.
    std::shared_ptr<MovieReader> movie;
    if (std::any_of(o.inputs.begin(), o.inputs.end(), [](std::string const& i) { return isMovieInput(i); })) {
        if (o.inputs.size() > 1) return failRender("-i takes one movie file or image stream, not a list");
        movie = MovieReader::open(o.inputs.front(), stream, o.size, &why);
        if (!movie) return failRender(why);
        if (o.rate.empty() && movie->info().rate.known()) {
            numerator = std::uint64_t(movie->info().rate.numerator);
            denominator = std::uint64_t(movie->info().rate.denominator);
        }
    } else if (!o.size.empty()) {
        return failRender("--size is for -i - with --format rgba");
    }
    if (!o.engine.empty() && o.engine != "cpu" && o.engine != "opencl")
        return failRender("--engine expects cpu or opencl, not \"" + o.engine + "\"");
    int tileWidth = 0, tileHeight = 0;
    if (!o.tile.empty() && !parseTile(o.tile, tileWidth, tileHeight))
        return failRender("--tile expects N or WxH pixels (1 to 65535), not \"" + o.tile + "\"");
    std::optional<Depth> const asked = o.depth.empty() ? std::nullopt : parseDepth(o.depth);
    if (!o.depth.empty() && !asked) return failRender("--depth expects 8, 16, half or float, not \"" + o.depth + "\"");

    std::optional<Conform> const conform = parseConform(o.conform);
    if (!conform) return failRender("--conform expects fit, fill, stretch or none, not \"" + o.conform + "\"");

    std::vector<std::int64_t> frames;
    bool untilStreamEnds = false;
    if (movie && !o.frames && !o.frame && !o.seconds) {
        // Without a choice of frames, a movie renders whole and a stream until it ends.
        std::int64_t const count = movie->info().frameCount;
        untilStreamEnds = count < 0;
        for (std::int64_t f = 0; f < (count < 0 ? kMostFrames : std::min(count, kMostFrames)); ++f) frames.push_back(f);
    } else {
        frames = framesOf(o, numerator, denominator, why);
    }
    if (frames.empty()) return failRender(why);
    if (movie && movie->info().frameCount >= 0 && frames.back() >= movie->info().frameCount)
        return failRender("frame " + std::to_string(frames.back()) + " lies past the last of the " +
                          std::to_string(movie->info().frameCount) + " frames of " + o.inputs.front());
    bool const several = frames.size() > 1;
    for (std::string const& out : outputPaths)
        if (!isMovieOutput(out) && framePath(out, 0, several).empty())
            return failRender("the output pattern " + out + " may hold one %d or %0Nd and no other %");

    // The clips: -i (else the test card) and one per image parameter named by --layer.
    std::optional<ClipFiles> const input = ClipFiles::of(movie ? std::vector<std::string>() : o.inputs, "-i", &why);
    if (!input) return failRender(why);
    std::vector<Layer> layers;
    if (!groupLayers(o.layers, layers, why)) return failRender(why);

    std::vector<ClipFiles> layerFiles;
    std::vector<std::shared_ptr<MovieReader>> layerMovies;  // a layer's movie, or null
    for (Layer const& layer : layers) {
        std::shared_ptr<MovieReader> layerMovie;
        if (layer.files.size() == 1 && isMovieInput(layer.files.front())) {
            if (isStandardStream(layer.files.front())) return failRender("--layer " + layer.id + ": only -i reads an image stream");
            layerMovie = MovieReader::open(layer.files.front(), std::nullopt, "", &why);
            if (!layerMovie) return failRender(why);
        }
        std::optional<ClipFiles> files = ClipFiles::of(layerMovie ? std::vector<std::string>() : layer.files, "--layer " + layer.id, &why);
        if (!files) return failRender(why);
        layerFiles.push_back(std::move(*files));
        layerMovies.push_back(std::move(layerMovie));
    }
    // Every frame's files exist before anything is read, rendered or written.
    if (std::optional<std::string> missing = input->missing(frames)) return failRender(*missing);
    for (ClipFiles const& files : layerFiles)
        if (std::optional<std::string> missing = files.missing(frames)) return failRender(*missing);

    // Frames deeper than 8 bits render through float tiles unless a depth is asked for.
    bool deeper = movie ? movie->info().deep : !o.inputs.empty() && deeperThan8Bits(input->firstFile(frames.front()));
    for (std::size_t i = 0; i < layerFiles.size(); ++i)
        deeper = deeper || (layerMovies[i] ? layerMovies[i]->info().deep : deeperThan8Bits(layerFiles[i].firstFile(frames.front())));
    Depth const depth = asked.value_or(defaultDepth(deeper));
    OSType const format = tileFormatOf(depth);
    OutputFormat const output = targets->onePictureFile() ? *outputFormatOf(o.output, depth, asked.has_value(), nullptr) : OutputFormat{};

    auto inputs = std::make_shared<SurfacePool>(format);
    SurfacePool outputs(format);
    std::vector<std::shared_ptr<ClipFrames>> clips;
    clips.push_back(movie ? std::make_shared<ClipFrames>(movie, inputs)
                    : o.inputs.empty() ? std::make_shared<ClipFrames>(testCard(format), inputs)
                                       : std::make_shared<ClipFrames>(*input, inputs));
    for (std::size_t i = 0; i < layerFiles.size(); ++i)
        clips.push_back(layerMovies[i] ? std::make_shared<ClipFrames>(layerMovies[i], inputs)
                                       : std::make_shared<ClipFrames>(layerFiles[i], inputs));
    // As an editing application conforms its clips: the first picture of the input (or the test
    // card) is the frame; every other picture of another size is conformed to it.
    auto shape = std::make_shared<FrameShape>();
    shape->mode = *conform;
    for (std::size_t c = 0; c < clips.size(); ++c) clips[c]->conformTo(shape, c == 0);
    // The stills are read, and the first frame's output memory made, while the effect opens.
    std::future<std::string> prepared = std::async(std::launch::async, [&clips, &outputs] {
        std::string error;
        for (auto const& clip : clips)
            if (!clip->prepare(&error)) return error;
        if (IOSurfaceRef const& still = clips[0]->stillPicture())
            outputs.give(outputs.take(int(IOSurfaceGetWidth(still)), int(IOSurfaceGetHeight(still))));
        return std::string();
    });

    std::optional<EffectSession> session = openEffect(host, o.effect, &why);
    if (!session) return failRender(why);
    for (std::string const& assignment : o.assignments)
        if (!setParameter(*session, assignment, &why)) return failRender(why);
    if (!o.view.empty() && !chooseView(*session, o.view, &why)) return failRender(why);
    for (Layer& layer : layers)
        if (!imageParameter(*session, layer.id, layer.hostId, &why)) return failRender(why);
    if (std::string const error = prepared.get(); !error.empty()) return failRender(error);
    // A transition without its incoming clip renders against nothing: it says which layer is missing.
    if (fxx::hasCap(session->driver->flags, fxx::Cap::Transition) && session->driver->findParam(fxx::ID(kIncoming)) &&
        std::none_of(layers.begin(), layers.end(), [](Layer const& l) { return l.id == kIncoming; }))
        reportLine("fxservice: warning: " + o.effect + " is a transition without its incoming clip: give --layer " +
                   kIncoming + "=FILE");
    Warnings::During const warnings;  // from here to the end of the render

    fxx::headless::EffectInstance& instance = *session->instance;
    fxx::headless::Timeline& timeline = instance.timeline();
    timeline.setFrameRate(numerator, denominator);
    timeline.effectStart = timeline.inputStart = kCMTimeZero;
    std::int64_t const length = std::max<std::int64_t>(
        untilStreamEnds ? 1 : frames.back() + 1, movie ? movie->info().frameCount : input->frameCount().value_or(0));
    auto framesLong = [&](std::int64_t n) {
        return CMTimeMultiply(timeline.frameDuration(), std::int32_t(std::min<std::int64_t>(n, 1 << 30)));
    };
    if (fxx::hasCap(session->driver->flags, fxx::Cap::Transition) && several) {
        // A transition runs across the frames rendered: the first shows the outgoing clip, the
        // last the incoming one.
        timeline.effectStart = timeOfFrame(timeline, frames.front());
        timeline.effectDuration = framesLong(std::int64_t(frames.size()));
    } else {
        timeline.effectDuration = framesLong(length);
    }
    auto surfaces = [](std::shared_ptr<ClipFrames> clip, std::int64_t count) {
        return Clip::surfaces([clip](std::int64_t f) { return clip->frame(f); }, count);
    };
    std::int64_t const clipLength = std::max<std::int64_t>(length, frames.back() + 1);
    instance.setClip(surfaces(clips[0], clipLength));
    for (std::size_t i = 0; i < layers.size(); ++i) instance.bindImageParameter(layers[i].hostId, surfaces(clips[i + 1], clipLength));
    // The "GPU Rendering" choice: disabled for the CPU; float frames keep float pictures on the
    // device too (the default precision works on half floats there).
    if (o.engine == "cpu")
        instance.parameters().setConstant(6, std::int32_t(3));
    else if (depth == Depth::kFloat)
        instance.parameters().setConstant(6, std::int32_t(2));
    else if (!o.engine.empty())
        instance.parameters().setConstant(6, std::int32_t(0));
    if (o.engine == "cpu" && !o.keepOpenCL) renderOnTheCpu();
    if (o.engine == "opencl") renderWithOpenCL();

    Sequence sequence;
    sequence.frames = frames;
    for (auto const& clip : clips) sequence.clips.push_back(clip.get());
    sequence.format = output;
    sequence.outputs = &outputs;
    sequence.progress = several;
    sequence.untilStreamEnds = untilStreamEnds;
    sequence.outputPath = [&](std::int64_t f) { return framePath(o.output, f, several); };
    if (!targets->onePictureFile()) {
        // Movies and streams (and several outputs): the frames' rate, timecode and audio go with them.
        MovieSettings settings;
        settings.rate = FrameRate{std::int64_t(numerator), std::int64_t(denominator)};
        settings.deep = depth != Depth::k8;
        if (movie) {
            MovieInfo const& info = movie->info();
            settings.colour = info.colour;
            settings.timecode = timecodeAfter(info.timecode, settings.rate, frames.front());
            if (info.audio && !o.noAudio) {
                settings.audioFrom = o.inputs.front();
                settings.audioStart = double(frames.front()) * double(denominator) / double(numerator);
                settings.audioDuration = double(frames.size()) * double(denominator) / double(numerator);
            }
        } else {
            // Pictures files hold sRGB.
            settings.colour.primaries = 1;
            settings.colour.transfer = 13;
        }
        targets->prepare(depth, asked.has_value(), several, settings, movie && movie->info().alpha);
        sequence.outputPath = [&](std::int64_t f) { return targets->describe(f); };
        sequence.write = [&](IOSurfaceRef const& frame, std::int64_t f, std::string* error) {
            return targets->write(frame, f, error);
        };
        sequence.finish = [&](std::string* error) { return targets->finish(error); };
    }
    sequence.render = [&](std::int64_t f, IOSurfaceRef reuse, std::string* error) -> IOSurfaceRef {
        fxx::headless::RenderRequest request;
        request.time = o.seconds && !several ? CMTimeMakeWithSeconds(*o.seconds, 90000) : timeOfFrame(timeline, f);
        request.format = format;
        request.tileWidth = tileWidth;
        request.tileHeight = tileHeight;
        request.tilesAtOnce = o.tilesAtOnce;
        request.keepSurface = true;
        request.reuse = std::move(reuse);
        fxx::headless::RenderResult result = instance.render(request);
        if (!result.ok) {
            // The effect's own reason when it gave one (on one line), else the host call that failed.
            std::string reason = result.error.localizedDescription;
            std::replace(reason.begin(), reason.end(), '\n', ' ');
            *error = "rendering " + o.effect + " failed at frame " + std::to_string(f) +
                     (reason.empty() ? " (" + result.failure + ")" : ": " + reason);
            return nullptr;
        }
        if (!result.surface) *error = "frame " + std::to_string(f) + " has no picture to render";
        return result.surface;
    };
    int const status = runSequence(sequence);
    if (status == 0 && o.engine == "opencl") {
        PluginContext* context = PluginContext::instance();
        if (!context || context->renderEngine()->type() != fxx::Engine::kType_OpenCL)
            reportLine("fxservice: OpenCL is not available here; rendered on the CPU");
    }
    return status;
}

}  // namespace fxservice
