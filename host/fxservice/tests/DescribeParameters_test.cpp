// fxservice --describe, through the program: what the effect does first, then the effect's own rows
// in the order and groups the host shows them, the layer-level rows and the shared groups only with
// --all; each row says how the command line drives it; the text form keeps its columns aligned
// however long a cell is, and the tab-separated form gives the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/Driver.h"
#include "host/fxservice/EffectSummaries.h"
#include "host/fxservice/Effects.h"
#include "host/fxservice/tests/TestFiles.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/Described.h"

namespace fxx::DescribeParameters_test {

namespace {

using test::Described;
using test::DescribedRow;

Described described(std::vector<std::string> arguments) {
    arguments.push_back("--format");
    arguments.push_back("tsv");
    auto const [text, status] = fxtest::runProgram(arguments);
    EXPECT_EQ(status, 0) << text;
    return test::readDescribed(text);
}

std::vector<std::string> lines(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string trim(std::string const& s) {
    std::size_t const a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

// Every parameter the driver recorded is one row with its host identifier (the shared groups with
// --all only), the effect's own in the host's creation order under the host's group names, then the
// two layer-level tracker rows, then the shared groups.
TEST(DescribeParameters, TheEffectsOwnRowsComeFirstAsTheHostShowsThem) {
    for (char const* effect : {"multiBlur", "corvaleStudio", "lensFlare"}) {
        SCOPED_TRACE(effect);
        headless::Host host;
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, effect, &error);
        ASSERT_TRUE(session) << error;
        FxxPlug4::Driver const& driver = *session->driver;
        headless::ParameterStore const& store = session->instance->parameters();
        // The effect's own parameters as the host made them: creation order, group names.
        std::vector<std::pair<int, std::string>> own;  // creation order, identifier
        std::map<std::string, std::string> groups;
        for (auto const& [id, p] : driver.params) {
            headless::HostParameter const* h = store.find(std::uint32_t(p.hostId));
            ASSERT_TRUE(h) << id.str();
            bool const shared = p.hostId >= FxxPlug4::Driver::kMaskAndTrackBase &&
                                p.hostId < FxxPlug4::Driver::kEffectBase + FxxPlug4::Driver::kQuireDataOffset;
            if (!shared) own.push_back({h->order, id.str()});
            std::string group;
            for (std::uint32_t g = h->group; g && store.find(g) && !store.find(g)->name.empty(); g = store.find(g)->group)
                group = store.find(g)->name + (group.empty() ? "" : " / " + group);
            groups[id.str()] = group;
        }
        std::sort(own.begin(), own.end());

        Described const plain = described({"--describe", effect});
        Described const all = described({"--describe", effect, "--all"});
        EXPECT_EQ(plain.header, "identifier\tkind\tdefault\trange\tunit or meaning\tdriven\thost id\tgroup\tflags");
        std::vector<std::string> order;
        for (DescribedRow const& r : plain.rows)
            if (r.hostId >= 101) order.push_back(r.id);
        std::vector<std::string> expected;
        for (auto const& [place, id] : own) expected.push_back(id);
        EXPECT_EQ(order, expected);

        // With --all every recorded parameter once, with its host identifier and group.
        std::set<std::string> seen;
        for (DescribedRow const& r : all.rows) {
            EXPECT_TRUE(seen.insert(r.id).second) << r.id;
            FxxPlug4::Driver::Param const* p = driver.findParam(ID(r.id.c_str()));
            if (!p) continue;
            EXPECT_EQ(r.hostId, p->hostId) << r.id;
            EXPECT_NE(r.group.find(groups[r.id]), std::string::npos) << r.id << ": " << r.group;
            EXPECT_EQ(r.hidden(), bool(p->def.flags & ParamDef::kFlag_Hidden)) << r.id;
        }
        for (auto const& [id, p] : driver.params) EXPECT_TRUE(seen.count(id.str())) << id.str();
        // The rows without --all are the first rows of --all, in the same order; --all adds the
        // layer rows after them, hidden as the host's, then the shared groups.
        ASSERT_LT(plain.rows.size() + 2, all.rows.size());
        for (std::size_t i = 0; i < plain.rows.size(); ++i) EXPECT_EQ(plain.rows[i].id, all.rows[i].id);
        DescribedRow const& tracker = all.rows[plain.rows.size()];
        DescribedRow const& tracks = all.rows[plain.rows.size() + 1];
        EXPECT_EQ(tracker.id + " " + tracker.hostIdText, "QuireData 9");
        EXPECT_EQ(tracks.id + " " + tracks.hostIdText, "QuireExtractedData 11");
        EXPECT_TRUE(tracker.hidden() && tracks.hidden());
        EXPECT_FALSE(plain.row("QuireData") || plain.row("QuireExtractedData"));
        // What --all adds is said in a note.
        bool noted = false;
        for (auto const& n : plain.notes) noted = noted || (n.subject == "shared" && n.text.find("--all") != std::string::npos);
        EXPECT_TRUE(noted);
        for (auto const& n : all.notes) EXPECT_NE(n.subject, "shared");
    }
}

// The description starts with what the effect does, one sentence (the text form's line under the
// title, the tab-separated form's first note), for every effect of the table; and it ends with how
// a keyframe's frame counts.
TEST(DescribeParameters, EveryEffectSaysWhatItDoesFirst) {
    auto const [list, listed] = fxtest::runProgram({"--list"});
    ASSERT_EQ(listed, 0) << list;
    std::istringstream effects(list);
    int count = 0;
    for (std::string line; std::getline(effects, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        std::string const id = trim(line).substr(0, trim(line).find(' '));
        char const* const summary = fxservice::effectSummary(id);
        ASSERT_TRUE(summary) << id << " has no sentence";
        std::string const text = summary;
        EXPECT_TRUE(text.size() > 20 && text.back() == '.' && text.find('\t') == std::string::npos) << id << ": " << text;
        ++count;
    }
    EXPECT_EQ(count, 174);
    std::string const blur = fxservice::effectSummary("multiBlur");
    Described const tsv = described({"--describe", "multiBlur"});
    ASSERT_FALSE(tsv.notes.empty());
    EXPECT_EQ(tsv.notes.front().subject, "what");
    EXPECT_EQ(tsv.notes.front().text, blur);
    EXPECT_EQ(tsv.notes.back().subject, "keyframes");
    EXPECT_NE(tsv.notes.back().text.find("counts from 0 at the clip's first frame"), std::string::npos);
    auto const [text, status] = fxtest::runProgram({"--describe", "multiBlur"});
    ASSERT_EQ(status, 0) << text;
    std::vector<std::string> const all = lines(text);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "multiBlur: Blur (SLX Blur)");
    EXPECT_EQ(blur.rfind(trim(all[1]), 0), 0u) << all[1];
}

// Buttons are pressed or open a window (refused, with what to do instead), data is binary or text,
// images are layers, the on-screen control is clicked and dragged.
TEST(DescribeParameters, EachRowSaysHowItIsDriven) {
    struct Case {
        char const* effect;
        char const* id;
        char const* driven;
    };
    Case const cases[] = {
        {"corvaleStudio", "corvale.autoAnalyze", "button (--press)"},
        {"mlFrameFixer", "setBadFrame", "button (--press)"},
        {"corvaleStudio", "corvale.corvaleData", "data (binary: --set ID=@FILE; make one with --save-state)"},
        {"corvaleStudio", "corvale.corvaleSamples", "data (binary: --set ID=@FILE; make one with --save-state)"},
        {"lensFlare", "flare", "data (binary: --set ID=@FILE; make one with --save-state)"},
        {"pickwellFilter", "pcfo.quireData", "data (binary: --set ID=@FILE; make one with --save-state)"},
        {"curves", "curves", "data (text: the curve form a[x,y x,y ...]r[...]g[...]b[...]; --set ID=TEXT or @FILE)"},
        {"filmStocks", "frData", "data (text: the curve form a[x,y x,y ...]r[...]g[...]b[...]; --set ID=TEXT or @FILE)"},
        {"pickwellFilter", "pcfo.quireLaunch",
         "button (opens the planar tracker's window: not here; load its project with --set pcfo.quireData=@FILE or "
         "--load-state)"},
        {"multiBlur", "_pc.launchQuire",
         "button (opens the planar tracker's window: not here; load its project with --set QuireData=@FILE or "
         "--load-state)"},
        {"multiBlur", "_pc.savePreset",
         "button (opens a file chooser to save a preset: not here; keep the values with --save-state FILE)"},
        {"multiBlur", "_pc.loadPreset", "button (opens a file chooser to load a preset: not here; load values with --load-state FILE)"},
        {"corvaleStudio", "overlay", "--click/--drag overlay"},
        {"multiBlur", "QuireExtractedData", "data (binary: --set ID=@FILE; make one with --save-state)"},
        {"alphaComposite", "background", "--layer"},
        {"audioVis", "av.audioPath", "--set (audio file)"},
        {"multiBlur", "blur", "--set"},
    };
    std::map<std::string, Described> descriptions;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + c.id);
        if (!descriptions.count(c.effect)) descriptions[c.effect] = described({"--describe", c.effect, "--all"});
        DescribedRow const* r = descriptions[c.effect].row(c.id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->driven, c.driven);
    }
    // The tracker's launch button of the parameter tracks asks for both layer rows.
    Described const flare = described({"--describe", "flare_chromaBands", "--all"});
    DescribedRow const* track = flare.row("_paramTrack.launchQuire");
    ASSERT_TRUE(track);
    EXPECT_NE(track->driven.find("--set QuireData=@FILE --set QuireExtractedData=@FILE"), std::string::npos) << track->driven;
    // An effect without an on-screen control has no overlay row.
    EXPECT_FALSE(descriptions["multiBlur"].row("overlay"));
}

// Points say where 0,0 is and which way y runs, angles their unit.
TEST(DescribeParameters, TheMeaningColumnSaysTheUnit) {
    Described const d = described({"--describe", "multiBlur", "--all"});
    int points = 0, angles = 0;
    for (DescribedRow const& r : d.rows) {
        if (r.kind == "point") {
            EXPECT_NE(r.meaning.find("0,0 the centre, y down"), std::string::npos) << r.id;
            ++points;
        }
        if (r.kind == "angle") {
            EXPECT_EQ(r.meaning, "degrees") << r.id;
            ++angles;
        }
    }
    EXPECT_GT(points, 0);
    EXPECT_GT(angles, 0);
}

// A control whose label does not say what its value means declares a hint, shown first in the
// meaning column, before what its kind says; a control without one keeps its kind's words alone.
TEST(DescribeParameters, HintsComeFirstInTheMeaningColumn) {
    struct Case {
        char const* effect;
        char const* id;
        char const* meaning;  // the whole cell
    };
    Case const cases[] = {
        {"ripple", "radius", "the ring's outer radius, in thousandths of the frame width"},
        {"polarWarp", "offsetR", "moves the rings out: 360 degrees is one ring width; degrees"},
        {"twoWayKey", "choke",
         "above 0 shrinks the matte, below 0 spreads it (thousandths of the frame height, x 1.25)"},
        {"dissolveTransition", "transition.mode",
         "Auto: the completion follows the clip's time; Manual: Percent Done sets it"},
        {"multiBlur", "blur",
         "the radius in thousandths of the frame height, so it follows the frame: blur 20 spreads an edge by a "
         "standard deviation of about 9 px at 1080 lines, 4.8 px at 540"},
        {"colorCorrect", "mGamma", "percent strength of the tone curve: 50 lifts 0.5 to 0.74, -50 lowers it to 0.26"},
        {"polarWarp", "angle", "degrees"},
    };
    for (Case const& c : cases) {
        Described const d = described({"--describe", c.effect});
        DescribedRow const* r = d.row(c.id);
        ASSERT_TRUE(r) << c.effect << " " << c.id;
        EXPECT_EQ(r->meaning, c.meaning) << c.effect << " " << c.id;
    }
}

// Every number and integer row of every effect says what its value means: its controls are
// percentages, exponents, counts and fractions of the frame that the label alone does not give.
// With --all, which holds the effect's own rows, the layer-level rows and the shared groups.
TEST(DescribeParameters, EveryNumberOfEveryEffectHasAUnitOrMeaning) {
    auto const [list, listed] = fxtest::runProgram({"--list"});
    ASSERT_EQ(listed, 0) << list;
    std::istringstream effects(list);
    int count = 0, numbers = 0;
    std::string bare;
    for (std::string line; std::getline(effects, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        std::string const id = trim(line).substr(0, trim(line).find(' '));
        ++count;
        for (DescribedRow const& r : described({"--describe", id, "--all"}).rows) {
            if (r.kind != "number" && r.kind != "integer") continue;
            ++numbers;
            if (r.meaning.empty()) bare += " " + id + ":" + r.id;
        }
    }
    EXPECT_EQ(count, 174);
    EXPECT_GT(numbers, 3000);
    EXPECT_EQ(bare, "") << "number rows without a unit or meaning";
}

// In the text form every column starts where its header does on every line of the table, a cell
// longer than its column (the compare view's menus, the keyer's blend modes, the data rows' texts)
// wraps onto the lines below within its column, and the wrapped pieces read back as the cell.
TEST(DescribeParameters, TheTextFormKeepsItsColumnsAligned) {
    for (char const* effect : {"scanlineTexture", "corvaleStudio"}) {
        SCOPED_TRACE(effect);
        auto const [text, status] = fxtest::runProgram({"--describe", effect, "--all"});
        ASSERT_EQ(status, 0) << text;
        Described const tsv = described({"--describe", effect, "--all"});
        std::vector<std::string> const all = lines(text);
        // The header follows the title and the effect's sentence.
        std::size_t at = 0;
        while (at < all.size() && all[at].rfind("  identifier", 0) != 0) ++at;
        ASSERT_LT(at + 1, all.size());
        std::string const& header = all[at];
        std::vector<std::size_t> starts;
        for (char const* name : {"kind", "default", "range", "unit or meaning", "driven", "host id"})
            starts.push_back(header.find(std::string("  ") + name) + 2);
        starts.push_back(std::string::npos);
        auto column = [&](std::string const& line, std::size_t c) {  // c: 0 identifier ... 6 host id
            std::size_t const from = c == 0 ? 0 : starts[c - 1];
            if (from >= line.size()) return std::string();
            return trim(line.substr(from, c == 6 ? std::string::npos : starts[c] - from));
        };
        std::size_t row = 0, wrapped = 0;
        for (std::size_t l = at + 1; l < all.size() && row < tsv.rows.size(); ++l) {
            std::string const& line = all[l];
            std::string const id = column(line, 0);
            if (id != tsv.rows[row].id) continue;  // a group's heading
            DescribedRow const& r = tsv.rows[row++];
            // Each cell ends before the next column starts.
            for (std::size_t s = 0; s + 1 < starts.size(); ++s)
                EXPECT_TRUE(line.size() <= starts[s] || line.compare(starts[s] - 2, 2, "  ") == 0) << line;
            std::string cells[6] = {column(line, 1), column(line, 2), column(line, 3), column(line, 4), column(line, 5),
                                    column(line, 6)};
            std::string const* expected[5] = {&r.kind, &r.defaultText, &r.range, &r.meaning, &r.driven};
            // The lines below that leave the identifier column empty continue the row's cells.
            std::size_t next = l + 1;
            for (; next < all.size() && column(all[next], 0).empty() && all[next].size() > starts[0]; ++next) {
                ++wrapped;
                for (std::size_t c = 1; c <= 5; ++c) {
                    std::string const more = column(all[next], c);
                    if (more.empty()) continue;
                    // A break at a blank took the blank; a menu breaks after its '|', a long word anywhere.
                    std::string const spaced = cells[c - 1] + " " + more;
                    bool const blank = !cells[c - 1].empty() && expected[c - 1]->rfind(spaced, 0) == 0;
                    cells[c - 1] = blank ? spaced : cells[c - 1] + more;
                }
            }
            EXPECT_EQ(cells[0], r.kind);
            EXPECT_EQ(cells[1], r.defaultText);
            EXPECT_EQ(cells[2], r.range);
            EXPECT_EQ(cells[3], r.meaning);
            EXPECT_EQ(cells[4], r.driven);
            EXPECT_EQ(cells[5], r.hostIdText + (r.hidden() ? " (hidden)" : "")) << line;
            l = next - 1;
        }
        EXPECT_EQ(row, tsv.rows.size());
        EXPECT_GT(wrapped, 0u);
    }
}

}  // namespace fxx::DescribeParameters_test
