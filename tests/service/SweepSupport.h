#pragma once
// What the service sweeps share (tests/service): running the service program once or line by line
// (`fxservice --jobs -`), the effects it lists and their parameters as --describe shows them (from
// the setup suite's folder when there is one), the values each parameter is tried at, and the
// float pictures the renders write. A test file that includes it defines FXX_SERVICE_PROGRAM and
// FXX_SOURCE_ROOT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <set>
#include <vector>

#include "tests/support/Described.h"

namespace fxx::sweep {

std::string const kProgram = FXX_SERVICE_PROGRAM;
std::string const kSourceRoot = FXX_SOURCE_ROOT;

// The program run once with arguments: its output, both streams. Safe to call from several threads
// at once: the child only duplicates descriptors and runs the program, and the pipe's ends reach no
// other child.
inline std::string runOnce(std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    pid_t const pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// Makes `folder` the home of the service runs the test starts: their preferences, data and log
// stay in it.
inline void homeIn(std::string const& folder) {
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
}

// The seed a sampled sweep draws from: FXX_SWEEP_SEED, "random" for a drawn one, else `fixed` (CI
// runs one fixed seed, so that a run is the same run everywhere); printed under `name` with how
// to repeat it.
inline unsigned seedOf(char const* name, unsigned fixed) {
    char const* given = std::getenv("FXX_SWEEP_SEED");
    unsigned s = fixed;
    if (given && std::strcmp(given, "random") == 0) s = std::random_device{}();
    else if (given && *given) s = unsigned(std::strtoul(given, nullptr, 10));
    std::printf("%s seed %u (FXX_SWEEP_SEED=%u repeats this run)\n", name, s, s);
    std::fflush(stdout);
    return s;
}

// The setup suite's folder when it is there and newer than the program, else empty.
inline std::string const& listingFolder() {
    static std::string const folder = [] {
        char const* named = std::getenv("FXX_SWEEP_LISTING");
        if (!named || !*named) return std::string();
        struct stat program{}, done{};
        std::string const complete = std::string(named) + "/complete";
        if (stat(kProgram.c_str(), &program) != 0 || stat(complete.c_str(), &done) != 0) return std::string();
        if (done.st_mtim.tv_sec < program.st_mtim.tv_sec) return std::string();
        return std::string(named);
    }();
    return folder;
}

inline std::optional<std::string> readText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool writeText(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out.flush());
}

// Every row, the groups the host adds included (the sweeps take the effect's own rows; the buttons'
// sweep takes the groups' too).
inline std::vector<std::string> describeArguments(std::string const& id) {
    return {"--describe", id, "--all", "--format", "tsv"};
}

// What `--describe ID --all --format tsv` prints: from the setup suite's folder when there is one.
inline std::string describeText(std::string const& id) {
    if (!listingFolder().empty())
        if (std::optional<std::string> text = readText(listingFolder() + "/describe/" + id + ".tsv")) return *text;
    return runOnce(describeArguments(id));
}

// One run of `fxservice --jobs -`: a line in, its output and ending out; a run that crashes or
// stops answering is ended and started again for the next line.
class Service {
public:
    enum class End { Done, Failed, Crashed, Hung };
    struct Result {
        End end;
        std::string output;  // the line's own output, before its "done" / "failed"
    };

    // `addressSpace`: the limit of the service's address space in bytes (RLIMIT_AS; 0 none), so that
    // a render that asks for more than that fails instead of the machine. `arenaLimit`: under such
    // a limit, the C library's arenas limited too (false: as a user runs it, the service's own).
    explicit Service(std::uint64_t addressSpace = 0, bool arenaLimit = true)
        : addressSpace_(addressSpace), arenaLimit_(arenaLimit) {}
    // Starts the service unless it runs; its process (0 when it could not start).
    pid_t begin() {
        if (pid_ <= 0) start();
        return pid_ > 0 ? pid_ : 0;
    }
    ~Service() { stop(); }
    Service(Service const&) = delete;
    Service& operator=(Service const&) = delete;
    // Ends the running service: the next line starts a fresh one.
    void restart() { stop(); }

