#include "host/fxservice/RenderCommand.h"

#include <unistd.h>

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
#include "host/fxservice/Movie.h"
#include "host/fxservice/Pipeline.h"
#include "host/fxservice/Quoted.h"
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
// instead of what was asked) reach standard error, each once. An effect that draws its
// instructions into the picture for want of a file logs "WARNING: no file for ID: why": that
// line names the option that gives the file. The one forwarder joins the process's log at the
// first render and stays (handlers are not to be changed while other threads log).
class Warnings final : public fxx::LogHandler {
public:
    // Shows a render's warnings for its life.
    class During {
    public:
        explicit During(std::string effect) : w_(instance()) {
            std::lock_guard lock(w_.mutex_);
            w_.shown_.clear();
            w_.pending_.clear();
            w_.effect_ = std::move(effect);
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
            static constexpr char kNoFile[] = "no file for ";
            if (line.rfind(kMark, 0) != 0 || !shown_.insert(line).second) continue;
            std::string const warning = line.substr(sizeof kMark - 1);
            std::size_t const colon = warning.find(": ");
            if (warning.rfind(kNoFile, 0) == 0 && colon != std::string::npos) {
                std::string const id = warning.substr(sizeof kNoFile - 1, colon - (sizeof kNoFile - 1));
                reportLine("fxservice: warning: " + effect_ + " draws its instructions instead of its picture (" +
                           warning.substr(colon + 2) + "): give the file with --set " + id + "=FILE");
            } else {
                reportLine("fxservice: warning: " + warning);
            }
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
    std::string effect_;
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
    if (n <= 0 || d <= 0 || n > std::numeric_limits<std::int32_t>::max() || d > std::numeric_limits<std::int32_t>::max())
        return false;
    numerator = std::uint64_t(n);
    denominator = std::uint64_t(d);
    return true;
}

// The most frames one --frames range renders, the most one run writes (all of a clip), and the
// latest --time.
constexpr std::int64_t kMostFrames = 100000;
constexpr std::int64_t kMostFramesOfARun = std::int64_t(1) << 22;
constexpr double kLatestSeconds = 1e7;

// The latest timeline frame a render reaches: its time, in ticks of the frame rate's numerator,
// fits the host's 64-bit time values.
std::int64_t latestFrame(std::uint64_t denominator) {
    return std::min<std::int64_t>(kLatestFrame, std::numeric_limits<std::int64_t>::max() / std::int64_t(denominator) - 1);
}

std::string pastTheLatest(std::string const& what, std::int64_t latest) {
    return what + " lies past the latest frame a render reaches (" + std::to_string(latest) + ")";
}

// "FIRST-LAST" with 0 <= FIRST <= LAST <= kLatestFrame, at most kMostFrames frames; nothing,
// with the reason.
std::optional<FrameSpan> parseSpan(std::string const& option, std::string const& text, std::string& error) {
    std::size_t const dash = text.find('-', 1);
    FrameSpan s;
    if (dash == std::string::npos || !wholeNumber(text.substr(0, dash), s.first) ||
        !wholeNumber(text.substr(dash + 1), s.last) || s.first < 0 || s.last < s.first) {
        error = option + " expects FIRST-LAST with 0 <= FIRST <= LAST and at most " + std::to_string(kMostFrames) +
                " frames, not " + quotedValue(text);
        return std::nullopt;
    }
    if (s.last > kLatestFrame) {
        error = pastTheLatest(option + " " + quotedValue(text), kLatestFrame);
        return std::nullopt;
    }
    if (s.last - s.first >= kMostFrames) {
        error = option + " expects FIRST-LAST with 0 <= FIRST <= LAST and at most " + std::to_string(kMostFrames) +
                " frames, not " + quotedValue(text);
        return std::nullopt;
    }
    return s;
}

std::string spanText(FrameSpan const& s) {
    return s.first == s.last ? std::to_string(s.first) : std::to_string(s.first) + "-" + std::to_string(s.last);
}

// The frames --frames or --frame name, by number (nothing when neither is given); false with the
// reason when they make no sense. --time is read once the clip's first frame is known.
bool askedFrames(RenderOptions const& o, std::optional<FrameSpan>& asked, std::string& error) {
    if (o.frames) {
        asked = parseSpan("--frames", *o.frames, error);
        return asked.has_value();
    }
    if (o.frame) {
        if (*o.frame < 0) {
            error = "--frame expects a frame number of 0 or more";
            return false;
        }
        if (*o.frame > kLatestFrame) {
            error = pastTheLatest("--frame " + std::to_string(*o.frame), kLatestFrame);
            return false;
        }
        asked = FrameSpan{*o.frame, *o.frame};
    } else if (o.seconds && (!(*o.seconds >= 0) || *o.seconds > kLatestSeconds)) {
        error = "--time expects seconds from 0 to " + std::to_string(std::int64_t(kLatestSeconds));
        return false;
    }
    return true;
}

// The output's name with a frame number pattern before its extension ("out.png": "out_%04d.png").
std::string numberedName(std::string const& output) {
    std::size_t const slash = output.find_last_of('/');
    std::size_t dot = output.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = output.size();
    return output.substr(0, dot) + "_%04d" + output.substr(dot);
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
            error = "--layer expects ID=FILE, not " + quotedValue(a);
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

// What a render is, found step by step before anything is read: its options read and checked,
// its clips opened, its frames.
struct Plan {
    std::uint64_t numerator = 25, denominator = 1;
    bool rendering = false;  // false for a run of actions alone
    std::vector<std::string> outputPaths;
    std::optional<StreamFormat> stream;
    std::optional<RenderOutputs> targets;  // every output: picture files, movies, a stream
    int tileWidth = 0, tileHeight = 0;
    std::optional<Depth> asked;
    std::optional<Conform> conform;
    int frameWidth = 0, frameHeight = 0;
    std::optional<FrameSpan> stated, wanted;
    std::optional<FramePattern> outputPattern;
    std::shared_ptr<ClipSource> input;
    std::string gap;
    std::vector<Layer> layers;
    std::vector<std::shared_ptr<ClipSource>> layerSources;
    std::optional<FrameSpan> own;  // the input's own extent
    bool untilStreamEnds = false, allOfTheClip = false, several = false;
    FrameSpan clip{0, 0};
    std::vector<std::int64_t> frames;  // timeline frames written
    std::string clipName;               // what the clip is called in messages
    std::optional<ExrCompression> compression;
};

// Each step of a render before the effect opens: nothing to go on with, or the exit status of a
// render that cannot go on (its message said).
using Step = std::optional<int>;

Step readOptions(RenderOptions const& o, Plan& p) {
    std::string why;
    if (!o.rate.empty() && !parseRate(o.rate, p.numerator, p.denominator))
        return failRender("--rate expects N or N/D frames per second, not " + quotedValue(o.rate));
    // A run of actions alone renders nothing: it saves what they did (a key analysed and saved),
    // or says what they did (a press, a gesture, a pick). Values set and written nowhere would be
    // a forgotten -o.
    p.rendering = !o.output.empty();
    bool const says = std::any_of(o.actions.actions.begin(), o.actions.actions.end(), [](Action const& a) {
        return a.option == "--press" || a.option == "--click" || a.option == "--drag" || a.option == "--pick";
    });
    if (!p.rendering && o.actions.saveState.empty() && !says) {
        bool const sets = !o.assignments.empty() || !o.actions.actions.empty();
        std::string const give = std::string("give -o FILE (") + kOutputKinds + ")";
        return failRender(sets ? "no output file: nothing would keep the values set: " + give + ", or --save-state FILE"
                               : "no output file: " + give);
    }
    if (p.rendering) p.outputPaths.push_back(o.output);
    if (p.rendering) p.outputPaths.insert(p.outputPaths.end(), o.moreOutputs.begin(), o.moreOutputs.end());
    for (std::string const& out : p.outputPaths)
        if (!isStandardStream(out) && namesAFolder(out))
            return failRender("-o names the folder " + out + ": give a file in it (" + kOutputKinds + ")");
    p.stream = o.format.empty() ? std::nullopt : parseStreamFormat(o.format);
    if (!o.format.empty() && !p.stream) return failRender("--format expects png, y4m or rgba, not " + quotedValue(o.format));
    if (p.rendering && !(p.targets = RenderOutputs::of({p.outputPaths, p.stream, o.codec, o.quality}, &why))) return failRender(why);
    if (!o.engine.empty() && o.engine != "cpu" && o.engine != "opencl")
        return failRender("--engine expects cpu or opencl, not " + quotedValue(o.engine));
    if (!o.tile.empty() && !parseTile(o.tile, p.tileWidth, p.tileHeight))
        return failRender("--tile expects N or WxH pixels (1 to 65535), not " + quotedValue(o.tile));
    p.asked = o.depth.empty() ? std::nullopt : parseDepth(o.depth);
    if (!o.depth.empty() && !p.asked) return failRender("--depth expects 8, 16, half or float, not " + quotedValue(o.depth));

    p.conform = parseConform(o.conform);
    if (!p.conform) return failRender("--conform expects fit, fill, stretch or none, not " + quotedValue(o.conform));
    if (!o.size.empty() && (o.size.find('x') == std::string::npos || !parseTile(o.size, p.frameWidth, p.frameHeight)))
        return failRender("--size expects WxH pixels (1 to 65535 each), not " + quotedValue(o.size));
    if (!o.size.empty() && !o.frameFrom.empty()) return failRender("--size and --frame-from each set the frame: give one");
    // A frame no picture may be: its conformed pictures could not be made.
    if (!o.size.empty() && !detail::acceptableSize(std::uint64_t(p.frameWidth), std::uint64_t(p.frameHeight)))
        return failRender("--size " + o.size + " asks for " + detail::tooLarge(std::uint64_t(p.frameWidth), std::uint64_t(p.frameHeight)));

    // The frames: those asked for by number, the clip's extent (stated, or found on disk around
    // them), and the frames written (those asked for, else all of the clip).
    if (o.clip && !(p.stated = parseSpan("--clip", *o.clip, why))) return failRender(why);
    if (!askedFrames(o, p.wanted, why)) return failRender(why);
    if (p.stated && p.wanted && (p.wanted->first < p.stated->first || p.wanted->last > p.stated->last))
        return failRender("frames " + spanText(*p.wanted) + " lie outside --clip " + spanText(*p.stated));
    p.outputPattern = findPattern(o.output);
    for (std::string const& out : p.outputPaths)
        if (std::optional<FramePattern> const pattern = findPattern(out); pattern && !pattern->valid)
            return failRender("the output pattern " + out + " may hold one %d or %0Nd and no other %");
    return std::nullopt;
}

// The rate movies are conformed to: --rate's.
std::optional<FrameRate> askedRate(RenderOptions const& o, Plan const& p) {
    return o.rate.empty() ? std::nullopt : std::optional(FrameRate{p.numerator, p.denominator});
}

// The clips: -i (else the test card) and one per image parameter named by --layer.
Step openClips(RenderOptions const& o, Plan& p) {
    std::string why;
    bool const movie = std::any_of(o.inputs.begin(), o.inputs.end(), isMovieInput);
    if (movie) {
        // A movie or an image stream: its frames, rate and extent come from it.
        if (o.inputs.size() > 1) return failRender("-i takes one movie file or image stream, not a list");
        // A raw RGBA stream's pictures have no size of their own: they are the frame's (--size).
        std::string const rawSize = p.stream == StreamFormat::kRgba ? o.size : std::string();
        if (!(p.input = openMovieClip(o.inputs.front(), p.stream, rawSize, "-i", &why, askedRate(o, p)))) return failRender(why);
        if (o.rate.empty() && p.input->rate()) p.numerator = p.input->rate()->numerator, p.denominator = p.input->rate()->denominator;
    } else if (!o.inputs.empty() &&
               !(p.input = openClip(o.inputs, "-i", ClipRequest{p.stated, p.wanted ? std::optional(p.wanted->first) : std::nullopt},
                                    &why, &p.gap))) {
        return failRender(why);
    }
    if (!groupLayers(o.layers, p.layers, why)) return failRender(why);
    if (!o.frameFrom.empty() &&
        std::none_of(p.layers.begin(), p.layers.end(), [&](Layer const& l) { return l.id == o.frameFrom; }))
        return failRender("--frame-from " + o.frameFrom + " names no layer: give --layer " + o.frameFrom + "=FILE too");
    for (Layer const& layer : p.layers) {
        std::shared_ptr<ClipSource> source;
        if (layer.files.size() == 1 && isMovieInput(layer.files.front())) {
            if (isStandardStream(layer.files.front())) return failRender("--layer " + layer.id + ": only -i reads an image stream");
            source = openMovieClip(layer.files.front(), std::nullopt, "", "--layer " + layer.id, &why, askedRate(o, p));
        } else {
            source = openClip(layer.files, "--layer " + layer.id, ClipRequest{}, &why);
        }
        if (!source) return failRender(why);
        p.layerSources.push_back(std::move(source));
    }
    return std::nullopt;
}

// The clip's extent on the timeline and the frames written, each within the clip and every layer.
Step findFrames(RenderOptions const& o, Plan& p) {
    // The clip's extent on the timeline: the input's own, else (a still, the test card) the stated
    // one or the frames up to the last asked for.
    p.own = p.input ? p.input->extent() : std::nullopt;
    std::optional<FrameSpan> const& own = p.own;
    std::optional<FrameSpan> const& stated = p.stated;
    std::optional<FrameSpan>& wanted = p.wanted;
    FrameSpan& clip = p.clip;
    // An image stream without frames asked for renders until it ends.
    p.untilStreamEnds = p.input && !own && !p.input->seekable() && !wanted && !stated && !o.seconds;
    clip = own ? *own : stated ? *stated : p.untilStreamEnds ? FrameSpan{0, kMostFrames - 1} : FrameSpan{0, wanted ? wanted->last : 0};
    std::int64_t const latest = latestFrame(p.denominator);
    if (o.seconds) {
        double const t = std::floor(*o.seconds * double(p.numerator) / double(p.denominator) + 1e-9);
        if (t > double(latest)) {
            char frame[64];
            std::snprintf(frame, sizeof frame, "--time %g (frame %.0f)", *o.seconds, t);
            return failRender(pastTheLatest(frame, latest));
        }
        wanted = FrameSpan{clip.first + std::int64_t(t), clip.first + std::int64_t(t)};
        if (!own && !stated) clip.last = wanted->last;
    }
    p.allOfTheClip = !wanted && (own || stated || p.untilStreamEnds);
    FrameSpan const written = wanted ? *wanted : p.allOfTheClip ? clip : FrameSpan{0, 0};
    p.clipName = p.input ? "-i " + (o.inputs.size() == 1 ? o.inputs.front() : std::to_string(o.inputs.size()) + " files")
                         : std::string("the clip");
    std::string const& clipName = p.clipName;
    // Timeline frames count from the clip's first; their times must fit the timeline's.
    if (written.first >= clip.first && written.last - clip.first > latest)
        return failRender(pastTheLatest("frame " + std::to_string(written.last), latest) +
                          (clip.first > 0 ? " (" + std::to_string(written.last - clip.first) + " frames after the clip's first)" : ""));
    if (std::uint64_t(written.last) - std::uint64_t(written.first) >= std::uint64_t(kMostFramesOfARun))
        return failRender(clipName + " has " + std::to_string(std::uint64_t(written.last) - std::uint64_t(written.first) + 1) +
                          " frames, more than one run writes (" + std::to_string(kMostFramesOfARun) +
                          "): give --frames FIRST-LAST for a part of it");
    // Counted, not compared with the last: the last may be the largest number there is.
    for (std::int64_t k = 0, n = written.last - written.first; k <= n; ++k) p.frames.push_back(written.first + k - clip.first);
    if (written.last > clip.last || written.first < clip.first) {
        std::int64_t const outside = written.first < clip.first ? written.first : clip.last + 1;
        if (own && !stated && p.input->fileOf(outside).size())
            return failRender("frame " + std::to_string(outside) + " is missing: no file " + p.input->fileOf(outside) + " (" +
                              clipName + " has frames " + spanText(clip) + ")");
        if (own && !stated && o.inputs.size() > 1)
            return failRender("frame " + std::to_string(outside) + " lies past the last of the " + std::to_string(o.inputs.size()) +
                              " input images");
        return failRender("frame " + std::to_string(outside) + " lies outside the clip: " + clipName + " has frames " +
                          spanText(clip));
    }
    p.several = p.frames.size() > 1;
    bool const oneFile = p.rendering && p.several && p.allOfTheClip && !p.outputPattern && p.targets->onePictureFile();
    if (oneFile && p.untilStreamEnds)
        return failRender(clipName + " is a stream of pictures and -o " + o.output + " names one file: give --frame N, "
                          "--frames FIRST-LAST, or an output pattern such as " + numberedName(o.output));
    if (oneFile)
        return failRender(clipName + " has " + std::to_string(p.frames.size()) + " frames (" + spanText(clip) + ") and -o " +
                          o.output + " names one file: give --frame N for one of them, --frames FIRST-LAST, or an "
                          "output pattern such as " + numberedName(o.output));
    if (!p.gap.empty() && !wanted && !stated) reportLine("fxservice: warning: " + p.gap);
    // Every layer has a picture for every frame written (its frame t the timeline's frame t).
    for (std::shared_ptr<ClipSource> const& layer : p.layerSources) {
        std::optional<FrameSpan> const extent = layer->extent();
        if (extent && p.frames.back() >= extent->count())
            return failRender("frame " + std::to_string(clip.first + p.frames.back()) + " lies past the last of the " +
                              std::to_string(extent->count()) + " frames of " + layer->option());
    }
    return std::nullopt;
}

// No media is lost: no output replaces an input (of any clip, or a file a parameter names), and
// with -n no output replaces any file; both before anything is read or rendered.
Step keepMedia(RenderOptions const& o, Plan& p) {
    if (!o.compression.empty() && !(p.compression = parseExrCompression(o.compression)))
        return failRender("--compression expects none, zip, piz or dwaa, not " + quotedValue(o.compression));
    if (o.pngLevel && (*o.pngLevel < 0 || *o.pngLevel > 9))
        return failRender("--png-level expects 0 to 9, not " + std::to_string(*o.pngLevel));
    std::vector<std::string> written;
    std::vector<std::string> writtenBy;  // the -o of each
    for (std::string const& out : p.outputPaths) {
        if (isStandardStream(out)) continue;
        if (isMovieOutput(out)) written.push_back(out), writtenBy.push_back(out);
        else
            for (std::int64_t const t : p.frames)
                written.push_back(framePath(out, p.clip.first + t, p.several)), writtenBy.push_back(out);
    }
    std::vector<std::pair<std::string, std::string>> read;  // file, what names it
    if (p.input)
        for (std::string& f : p.input->files()) read.emplace_back(std::move(f), "-i");
    for (auto const& layer : p.layerSources)
        for (std::string& f : layer->files()) read.emplace_back(std::move(f), layer->option());
    for (std::string const& a : o.assignments)
        if (std::size_t const eq = a.find('='); eq != std::string::npos) read.emplace_back(a.substr(eq + 1), "--set " + a.substr(0, eq));
    std::vector<std::string> files;
    for (auto const& r : read) files.push_back(r.first);
    if (std::optional<SameFile> const same = outputThatIsAnInput(written, files)) {
        auto const by = std::find_if(read.begin(), read.end(), [&](auto const& r) { return r.first == same->input; });
        std::size_t const at = std::size_t(std::find(written.begin(), written.end(), same->output) - written.begin());
        return failRender("-o " + (at < writtenBy.size() ? writtenBy[at] : o.output) + " would replace " + same->input + ", an input (" + by->second +
                          "): write the output to another file");
    }
    if (o.noClobber)
        for (std::string const& w : written)
            if (::access(w.c_str(), F_OK) == 0)
                return failRender(w + " exists and -n replaces no file: remove it, or give -y to replace it");
    return std::nullopt;
}

// As an editing application conforms its clips: the frame is --size, else the first picture of
// the layer --frame-from names, else of the input (or the test card); every other picture of
// another size is conformed to it. Where the frame is not the input's, the input is placed in it
// at its own size under --conform none, as the output takes the input's size. The shape, and the
// clip whose first picture sets it (`framing`).
std::shared_ptr<FrameShape> conformClips(RenderOptions const& o, Plan const& p, std::vector<std::shared_ptr<ClipFrames>> const& clips,
                                         std::size_t& framing) {
    auto shape = std::make_shared<FrameShape>();
    shape->mode = *p.conform;
    shape->width = p.frameWidth, shape->height = p.frameHeight;
    framing = 0;
    if (!o.frameFrom.empty())
        framing = 1 + std::size_t(std::find_if(p.layers.begin(), p.layers.end(), [&](Layer const& l) { return l.id == o.frameFrom; }) -
                                  p.layers.begin());
    bool const elsewhere = framing != 0 || p.frameWidth > 0;
    for (std::size_t c = 0; c < clips.size(); ++c)
        clips[c]->conformTo(shape, p.frameWidth == 0 && c == framing,
                            c == 0 && elsewhere && *p.conform == Conform::None ? std::optional(Conform::Place) : std::nullopt);
    return shape;
}

// The opened effect's timeline over the clip, its clips bound and its engine chosen.
void setUpInstance(RenderOptions const& o, Plan const& p, fxx::headless::EffectInstance& instance,
                   std::vector<std::shared_ptr<ClipFrames>> const& clips, Depth depth) {
    fxx::headless::Timeline& timeline = instance.timeline();
    timeline.setFrameRate(p.numerator, p.denominator);
    timeline.effectStart = timeline.inputStart = kCMTimeZero;
    // The effect spans the clip (a transition runs from its first frame to its last), whichever
    // frames are written: a frame renders the same alone as inside any range.
    std::int64_t const length = p.clip.count();
    timeline.effectDuration = CMTimeMultiply(timeline.frameDuration(), std::int32_t(std::min<std::int64_t>(length, 1 << 30)));
    auto surfaces = [](std::shared_ptr<ClipFrames> frames, std::int64_t count) {
        return Clip::surfaces([frames](std::int64_t t) { return frames->frame(t); }, count);
    };
    instance.setClip(surfaces(clips[0], clips[0]->length().value_or(length)));
    for (std::size_t i = 0; i < p.layers.size(); ++i)
        instance.bindImageParameter(p.layers[i].hostId, surfaces(clips[i + 1], clips[i + 1]->length().value_or(length)));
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
}

// Movies and streams (and several outputs): the frames' rate, timecode and audio go with them,
// and the sequence writes its frames to them.
void writeToTargets(RenderOptions const& o, Plan& p, Depth depth, OutputFormat const& output, Sequence& sequence) {
    MovieSettings settings;
    settings.rate = FrameRate{p.numerator, p.denominator};
    settings.deep = depth != Depth::k8;
    MovieInfo const* source = p.input ? movieInfoOf(*p.input) : nullptr;
    if (source) {
        settings.colour = source->colour;
        settings.timecode = timecodeAfter(source->timecode, settings.rate, p.frames.front());
        if (source->audio && !o.noAudio) {
            settings.audioFrom = o.inputs.front();
            settings.audioStart = double(p.frames.front()) * double(p.denominator) / double(p.numerator);
            settings.audioDuration = double(p.frames.size()) * double(p.denominator) / double(p.numerator);
        }
        takeSourceTiming(*source, p.frames, settings);
    } else {
        // Picture files hold sRGB.
        settings.colour.primaries = 1;   // BT.709
        settings.colour.transfer = 13;  // IEC 61966-2-1
    }
    settings.replace = !o.noClobber;
    p.targets->prepare(depth, p.asked.has_value(), p.several, settings, source && source->alpha, output);
    std::int64_t const first = p.clip.first;
    RenderOutputs* const targets = &*p.targets;
    sequence.outputPath = [targets, first](std::int64_t t) { return targets->describe(first + t); };
    sequence.write = [targets, first](IOSurfaceRef const& frame, std::int64_t t, std::string* error) {
        return targets->write(frame, first + t, error);
    };
    sequence.finish = [targets](std::string* error) { return targets->finish(error); };
}

// Renders timeline frame t of the instance (the reused memory given), or says why not.
IOSurfaceRef renderFrame(RenderOptions const& o, Plan const& p, fxx::headless::EffectInstance& instance, OSType format,
                         std::int64_t t, IOSurfaceRef reuse, std::string* error) {
    std::int64_t const f = p.clip.first + t;
    fxx::headless::RenderRequest request;
    request.time = o.seconds && !p.several ? CMTimeMakeWithSeconds(*o.seconds, 90000) : timeOfFrame(instance.timeline(), t);
    request.format = format;
    request.tileWidth = p.tileWidth;
    request.tileHeight = p.tileHeight;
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
}

int renderRun(fxx::headless::Host& host, RenderOptions const& o) {
    Plan p;
    for (auto const step : {readOptions, openClips, findFrames, keepMedia})
        if (Step const status = step(o, p)) return *status;
    std::string why;

    // Frames deeper than 8 bits render through float tiles unless a depth is asked for.
    bool deeper = p.input && p.input->deep();
    for (auto const& layer : p.layerSources) deeper = deeper || layer->deep();
    Depth const depth = p.asked.value_or(defaultDepth(deeper));
    OSType const format = tileFormatOf(depth);
    OutputFormat output = p.rendering && p.targets->onePictureFile()
                              ? *outputFormatOf(o.output, depth, p.asked.has_value(), nullptr)
                              : OutputFormat{};
    if (p.compression) output.exrCompression = *p.compression;
    if (o.pngLevel) output.pngLevel = *o.pngLevel;
    output.replace = !o.noClobber;

    auto inputs = std::make_shared<SurfacePool>(format);
    SurfacePool outputs(format);
    std::vector<std::shared_ptr<ClipFrames>> clips;
    clips.push_back(p.input ? std::make_shared<ClipFrames>(p.input, inputs) : std::make_shared<ClipFrames>(testCard(format), inputs));
    for (auto const& layer : p.layerSources) clips.push_back(std::make_shared<ClipFrames>(layer, inputs));
    std::size_t framing = 0;
    std::shared_ptr<FrameShape> const shape = conformClips(o, p, clips, framing);
    // The plug-in's start writes the process environment, which the reader below may read
    // (libjpeg's getenv): it comes first.
    PluginContext::getOrCreate();
    // The stills are read (the one that sets the frame first), and the first frame's output
    // memory made, while the effect opens.
    std::future<std::string> prepared = std::async(std::launch::async, [&clips, &outputs, &shape, framing] {
        std::string error;
        if (!clips[framing]->prepare(&error)) return error;
        for (std::size_t c = 0; c < clips.size(); ++c)
            if (c != framing && !clips[c]->prepare(&error)) return error;
        std::lock_guard lock(shape->mutex);
        if (shape->width > 0 && !clips[0]->perFrame()) outputs.give(outputs.take(shape->width, shape->height));
        return std::string();
    });

    std::optional<EffectSession> session = openEffect(host, o.effect, &why);
    if (!session) return failRender(why);
    if (!o.view.empty() && !chooseView(*session, o.view, &why)) return failRender(why);
    for (Layer& layer : p.layers)
        if (!imageParameter(*session, layer.id, layer.hostId, &why)) return failRender(why);
    if (std::string const error = prepared.get(); !error.empty()) return failRender(error);
    Warnings::During const warnings(o.effect);  // from here to the end of the render

    fxx::headless::EffectInstance& instance = *session->instance;
    setUpInstance(o, p, instance, clips, depth);

    // What the user does before the render, in command-line order (--set included), at timeline
    // frames counted from the clip's first.
    bool const streamed = p.input && !p.input->still() && !p.input->seekable();
    ActionScene scene{host,
                      *session,
                      clips[0].get(),
                      p.frames.front(),
                      clips[0]->length().value_or(p.clip.count()),
                      o.assignments,
                      p.own.has_value() || p.stated.has_value(),
                      p.clip.first,
                      streamed ? "-i " + o.inputs.front() : std::string()};
    if (!runActions(scene, o.actions, &why)) return failRender(why);
    if (!p.rendering) return 0;
    // A transition without its incoming clip renders against nothing: it says which layer is missing.
    if (fxx::hasCap(session->driver->flags, fxx::Cap::Transition) && session->driver->findParam(fxx::ID(kIncoming)) &&
        std::none_of(p.layers.begin(), p.layers.end(), [](Layer const& l) { return l.id == kIncoming; }))
        reportLine("fxservice: warning: " + o.effect + " is a transition without its incoming clip: give --layer " +
                   kIncoming + "=FILE");

    Sequence sequence;
    sequence.frames = p.frames;
    sequence.shape = shape;
    sequence.framing = framing;
    sequence.firstNumber = p.clip.first;
    for (auto const& clip : clips) sequence.clips.push_back(clip.get());
    sequence.format = output;
    sequence.outputs = &outputs;
    sequence.progress = p.several && !o.quiet;
    sequence.ticker = !o.quiet && ::isatty(STDERR_FILENO);
    sequence.untilStreamEnds = p.untilStreamEnds;
    sequence.outputPath = [&](std::int64_t t) { return framePath(o.output, p.clip.first + t, p.several); };
    if (!p.targets->onePictureFile()) writeToTargets(o, p, depth, output, sequence);
    sequence.render = [&](std::int64_t t, IOSurfaceRef reuse, std::string* error) {
        return renderFrame(o, p, instance, format, t, std::move(reuse), error);
    };
    if (o.last)
        sequence.afterLastRender = [&] {
            // Freeing half a gigabyte of a 4K frame's float pictures takes tens of milliseconds
            // of the kernel's time: here it passes while the writer encodes, not after.
            for (auto const& c : clips) c->release();
            inputs->clear();
            if (PluginContext* context = PluginContext::instance()) {
                context->cpuImageCache.reserve(context->cpuImageCache.maxSize());
                context->imageCache.reserve(context->imageCache.maxSize());
            }
        };
    int const status = runSequence(sequence);
    if (status == 0 && o.engine == "opencl") {
        PluginContext* context = PluginContext::instance();
        if (!context || context->renderEngine()->type() != fxx::Engine::kType_OpenCL)
            reportLine("fxservice: OpenCL is not available here; rendered on the CPU");
    }
    return status;
}

}  // namespace

int render(fxx::headless::Host& host, RenderOptions const& o) {
    // Whatever a render runs out of (memory, threads), it ends as one line and the process goes on
    // (the next line of a job file renders).
    try {
        return renderRun(host, o);
    } catch (std::bad_alloc const&) {
        return failRender("rendering " + quotedValue(o.effect) + " ran out of memory");
    } catch (std::exception const& e) {
        return failRender("rendering " + quotedValue(o.effect) + " failed: " + e.what());
    }
}

}  // namespace fxservice
