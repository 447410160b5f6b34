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
#include <sys/stat.h>

#include <gtest/gtest.h>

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

#include "tests/service/SweepSupport.h"
#include "tests/support/Described.h"
#include "tests/support/TempDir.h"

namespace fxx::EveryEffect_test {

namespace {

using namespace sweep;

class EveryEffect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        // Two small photographs (the clip and the layers), the clip with a transparent side, a
        // second of two tones.
        ASSERT_TRUE(writeInputs(folder_->path(), 40, 24));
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