    Result run(std::string const& line, double seconds) {
        if (pid_ <= 0) start();
        ++line_;
        std::string const text = line + "\n";
        if (write(in_, text.data(), text.size()) != ssize_t(text.size())) return ended(End::Crashed);
        std::string const prefix = "fxservice: line " + std::to_string(line_) + ": ";
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (std::size_t at = 0; (at = pending_.find(prefix, at)) != std::string::npos; ++at) {
                if (at > 0 && pending_[at - 1] != '\n') continue;
                std::size_t const end = pending_.find('\n', at);
                if (end == std::string::npos) break;
                Result r{pending_.compare(at + prefix.size(), end - at - prefix.size(), "done") == 0 ? End::Done
                                                                                                    : End::Failed,
                         pending_.substr(0, at)};
                pending_.erase(0, end + 1);
                return r;
            }
            int const left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now())
                                     .count());
            if (left <= 0) return ended(End::Hung);
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buffer[4096];
            ssize_t const n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return ended(End::Crashed);
            pending_.append(buffer, std::size_t(n));
        }
    }

private:
    void start() {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            rlimit const noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);  // a crash fails the test; no core files
            if (addressSpace_ > 0) {
                rlimit const space{rlim_t(addressSpace_), rlim_t(addressSpace_)};
                setrlimit(RLIMIT_AS, &space);
                // glibc reserves 64 MB of address space for each thread's arena: on a machine of
                // many cores a long run's threads alone would take the limit meant for the renders.
                if (arenaLimit_) setenv("MALLOC_ARENA_MAX", "2", 1);
                else unsetenv("MALLOC_ARENA_MAX");
            }
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            dup2(fromChild[1], 2);
            close(toChild[1]);
            close(fromChild[0]);
            char const* argv[] = {kProgram.c_str(), "--jobs", "-", nullptr};
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        signal(SIGPIPE, SIG_IGN);
        line_ = 0;
        pending_.clear();
    }
    void stop() {
        if (pid_ <= 0) return;
        close(in_);
        close(out_);
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    Result ended(End end) {
        Result r{end, pending_};
        stop();
        return r;
    }

    std::uint64_t addressSpace_ = 0;
    bool arenaLimit_ = true;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int line_ = 0;
    std::string pending_;
};

// One parameter as --describe shows it.
using Param = test::DescribedRow;

struct Effect {
    std::string id;
    std::vector<Param> params;
    std::vector<std::string> images;  // its own image parameters
    std::vector<std::string> audio;   // its own audio file parameters
    // Menu values the status table says do not render (parameter, item): they must fail.
    std::set<std::pair<std::string, std::string>> gaps;
    bool unfinished = false;  // a partial mark of its own beyond menu values
};

