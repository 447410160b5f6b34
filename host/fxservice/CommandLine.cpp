#include "host/fxservice/CommandLine.h"

#include <CLI/CLI.hpp>

#include <OpenEXR/ImfThreading.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/KeptMemory.h"
#include "core/Parallel.h"
#include "framework/OperatorManager.h"
#include "framework/Span.h"
#include "host/FilterSet.h"
#include "host/PluginContext.h"
#include "host/fxservice/Actions.h"
#include "host/fxservice/Describe.h"
#include "host/fxservice/EffectStatus.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/FrameRead.h"
#include "host/fxservice/JobFile.h"
#include "host/fxservice/Movie.h"
#include "host/fxservice/ParamIdsCommand.h"
#include "host/fxservice/Quoted.h"
#include "host/fxservice/RenderCommand.h"
#include "host/fxservice/Version.h"
#include "ml/host/MLPluginHost.h"
#include "outside/headless/HeadlessHost.h"

namespace fxservice {

namespace {

int g_status = 0;

// What --help shows first; every line runs as written (the tests run them).
char const kUsage[] =
    "fxservice: the plug-in service of the package's video effects. On this system the host\n"
    "application is played by a headless host driven from this command line.\n\n"
    "  fxservice --list\n"
    "  fxservice --describe multiBlur\n"
    "  fxservice --render multiBlur -o blur.png --set blur=40\n"
    "  fxservice --render multiBlur -i photo.jpg -o soft.jpg --set blur=20 --set quality=Gaussian\n"
    "  fxservice --render multiBlur -i shot_%04d.exr -o soft_%04d.exr --engine cpu\n"
    "  fxservice --render multiBlur -i scan.tif -o soft.png --depth 16 --set _cm.mode=Compare\n"
    "  fxservice --render alphaComposite -i title.png --layer background=plate.jpg -o over.png\n"
    "  fxservice --render multiBlur -i clip.mov -o soft.mov -o soft.mp4 --set blur=20\n"
    "  ffmpeg -i clip.mov -f image2pipe -c:v png - | fxservice --render multiBlur -i - --format png -o - | ffmpeg -f png_pipe -i - soft.mkv\n"
    "  fxservice --render multiBlur -i shot_%04d.exr -o ramp_%04d.png --frames 0-23 --set blur@0=0 --set blur@23=60\n\n"
    "A key in two runs: Analyze and one stroke of Clean BG Noise over the backing saved as a state, then\n"
    "the whole sequence keyed over a plate from that state:\n\n"
    "  fxservice --render corvaleStudio -i green_%04d.png --press corvale.autoAnalyze --drag overlay=-0.45,-0.4:0.45,-0.4 --save-state key.fxstate\n"
    "  fxservice --render corvaleStudio -i green_%04d.png --layer background=plate.jpg --load-state key.fxstate --view composite -o key_%04d.png --frames 0-23\n\n"
    "Frames: --frame and --frames number a %04d sequence's frames by their files' numbers; a keyframe\n"
    "(--set ID@N=VALUE) and a press (--press ID@N) count timeline frames, from 0 at the clip's first\n"
    "frame whatever its file's number: on shot_1001.exr ... shot_1030.exr, --frames 1001-1030 renders\n"
    "the frames that keys @0 to @29 reach.\n";

// What --help shows last: the movie encoders (those MovieWrite.cpp's table names) and their licences.
char const kEncoderLicences[] =
    "\nMovie encoders and their licences, as Debian's FFmpeg libraries provide them: ProRes (prores_ks), DNxHR\n"
    "(dnxhd), FFV1 (ffv1), a movie's audio as AAC (aac) or PCM (pcm_*), and for streams PNG (png), YUV4MPEG\n"
    "(wrapped_avframe) and raw RGBA (rawvideo) are FFmpeg's own encoders, whose code is under the LGPL 2.1 or\n"
    "later; H.264 is x264's (libx264), under the GPL 2 or later. Debian builds libavcodec with --enable-gpl and\n"
    "links it with libx264, so the library as installed is under the GPL 2 or later.\n";

bool isStandardInput(std::string const& path) { return path == "-" || path == "/dev/stdin" || path == "/dev/fd/0"; }

int fail(std::string const& message) {
    std::cerr << "fxservice: " << message << "\n";
    return 1;
}

// The effect table by category, in table order; effects without an operator, with only a
// stand-in registered for the effects that create it as a child, or whose operator renders nothing
// yet are "(not built)"; those whose operator renders only some of their settings "(partial)".
// Nothing is rendered or even opened: the marks are the status tables' (EffectStatus.h).
int listEffects() {
    FilterSet const* set = FilterSet::instance();
    if (!set) return fail("no effect table");
    std::vector<std::string> categories;
    std::map<std::string, std::vector<FilterSet::Filter const*>> byCategory;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FilterSet::Filter const& f = set->filters[i];
        std::string category = f.category.str();
        if (!byCategory.count(category)) categories.push_back(category);
        byCategory[category].push_back(&f);
    }
    fxx::OperatorManager const& registry = fxx::OperatorManager::get();
    for (std::string const& category : categories) {
        std::cout << category << " (" << byCategory[category].size() << ")\n";
        for (FilterSet::Filter const* f : byCategory[category]) {
            std::string id = f->id.str();
            std::cout << "  " << id << std::string(id.size() < 36 ? 36 - id.size() : 1, ' ') << f->displayName.str();
            std::string const mark = statusMark(id);
            if (registry.lookupId(f->id).empty()) std::cout << "  (not built)";
            else if (registry.isStandIn(f->id)) std::cout << "  (not built: a stand-in for the effects using it)";
            else if (!mark.empty()) std::cout << "  " << mark;
            std::cout << "\n";
        }
    }
    return 0;
}

int describeOne(fxx::headless::Host& host, std::string const& effect, DescribeOptions const& options) {
    std::string why;
    std::optional<EffectSession> session = openEffect(host, effect, &why);
    if (!session) return fail(why);
    describeEffect(*session, options, std::cout);
    return 0;
}

// The options of one render, on the command line and on each line of a job file.
void addRenderOptions(CLI::App& app, RenderOptions& render) {
    app.add_option("--render", render.effect, "Render an effect on the input images (the built-in test card without -i)")
        ->type_name("EFFECT");
    app.add_option("-i,--input", render.inputs,
                   "Input image (PNG, JPEG, TIFF, EXR); several: one per frame; or a pattern with %04d, frame n "
                   "from the file numbered n, the clip the consecutive files found; or a movie (.mov, .mp4, .mkv, "
                   ".mxf, .y4m: its frames, rate, timecode and audio); or - for an image stream on standard input "
                   "(--format)")
        ->type_name("FILE");
    app.add_option("--layer", render.layers,
                   "Bind an image parameter (a transition's background, a matte) to files, as -i takes them "
                   "(repeat for one file per frame)")
        ->type_name("ID=FILE");
    app.add_option_function<std::vector<std::string>>(
           "-o,--output",
           [&render](std::vector<std::string> const& paths) {
               render.output = paths.empty() ? std::string() : paths.front();
               render.moreOutputs.assign(paths.begin() + (paths.empty() ? 0 : 1), paths.end());
           },
           "Output image, format by extension (.png, .jpg, .tif, .exr); for several frames a %04d pattern "
           "or numbered files; a movie (.mov, .mp4, .mkv, .y4m); - for an image stream on standard output (--format); "
           "repeat to write the same frames to several outputs")
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.add_option("--codec", render.codec,
                   "A movie output's codec: .mov prores (default), dnxhr or h264; .mp4 h264; .mkv ffv1 (default) or h264")
        ->type_name("CODEC");
    app.add_option("--quality", render.quality,
                   "A movie output's quality: ProRes proxy|lt|standard|hq|4444|4444xq (default hq, 4444 with alpha); "
                   "DNxHR lb|sq|hq|hqx|444 (default hq, hqx for deep frames); H.264 a constant rate factor 0-51 "
                   "(default 18); FFV1 is lossless")
        ->type_name("SETTING");
    app.add_flag("--no-audio", render.noAudio, "Copy no audio from a movie input into movie outputs");
    app.add_option("--format", render.format,
                   "The image stream of -i - (standard input or a named pipe) and of -o - (standard output): PNG "
                   "pictures one after another, YUV4MPEG, or raw 8-bit RGBA (with --size); with --describe, text or "
                   "tsv (a tab-separated table, one line a row)")
        ->type_name("png|y4m|rgba|tsv");
    app.add_option("--set", render.assignments,
                   "Set a parameter by its identifier (repeatable); ID@N=VALUE a keyframe at timeline frame N, "
                   "counted from 0 at the clip's first frame whatever its file's number; VALUE @FILE (@- standard "
                   "input) its text from a file, @@ for a text starting with @")
        ->type_name("ID=VALUE");
    addActionOptions(app, render.actions);
    app.add_option("--view", render.view,
                   "Render this output of an effect with several (the host's View menu), by identifier or label")
        ->type_name("OUTPUT");
    auto* time = app.add_option("--time", render.seconds, "Render the frame at this time from the clip's start")
                     ->type_name("SECONDS");
    auto* frame = app.add_option("--frame", render.frame,
                                 "Render this frame: a %04d sequence's frames by their files' numbers, other clips' "
                                 "from 0 (default: every frame of the clip, else 0)")
                      ->type_name("N");
    auto* frames = app.add_option("--frames", render.frames, "Render this range of frames, numbered as --frame")
                       ->type_name("FIRST-LAST");
    app.add_option("--clip", render.clip,
                   "The input clip's frames (default: a %04d sequence's consecutive files on disk around the frames "
                   "asked for; a still's up to the last frame asked for). The clip's first frame is timeline frame "
                   "0, where the effect's time and a transition start; a transition ends at its last")
        ->type_name("FIRST-LAST");
    time->excludes(frame)->excludes(frames);
    frame->excludes(frames);
    app.add_option("--rate", render.rate,
                   "Frame rate (default: a movie input's own, else 25). Movie inputs are conformed to that rate by "
                   "their pictures' times; without it a variable-rate clip's pictures are its frames, at their own times")
        ->type_name("N[/D]");
    app.add_option("--engine", render.engine, "Render on the CPU or with OpenCL (default: the service's choice)")
        ->type_name("cpu|opencl");
    app.add_option("--tile", render.tile, "Have the host render in tiles of this size (default: the whole frame)")
        ->type_name("N|WxH");
    app.add_flag("--tiles-at-once", render.tilesAtOnce,
                 "Have the host render the tiles of a frame at the same time, as many at once as there are cores");
    app.add_option("--depth", render.depth,
                   "Frames as 8-bit, float (16) or half tiles; 16-bit PNG/TIFF and float EXR files (default: 8 "
                   "for 8-bit inputs, else float tiles and 16-bit files; EXR half)")
        ->type_name("8|16|half|float");
    app.add_flag("-q,--quiet", render.quiet, "No line per frame written and no summary: only warnings and errors");
    auto* noClobber = app.add_flag("-n", render.noClobber, "Replace no existing file: refuse the render before it starts");
    app.add_flag("-y", render.replace, "Replace existing files (the default); an input is never replaced")->excludes(noClobber);
    app.add_option("--compression", render.compression,
                   "EXR outputs' compression: PIZ, ZIP and none lossless, DWAA lossy (default piz)")
        ->type_name("none|zip|piz|dwaa");
    app.add_option("--png-level", render.pngLevel, "PNG outputs' zlib level, 0 (none) to 9 (default 1, the fastest)")
        ->type_name("0-9");
    app.add_option("--size", render.size,
                   "The frame's size (default: the first input picture's, or the test card's); pictures of another "
                   "size are conformed to it. A raw RGBA stream's pictures (--format rgba) are of this size")
        ->type_name("WxH");
    app.add_option("--frame-from", render.frameFrom,
                   "Take the frame's size from this layer's first picture (a title over a plate: --frame-from "
                   "background)")
        ->type_name("LAYER");
    app.add_option("--conform", render.conform,
                   "Pictures of another size than the frame (the first input picture, or --size, --frame-from): "
                   "scaled to fit inside it, to fill it, stretched to it, all centred, or left as they are (the "
                   "input placed at its own size in a frame set by --size or --frame-from) (default fit)")
        ->type_name("fit|fill|stretch|none");
}

// A render whose failure escaped it as an exception (memory or a thread the system would not give,
// anything thrown where no render catches it) is one failed render, said in one line starting
// with `where`, and the process goes on.
int renderGuarded(fxx::headless::Host& host, RenderOptions const& render, std::string const& where) {
    try {
        return fxservice::render(host, render);
    } catch (std::bad_alloc const&) {
        return fail(where + "rendering " + render.effect + " ran out of memory (a picture or buffer could not be allocated)");
    } catch (std::exception const& e) {  // a thread not started (std::system_error) among them
        return fail(where + "rendering " + render.effect + " failed: " + e.what());
    }
}

// Between lines a batch holds only what the next line can use: the idle pictures of the image
// cache always go (what one line made for its frames is no use to another's), and everything
// effects keep for their next render (core/KeptMemory.h) goes when a line renders another effect
// than the line before, or a line failed. The heap's free memory goes back to the system with them.
void releaseBetweenLines(bool keptToo) {
    if (keptToo) fxx::kept::releaseAll();
    if (PluginContext* context = PluginContext::instance()) context->cpuImageCache.releaseIdle();
    malloc_trim(0);
}

// One line of a job file parsed and rendered; whether it rendered (else one line on standard
// error, starting with `where`). `last` is the effect the line before rendered ("" after a failed
// line); it becomes this line's.
bool renderJobLine(fxx::headless::Host& host, std::string const& line, std::string const& where, bool readsStandardInput,
                   std::string& last) {
    auto failed = [&](std::string const& why) {
        fail(where + why);
        return false;
    };
    std::string why;
    std::optional<std::vector<std::string>> const words = splitJobLine(line, &why);
    if (!words) return failed(why);
    RenderOptions render;
    CLI::App app;
    app.name("fxservice");
    addRenderOptions(app, render);
    std::vector<std::string> reversed(words->rbegin(), words->rend());
    try {
        app.parse(reversed);
    } catch (CLI::ParseError const& e) {
        return failed(e.get_exit_code() == 0 ? std::string("a line holds the options of one render") : shortenedLine(e.what()));
    }
    orderActions(app, render.actions);
    if (render.effect.empty()) return failed("nothing to render: name the effect with --render EFFECT");
    if (render.effect != last) releaseBetweenLines(true);
    last = render.effect;
    if (readsStandardInput && std::any_of(render.inputs.begin(), render.inputs.end(), isStandardInput))
        return failed("-i - reads standard input, which --jobs - reads already");
    for (std::string const& reader : standardInputReaders(render.inputs, render.layers, render.actions))
        if (!claimStandardInput(reader, &why)) return failed(why);
    // Later lines may ask for OpenCL: --engine cpu renders this effect on the CPU and leaves the
    // device to start.
    render.keepOpenCL = true;
    return renderGuarded(host, render, where) == 0;
}

// fxservice --jobs FILE: the lines in order, each read when the one before has rendered (from
// standard input, a line is rendered as soon as it arrives), each with its own effect instance;
// after each one a line "fxservice: line N: done" (or "failed") on standard output. A failed line
// does not stop the others; 1 when any failed.
int runJobs(fxx::headless::Host& host, std::string const& path) {
    std::ifstream file;
    if (path != "-") {
        if (std::optional<std::string> why = unreadable(path)) return fail("cannot open the job file " + path + ": " + *why);
        file.open(path);
        if (!file) return fail("cannot open the job file " + path);
    }
    std::istream& in = path == "-" ? std::cin : file;
    Imf::setGlobalThreadCount(fxx::Parallel::hardwareThreads());
    int status = 0;
    int number = 0;
    std::string last;  // the effect of the line before
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::size_t const start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;  // blank lines and comments
        std::string const where = "line " + std::to_string(number);
        std::string const prefix = (path == "-" ? "" : path + " ") + where + ": ";
        // Nothing a line runs out of ends the run: the line fails, the next one renders.
        bool rendered = false;
        try {
            rendered = renderJobLine(host, line, prefix, path == "-", last);
        } catch (std::bad_alloc const&) {
            fail(prefix + "out of memory");
        } catch (std::exception const& e) {
            fail(prefix + shortenedLine(e.what()));
        }
        if (!rendered) {
            status = 1;
            last.clear();
        }
        releaseBetweenLines(!rendered);
        std::cout << "fxservice: " << where << (rendered ? ": done" : ": failed") << std::endl;
    }
    if (in.bad()) return fail("cannot read the job file " + path);
    return status;
}

}  // namespace

