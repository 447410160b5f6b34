// A render's memory, threads and time are bounded by its frame, however long the run, through the
// service program itself (`fxservice --jobs -`, under a 4 GB address-space limit except in
// sanitizer builds, and without the C library's arena limit the other sweeps set: a user's run has
// none). Each line's peak resident memory is measured alone (the kernel's high-water mark reset
// before it), its processor time from the process's own counters.
//   - A long run: a sample of the listed effects (defaults, sequences, tiles, strips, OpenCL, a line
//     that runs out of memory, refused lines), every line rendered twice in one process. The
//     second round must render every line the first did, bit for bit the same, within the first
//     round's address space, resident memory and threads; a line failing in the run is rendered
//     alone to tell growth from a fault of its own; a sample of lines alone, each in a process of
//     its own, gives the run's pictures bit for bit.
//   - Strip frames (16384 x 16 and 4096 x 4) over a sample of effects and the Directional Blur and
//     its dissolve: each renders (or is refused with one line) with a peak in proportion to its
//     frame.
//   - Tiny tiles (7 x 5 on 320 x 180, 1 x 1 on 32 x 18) over a sample of effects and those whose
//     tiles once cost a frame each: the tiles equal the whole frame, and cost a few frames' work and
//     a host's per-tile share, not a frame a tile; tiles at once hold no more threads.
// The samples are drawn from one seed, printed (FXX_SWEEP_SEED=N repeats a run).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/service/SweepSupport.h"
#include "tests/support/TempDir.h"

namespace fxx::BoundedRuns_test {

namespace {

using namespace sweep;

// Sanitizer builds reserve far more address space than any limit a render keeps to.
constexpr bool kSanitized =
#ifdef __has_feature
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) ||
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

constexpr std::uint64_t kAddressSpace = std::uint64_t(4) << 30;
constexpr double kSecondsPerLine = 120;
constexpr double kMiB = 1024.0 * 1024.0;

std::uint32_t seed() {
    static std::uint32_t const s = [] {
        char const* named = std::getenv("FXX_SWEEP_SEED");
        std::uint32_t const v = named && *named ? std::uint32_t(std::strtoul(named, nullptr, 10)) : std::uint32_t(std::time(nullptr));
        std::printf("BoundedRuns: seed %u (FXX_SWEEP_SEED=%u repeats this run)\n", v, v);
        std::fflush(stdout);
        return v;
    }();
    return s;
}

// A field of /proc/PID/status in kB ("VmSize", "VmRSS", "VmHWM", "Threads": a count), or -1.
long statusField(pid_t pid, char const* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string const key = std::string(name) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// The processor time the process has used, user and system, in seconds.
double processorSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t const close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    // After the name: state (3) ... utime (14), stime (15).
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i >= 14) ticks += std::atof(f.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// One `fxservice --jobs -` process under the address-space limit, without the arena limit, lines
// fed one at a time, with what each line cost.
class JobRun {
public:
    struct Line {
        Service::End end = Service::End::Crashed;
        std::string output;
        double processor = 0;   // seconds of the process's processor time
        double peakMiB = 0;     // resident high-water mark during the line above the resident before it
        double spaceMiB = 0;    // address space after the line
        double residentMiB = 0; // resident after the line
        long threads = 0;       // after the line
    };

    Line run(std::string const& text) {
        Line l;
        pid_t const pid = service_.begin();
        // The high-water mark starts again from what is resident now.
        if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        double const before = double(statusField(pid, "VmRSS")) / 1024.0;
        double const cpu = processorSeconds(pid);
        Service::Result const r = service_.run(text, kSecondsPerLine);
        l.end = r.end;
        l.output = r.output;
        if (r.end != Service::End::Done && r.end != Service::End::Failed) return l;
        l.processor = processorSeconds(pid) - cpu;
        l.peakMiB = std::max(0.0, double(statusField(pid, "VmHWM")) / 1024.0 - before);
        l.spaceMiB = double(statusField(pid, "VmSize")) / 1024.0;
        l.residentMiB = double(statusField(pid, "VmRSS")) / 1024.0;
        l.threads = statusField(pid, "Threads");
        return l;
    }

private:
    Service service_{kSanitized ? 0 : kAddressSpace, false};
};

// The lines a render wrote on standard error or output, without blank ones.
std::size_t linesOf(std::string const& output) { return reasonLines(output).size(); }

std::string firstLines(std::string const& output) {
    std::vector<std::string> const lines = reasonLines(output);
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) out += "\n  " + lines[i];
    return out;
}

// The listed effects built in full.
std::vector<std::string> const& listed() {
    static std::vector<std::string> const ids = [] {
        std::vector<std::string> out;
        for (auto const& [id, mark] : parseListing(runOnce({"--list"})))
            if (mark.empty()) out.push_back(id);
        return out;
    }();
    return ids;
}

// An effect as --describe shows it (described once), or null when it is not listed as built.
Effect const* find(std::string const& id) {
    static std::map<std::string, Effect> described;
    if (std::find(listed().begin(), listed().end(), id) == listed().end()) return nullptr;
    auto it = described.find(id);
    if (it == described.end()) it = described.emplace(id, describe(id)).first;
    return &it->second;
}

// `count` listed effects drawn without repeats.
std::vector<Effect const*> sample(std::mt19937& random, std::size_t count) {
    std::vector<std::string> ids = listed();
    std::shuffle(ids.begin(), ids.end(), random);
    if (ids.size() > count) ids.resize(count);
    std::vector<Effect const*> out;
    for (std::string const& id : ids) out.push_back(find(id));
    return out;
}

bool sameBits(std::optional<std::vector<float>> const& a, std::optional<std::vector<float>> const& b) {
    return a && b && a->size() == b->size() && std::memcmp(a->data(), b->data(), a->size() * sizeof(float)) == 0;
}

class BoundedRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        for (char const* size : {"small", "frame", "tiny"}) mkdir((folder_->path() + "/" + size).c_str(), 0700);
        ASSERT_TRUE(writeInputs(folder_->path() + "/small", 160, 90));
        ASSERT_TRUE(writeInputs(folder_->path() + "/frame", 320, 180));
        ASSERT_TRUE(writeInputs(folder_->path() + "/tiny", 32, 18));
        ASSERT_GT(listed().size(), 50u);
        seed();
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string in(char const* size) { return folder_->path() + "/" + size; }
    static std::string out(std::string const& name) { return folder_->path() + "/" + name + ".exr"; }

