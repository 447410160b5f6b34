// Every effect the service lists as built, rendered through the service program on a small
// photograph (one run, `fxservice --jobs -`, the renders fed a line at a time; an effect that draws
// an audio file gets a second of two tones):
//   - listed honestly: the effect renders at its defaults and with each parameter moved off its
//     default (to its limits), and at least one move changes the picture (of the photograph, or,
//     for an effect that acts only where the picture is transparent, of the photograph with a
//     transparent side); the table of
//     "What it does not do yet" in the README names exactly the effects the list marks although
//     their operators exist;
//   - at its limits: each parameter at its minimum, its maximum, just beyond each end, a huge value
//     of each sign, each menu entry and one off the menu. No render crashes or hangs, no float
//     output holds NaN or infinity, a value inside the limits renders, and a refused value is
//     refused with one line that names the parameter.
// A sample of the effects runs the same way on OpenCL. The values are few per parameter (the refused
// ones cost no render), so the whole sweep stays within a few minutes on two cores.
//
// Listing and describing cost the service no render (a few hundredths of a second each), so each
// test asks the program itself, except that the descriptions of every effect, which the sweeps
// read many times, are made once by the setup suite (EveryEffectListing) into the folder
// FXX_SWEEP_LISTING names. The CPU sweep's shards, each a process, take the effects in turn from
// one list, the effects with the most renders first: a shard claims an effect by creating its file
// in that folder, so the shards end together however long each effect's renders take. A program
// run by hand (no folder) describes what it needs and deals the effects in turn.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Described.h"
#include "tests/support/TempDir.h"

