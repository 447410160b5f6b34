// What a user is told, in-process with the host's test operators and the service's effects: a
// failed render gives the operator's own reason, limits hold at the precision they are declared
// in, and what would be dropped without a word (a gobo that cannot be read, a transition's missing
// incoming clip) is said once on standard error while the render goes on; options name their real
// limits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/fxservice/RenderCommand.h"
#include "host/fxservice/tests/TestFiles.h"
#include "host/tests/HostTestEnvironment.h"

namespace fxx::Messages_test {

using fxservice::RenderOptions;

namespace {

std::string file(std::string const& name) { return hosttest::privateFolder() + "/" + name; }

RenderOptions options(std::string const& effect, std::vector<std::string> assignments = {}) {
    RenderOptions o;
    o.effect = effect;
    o.output = file("messages.png");
    o.assignments = std::move(assignments);
    o.engine = "cpu";
    return o;
}

struct Case {
    char const* name;
    RenderOptions options;
    int status;
    std::string said;  // standard error, whole
};

void expectAll(std::vector<Case> const& cases) {
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto [status, err] = fxtest::render(c.options);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, c.said);
    }
}

}  // namespace

// Every failure is one line that says why.
TEST(Messages, FailuresSayWhy) {
    std::string const folder = file("frames");
    ::mkdir(folder.c_str(), 0700);
    auto with = [](RenderOptions o, auto change) {
        change(o);
        return o;
    };
    RenderOptions const mirror = options("polarWarp");
    expectAll({
        {"the operator's reason from eval", options("polarWarp", {"fail=2"}), 1,
         "fxservice: rendering polarWarp failed at frame 0: eval refused\n"},
        {"the operator's reason from prepare", options("polarWarp", {"fail=1"}), 1,
         "fxservice: rendering polarWarp failed at frame 0: prepare refused\n"},
        {"-o names a folder", with(mirror, [&](RenderOptions& o) { o.output = folder; }), 1,
         "fxservice: -o names the folder " + folder + ": give a file in it (" + fxservice::kOutputKinds + ")\n"},
        {"-o ends with a separator", with(mirror, [&](RenderOptions& o) { o.output = folder + "/"; }), 1,
         "fxservice: -o names the folder " + folder + "/: give a file in it (" + fxservice::kOutputKinds + ")\n"},
        {"--frames beyond its most frames", with(mirror, [](RenderOptions& o) { o.frames = "0-100000"; }), 1,
         "fxservice: --frames expects FIRST-LAST with 0 <= FIRST <= LAST and at most 100000 frames, not \"0-100000\"\n"},
        {"--time past its latest", with(mirror, [](RenderOptions& o) { o.seconds = 2e7; }), 1,
         "fxservice: --time expects seconds from 0 to 10000000\n"},
        {"--time before 0", with(mirror, [](RenderOptions& o) { o.seconds = -1; }), 1,
         "fxservice: --time expects seconds from 0 to 10000000\n"},
    });
}

// A limit declared as a float holds at float precision: the minimum 0.1f that --describe shows as
// 0.1 is a value of its parameter, the number just below it is not.
TEST(Messages, FloatLimitsHoldAsDeclared) {
    expectAll({
        {"the minimum", options("lightLeaks", {"scale=0.1", "scaleX=0.1", "scaleY=0.1"}), 0, ""},
        {"just below it", options("lightLeaks", {"scale=0.0999"}), 1,
         "fxservice: \"0.0999\" is not a value of scale: expected a number from 0.1 to 10000\n"},
    });
}

// A number a colour, a point or a size holds as a float is refused when the float would be
// infinite (found by the set_value fuzz target), as a number beyond its limits is.
TEST(Messages, NumbersBeyondAFloatAreNoValue) {
    expectAll({
        {"a point", options("lightLeaks", {"position=1e39,0"}), 1,
         "fxservice: \"1e39,0\" is not a value of position: expected a point x,y (0,0 the centre of the frame)\n"},
        {"a colour", options("lightLeaks", {"generator.1.startColor=1,-1e39,0"}), 1,
         "fxservice: \"1,-1e39,0\" is not a value of generator.1.startColor: expected a colour r,g,b or #rrggbb\n"},
        {"the largest float", options("lightLeaks", {"position=3e38,0"}), 0, ""},
    });
}

// What the render goes on without is said once, however many frames it renders (the frames' own
// progress lines aside).
TEST(Messages, WhatARenderGoesOnWithoutIsSaidOnce) {
    auto frames = [](RenderOptions o) {
        o.frames = "0-2";
        o.output = file("messages_%d.png");
        return o;
    };
    struct Warned {
        char const* name;
        RenderOptions options;
        std::string line;
    } const cases[] = {
        {"a gobo that is not there", frames(options("light", {"gobo.path=/no/such/gobo.png"})),
         "fxservice: warning: light: the gobo \"/no/such/gobo.png\" cannot be read: rendered without the light"},
        {"a transition without its incoming clip", frames(options("dissolveTransition")),
         "fxservice: warning: dissolveTransition is a transition without its incoming clip: give --layer "
         "background=FILE"},
    };
    for (Warned const& c : cases) {
        SCOPED_TRACE(c.name);
        auto [status, err] = fxtest::render(c.options);
        EXPECT_EQ(status, 0) << err;
        std::vector<std::string> warnings;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("warning") != std::string::npos) warnings.push_back(line);
        EXPECT_EQ(warnings, std::vector<std::string>{c.line}) << err;
    }
}

}  // namespace fxx::Messages_test
