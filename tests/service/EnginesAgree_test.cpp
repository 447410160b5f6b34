// The engines agree: every effect the service lists as built renders the same picture on the CPU
// and with OpenCL, through the service program (`fxservice --jobs -`, one run per engine, side by
// side), since the service repeats a failed OpenCL render on the CPU and a host without a GPU
// renders on the CPU: a project must give one picture either way.
//
// Each effect renders at its defaults and with two moved settings, in 8-bit and in float frames,
// on a small photograph whose left third is transparent (an effect's handling of alpha shows
// there), its layers another photograph, its audio two tones; a transition at three points of its
// progress at its defaults, and half way with each moved setting. The moved settings are the sweep's own trials (tests/service/SweepSupport.h): the
// parameters are taken in an order drawn from a printed seed (FXX_SWEEP_SEED sets it), each at one
// of its values inside its limits, and a move counts when it changes the CPU's picture, until two
// have. FXX_ENGINES_EVERY=1 compares every trial inside the limits instead, and FXX_ENGINES_ONLY
// names the effects to compare (comma-separated), for a run by hand.
//
// An effect whose --describe states a bound of its engines ("engines: within ... but on N pixels in
// 10000: the reason") is held to that bound: the pixels beyond the tolerance at most so many.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/SweepSupport.h"
#include "tests/support/Described.h"
#include "tests/support/TempDir.h"

namespace fxx::EnginesAgree_test {

namespace {

using namespace sweep;

// The tolerance, for every effect: the largest difference of a channel of a premultiplied pixel,
// in code values of 8-bit frames and in float frames (relative to the value above 1).
constexpr int kCodeValues = 2;
constexpr float kFloatDifference = 2e-3f;

int const kWidth = 160, kHeight = 90;
// A transition's clip is this many frames long and is compared at these frames of it.
int const kTransitionFrames = 5;
std::vector<int> const kTransitionPoints = {1, 2, 3};

// One render of an effect at one setting, frame and depth on both engines.
struct Job {
    std::string effect, setting, depth;  // setting: "" for the defaults, else "id=value"
    int frame = 1, clipFrames = 1;
    std::string line[2], output[2];  // CPU, OpenCL
    Service::End end[2] = {Service::End::Hung, Service::End::Hung};
    std::string said[2];
    bool handed = false;  // to OpenCL: a trial that does not move the picture is not compared
};

// A queue of jobs one engine's thread renders in turn.
class Queue {
public:
    void push(Job* job) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(job);
        wake_.notify_one();
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        wake_.notify_one();
    }
    Job* pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty()) return nullptr;
        Job* const job = jobs_.front();
        jobs_.pop_front();
        return job;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> jobs_;
    bool closed_ = false;
};

// The listing's built effects with their categories.
struct Listed {
    std::string id, category;
};

std::vector<Listed> builtEffects(std::string const& list) {
    std::vector<Listed> out;
    std::istringstream in(list);
    std::string category;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  ", 0) != 0) {
            category = line.substr(0, line.rfind(" ("));
            continue;
        }
        std::vector<std::string> const w = words(line);
        if (!w.empty() && line.find("  (") == std::string::npos) out.push_back({w[0], category});
    }
    return out;
}

// A stated bound of an effect's engines in its --describe ("engines: within N code values and F
// in float but on P pixels in 10000"), or the tolerance everywhere.
struct Bound {
    int codeValues = kCodeValues;
    float floatDifference = kFloatDifference;
    int pixelsInTenThousand = 0;
};

Bound boundOf(std::string const& description) {
    Bound b;
    for (test::DescribedNote const& n : test::readDescribed(description).notes) {
        if (n.subject != "engines") continue;
        int codes = 0, pixels = 0;
        float difference = 0;
        int const k = std::sscanf(n.text.c_str(), "within %d code values and %f in float but on %d pixels in 10000", &codes,
                                  &difference, &pixels);
        if (k >= 2) b.codeValues = codes, b.floatDifference = difference;
        if (k == 3) b.pixelsInTenThousand = pixels;
    }
    return b;
}

// How far two renders of one job lie apart: the worst channel difference (code values in 8-bit,
// float otherwise, relative above 1), the pixels beyond the bound and the first of them.
struct Difference {
    double worst = 0;
    long beyond = 0;
    int x = -1, y = -1;
    bool sizes = true;  // the same size
};