inline std::vector<std::string> words(std::string const& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

inline std::string trim(std::string const& s) {
    std::size_t const a = s.find_first_not_of(' ');
    std::size_t const b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

inline Effect parseDescription(std::string const& id, std::string const& text) {
    Effect e{id, {}, {}, {}, {}, false};
    test::Described const d = test::readDescribed(text);
    // The effect's own parameters (host ids from 101); the hosted groups are the host's.
    for (Param const& p : d.own()) {
        bool const audio = p.kind == "path" && p.id.size() >= 9 && p.id.compare(p.id.size() - 9, 9, "audioPath") == 0;
        if (p.kind == "image") e.images.push_back(p.id);
        else if (audio) e.audio.push_back(p.id);
        else e.params.push_back(p);
    }
    for (test::DescribedNote const& n : d.notes) {
        if (n.subject == "gap") {
            std::stringstream items(n.text);
            for (std::string item; std::getline(items, item, '|');) e.gaps.insert({n.parameter, item});
        } else if (n.subject == "partial" || n.subject == "not built") {
            e.unfinished = true;
        }
    }
    return e;
}

inline Effect describe(std::string const& id) { return parseDescription(id, describeText(id)); }

// The effects of `--list` with their marks ("" for an effect built in full).
// The effects an environment variable names, separated by commas (none when it is unset): a sweep
// run on a sample, as the sanitizer build's run in CI (scripts/sanitizer-sweep) draws one.
inline std::set<std::string> effectsNamedIn(char const* variable) {
    std::set<std::string> named;
    if (char const* s = std::getenv(variable); s && *s) {
        std::stringstream in(s);
        for (std::string id; std::getline(in, id, ',');)
            if (!id.empty()) named.insert(id);
    }
    return named;
}

inline std::vector<std::pair<std::string, std::string>> parseListing(std::string const& text) {
    std::vector<std::pair<std::string, std::string>> listing;
    std::istringstream list(text);
    for (std::string line; std::getline(list, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        std::vector<std::string> w = words(line);
        std::size_t const mark = line.find("  (");
        listing.push_back({w[0], mark == std::string::npos ? "" : line.substr(mark + 2)});
    }
    return listing;
}

inline std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// A value to try and whether it lies inside the declared limits (a value inside must render; one
// outside may render or be refused).
struct Trial {
    std::string value;
    bool inside;
    bool mustFail = false;  // a value the parameter cannot take: refused, or a menu value listed as not rendering
};

inline std::vector<Trial> trialsOf(Param const& p, Effect const& e) {
    std::vector<Trial> t;
    auto components = [&](int n, std::string const& v) {
        std::string s = v;
        for (int i = 1; i < n; ++i) s += "," + v;
        return s;
    };
    int const n = p.kind == "colour" ? 3 : (p.kind == "size" || p.kind == "point") ? 2 : 1;
    if (p.kind == "number" || p.kind == "angle" || p.kind == "integer" || p.kind == "size" || p.kind == "point" ||
        p.kind == "colour") {
        bool const integer = p.kind == "integer";
        if (p.lo && p.hi) {
            double const span = *p.hi - *p.lo;
            double const step = integer ? 1.0 : std::max(span * 0.01, 1e-3);
            t.push_back({components(n, number(*p.lo)), true});
            t.push_back({components(n, number(*p.hi)), true});
            t.push_back({components(n, number(*p.lo - step)), false});
            t.push_back({components(n, number(*p.hi + step)), false});
        } else {
            t.push_back({components(n, "0"), false});
            t.push_back({components(n, "1"), false});
            t.push_back({components(n, "-1"), false});
            t.push_back({components(n, "2"), false});
        }
        t.push_back({components(n, integer ? "99999999999" : "1e30"), false});
        t.push_back({components(n, integer ? "-99999999999" : "-1e30"), false});
    } else if (p.kind == "boolean") {
        t.push_back({p.defaultText == "true" ? "false" : "true", true});
        t.push_back({"maybe", false});
    } else if (p.kind == "choice") {
        for (std::size_t i = 0; i < p.items.size(); ++i) {
            if (p.items[i] == p.defaultText) continue;
            bool const gap = e.gaps.count({p.id, p.items[i]}) > 0;
            t.push_back({std::to_string(i), !gap, gap});
        }
        t.push_back({std::to_string(p.items.size()), false});
    } else if (p.kind == "data") {
        // No data value reads from a text of its own kind it cannot read whole.
        t.push_back({"abc", false, true});
    }
    return t;
}

// The float pixels of an EXR file (R, G, B, A), or nothing.
inline std::optional<std::vector<float>> readExr(std::string const& path) {
    try {
        Imf::InputFile file(path.c_str());
        Imath::Box2i const dw = file.header().dataWindow();
        int const w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
        std::vector<float> pixels(std::size_t(w) * std::size_t(h) * 4, 0.0f);
        Imf::FrameBuffer fb;
        char const* names[] = {"R", "G", "B", "A"};
        char* base = reinterpret_cast<char*>(pixels.data()) -
                     (std::ptrdiff_t(dw.min.x) + std::ptrdiff_t(dw.min.y) * w) * 4 * std::ptrdiff_t(sizeof(float));
        for (int c = 0; c < 4; ++c)
            fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), 4 * sizeof(float),
                                           4 * sizeof(float) * std::size_t(w), 1, 1, c == 3 ? 1.0 : 0.0));
        file.setFrameBuffer(fb);
        file.readPixels(dw.min.y, dw.max.y);
        return pixels;
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

// Float RGBA pixels, row by row, written as an EXR file of width x height; false when it cannot be.
inline bool writeExr(std::string const& path, int width, int height, std::vector<float> const& pixels) {
    if (pixels.size() != std::size_t(width) * std::size_t(height) * 4) return false;
    try {
        Imf::Header header(width, height);
        char const* names[] = {"R", "G", "B", "A"};
        for (char const* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(path.c_str(), header);
        Imf::FrameBuffer fb;
        char* base = reinterpret_cast<char*>(const_cast<float*>(pixels.data()));
        for (int c = 0; c < 4; ++c)
            fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), 4 * sizeof(float),
                                           4 * sizeof(float) * std::size_t(width)));
        file.setFrameBuffer(fb);
        file.writePixels(height);
        return true;
    } catch (std::exception const&) {
        return false;
    }
}

// The lines a failed render wrote, without the service's own end lines.
inline std::vector<std::string> reasonLines(std::string const& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!trim(line).empty()) lines.push_back(line);
    return lines;
}

