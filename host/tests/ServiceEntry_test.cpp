/*
 * Checks how the host's identity reaches the HVD_ getters, first by notifying a delegate directly,
 * then through a whole service start with a headless host, and checks the service program's
 * command line by running it as a separate process. The recorded identity outlives a single
 * delegate, so the tests that touch it hold an IdentityReset. The command-line test reads only the
 * program's merged output and exit status.
 */
#include "host/ServiceEntry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "host/tests/RunService.h"
#include "platform/fxplug/FxRuntime.h"
#include "outside/headless/HeadlessHost.h"

namespace fxx::ServiceEntry_test {

namespace {

// Clears on entry as well as on exit, so a test neither inherits an identity nor leaves one
// behind, even when it returns early.
struct IdentityReset {
    IdentityReset() { clearHostIdentity(); }
    ~IdentityReset() { clearHostIdentity(); }
};

using hosttest::runService;

}  // namespace

TEST(ServiceEntry, RecordsTheConnectingHost) {
    IdentityReset reset;
    FxPrincipalSLXPlus delegate;
    EXPECT_FALSE(HVD_hostName());
    delegate.didEstablishConnectionWithHost(std::string("com.apple.motionapp"), std::string("5.8"));
    EXPECT_EQ(HVD_hostName(), "com.apple.motionapp");
    EXPECT_EQ(HVD_hostVers(), "5.8");
    // A missing name or version keeps what the first notice recorded.
    delegate.didEstablishConnectionWithHost(std::nullopt, std::nullopt);
    EXPECT_EQ(HVD_hostName(), "com.apple.motionapp");
    EXPECT_EQ(HVD_hostVers(), "5.8");
    // Name and version are kept independently: a new name with no version leaves 5.8 in place.
    delegate.didEstablishConnectionWithHost(std::string("com.apple.FinalCut"), std::nullopt);
    EXPECT_EQ(HVD_hostName(), "com.apple.FinalCut");
    EXPECT_EQ(HVD_hostVers(), "5.8");
    clearHostIdentity();
    EXPECT_FALSE(HVD_hostName());
    EXPECT_FALSE(HVD_hostVers());
}

TEST(ServiceEntry, TheServiceLoopSeesTheHostAndItsEffects) {
    IdentityReset reset;
    std::string seenName;
    std::string seenEffect;
    fxx::headless::Host::installServiceLoop(
        [&](fxx::headless::Host& host) {
            seenName = HVD_hostName().value_or("");
            auto instance = host.createInstance("SLX_harrisShutter");
            if (auto* e = dynamic_cast<SLX_FxxEffect*>(instance->object().get())) seenEffect = e->effectId();
        },
        fxx::headless::HostIdentity{std::string("com.apple.FinalCutApp"), std::string("11.0")});
    auto delegate = std::make_shared<FxPrincipalSLXPlus>();
    FxPrincipal::startServicePrincipalWithDelegate(delegate);
    // The loop captures this test's local strings by reference, so it must be removed before they
    // go out of scope.
    FxRuntime::setServiceLoop(nullptr);
    EXPECT_EQ(seenName, "com.apple.FinalCutApp");
    EXPECT_EQ(seenEffect, "harrisShutter");
}

TEST(ServiceEntry, ProgramListsTheEffectsAndFailsClearly) {
    auto [list, status] = runService({"--list"});
    EXPECT_EQ(status, 0);
    // 17 category lines and 174 effect lines.
    int categories = 0, effects = 0;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        // On a last line without a newline, end is npos and substr stops at the end of the text.
        std::string line = list.substr(start, end - start);
        if (line.rfind("SLX ", 0) == 0) ++categories;
        else if (line.rfind("  ", 0) == 0) ++effects;
        start = end == std::string::npos ? list.size() : end + 1;
    }
    EXPECT_EQ(categories, 17);
    EXPECT_EQ(effects, 174);
    EXPECT_NE(list.find("SLX Art Looks (7)\n  borders"), std::string::npos);

    auto [errorOut, errorStatus] = runService({"--no-such-option"});
    EXPECT_NE(errorStatus, 0);
    EXPECT_EQ(errorOut.rfind("fxservice: ", 0), 0u) << errorOut;
    // The first newline must be the last character, so the error is a single line. Empty output
    // would pass here, npos on both sides, but fails the prefix check above.
    EXPECT_EQ(errorOut.find('\n'), errorOut.size() - 1) << errorOut;
}

}  // namespace fxx::ServiceEntry_test
