#include "host/tests/HostTestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/TempDir.h"

namespace fxx::Environment_test {

namespace {

class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<fxx::test::TempDir>();
        // The log file without a preference of its own (".fxx.log") goes to this state folder.
        setenv("HOME", dir_->path().c_str(), 1);
        setenv("XDG_STATE_HOME", (dir_->path() + "/state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_->path() + "/run").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_->path() + "/data").c_str(), 1);
        setenv("FXX_CORELIB_RECORD", (dir_->path() + "/corelib-calls.txt").c_str(), 1);
        mkdir((dir_->path() + "/run").c_str(), 0700);
        path_ = dir_->path();
    }
    void TearDown() override { dir_.reset(); }

    static std::string path_;

private:
    // A static: a death test's child ends with std::exit, which runs no TearDown but destroys
    // statics, so its folder goes with it.
    static std::unique_ptr<fxx::test::TempDir> dir_;
};

std::unique_ptr<fxx::test::TempDir> PrivateFolders::dir_;
std::string PrivateFolders::path_;

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

}  // namespace

}  // namespace fxx::Environment_test

namespace hosttest {

std::string const& privateFolder() { return fxx::Environment_test::PrivateFolders::path_; }

std::string corelibRecordPath() { return privateFolder() + "/corelib-calls.txt"; }

std::string corelibRecord() {
    std::ifstream in(corelibRecordPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace hosttest
