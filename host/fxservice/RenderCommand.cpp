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

#include "core/Log.h"
#include "framework/Caps.h"
#include "host/Driver.h"
#include "host/PluginContext.h"
#include "host/fxservice/Depth.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/FrameFiles.h"
#include "host/fxservice/FrameRead.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/Pipeline.h"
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

// The time of frame f on a timeline whose effect starts at 0.
CMTime timeOfFrame(fxx::headless::Timeline const& timeline, std::int64_t f) {
    fxx::headless::Timeline zero = timeline;
    zero.effectStart = kCMTimeZero;
    return zero.frameTime(f);
}

}  // namespace

int render(fxx::headless::Host& host, RenderOptions const& o) {
    std::uint64_t numerator = 25, denominator = 1;
    if (!parseRate(o.rate, numerator, denominator))
        return failRender("--rate expects N or N/D frames per second, not \"" + o.rate + "\"");
    // A run of actions alone (a key analysed and saved) renders nothing.
    bool const rendering = !o.output.empty() || (o.actions.actions.empty() && o.actions.saveState.empty());
    if (o.output.empty() && rendering) return failRender("no output file: give -o FILE (.png, .jpg, .tif or .exr)");
    if (rendering && namesAFolder(o.output))
        return failRender("-o names the folder " + o.output + ": give a file in it (.png, .jpg, .tif or .exr)");
    std::string why;
    if (rendering && !outputFormatOf(o.output, Depth::k8, false, &why)) return failRender(why);
    if (!o.engine.empty() && o.engine != "cpu" && o.engine != "opencl")
        return failRender("--engine expects cpu or opencl, not \"" + o.engine + "\"");
    int tileWidth = 0, tileHeight = 0;
    if (!o.tile.empty() && !parseTile(o.tile, tileWidth, tileHeight))
        return failRender("--tile expects N or WxH pixels (1 to 65535), not \"" + o.tile + "\"");
    std::optional<Depth> const asked = o.depth.empty() ? std::nullopt : parseDepth(o.depth);
    if (!o.depth.empty() && !asked) return failRender("--depth expects 8, 16, half or float, not \"" + o.depth + "\"");

    std::optional<Conform> const conform = parseConform(o.conform);
    if (!conform) return failRender("--conform expects fit, fill, stretch or none, not \"" + o.conform + "\"");

    std::vector<std::int64_t> const frames = framesOf(o, numerator, denominator, why);
    if (frames.empty()) return failRender(why);
    bool const several = frames.size() > 1;
    if (rendering && framePath(o.output, 0, several).empty())
        return failRender("the output pattern " + o.output + " may hold one %d or %0Nd and no other %");

    // The clips: -i (else the test card) and one per image parameter named by --layer.
    std::optional<ClipFiles> const input = ClipFiles::of(o.inputs, "-i", &why);
    if (!input) return failRender(why);
    std::vector<Layer> layers;
    if (!groupLayers(o.layers, layers, why)) return failRender(why);

    std::vector<ClipFiles> layerFiles;
    for (Layer const& layer : layers) {
        std::optional<ClipFiles> files = ClipFiles::of(layer.files, "--layer " + layer.id, &why);
        if (!files) return failRender(why);
        layerFiles.push_back(std::move(*files));
    }
    // Every frame's files exist before anything is read, rendered or written.
    if (std::optional<std::string> missing = input->missing(frames)) return failRender(*missing);
    for (ClipFiles const& files : layerFiles)
        if (std::optional<std::string> missing = files.missing(frames)) return failRender(*missing);

    // Frames deeper than 8 bits render through float tiles unless a depth is asked for.
    bool deeper = !o.inputs.empty() && deeperThan8Bits(input->firstFile(frames.front()));
    for (ClipFiles const& files : layerFiles) deeper = deeper || deeperThan8Bits(files.firstFile(frames.front()));
    Depth const depth = asked.value_or(defaultDepth(deeper));
    OSType const format = tileFormatOf(depth);
    OutputFormat const output = rendering ? *outputFormatOf(o.output, depth, asked.has_value(), nullptr) : OutputFormat{};

    auto inputs = std::make_shared<SurfacePool>(format);
    SurfacePool outputs(format);
    std::vector<std::shared_ptr<ClipFrames>> clips;
    clips.push_back(o.inputs.empty() ? std::make_shared<ClipFrames>(testCard(format), inputs)
                                     : std::make_shared<ClipFrames>(*input, inputs));
    for (ClipFiles const& files : layerFiles) clips.push_back(std::make_shared<ClipFrames>(files, inputs));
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
    if (!o.view.empty() && !chooseView(*session, o.view, &why)) return failRender(why);
    for (Layer& layer : layers)
        if (!imageParameter(*session, layer.id, layer.hostId, &why)) return failRender(why);
    if (std::string const error = prepared.get(); !error.empty()) return failRender(error);
    Warnings::During const warnings;  // from here to the end of the render

    fxx::headless::EffectInstance& instance = *session->instance;
    fxx::headless::Timeline& timeline = instance.timeline();
    timeline.setFrameRate(numerator, denominator);
    timeline.effectStart = timeline.inputStart = kCMTimeZero;
    std::int64_t const length = std::max<std::int64_t>(frames.back() + 1, input->frameCount().value_or(0));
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

    // What the user does before the render, in command-line order (--set included).
    ActionScene scene{host, *session, clips[0].get(), frames.front(), clipLength, o.assignments};
    if (!runActions(scene, o.actions, &why)) return failRender(why);
    if (!rendering) return 0;
    // A transition without its incoming clip renders against nothing: it says which layer is missing.
    if (fxx::hasCap(session->driver->flags, fxx::Cap::Transition) && session->driver->findParam(fxx::ID(kIncoming)) &&
        std::none_of(layers.begin(), layers.end(), [](Layer const& l) { return l.id == kIncoming; }))
        reportLine("fxservice: warning: " + o.effect + " is a transition without its incoming clip: give --layer " +
                   kIncoming + "=FILE");

    Sequence sequence;
    sequence.frames = frames;
    for (auto const& clip : clips) sequence.clips.push_back(clip.get());
    sequence.format = output;
    sequence.outputs = &outputs;
    sequence.progress = several;
    sequence.outputPath = [&](std::int64_t f) { return framePath(o.output, f, several); };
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