    static inline test::TempDir* folder_ = nullptr;
};

// ---- a long run ----

// A line of the run: its text with "@OUT@" where its output's stem goes.
struct JobLine {
    std::string text;
    bool writes = true;    // false: a line that must be refused
    bool several = false;  // frames 0-2: the last one is compared
    bool mayFail = false;  // runs out of memory by design: fails with one line, or renders
    std::string with(std::string const& stem) const {
        std::string t = text;
        for (std::size_t at; (at = t.find("@OUT@")) != std::string::npos;) t.replace(at, 5, stem);
        return t;
    }
    std::string picture(std::string const& stem) const { return stem + (several ? ".0002.exr" : ".exr"); }
};

TEST_F(BoundedRuns, ALongRunHoldsWhatItsLineNeedsAndRendersAsEachLineAlone) {
    std::mt19937 random(seed());
    std::vector<JobLine> lines;
    auto line = [&](Effect const& e, std::string const& engine, std::string const& extra) {
        std::string l = renderLine(e, in("small"), "photo0.png", "photo1.png", "@OUT@.exr", engine, "float", 1, "", 3);
        return l + extra;
    };
    std::vector<Effect const*> const drawn = sample(random, 100);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        Effect const& e = *drawn[i];
        JobLine l{line(e, "cpu", "")};
        switch (i % 6) {
        case 0:
            l.text.replace(l.text.find(" --frame 1 "), 11, " --frames 0-2 ");
            l.several = true;
            break;
        case 1: l.text += " --tile 7x5"; break;
        case 2: l.text += " --size 4096x4"; break;
        case 3: l.text += " --tile 16 --tiles-at-once"; break;
        default: break;
        }
        lines.push_back(l);
        if (i % 15 == 7) {
            // Refused before it renders, and a render that runs out of memory under the limit: the
            // lines after them render as they would have.
            lines.push_back({"--render " + e.id + " -o @OUT@.exr --set noSuchParameter=1", false});
            if (Effect const* frost = find("frost"); frost && !kSanitized)
                lines.push_back({line(*frost, "cpu", " --size 8000x8000"), false, false, true});
        }
        if (i % 20 == 11) lines.push_back({line(e, "opencl", "")});
    }
    // Every line twice: the first round has met every library, engine and cache the lines use.
    std::size_t const half = lines.size();
    std::vector<std::string> texts, pictures;
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < half; ++i) {
            std::string const stem = folder_->path() + "/run" + std::to_string(i) + (round ? "-again" : "");
            texts.push_back(lines[i].with(stem));
            pictures.push_back(lines[i].picture(stem));
        }

    JobRun run;
    std::vector<JobRun::Line> results;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        results.push_back(run.run(texts[i]));
        if (results.back().end == Service::End::Crashed || results.back().end == Service::End::Hung) {
            ADD_FAILURE() << "the run " << (results.back().end == Service::End::Crashed ? "crashed" : "hung") << " at line "
                          << i + 1 << ": fxservice " << texts[i] << firstLines(results.back().output);
            return;
        }
    }
    double space[2] = {0, 0}, resident[2] = {0, 0};
    long threads[2] = {0, 0};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        int const round = i < half ? 0 : 1;
        space[round] = std::max(space[round], results[i].spaceMiB);
        resident[round] = std::max(resident[round], results[i].residentMiB);
        threads[round] = std::max(threads[round], results[i].threads);
        JobLine const& l = lines[i % half];
        JobRun::Line const& r = results[i];
        if (!l.writes && !l.mayFail) {
            EXPECT_EQ(r.end, Service::End::Failed) << "fxservice " << texts[i] << " is not refused";
            EXPECT_EQ(linesOf(r.output), 1u) << "fxservice " << texts[i] << " is refused in other than one line" << firstLines(r.output);
            continue;
        }
        if (l.mayFail) {
            if (r.end == Service::End::Failed) {
                EXPECT_EQ(linesOf(r.output), 1u) << "fxservice " << texts[i] << " fails in other than one line" << firstLines(r.output);
            }
            continue;
        }
        if (r.end == Service::End::Done) continue;
        // Failed in the run: alone, in a process of its own, it shows whether the run's growth did it.
        JobRun alone;
        JobRun::Line const once = alone.run(texts[i]);
        ADD_FAILURE() << "line " << i + 1 << " fails in the long run" << (once.end == Service::End::Done ? " and renders alone" : "")
                      << " (seed " << seed() << "): fxservice " << texts[i] << firstLines(r.output);
    }
    // The second round renders what the first did, bit for bit.
    for (std::size_t i = 0; i < half; ++i) {
        if (!lines[i].writes || results[i].end != Service::End::Done || results[half + i].end != Service::End::Done) continue;
        EXPECT_TRUE(sameBits(readExr(pictures[i]), readExr(pictures[half + i])))
            << "the second rendering differs from the first: fxservice " << texts[i];
    }
    // Lines alone, each in a process of its own (writing over the second round's pictures), give
    // the run's pictures.
    std::vector<std::size_t> order(half);
    for (std::size_t i = 0; i < half; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    int alone = 0;
    for (std::size_t i : order) {
        if (alone == 6) break;
        if (!lines[i].writes || results[i].end != Service::End::Done) continue;
        JobRun own;
        JobRun::Line const once = own.run(texts[half + i]);
        ASSERT_EQ(once.end, Service::End::Done) << "alone: fxservice " << texts[half + i] << firstLines(once.output);
        EXPECT_TRUE(sameBits(readExr(pictures[i]), readExr(pictures[half + i])))
            << "alone, the line gives another picture than in the run: fxservice " << texts[half + i];
        ++alone;
    }
    std::printf("BoundedRuns: %zu lines twice in one run: address space at most %.0f MiB in the first round, %.0f MiB "
                "in the second; resident %.0f / %.0f MiB; threads %ld / %ld\n",
                half, space[0], space[1], resident[0], resident[1], threads[0], threads[1]);
    EXPECT_LE(space[1], space[0] + 256) << "the run's address space grows";
    EXPECT_LE(resident[1], resident[0] * 1.25 + 64) << "the run's resident memory grows";
    EXPECT_LE(threads[1], threads[0]) << "the run's threads grow";
}