Difference compare(std::vector<float> const& a, std::vector<float> const& b, bool eightBit, Bound const& bound) {
    Difference d;
    if (a.size() != b.size()) {
        d.sizes = false;
        return d;
    }
    std::size_t const pixels = a.size() / 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        bool off = false;
        for (int c = 0; c < 4; ++c) {
            float const u = a[4 * i + std::size_t(c)], v = b[4 * i + std::size_t(c)];
            double e;
            if (std::isnan(u) || std::isnan(v)) {
                e = std::isnan(u) && std::isnan(v) ? 0.0 : HUGE_VAL;
            } else if (eightBit) {
                e = std::fabs(std::lround(double(u) * 255.0) - std::lround(double(v) * 255.0));
                off = off || e > bound.codeValues;
            } else {
                e = std::fabs(double(u) - double(v)) / std::max(1.0, std::max(std::fabs(double(u)), std::fabs(double(v))));
                off = off || e > bound.floatDifference;
            }
            if (e == HUGE_VAL) off = true;
            d.worst = std::max(d.worst, e);
        }
        if (off) {
            if (d.beyond == 0) d.x = int(i % std::size_t(kWidth)), d.y = int(i / std::size_t(kWidth));
            ++d.beyond;
        }
    }
    return d;
}

std::string endText(Service::End e) {
    switch (e) {
    case Service::End::Done: return "done";
    case Service::End::Failed: return "failed";
    case Service::End::Crashed: return "crashed";
    case Service::End::Hung: return "hung";
    }
    return "";
}

// The seed of the moved settings: FXX_SWEEP_SEED, else a fixed one, so that every run draws the
// same settings (a run by hand with other seeds reaches the others).
unsigned seedOf() {
    if (char const* s = std::getenv("FXX_SWEEP_SEED"); s && *s) return unsigned(std::strtoul(s, nullptr, 10));
    return 1;
}