// The sweeps' pictures in `folder`, width x height: "photo0.png" (the clip) and "photo1.png" (the
// layers; a transition's incoming clip differs), "cut0.png" (the clip with its left third
// transparent, fading in over the middle third), "noisy0.png" (the clip with Gaussian noise of
// deviation 12 of 255, a fixed seed: a denoiser leaves a clean clip as it is, whatever its
// strength) and "tones.wav" (a second of two tones, 44.1 kHz, 16-bit mono, for the effects that
// draw audio). False when one cannot be made.
inline bool writeInputs(std::string const& folder, int width, int height) {
    for (int k = 0; k < 2; ++k) {
        cv::Mat const photo = cv::imread(kSourceRoot + "/host/resources/Cadenzo_Proxy_" + std::to_string(k + 1) + "b.jpg");
        if (photo.empty()) return false;
        cv::Mat small;
        cv::resize(photo, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        if (!cv::imwrite(folder + "/photo" + std::to_string(k) + ".png", small)) return false;
        if (k == 0) {
            cv::Mat cut;
            cv::cvtColor(small, cut, cv::COLOR_BGR2BGRA);
            for (int y = 0; y < cut.rows; ++y)
                for (int x = 0; x < cut.cols; ++x) {
                    double const t = std::clamp((x - cut.cols / 3.0) / (cut.cols / 3.0), 0.0, 1.0);
                    cut.at<cv::Vec4b>(y, x)[3] = cv::saturate_cast<std::uint8_t>(255 * t);
                }
            if (!cv::imwrite(folder + "/cut0.png", cut)) return false;
            cv::Mat noise(small.size(), CV_16SC3), grainy;
            cv::RNG(12).fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(12));
            small.convertTo(grainy, CV_16SC3);
            grainy += noise;
            grainy.convertTo(grainy, CV_8UC3);
            if (!cv::imwrite(folder + "/noisy0.png", grainy)) return false;
        }
    }
    int const rate = 44100;
    std::ofstream wav(folder + "/tones.wav", std::ios::binary);
    auto u32 = [&](std::uint32_t v) { wav.write(reinterpret_cast<char const*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { wav.write(reinterpret_cast<char const*>(&v), 2); };
    wav.write("RIFF", 4), u32(36 + 2 * rate), wav.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate);
    u32(2 * rate), u16(2), u16(16), wav.write("data", 4), u32(2 * rate);
    for (int i = 0; i < rate; ++i) {
        double const t = double(i) / rate;
        double const v = 0.4 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1300 * t);
        u16(std::uint16_t(std::int16_t(std::lround(v * 32767))));
    }
    return bool(wav.flush());
}

// The service runs of a sweep set up in `folder`: their home there (homeIn), OpenCL on this
// machine's device, which is a CPU device, and the sweep's pictures of width x height
// (writeInputs); false when the pictures cannot be made.
inline bool runsIn(std::string const& folder, int width, int height) {
    homeIn(folder);
    setenv("FXX_OCL_TYPE", "CPU", 1);
    return writeInputs(folder, width, height);
}

// The words of one render line of the effect on the pictures of `folder` (writeInputs): `clip` as
// its input (repeated `clipFrames` times: a clip of that many frames), `layer` bound to each of
// its image parameters, the tones to each of its audio files; frame `frame` at `depth` ("8",
// "float") on `engine`, written to `output`, with the assignment when there is one.
inline std::string renderLine(Effect const& e, std::string const& folder, std::string const& clip, std::string const& layer,
                              std::string const& output, std::string const& engine, std::string const& depth, int frame,
                              std::string const& assignment = "", int clipFrames = 1) {
    std::string l = "--render " + e.id;
    for (int f = 0; f < clipFrames; ++f) l += " -i " + folder + "/" + clip;
    for (std::string const& image : e.images) l += " --layer " + image + "=" + folder + "/" + layer;
    for (std::string const& audio : e.audio) l += " --set \"" + audio + "=" + folder + "/tones.wav\"";
    l += " -o " + output + " --depth " + depth + " --frame " + std::to_string(frame) + " --engine " + engine;
    if (!assignment.empty()) l += " --set \"" + assignment + "\"";
    return l;
}

// Whether two pictures of the same size differ anywhere by more than float noise (a move that
// changes the picture).
inline bool picturesDiffer(std::vector<float> const& a, std::vector<float> const& b) {
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-4f) return true;
    return false;
}

}  // namespace fxx::sweep
