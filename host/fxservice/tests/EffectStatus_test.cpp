// The list's marks and the description's notes of what an effect does not render come from the
// status tables, never from rendering: the list opens no effect and renders nothing.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "host/fxservice/CommandLine.h"
#include "host/fxservice/EffectStatus.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/Described.h"

namespace fxx::EffectStatus_test {

namespace {

// What the command line writes to standard output, and its status.
std::pair<std::string, int> runQuiet(std::vector<std::string> arguments) {
    std::ostringstream out;
    std::streambuf* const saved = std::cout.rdbuf(out.rdbuf());
    fxx::headless::Host host;
    arguments.insert(arguments.begin(), "fxservice");
    int const status = fxservice::runCommandLine(host, arguments);
    std::cout.rdbuf(saved);
    return {out.str(), status};
}

}  // namespace

TEST(EffectStatus, TheListMarksTheTablesEffectsWithoutRendering) {
    auto [list, status] = runQuiet({"--list"});
    ASSERT_EQ(status, 0);
    EXPECT_NE(list.find("  multiBlur                           Blur\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  lensBlur                            Lens Blur ML\n"), std::string::npos) << list;
    // Grunge has nothing to do by design and hands its input on: built, with a note.
    EXPECT_NE(list.find("  grungeTexture                       Grunge\n"), std::string::npos) << list;
    // This program's "frost" is a test operator whose "Ghost" look fails to render: a list that
    // rendered menu entries to find its marks would mark it.
    EXPECT_NE(list.find("  frost                               Frost\n"), std::string::npos) << list;
}

TEST(EffectStatus, TheDescriptionNotesHowAStandInWorksAndWhatANeutralEffectDoes) {
    // The learning effects say how the stand-in library makes their result, in both forms.
    for (char const* effect : {"lensBlur", "mlDepthEstimation", "pickwellFilter", "mlDenoise", "mlFrameFixer"}) {
        SCOPED_TRACE(effect);
        auto [tsv, tsvStatus] = runQuiet({"--describe", effect, "--format", "tsv"});
        ASSERT_EQ(tsvStatus, 0);
        test::Described const notes = test::readDescribed(tsv);
        // After the sentence of what the effect does.
        ASSERT_GE(notes.notes.size(), 2u) << tsv;
        EXPECT_EQ(notes.notes[0].subject, "what");
        EXPECT_EQ(notes.notes[1].subject, "method");
        EXPECT_NE(notes.notes[1].text.find("stand-in learning library"), std::string::npos) << notes.notes[1].text;
        for (test::DescribedNote const& n : notes.notes) EXPECT_NE(n.subject, "partial") << n.text;
        auto [plain, plainStatus] = runQuiet({"--describe", effect});
        ASSERT_EQ(plainStatus, 0);
        EXPECT_NE(plain.find("\n  method: "), std::string::npos) << plain;
    }

    // Grunge says it has no look of its own.
    auto [grunge, grungeStatus] = runQuiet({"--describe", "grungeTexture", "--format", "tsv"});
    ASSERT_EQ(grungeStatus, 0) << grunge;
    test::Described const g = test::readDescribed(grunge);
    ASSERT_GE(g.notes.size(), 2u) << grunge;
    EXPECT_EQ(g.notes[1].subject, "look");
    EXPECT_NE(g.notes[1].text.find("no look of its own"), std::string::npos) << g.notes[1].text;
    EXPECT_NE(g.notes[1].text.find("hands its input on unchanged"), std::string::npos) << g.notes[1].text;
    EXPECT_EQ(grunge.find("not built"), std::string::npos) << grunge;

    auto [blur, blurStatus] = runQuiet({"--describe", "multiBlur", "--format", "tsv"});
    ASSERT_EQ(blurStatus, 0);
    // Only the notes every effect has.
    for (test::DescribedNote const& n : test::readDescribed(blur).notes)
        EXPECT_TRUE(n.subject == "what" || n.subject == "shared" || n.subject == "keyframes") << n.text;
    EXPECT_TRUE(fxservice::menuGaps("multiBlur").empty());
}

TEST(EffectStatus, DescribeRefusesAnUnknownForm) {
    auto [out, status] = runQuiet({"--describe", "multiBlur", "--format", "yaml"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
}

}  // namespace fxx::EffectStatus_test
