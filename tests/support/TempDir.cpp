#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fxx::test {

TempDir::TempDir() {
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fxx-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

class PrivateUserFolders : public ::testing::Environment {
public:
    void SetUp() override {
        // A static, so that a death test's child that ends with std::exit takes its folder with
        // it; one that ends with std::quick_exit (to run no other exit handler) removes it too.
        static TempDir const folder;
        static std::string const path = folder.path();
        static bool const removedAtQuickExit = at_quick_exit([] {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }) == 0;
        static_cast<void>(removedAtQuickExit);
        setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
        setenv("XDG_STATE_HOME", folder.file("state").c_str(), 1);
    }
};

}  // namespace

bool privateUserFolders() {
    static bool const registered = (::testing::AddGlobalTestEnvironment(new PrivateUserFolders), true);
    return registered;
}

std::string sourceRoot() {
    char const* root = std::getenv("FXX_TEST_ROOT");
    return root && *root ? root : FXX_SOURCE_ROOT;
}

}  // namespace fxx::test