// ---- strips and tiny tiles ----

// A line's peak above what the process held before it, for a frame of `pixels`: a few dozen float
// pictures of the frame (working images, the file's, the tile's), a margin for libraries' first use,
// and the working memory of a solver's thread (the gradient solvers' 512-pixel blocks, 8 MiB each,
// one a thread whatever the frame).
double peakBoundMiB(double pixels) {
    return 48.0 * pixels * 16.0 / kMiB + 96.0 + 8.0 * double(std::thread::hardware_concurrency());
}

// The effects once far beyond that bound, each at the strips it was: a wide one, whose directional
// blur ran along the long side, and a tall one, where the glow's reach follows the long side and
// the edge matte was made over all of it.
struct NamedStrip {
    char const* effect;
    std::vector<char const*> sizes;
};
NamedStrip const kNamedStrips[] = {
    {"directionalBlur", {"16384x16", "4096x4"}},
    {"dissolveDirectionalBlurTransition", {"16384x16", "4096x4"}},
    {"glowEdges", {"16x16384"}},
};

TEST_F(BoundedRuns, StripFramesRenderInMemoryOfTheirSize) {
    std::mt19937 random(seed() ^ 0x5157u);
    std::vector<std::pair<Effect const*, std::vector<char const*>>> list;
    // The sample one wide strip each, in turn of the two sizes.
    for (Effect const* e : sample(random, 24)) list.push_back({e, {list.size() % 2 == 0 ? "16384x16" : "4096x4"}});
    for (NamedStrip const& named : kNamedStrips) {
        Effect const* e = find(named.effect);
        ASSERT_TRUE(e) << named.effect;
        list.push_back({e, named.sizes});
    }
    JobRun run;
    for (auto const& [effect, sizes] : list) {
        Effect const& e = *effect;
        for (char const* size : sizes) {
            std::string const l = renderLine(e, in("small"), "photo0.png", "photo1.png", out(e.id + "-strip"), "cpu", "float", 1) +
                                  " --size " + size;
            JobRun::Line const r = run.run(l);
            ASSERT_NE(r.end, Service::End::Crashed) << "fxservice " << l << firstLines(r.output);
            ASSERT_NE(r.end, Service::End::Hung) << "fxservice " << l;
            if (r.end == Service::End::Failed) {
                EXPECT_EQ(linesOf(r.output), 1u) << "fxservice " << l << " fails in other than one line" << firstLines(r.output);
                EXPECT_EQ(r.output.find("out of memory"), std::string::npos) << "fxservice " << l << firstLines(r.output);
                continue;
            }
            int width = 0, height = 0;
            ASSERT_EQ(std::sscanf(size, "%dx%d", &width, &height), 2);
            double const bound = peakBoundMiB(double(width) * height);
            EXPECT_LE(r.peakMiB, bound) << "fxservice " << l << " peaks " << r.peakMiB << " MiB above the run's (seed " << seed() << ")";
        }
    }
}