namespace fxx::EveryEffect_test {

namespace {

std::string const kProgram = FXX_SERVICE_PROGRAM;
std::string const kSourceRoot = FXX_SOURCE_ROOT;

// The program run once with arguments: its output, both streams. Safe to call from several threads
// at once: the child only duplicates descriptors and runs the program, and the pipe's ends reach no
// other child.
std::string runOnce(std::vector<std::string> arguments) {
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

// The setup suite's folder when it is there and newer than the program, else empty.
std::string const& listingFolder() {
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

std::optional<std::string> readText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeText(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out.flush());
}

std::vector<std::string> describeArguments(std::string const& id) { return {"--describe", id, "--format", "tsv"}; }

// What `--describe ID --format tsv` prints: from the setup suite's folder when there is one.
std::string describeText(std::string const& id) {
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

    ~Service() { stop(); }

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

std::vector<std::string> words(std::string const& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string trim(std::string const& s) {
    std::size_t const a = s.find_first_not_of(' ');
    std::size_t const b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

Effect parseDescription(std::string const& id, std::string const& text) {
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
        } else if (n.subject != "shared") {
            e.unfinished = true;
        }
    }
    return e;
}

Effect describe(std::string const& id) { return parseDescription(id, describeText(id)); }

// The effects of `--list` with their marks ("" for an effect built in full).
std::vector<std::pair<std::string, std::string>> parseListing(std::string const& text) {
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

std::string number(double v) {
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

std::vector<Trial> trialsOf(Param const& p, Effect const& e) {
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
std::optional<std::vector<float>> readExr(std::string const& path) {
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

// The lines a failed render wrote, without the service's own end lines.
std::vector<std::string> reasonLines(std::string const& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!trim(line).empty()) lines.push_back(line);
    return lines;
}

class EveryEffect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        // Two small photographs: the clip and the layers (a transition's incoming clip differs).
        for (int k = 0; k < 2; ++k) {
            cv::Mat const photo = cv::imread(kSourceRoot + "/host/resources/Cadenzo_Proxy_" + std::to_string(k + 1) +
                                             "b.jpg");
            ASSERT_FALSE(photo.empty());
            cv::Mat small;
            cv::resize(photo, small, cv::Size(40, 24), 0, 0, cv::INTER_AREA);
            ASSERT_TRUE(cv::imwrite(folder_->path() + "/photo" + std::to_string(k) + ".png", small));
            if (k == 0) {
                // The clip with its left third transparent, fading in over the middle third.
                cv::Mat cut;
                cv::cvtColor(small, cut, cv::COLOR_BGR2BGRA);
                for (int y = 0; y < cut.rows; ++y)
                    for (int x = 0; x < cut.cols; ++x) {
                        double const t = std::clamp((x - cut.cols / 3.0) / (cut.cols / 3.0), 0.0, 1.0);
                        cut.at<cv::Vec4b>(y, x)[3] = cv::saturate_cast<std::uint8_t>(255 * t);
                    }
                ASSERT_TRUE(cv::imwrite(folder_->path() + "/cut0.png", cut));
            }
        }
        // A second of two tones for the effects that draw audio (44.1 kHz, 16-bit mono).
        {
            int const rate = 44100;
            std::ofstream wav(folder_->path() + "/tones.wav", std::ios::binary);
            auto u32 = [&](std::uint32_t v) { wav.write(reinterpret_cast<char const*>(&v), 4); };
            auto u16 = [&](std::uint16_t v) { wav.write(reinterpret_cast<char const*>(&v), 2); };
            wav.write("RIFF", 4), u32(36 + 2 * rate), wav.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate);
            u32(2 * rate), u16(2), u16(16), wav.write("data", 4), u32(2 * rate);
            for (int i = 0; i < rate; ++i) {
                double const t = double(i) / rate;
                double const v = 0.4 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1300 * t);
                u16(std::uint16_t(std::int16_t(std::lround(v * 32767))));
            }
        }
        listing_ = new std::vector<std::pair<std::string, std::string>>(parseListing(runOnce({"--list"})));
    }
    static void TearDownTestSuite() {
        delete folder_;
        delete listing_;
    }

    static std::vector<std::string> built() {
        std::vector<std::string> out;
        for (auto const& [id, mark] : *listing_)
            if (mark.empty()) out.push_back(id);
        return out;
    }

    // The effects the CPU sweep renders: those listed as built and those marked partial only for
    // menu values the status table lists (which must then fail, and only they), described.
    static std::vector<Effect> swept() {
        std::vector<Effect> out;
        for (auto const& [id, mark] : *listing_) {
            if (!mark.empty() && mark != "(partial)") continue;
            Effect e = describe(id);
            if (mark.empty() || (!e.unfinished && !e.gaps.empty())) out.push_back(std::move(e));
        }
        return out;
    }

    // The words of one render line of the effect.
    std::string line(Effect const& e, std::string const& output, std::string const& engine,
                     std::string const& assignment = "", std::string const& clip = "photo0.png",
                     std::string const& layer = "photo1.png") const {
        std::string l = "--render " + e.id + " -i " + folder_->path() + "/" + clip;
        for (std::string const& image : e.images) l += " --layer " + image + "=" + folder_->path() + "/" + layer;
        for (std::string const& audio : e.audio) l += " --set \"" + audio + "=" + folder_->path() + "/tones.wav\"";
        // Frame 1 of two: a transition half way.
        l += " -o " + output + " --depth float --frame 1 --engine " + engine;
        if (!assignment.empty()) l += " --set \"" + assignment + "\"";
        return l;
    }

    // Renders every trial of every parameter of the effect on `clip` (its layers `layer`); failures
    // are added to the test. Whether a move inside the limits changed the picture.
    bool sweep(Effect const& e, std::string const& engine, bool allTrials, std::string const& clip = "photo0.png",
               std::string const& layer = "photo1.png") {
        std::string const base = folder_->path() + "/" + e.id + "-" + engine;
        Service::Result const plain = service_.run(line(e, base + ".exr", engine, "", clip, layer), 60);
        if (plain.end != Service::End::Done) ADD_FAILURE() << e.id << " at its defaults: " << plain.output;
        if (plain.end != Service::End::Done) return false;
        std::optional<std::vector<float>> const reference = readExr(base + ".exr");
        if (!reference) ADD_FAILURE() << e.id << ": no readable output at its defaults";
        if (!reference) return false;
        bool changed = false;
        int n = 0;
        for (Param const& p : e.params) {
            std::vector<Trial> trials = trialsOf(p, e);
            if (!allTrials && trials.size() > 1) trials.resize(1);
            for (Trial const& t : trials) {
                std::string const what = e.id + " " + p.id + "=" + t.value + " (" + engine + ")";
                std::string const output = base + "-" + std::to_string(n++) + ".exr";
                Service::Result const r = service_.run(line(e, output, engine, p.id + "=" + t.value, clip, layer), 60);
                if (r.end == Service::End::Crashed || r.end == Service::End::Hung) {
                    ADD_FAILURE() << what << (r.end == Service::End::Hung ? " hangs" : " crashes") << ": " << r.output;
                    continue;
                }
                if (r.end == Service::End::Done && t.mustFail) {
                    ADD_FAILURE() << what << " renders, but " << p.id << " should not take it"
                                  << (p.kind == "choice" ? " (the status table lists it as not rendering)" : "");
                    continue;
                }
                if (r.end == Service::End::Failed) {
                    std::vector<std::string> const reasons = reasonLines(r.output);
                    if (t.inside) {
                        ADD_FAILURE() << what << " is inside its limits but does not render: " << r.output;
                    } else {
                        EXPECT_EQ(reasons.size(), 1u) << what << " refused in other than one line: " << r.output;
                        EXPECT_TRUE(!reasons.empty() && reasons[0].find(p.id) != std::string::npos)
                            << what << " refused without naming the parameter: " << r.output;
                    }
                    continue;
                }
                std::optional<std::vector<float>> const pixels = readExr(output);
                if (!pixels) {
                    ADD_FAILURE() << what << ": no readable output";
                    continue;
                }
                bool finite = true;
                for (float v : *pixels) finite = finite && std::isfinite(v);
                EXPECT_TRUE(finite) << what << " gives NaN or infinity";
                if (t.inside && pixels->size() == reference->size())
                    for (std::size_t i = 0; i < pixels->size() && !changed; ++i)
                        changed = std::abs((*pixels)[i] - (*reference)[i]) > 1e-4f;
                std::remove(output.c_str());
            }
        }
        return changed;
    }

    static test::TempDir* folder_;
    static std::vector<std::pair<std::string, std::string>>* listing_;
    Service service_;
};

test::TempDir* EveryEffect::folder_ = nullptr;
std::vector<std::pair<std::string, std::string>>* EveryEffect::listing_ = nullptr;

// The CPU sweep is most of the program's time: it is split among kShards shards, each a test (and
// a CTest test, tests/service/CMakeLists.txt) of its own, so that they run side by side.
constexpr int kShards = 6;

// The renders an effect costs the CPU sweep: at its defaults and at each trial.
std::size_t rendersOf(Effect const& e) {
    std::size_t renders = 1;
    for (Param const& p : e.params) renders += trialsOf(p, e).size();
    return renders;
}

// Describes every effect once for the tests below, a few programs at a time, and makes the folder
// in which the shards claim their effects. A folder with the file "complete" is complete.
TEST(EveryEffectListing, DescribesTheEffects) {
    std::unique_ptr<test::TempDir> scratch;
    char const* named = std::getenv("FXX_SWEEP_LISTING");
    if (!named || !*named) scratch = std::make_unique<test::TempDir>();
    std::string const folder = scratch ? scratch->path() : std::string(named);
    std::filesystem::remove(folder + "/complete");
    std::filesystem::remove_all(folder + "/claims");
    std::filesystem::create_directories(folder + "/describe");
    std::filesystem::create_directories(folder + "/claims");
    std::string const list = runOnce({"--list"});
    std::vector<std::string> effects;
    for (auto const& [id, mark] : parseListing(list))
        if (mark.rfind("(not built", 0) != 0) effects.push_back(id);
    ASSERT_GT(effects.size(), 50u) << list;
    std::vector<std::string> texts(effects.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> describers;
    for (int t = 0; t < 4; ++t)
        describers.emplace_back([&] {
            for (std::size_t i; (i = next++) < effects.size();) texts[i] = runOnce(describeArguments(effects[i]));
        });
    for (std::thread& t : describers) t.join();
    for (std::size_t i = 0; i < effects.size(); ++i) {
        ASSERT_FALSE(test::readDescribed(texts[i]).rows.empty()) << effects[i] << ": " << texts[i];
        ASSERT_TRUE(writeText(folder + "/describe/" + effects[i] + ".tsv", texts[i])) << effects[i];
    }
    ASSERT_TRUE(writeText(folder + "/complete", ""));
}

// Whether this shard sweeps the effect: the first shard to make the effect's claim in the setup
// suite's folder does; without the folder the effects are dealt in turn.
bool claims(std::string const& id, std::size_t index, int shard) {
    if (listingFolder().empty()) return int(index % kShards) == shard;
    int const fd = open((listingFolder() + "/claims/" + id).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

class EveryEffectOnTheCpu : public EveryEffect, public ::testing::WithParamInterface<int> {};

TEST_P(EveryEffectOnTheCpu, EachParameterAtItsLimitsAndMovedRenders) {
    std::vector<Effect> effects = swept();
    ASSERT_GT(effects.size(), 50u);
    // The effects with the most renders first, so that the shards end close together.
    std::stable_sort(effects.begin(), effects.end(), [](Effect const& a, Effect const& b) { return rendersOf(a) > rendersOf(b); });
    for (std::size_t i = 0; i < effects.size(); ++i) {
        Effect const& e = effects[i];
        if (!claims(e.id, i, GetParam())) continue;
        SCOPED_TRACE(e.id);
        // Some settings show only on a transparent clip, and some only on a transparent layer (a
        // retimer reading a still layer shows the same frame at every time: only its alpha
        // handling changes the picture).
        bool const changed = sweep(e, "cpu", true) || (!e.params.empty() && sweep(e, "cpu", true, "cut0.png")) ||
                             (!e.params.empty() && !e.images.empty() && sweep(e, "cpu", true, "cut0.png", "cut0.png"));
        EXPECT_TRUE(changed || e.params.empty()) << e.id << ": no parameter move changes its picture";
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryEffectOnTheCpu, ::testing::Range(0, kShards));

TEST_F(EveryEffect, ASampleRendersOnOpenCL) {
    // Every seventh effect listed as built, each parameter at its first trial.
    std::vector<std::string> const effects = built();
    for (std::size_t i = 0; i < effects.size(); i += 7) {
        SCOPED_TRACE(effects[i]);
        sweep(describe(effects[i]), "opencl", false);
    }
}

// The README's table of what the service does not do yet names exactly the effects whose operator
// exists while the list marks them partial or not built (an effect without an operator is left to
// the list).
TEST_F(EveryEffect, TheReadmeTableNamesTheEffectsTheListMarks) {
    std::ifstream readme(kSourceRoot + "/README.md");
    ASSERT_TRUE(readme);
    std::set<std::string> table;
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## What it does not do yet";
        // Rows: | Name (`identifier`) | what is missing |
        std::size_t const a = line.find("(`");
        if (inSection && line.rfind("| ", 0) == 0 && a != std::string::npos)
            table.insert(line.substr(a + 2, line.find("`)", a) - a - 2));
    }
    std::set<std::string> marked;
    for (auto const& [id, mark] : *listing_)
        if (mark != "" && mark != "(not built)") marked.insert(id);
    EXPECT_EQ(table, marked);
}

}  // namespace

}  // namespace fxx::EveryEffect_test
