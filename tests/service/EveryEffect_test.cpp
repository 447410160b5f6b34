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
// Listing and describing cost the service a render of every menu entry of every effect (seconds
// for the largest), the same in every process: under CTest the setup suite (EveryEffectListing)
// lists and describes once, into the folder FXX_SWEEP_LISTING names, and deals the CPU sweep's
// effects among its shards by their weight; the other tests read that folder. A program run by
// hand (no folder, or one older than the program) asks the service itself and deals in turn.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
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
#include <vector>

#include "tests/service/SweepSupport.h"
#include "tests/support/TempDir.h"

namespace fxx::EveryEffect_test {

namespace {

using namespace sweep;

class EveryEffect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        ASSERT_TRUE(writeInputs(folder_->path(), 40, 24));
        listing_ = new std::vector<std::pair<std::string, std::string>>(parseListing(listText()));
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

    // The words of one render line of the effect.
    std::string line(Effect const& e, std::string const& output, std::string const& engine,
                     std::string const& assignment = "", std::string const& clip = "photo0.png",
                     std::string const& layer = "photo1.png") const {
        // Frame 1 of two: a transition half way.
        return renderLine(e, folder_->path(), clip, layer, output, engine, "float", 1, assignment);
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
            std::vector<Trial> trials = trialsOf(p);
            if (!allTrials && trials.size() > 1) trials.resize(1);
            for (Trial const& t : trials) {
                std::string const what = e.id + " " + p.id + "=" + t.value + " (" + engine + ")";
                std::string const output = base + "-" + std::to_string(n++) + ".exr";
                Service::Result const r = service_.run(line(e, output, engine, p.id + "=" + t.value, clip, layer), 60);
                if (r.end == Service::End::Crashed || r.end == Service::End::Hung) {
                    ADD_FAILURE() << what << (r.end == Service::End::Hung ? " hangs" : " crashes") << ": " << r.output;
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
                if (t.inside && pixels->size() == reference->size()) changed = changed || picturesDiffer(*pixels, *reference);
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

// The CPU sweep is most of the program's time: the effects are dealt among kShards shards, each a
// test (and a CTest test, tests/service/CMakeLists.txt) of its own, so that they run side by side.
constexpr int kShards = 6;

// An effect's weight in the CPU sweep: its renders (at its defaults and at each trial) times what
// one of its renders costs, estimated from describing it (which renders each entry of its menus;
// one effect's render takes a hundred times another's).
double sweepWeight(Effect const& e, double describeSeconds) {
    std::size_t renders = 1, entries = 1;
    for (Param const& p : e.params) {
        renders += trialsOf(p).size();
        entries += p.items.size();
    }
    return describeSeconds / double(entries) * double(renders);
}

// Lists and describes every effect once for the tests below, and deals the effects of the CPU
// sweep among its shards: the heaviest first, each to the shard with the least weight so far.
TEST(EveryEffectListing, ListsDescribesAndDealsTheEffects) {
    std::unique_ptr<test::TempDir> scratch;
    char const* named = std::getenv("FXX_SWEEP_LISTING");
    if (!named || !*named) scratch = std::make_unique<test::TempDir>();
    std::string const folder = scratch ? scratch->path() : std::string(named);
    std::filesystem::remove(folder + "/deal.txt");
    std::filesystem::create_directories(folder + "/describe");
    std::string const list = runOnce({"--list"});
    std::vector<std::pair<std::string, std::string>> const listing = parseListing(list);
    ASSERT_GT(listing.size(), 50u) << list;
    ASSERT_TRUE(writeText(folder + "/list.txt", list));
    std::vector<std::pair<double, std::string>> weights;
    for (auto const& [id, mark] : listing) {
        if (mark.rfind("(not built", 0) == 0) continue;
        double seconds = 0;
        std::string const text = runOnce({"--describe", id}, &seconds);
        ASSERT_TRUE(writeText(folder + "/describe/" + id + ".txt", text)) << id;
        if (mark.empty()) weights.push_back({sweepWeight(parseDescription(id, text), seconds), id});
    }
    std::sort(weights.begin(), weights.end(), [](auto const& a, auto const& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<double> load(kShards, 0.0);
    std::string deal;
    for (auto const& [weight, id] : weights) {
        int const k = int(std::min_element(load.begin(), load.end()) - load.begin());
        load[std::size_t(k)] += weight;
        deal += std::to_string(k) + " " + id + "\n";
    }
    // Written last: a folder with the deal is complete.
    ASSERT_TRUE(writeText(folder + "/deal.txt", deal));
}

// The effects of a shard: as the setup suite dealt them, or in turn (an effect the deal does not
// name, too).
std::vector<std::string> shardOf(std::vector<std::string> const& effects, int shard) {
    std::map<std::string, int> dealt;
    if (!listingFolder().empty())
        if (std::optional<std::string> text = readText(listingFolder() + "/deal.txt")) {
            std::istringstream in(*text);
            int k = 0;
            for (std::string id; in >> k >> id;) dealt[id] = k;
        }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < effects.size(); ++i) {
        auto const d = dealt.find(effects[i]);
        if ((d != dealt.end() ? d->second : int(i % kShards)) == shard) out.push_back(effects[i]);
    }
    return out;
}

class EveryEffectOnTheCpu : public EveryEffect, public ::testing::WithParamInterface<int> {};

TEST_P(EveryEffectOnTheCpu, EachParameterAtItsLimitsAndMovedRenders) {
    std::vector<std::string> const effects = built();
    ASSERT_GT(effects.size(), 50u);
    for (std::string const& id : shardOf(effects, GetParam())) {
        SCOPED_TRACE(id);
        Effect const e = describe(id);
        // Some settings show only on a transparent clip, and some only on a transparent layer (a
        // retimer reading a still layer shows the same frame at every time: only its alpha
        // handling changes the picture).
        bool const changed = sweep(e, "cpu", true) || (!e.params.empty() && sweep(e, "cpu", true, "cut0.png")) ||
                             (!e.params.empty() && !e.images.empty() && sweep(e, "cpu", true, "cut0.png", "cut0.png"));
        EXPECT_TRUE(changed || e.params.empty()) << id << ": no parameter move changes its picture";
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

// Every tile of a frame rendered at the same time, each on a thread of its own, gives the frame the
// tiles rendered one after another give, bit for bit, for every effect the service lists: the host
// may split a frame among its workers, so state an effect shares between renders shows here.
TEST_F(EveryEffect, TilesRenderedAtOnceEqualTilesRenderedInTurn) {
    int checked = 0;
    for (auto const& [id, mark] : *listing_) {
        if (mark.rfind("(not built", 0) == 0) continue;
        SCOPED_TRACE(id);
        Effect const e = describe(id);
        std::string const turn = folder_->path() + "/" + id + "-inTurn.exr", once = folder_->path() + "/" + id + "-atOnce.exr";
        Service::Result const a = service_.run(line(e, turn, "cpu") + " --tile 16x12", 60);
        ASSERT_EQ(a.end, Service::End::Done) << a.output;
        Service::Result const b = service_.run(line(e, once, "cpu") + " --tile 16x12 --tiles-at-once", 60);
        ASSERT_EQ(b.end, Service::End::Done) << b.output;
        std::optional<std::vector<float>> const x = readExr(turn), y = readExr(once);
        ASSERT_TRUE(x && y);
        ASSERT_EQ(x->size(), y->size());
        EXPECT_EQ(std::memcmp(x->data(), y->data(), x->size() * sizeof(float)), 0) << "the tiles rendered at once differ";
        std::remove(turn.c_str());
        std::remove(once.c_str());
        ++checked;
    }
    EXPECT_GT(checked, 50);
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
