#pragma once
#include <string>

namespace fxx::test {

// A fresh private folder (mkdtemp) removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::string const& path() const { return path_; }
    std::string file(std::string const& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Points this test program's user settings and data folders (XDG_CONFIG_HOME, XDG_DATA_HOME) at a
// private folder for the whole run, registered once however often it is asked. The preference
// store keeps its folder once asked for it, so ask from a namespace-scope initialiser:
//   bool const privateFolders = test::privateUserFolders();
bool privateUserFolders();

// The source tree's root (FXX_TEST_ROOT, set by CTest), for fixtures committed beside the tests.
std::string sourceRoot();

}  // namespace fxx::test