// A photograph of 8-bit samples through the Blur holds one float frame beside its two 8-bit
// frames (the source and the destination): the host's float source goes to the blur alone, which
// blurs it where it lies, and every band's line buffers go back to the system when the band ends
// (a second float frame, or the buffers kept in the heap, each cost about a frame more). The
// Pyramid and Box qualities (Pyramid the default) add the rows their first pass keeps for the
// second: a ring of less than half a frame, where a whole float frame was. Each case in a service
// of its own, warmed by a small picture (the libraries, the pools), so that no memory an earlier
// large render kept hides what this one takes.
// Each of the service's threads (one a processor it may run on) holds working rows at once, which
// the bound allows for every such processor, so that a machine with more of them idle does not read
// as a frame too many: Pyramid and Box the eight lines their first pass filters together and the
// eight rows it makes from the 8-bit source, with about as much again that the thread's heap keeps
// once they are freed (some 0.9 MiB a thread at 1080 lines); the Gaussian a few rows.
TEST_F(BoundedRuns, APhotographThroughTheBlurHoldsOneFloatFrame) {
    int const width = 1920, height = 1080;
    cv::Mat const photo = cv::imread(kSourceRoot + "/host/resources/Cadenzo_Proxy_1b.jpg");
    ASSERT_FALSE(photo.empty());
    cv::Mat hd, small;
    cv::resize(photo, hd, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::resize(photo, small, cv::Size(96, 54), 0, 0, cv::INTER_AREA);
    std::string const jpeg = folder_->path() + "/hd.jpg", smallJpeg = folder_->path() + "/small.jpg";
    ASSERT_TRUE(cv::imwrite(jpeg, hd));
    ASSERT_TRUE(cv::imwrite(smallJpeg, small));
    double const pixels = double(width) * height;
    double const frames = (pixels * 16 + 2 * pixels * 4) / kMiB;
    cpu_set_t set;
    int const threads = sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
    double const floatRow = double(width) * 16 / kMiB;
    struct Case {
        char const* settings;
        double floatFrames;  // beyond the one every case holds
        int threadRows;      // float rows of the frame's width on each thread
    };
    Case const cases[] = {
        {" --set blur=20 --set quality=Gaussian", 0.0, 8},
        {"", 0.5, 32},
        {" --set blur=20", 0.5, 32},
        {" --set quality=Box", 0.5, 32},
    };
    for (Case const& c : cases) {
        JobRun run;
        std::string const settings = std::string(" --engine cpu") + c.settings;
        std::string const warm = "--render multiBlur -i " + smallJpeg + " -o " + folder_->path() + "/small-blurred.jpg" + settings;
        JobRun::Line const w = run.run(warm);
        ASSERT_EQ(w.end, Service::End::Done) << "fxservice " << warm << firstLines(w.output);
        std::string const l = "--render multiBlur -i " + jpeg + " -o " + folder_->path() + "/hd-blurred.jpg" + settings;
        JobRun::Line const r = run.run(l);
        ASSERT_EQ(r.end, Service::End::Done) << "fxservice " << l << firstLines(r.output);
        std::printf("BoundedRuns: the Blur (%s) of a %dx%d JPEG peaks %.1f MiB above the run's (one float frame and two "
                    "8-bit ones: %.1f MiB)\n",
                    *c.settings ? c.settings + 1 : "defaults", width, height, r.peakMiB, frames);
        if (!kSanitized) {
            EXPECT_LE(r.peakMiB, frames + c.floatFrames * pixels * 16 / kMiB + threads * c.threadRows * floatRow + 12)
                << "fxservice " << l << " on " << threads << " processors";
        }
    }
}

// A transition whose canvas moves with the frame makes intermediates of a new size every frame:
// the image cache lets go of those a frame left unused, so a run's peak levels off after a frame
// or two instead of growing with the frames until the cache's bound: frames 0-12 cost about what
// their last two cost alone (the canvas itself grows towards the middle of the clip).
TEST_F(BoundedRuns, AMovingTransitionsPeakLevelsOffOverItsFrames) {
    // Smaller frames hide it: their few MiB of idle canvases are lost among the heap's own.
    int const width = 1280, height = 720;
    std::string const folder = folder_->path() + "/pan";
    mkdir(folder.c_str(), 0700);
    ASSERT_TRUE(writeInputs(folder, width, height));
    double const floatFrame = double(width) * height * 16 / kMiB;
    struct Case {
        char const* effect;
        char const* settings;
        double floatFrames;  // beyond the last two frames' peak
    };
    Case const cases[] = {
        {"swishPan", "", 3},
        // Its canvas grows with every frame: the frame before's canvases, too small for the next,
        // wait out one frame in the cache.
        {"swishPan", " --set panDirection=Top", 8},
    };
    for (Case const& c : cases) {
        auto peakOf = [&](char const* frames) {
            JobRun run;
            std::string const l = std::string("--render ") + c.effect + " --engine cpu -i " + folder +
                                  "/photo0.png --layer background=" + folder + "/photo1.png --clip 0-24 --frames " +
                                  frames + " -o " + folder + "/" + c.effect + "_#.exr" + c.settings;
            JobRun::Line const r = run.run(l);
            EXPECT_EQ(r.end, Service::End::Done) << "fxservice " << l << firstLines(r.output);
            return r.peakMiB;
        };
        double const two = peakOf("11-12"), many = peakOf("0-12");
        std::printf("BoundedRuns: %s%s at %dx%d peaks %.1f MiB over frames 11-12, %.1f MiB over 0-12 "
                    "(a float frame %.1f MiB)\n",
                    c.effect, c.settings, width, height, two, many, floatFrame);
        if (!kSanitized) {
            EXPECT_LE(many, two + c.floatFrames * floatFrame + 4) << c.effect << c.settings;
        }
    }
}

// The effects whose every tile once cost a whole frame, or more memory than the frame.
char const* const kOnceCostly[] = {"mlDenoise", "mlUpRes", "lensFlare", "frost", "halo", "smokeWipe", "multiStar", "directionalBlur"};

TEST_F(BoundedRuns, TinyTilesCostAFewFramesAndEqualTheFrame) {
    std::mt19937 random(seed() ^ 0x7135u);
    std::vector<Effect const*> list;
    for (char const* id : kOnceCostly)
        if (Effect const* e = find(id)) list.push_back(e);
    for (Effect const* e : sample(random, 8))
        if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
    JobRun run;
    auto render = [&](Effect const& e, char const* size, char const* clip, std::string const& name, std::string const& extra) {
        std::string const l =
            renderLine(e, in(size), clip, "photo1.png", out(name), "cpu", "float", 1) + extra;
        JobRun::Line const r = run.run(l);
        EXPECT_EQ(r.end, Service::End::Done) << "fxservice " << l << firstLines(r.output);
        return std::make_pair(r, l);
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        Effect const& e = *list[i];
        bool const oneByOne = i % 3 == 2;
        char const* size = oneByOne ? "tiny" : "frame";
        char const* clip = e.id == "mlDenoise" ? "noisy0.png" : "photo0.png";
        char const* tile = oneByOne ? "1x1" : "7x5";
        double const tiles = oneByOne ? 32.0 * 18 : 46.0 * 36;
        double const pixels = oneByOne ? 32.0 * 18 : 320.0 * 180;
        auto const [whole, wholeLine] = render(e, size, clip, e.id + "-whole", "");
        auto const [tiled, tiledLine] = render(e, size, clip, e.id + "-tiled", std::string(" --tile ") + tile);
        if (whole.end != Service::End::Done || tiled.end != Service::End::Done) continue;
        // A few frames' work and the host's share of each tile (its surfaces, the effect's regions
        // and parameters: about a millisecond; two allowed), not a frame a tile.
        double const bound = 8 * whole.processor + 2e-3 * tiles + 0.5;
        EXPECT_LE(tiled.processor, bound) << "fxservice " << tiledLine << ": " << tiled.processor << " s of processor time in "
                                          << tiles << " tiles, the whole frame " << whole.processor << " s (seed " << seed() << ")";
        EXPECT_LE(tiled.peakMiB, peakBoundMiB(pixels)) << "fxservice " << tiledLine << " peaks " << tiled.peakMiB << " MiB";
        std::optional<std::vector<float>> const a = readExr(out(e.id + "-whole")), b = readExr(out(e.id + "-tiled"));
        ASSERT_TRUE(a && b && a->size() == b->size()) << tiledLine;
        float most = 0;
        for (std::size_t k = 0; k < a->size(); ++k)
            most = std::max(most, std::abs((*a)[k] - (*b)[k]) / std::max(1.0f, std::abs((*a)[k])));
        EXPECT_LE(most, 1e-3f) << "fxservice " << tiledLine << ": the tiles differ from the whole frame by " << most;
        if (i < 2) {
            // All at once: no more threads than the pool's, the same tiles.
            auto const [once, onceLine] = render(e, size, clip, e.id + "-once", std::string(" --tile ") + tile + " --tiles-at-once");
            EXPECT_LE(once.threads, tiled.threads + 1) << "fxservice " << onceLine;
            EXPECT_TRUE(sameBits(readExr(out(e.id + "-once")), b)) << "fxservice " << onceLine;
        }
    }
}

}  // namespace

}  // namespace fxx::BoundedRuns_test
