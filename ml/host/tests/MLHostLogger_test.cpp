// The one logger of the process, as the learning library sees it in its record: made with the
// level of the first host that asks for it, whatever the hosts after it set. CTest runs this suite
// in a process of its own, so it is the first to ask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ml/host/MLPluginHost.h"
#include "tests/support/TempDir.h"

namespace fxx::MLHostLogger_test {
namespace {

TEST(MLHostLogger, TheFirstAskerFixesItsLevel) {
    test::TempDir dir;
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;
    ::setenv("FXX_ML_TEST", "1", 1);
    ::setenv("FXX_ML_RECORD", dir.file("record").c_str(), 1);
    auto levelSeen = [&](int set) {
        MLPluginHost host;
        host.setLogLevel(set);
        std::ofstream(dir.file("record"), std::ios::trunc);
        host.initialize(ML::Plugin::kTarget_FaceDetection);
        std::ifstream in(dir.file("record"));
        std::string line;
        std::getline(in, line);
        std::getline(in, line);  // the Initialize call
        return std::make_pair(host.logLevel(), line.substr(line.find("level=")));
    };
    auto const first = levelSeen(6), second = levelSeen(9);
    EXPECT_EQ(first.first, 2);   // 6 -> 2
    EXPECT_EQ(second.first, 1);  // a level the table lacks -> 1
    EXPECT_EQ(first.second.rfind("level=2", 0), 0u) << first.second;
    EXPECT_EQ(second.second.rfind("level=2", 0), 0u) << second.second;
    ::unsetenv("FXX_ML_RECORD");
}

}  // namespace
}  // namespace fxx::MLHostLogger_test