int runCommandLine(fxx::headless::Host& host, std::vector<std::string> const& arguments) {
    CLI::App app{kUsage};
    app.name("fxservice");
    app.footer(kEncoderLicences);
    bool list = false;
    std::string describe, update, check, jobs;
    std::vector<std::string> owners;
    RenderOptions render;
    DescribeOptions describing;
    std::string format;
    bool version = false;
    bool testMode = false;
    std::string logLevel;
    app.add_option("--log-level", logLevel,
                   "How much the service writes to its log; debug adds a timing line of every operator evaluation "
                   "(\"span: OPERATOR ENGINE X,Y WxH MS ms\")")
        ->check(CLI::IsMember({"error", "warning", "info", "debug"}))
        ->type_name("error|warning|info|debug");
    app.add_flag("--version", version, "Print the program's version and the commit it was built from");
    // Hidden: for the service's tests only. The learning library takes its test switches from the
    // environment (FXX_ML_TEST, FXX_ML_ANSWER, FXX_ML_RECORD) only in a run started with it; any
    // other run ignores them.
    app.add_flag("--ml-test-mode", testMode)->group("");
    app.add_flag("--list", list, "List the effects by category");
    app.add_option("--describe", describe,
                   "Say what an effect does in one sentence, then list its parameters as the host groups them: "
                   "identifier, kind, default (as --set takes it), range, unit or meaning, how each is driven from "
                   "this command line, host id")
        ->type_name("EFFECT");
    app.add_flag("--all", describing.all,
                 "With --describe: also the groups the host adds to every effect (mask and track, Pulsewind, compare "
                 "view) and the layer's planar tracker data rows");
    addRenderOptions(app, render);
    // --describe's form; the option may already be there for the image streams of a render.
    if (!app.get_option_no_throw("--format"))
        app.add_option("--format", format, "With --describe: tsv for a tab-separated table, one line a row")
            ->type_name("text|tsv");
    app.add_option("--jobs", jobs,
                   "Render each line of FILE (- for standard input) in this one run: one render's options a line, "
                   "as after fxservice (words with blanks in double quotes); OpenCL starts and kernels build once")
        ->type_name("FILE");
    app.add_option("--owner", owners,
                   "Also number a hosted group (maskAndTrackHosted, pulsewindHosted, compareModeHosted)");
    app.add_option("--update-param-ids", update,
                   "Add the parameter identifier rows that registered operators call for to the table file");
    app.add_option("--check-param-ids", check, "Fail when the table file lacks rows for registered operators");
    std::vector<char const*> argv;
    for (std::string const& a : arguments) argv.push_back(a.c_str());
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (CLI::ParseError const& e) {
        if (e.get_exit_code() == 0) {
            std::cout << app.help();
            return 0;
        }
        return fail(shortenedLine(e.what()));
    }
    orderActions(app, render.actions);
    bool const acting = !render.actions.actions.empty() || !render.actions.saveState.empty();
    if (version) {
        std::cout << versionLine() << "\n";
        return 0;
    }
    if (testMode) fxx::MLPluginHost::s_testSwitches = true;
    if (app["--log-level"]->count()) fxx::kit::setSpansOn(logLevel == "debug");
    if (!jobs.empty()) {
        if (list || !describe.empty() || !update.empty() || !check.empty() || !render.effect.empty() ||
            !render.inputs.empty() || !render.output.empty() || !render.assignments.empty() || !render.layers.empty() ||
            !render.view.empty() || acting)
            return fail("--jobs takes no other options: each line of its file holds one render's");
        if (jobs == "-") claimStandardInput("--jobs -", nullptr);
        return runJobs(host, jobs);
    }
    // Only one option of a run reads standard input; a second is refused before anything runs.
    std::vector<std::string> const readers = standardInputReaders(render.inputs, render.layers, render.actions);
    if (readers.size() > 1)
        return fail(readers[0] + " and " + readers[1] + " both read standard input: only one option of a run may");
    if (!readers.empty()) claimStandardInput(readers[0], nullptr);
    if (list) return listEffects();
    if (!update.empty()) return updateParamIds(update, false, owners);
    if (!check.empty()) return updateParamIds(check, true, owners);
    if (!describe.empty()) {
        std::string const form = app["--format"]->count() ? app["--format"]->as<std::string>() : "text";
        if (form != "text" && form != "tsv") return fail("--describe takes --format text or tsv, not \"" + form + "\"");
        describing.tsv = form == "tsv";
        return describeOne(host, describe, describing);
    }
    if (!render.effect.empty()) {
        // Image files are read and written on threads of their own beside the render; OpenEXR
        // decodes and encodes on as many more.
        Imf::setGlobalThreadCount(fxx::Parallel::hardwareThreads());
        render.last = true;
        return renderGuarded(host, render, "");
    }
    if (!render.inputs.empty() || !render.output.empty() || !render.assignments.empty() || !render.layers.empty() ||
        !render.view.empty() || acting)
        return fail("nothing to render: name the effect with --render EFFECT");
    std::cout << app.help();
    return 0;
}

void installCommandLine() {
    installMovieAudio();  // a movie named as an effect's audio file gives its audio
    fxx::headless::Host::installServiceLoop(
        [](fxx::headless::Host& host) { g_status = runCommandLine(host, FxRuntime::processArguments()); });
}

int exitStatus() { return g_status; }

}  // namespace fxservice
