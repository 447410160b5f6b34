// Effects whose operator renders only some values of its menus: the probe finds the values, the
// list marks the effect "(partial)" and its description names them.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "host/fxservice/CommandLine.h"
#include "host/fxservice/EffectStatus.h"
#include "platform/headless/HeadlessHost.h"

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

TEST(EffectStatus, TheMenuValuesThatDoNotRenderAreFound) {
    fxx::headless::Host host;
    std::vector<fxservice::MenuGap> const gaps = fxservice::menuGaps(host, "frost");  // the test operator
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].parameter, "look");
    EXPECT_EQ(gaps[0].items, std::vector<std::string>{"Ghost"});
    EXPECT_TRUE(fxservice::menuGaps(host, "multiBlur").empty());
    EXPECT_TRUE(fxservice::menuGaps(host, "grungeTexture").empty());  // no menus of its own: nothing to probe
}

TEST(EffectStatus, TheListMarksPartialEffectsAndTheDescriptionSaysWhatIsMissing) {
    auto [list, status] = runQuiet({"--list"});
    ASSERT_EQ(status, 0);
    EXPECT_NE(list.find("  frost                               Frost  (partial)\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  multiBlur                           Blur\n"), std::string::npos) << list;
    // Grunge hands its input on: listed as partial, never as not built.
    EXPECT_NE(list.find("  grungeTexture                       Grunge  (partial)\n"), std::string::npos) << list;

    auto [partial, describeStatus] = runQuiet({"--describe", "frost"});
    ASSERT_EQ(describeStatus, 0);
    EXPECT_NE(partial.find("\n  look "), std::string::npos) << partial;
    EXPECT_NE(partial.find("\n  partial: look does not render Ghost yet\n"), std::string::npos) << partial;
    auto [blur, blurStatus] = runQuiet({"--describe", "multiBlur"});
    ASSERT_EQ(blurStatus, 0);
    EXPECT_EQ(blur.find("partial"), std::string::npos) << blur;
    auto [grunge, grungeStatus] = runQuiet({"--describe", "grungeTexture"});
    ASSERT_EQ(grungeStatus, 0);
    EXPECT_NE(grunge.find("\n  partial: the grunge look itself: it declares its ports and creates its building blocks, but has "
                          "no controls and no look of its own: it hands its input on unchanged\n"),
              std::string::npos)
        << grunge;
    EXPECT_EQ(grunge.find("not built"), std::string::npos) << grunge;
}

}  // namespace fxx::EffectStatus_test
