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
// Every effect renders on OpenCL too, against the CPU, in the engines' parity test
// (tests/service/EnginesAgree_test.cpp). A state of every effect (two parameters moved, drawn by a
// printed seed) saved by one run and loaded by another renders the same bytes, and every button of
// every effect is pressed or refused by name. The values are few per parameter (the refused ones
// cost no render), so the whole sweep stays within a few minutes on two cores.
//
// Listing and describing cost the service no render (a few hundredths of a second each), so each
// test asks the program itself, except that the descriptions of every effect, which the sweeps
// read many times, are made once by the setup suite (EveryEffectListing) into the folder
// FXX_SWEEP_LISTING names. The CPU sweep's shards, each a process, take the effects in turn from
// one list, the effects with the most renders first: a shard claims an effect by creating its file
// in that folder, so the shards end together however long each effect's renders take. A program
// run by hand (no folder) describes what it needs and deals the effects in turn.
// FXX_SWEEP_ONLY=ID,ID,... sweeps only the effects it names on the CPU (the sanitizer build's sample
// in CI, scripts/sanitizer-sweep).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

namespace fxx::EveryEffect_test {

namespace {

using namespace sweep;

class EveryEffect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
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
    // menu values the status table lists (which must then fail, and only they), described; only
    // those FXX_SWEEP_ONLY names when it names some.
    static std::vector<Effect> swept() {
        std::set<std::string> const only = effectsNamedIn("FXX_SWEEP_ONLY");
        std::vector<Effect> out;
        for (auto const& [id, mark] : *listing_) {
            if (!mark.empty() && mark != "(partial)") continue;
            if (!only.empty() && !only.count(id)) continue;
            Effect e = describe(id);
            if (mark.empty() || (!e.unfinished && !e.gaps.empty())) out.push_back(std::move(e));
        }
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
    std::set<std::string> const only = effectsNamedIn("FXX_SWEEP_ONLY");
    std::vector<std::string> effects;
    for (auto const& [id, mark] : parseListing(list))
        if (mark.rfind("(not built", 0) != 0 && (only.empty() || only.count(id))) effects.push_back(id);
    ASSERT_GT(effects.size(), only.empty() ? 50u : 0u) << list;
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
    ASSERT_GT(effects.size(), effectsNamedIn("FXX_SWEEP_ONLY").empty() ? 50u : 0u);
    // The effects with the most renders first, so that the shards end close together.
    std::stable_sort(effects.begin(), effects.end(), [](Effect const& a, Effect const& b) { return rendersOf(a) > rendersOf(b); });
    for (std::size_t i = 0; i < effects.size(); ++i) {
        Effect const& e = effects[i];
        if (!claims(e.id, i, GetParam())) continue;
        SCOPED_TRACE(e.id);
        // Some settings show only on a transparent clip, some only on a transparent layer (a
        // retimer reading a still layer shows the same frame at every time: only its alpha
        // handling changes the picture), and a denoiser's only on a noisy clip.
        bool const changed = sweep(e, "cpu", true) || (!e.params.empty() && sweep(e, "cpu", true, "cut0.png")) ||
                             (!e.params.empty() && !e.images.empty() && sweep(e, "cpu", true, "cut0.png", "cut0.png")) ||
                             (!e.params.empty() && sweep(e, "cpu", true, "noisy0.png"));
        EXPECT_TRUE(changed || e.params.empty()) << e.id << ": no parameter move changes its picture";
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryEffectOnTheCpu, ::testing::Range(0, kShards));

// A value inside a parameter's limits other than its default, drawn from `random`; nothing for a
// kind the sweep does not move.
std::optional<std::string> movedValue(Param const& p, std::mt19937& random) {
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    if (p.kind == "number" || p.kind == "angle" || p.kind == "integer") {
        double const lo = p.lo.value_or(-100), hi = p.hi.value_or(100);
        double v = uniform(lo, hi);
        if (p.kind == "integer") v = std::round(v);
        return number(v);
    }
    if (p.kind == "size") {
        double const lo = p.lo.value_or(0), hi = p.hi.value_or(200);
        return number(uniform(lo, hi)) + "," + number(uniform(lo, hi));
    }
    if (p.kind == "point") return number(uniform(-0.4, 0.4)) + "," + number(uniform(-0.4, 0.4));
    if (p.kind == "colour") return number(uniform(0, 1)) + "," + number(uniform(0, 1)) + "," + number(uniform(0, 1));
    if (p.kind == "boolean") return std::string(p.defaultText == "true" ? "false" : "true");
    if (p.kind == "choice" && p.items.size() > 1) {
        std::vector<std::string> others;
        for (std::string const& item : p.items)
            if (item != p.defaultText) others.push_back(item);
        return others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(random)];
    }
    return std::nullopt;
}

// The sweeps' seed: FXX_SWEEP_SEED when set, else a new one each run, printed so that a failing
// run can be repeated.
unsigned sweepSeed() {
    char const* given = std::getenv("FXX_SWEEP_SEED");
    unsigned const seed = given && *given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("sweep seed %u (FXX_SWEEP_SEED=%u repeats this run)\n", seed, seed);
    return seed;
}

// A project saved and opened again renders the same: every effect with an operator, at its
// defaults with two of its parameters moved (drawn by the printed seed), saved with --save-state by
// one run of the service and loaded with --load-state by another, renders the same bytes on the
// CPU engine.
TEST_F(EveryEffect, AStateSavedAndLoadedInAFreshProcessRendersTheSameBytes) {
    std::mt19937 random(sweepSeed());
    Service loading;  // a second process: nothing of the first one's instances is there
    int checked = 0;
    for (auto const& [id, mark] : *listing_) {
        if (mark.rfind("(not built", 0) == 0) continue;
        SCOPED_TRACE(id);
        Effect const e = describe(id);
        std::vector<std::string> moves;
        std::vector<Param> movable;
        for (Param const& p : e.params)
            if (p.kind != "text" && p.kind != "path" && p.kind != "data") movable.push_back(p);
        std::shuffle(movable.begin(), movable.end(), random);
        for (Param const& p : movable) {
            if (moves.size() == 2) break;
            if (std::optional<std::string> v = movedValue(p, random)) moves.push_back(p.id + "=" + *v);
        }
        std::string const base = folder_->path() + "/" + id + "-state";
        std::string saving = line(e, base + "-saved.exr", "cpu") + " --save-state " + base + ".fxstate";
        for (std::string const& m : moves) saving += " --set \"" + m + "\"";
        Service::Result const saved = service_.run(saving, 60);
        ASSERT_EQ(saved.end, Service::End::Done) << saving << "\n" << saved.output;
        std::string const opening = line(e, base + "-loaded.exr", "cpu") + " --load-state " + base + ".fxstate";
        Service::Result const loaded = loading.run(opening, 60);
        ASSERT_EQ(loaded.end, Service::End::Done) << opening << "\n" << loaded.output;
        std::optional<std::string> const a = readText(base + "-saved.exr"), b = readText(base + "-loaded.exr");
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(*a == *b) << "the loaded state renders other bytes; moved: " << (moves.empty() ? "" : moves[0])
                              << (moves.size() > 1 ? " " + moves[1] : "");
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

// The defaults --describe shows are the values the instance holds: every colour, point, number,
// angle, integer and size row of every effect, the host's groups included, set to the text its
// row shows, renders the bytes of the defaults and saves the same state. (A colour's declared
// default reaches the host encoded, and a float shown with too few digits is another number.)
TEST_F(EveryEffect, TheDescribedDefaultsRenderAsTheDefaults) {
    std::set<std::string> const kinds = {"number", "angle", "integer", "colour", "point", "size"};
    int rows = 0, effects = 0;
    for (auto const& [id, mark] : *listing_) {
        if (mark.rfind("(not built", 0) == 0) continue;
        SCOPED_TRACE(id);
        Effect const e = describe(id);
        std::string sets;
        for (test::DescribedRow const& row : test::readDescribed(describeText(id)).rows)
            if (kinds.count(row.kind)) {
                sets += " --set \"" + row.id + "=" + row.defaultText + "\"";
                ++rows;
            }
        std::string const base = folder_->path() + "/" + id + "-described";
        Service::Result const plain =
            service_.run(line(e, base + "-plain.exr", "cpu") + " --save-state " + base + "-plain.fxstate", 60);
        ASSERT_EQ(plain.end, Service::End::Done) << plain.output;
        Service::Result const typed =
            service_.run(line(e, base + "-typed.exr", "cpu") + " --save-state " + base + "-typed.fxstate" + sets, 60);
        ASSERT_EQ(typed.end, Service::End::Done) << sets << "\n" << typed.output;
        std::optional<std::string> const a = readText(base + "-plain.exr"), b = readText(base + "-typed.exr");
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(*a == *b) << "the described defaults render other bytes:" << sets;
        EXPECT_EQ(readText(base + "-plain.fxstate"), readText(base + "-typed.fxstate")) << sets;
        ++effects;
    }
    std::printf("%d rows of %d effects set to their described defaults\n", rows, effects);
    EXPECT_GT(effects, 100);
}

// Every button of every effect is pressed (what it changed, or a warning that it changed nothing)
// or refused by name with what to do instead (one that opens a window or a file chooser), as its
// row in --describe says; and so are the host's own Help and effect browser buttons. Presses
// render nothing.
TEST_F(EveryEffect, EveryButtonIsPressedOrRefusedByName) {
    int pressed = 0, refused = 0;
    for (auto const& [id, mark] : *listing_) {
        if (mark.rfind("(not built", 0) == 0) continue;
        Effect const e = describe(id);
        // The button and how its row says it is driven ("" for the host's own, which open windows).
        std::vector<std::pair<std::string, std::string>> buttons = {{"Help", ""}, {"Cadenzo", ""}};
        // Every row, the groups the host adds included (their tracker launchers and presets).
        for (test::DescribedRow const& row : test::readDescribed(describeText(id)).rows)
            if (row.kind == "button") buttons.push_back({row.id, row.driven});
        for (auto const& [button, driven] : buttons) {
            SCOPED_TRACE(id + " " + button + " (" + driven + ")");
            std::string l = "--render " + id + " -i " + folder_->path() + "/photo0.png --press " + button;
            for (std::string const& image : e.images) l += " --layer " + image + "=" + folder_->path() + "/photo1.png";
            Service::Result const r = service_.run(l, 60);
            std::vector<std::string> const said = reasonLines(r.output);
            std::string const what = "--press " + button;
            if (driven == "button (--press)") {
                ASSERT_EQ(r.end, Service::End::Done) << r.output;
                bool named = false;
                for (std::string const& s : said)
                    named = named || s.rfind("fxservice: " + what + " changed ", 0) == 0 ||
                            s == "fxservice: warning: " + what + " changed nothing";
                EXPECT_TRUE(named) << r.output;
                ++pressed;
            } else {
                ASSERT_EQ(r.end, Service::End::Failed) << r.output;
                ASSERT_EQ(said.size(), 1u) << r.output;
                EXPECT_EQ(said[0].rfind("fxservice: " + what + " opens ", 0), 0u) << r.output;
                EXPECT_NE(said[0].find(": not here; "), std::string::npos) << r.output;
                // The refusal says what the row says ("button (opens the ...)").
                std::string const opens = "fxservice: " + what + " opens ";
                if (!driven.empty()) {
                    EXPECT_EQ("button (opens " + said[0].substr(std::min(opens.size(), said[0].size())) + ")", driven);
                }
                ++refused;
            }
        }
    }
    std::printf("%d presses, %d refusals\n", pressed, refused);
    EXPECT_GT(pressed, 0);
    EXPECT_GT(refused, 300);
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