TEST(EnginesAgree, EveryEffectAtItsDefaultsAndTwoMovedSettings) {
    test::TempDir folder;
    ASSERT_TRUE(writeInputs(folder.path(), kWidth, kHeight));
    std::string const list = runOnce({"--list"});
    std::vector<Listed> effects = builtEffects(list);
    ASSERT_GT(effects.size(), 50u) << list;
    std::set<std::string> const only = effectsNamedIn("FXX_ENGINES_ONLY");
    if (!only.empty())
        effects.erase(std::remove_if(effects.begin(), effects.end(), [&](Listed const& l) { return !only.count(l.id); }),
                      effects.end());
    bool const every = std::getenv("FXX_ENGINES_EVERY") && *std::getenv("FXX_ENGINES_EVERY") == '1';
    unsigned const seed = seedOf();
    std::printf("EnginesAgree: the moved settings drawn with seed %u (FXX_SWEEP_SEED=%u repeats them)\n", seed, seed);
    std::fflush(stdout);

    std::deque<Job> jobs;  // stable addresses
    std::map<std::string, Bound> bounds;
    std::map<std::string, int> moved;
    std::vector<std::string> problems;
    std::mutex problemsLock;
    auto problem = [&](std::string const& text) {
        std::lock_guard<std::mutex> lock(problemsLock);
        problems.push_back(text);
    };

    Queue opencl;
    std::thread openclThread([&] {
        Service service;
        while (Job* job = opencl.pop()) {
            Service::Result const r = service.run(job->line[1], 120);
            job->end[1] = r.end, job->said[1] = r.output;
        }
    });

    auto const started = std::chrono::steady_clock::now();
    {
        Service cpu;
        std::mt19937 random(seed);
        auto output = [&](std::string const& id, std::size_t n, std::string const& engine) {
            return folder.path() + "/" + id + "-" + std::to_string(n) + "-" + engine + ".exr";
        };
        // Makes a job of the effect, renders it on the CPU and hands it to the OpenCL thread.
        auto hand = [&](Job* job) {
            job->handed = true;
            opencl.push(job);
        };
        auto run = [&](Effect const& e, std::string const& setting, std::string const& depth, int frame, int clipFrames,
                       bool handed = true) {
            jobs.push_back(Job{e.id, setting, depth, frame, clipFrames, {}, {}, {}, {}});
            Job& job = jobs.back();
            for (int k = 0; k < 2; ++k) {
                job.output[k] = output(e.id, jobs.size(), k == 0 ? "cpu" : "opencl");
                job.line[k] = renderLine(e, folder.path(), "cut0.png", "photo1.png", job.output[k], k == 0 ? "cpu" : "opencl",
                                         depth, frame, setting, clipFrames);
            }
            Service::Result const r = cpu.run(job.line[0], 120);
            job.end[0] = r.end, job.said[0] = r.output;
            if (handed) hand(&job);
            return &job;
        };
        for (Listed const& listed : effects) {
            std::string const description = describeText(listed.id);
            Effect const e = parseDescription(listed.id, description);
            bounds[e.id] = boundOf(description);
            bool const transition = listed.category == "SLX Transitions";
            std::vector<int> const frames = transition ? kTransitionPoints : std::vector<int>{1};
            int const clipFrames = transition ? kTransitionFrames : 1;
            int const main = frames[frames.size() / 2];
            // Every setting compared: the defaults at every point, then the moves half way.
            auto compareSetting = [&](std::string const& setting, Job* already) {
                for (int frame : setting.empty() ? frames : std::vector<int>{main})
                    for (char const* depth : {"float", "8"})
                        if (!(already && frame == main && std::string(depth) == "float")) run(e, setting, depth, frame, clipFrames);
            };
            Job* const plain = run(e, "", "float", main, clipFrames);
            compareSetting("", plain);
            std::optional<std::vector<float>> const reference =
                plain->end[0] == Service::End::Done ? readExr(plain->output[0]) : std::nullopt;
            // The trials inside the limits, a parameter at a time in the seed's order, each
            // parameter's own trials in the seed's order too.
            std::vector<std::vector<std::string>> candidates;
            for (Param const& p : e.params) {
                std::vector<std::string> inside;
                for (Trial const& t : trialsOf(p, e))
                    if (t.inside) inside.push_back(p.id + "=" + t.value);
                std::shuffle(inside.begin(), inside.end(), random);
                if (!inside.empty()) candidates.push_back(inside);
            }
            std::shuffle(candidates.begin(), candidates.end(), random);
            int count = 0;
            for (auto const& trials : candidates) {
                if (!every && count >= 2) break;
                for (std::string const& setting : trials) {
                    Job* const tried = run(e, setting, "float", main, clipFrames, false);
                    std::optional<std::vector<float>> const pixels =
                        tried->end[0] == Service::End::Done ? readExr(tried->output[0]) : std::nullopt;
                    bool const moves = reference && pixels && picturesDiffer(*reference, *pixels);
                    if (moves || every) {
                        hand(tried);
                        compareSetting(setting, tried);
                    }
                    if (moves) {
                        ++count;
                        if (!every) break;  // one value a parameter
                    }
                }
            }
            moved[e.id] = count;
        }
    }
    opencl.close();
    openclThread.join();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Every job: both engines rendered it, or both refused it alike; the pictures within the bound.
    int compared = 0;
    // A run by hand prints each effect's largest difference in float and in 8-bit, and where.
    struct Peak {
        double worst = -1;
        std::string where;
    };
    std::map<std::string, Peak[2]> peaks;  // float, 8-bit
    for (Job const& job : jobs) {
        if (!job.handed) {
            std::remove(job.output[0].c_str());
            continue;
        }
        std::string const what = job.effect + (job.setting.empty() ? " at its defaults" : " " + job.setting) + ", " +
                                 (job.depth == "8" ? "8-bit" : "float") + ", frame " + std::to_string(job.frame);
        if (job.end[0] != Service::End::Done || job.end[1] != Service::End::Done) {
            if (job.end[0] == Service::End::Failed && job.end[1] == Service::End::Failed) continue;  // refused alike
            problem(what + ": the CPU " + endText(job.end[0]) + ", OpenCL " + endText(job.end[1]) + ": " + job.said[0] +
                    " / " + job.said[1]);
            continue;
        }
        std::optional<std::vector<float>> const a = readExr(job.output[0]), b = readExr(job.output[1]);
        if (!a || !b) {
            problem(what + ": no readable output");
            continue;
        }
        Bound const& bound = bounds[job.effect];
        Difference const d = compare(*a, *b, job.depth == "8", bound);
        ++compared;
        Peak& peak = peaks[job.effect][job.depth == "8" ? 1 : 0];
        if (d.sizes && d.worst > peak.worst) peak = Peak{d.worst, what};
        long const allowed = long(a->size() / 4) * bound.pixelsInTenThousand / 10000;
        if (!d.sizes) problem(what + ": the engines' pictures differ in size");
        else if (d.beyond > allowed) {
            char text[200];
            std::snprintf(text, sizeof text, ": the engines differ by %.4g%s on %ld pixels (the first at %d, %d)", d.worst,
                          job.depth == "8" ? " code values" : "", d.beyond, d.x, d.y);
            problem(what + text);
        }
        std::remove(job.output[0].c_str());
        std::remove(job.output[1].c_str());
    }
    std::printf("EnginesAgree: %zu effects, %d renders compared in %.1f s\n", effects.size(), compared, seconds);
    if (every || !only.empty())
        for (auto const& [id, p] : peaks)
            std::printf("EnginesAgree: %s: peak %.4g in float (%s), %.4g code values in 8-bit (%s)\n", id.c_str(), p[0].worst,
                        p[0].where.c_str(), p[1].worst, p[1].where.c_str());
    for (auto const& [id, count] : moved)
        if (count < 2) std::printf("EnginesAgree: %s: %d moved settings (no more of its trials change its picture)\n", id.c_str(), count);
    for (std::string const& p : problems) ADD_FAILURE() << p;
}

}  // namespace

}  // namespace fxx::EnginesAgree_test
