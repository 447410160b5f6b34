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

// The source tree's root (FXX_TEST_ROOT, set by CTest), for fixtures committed beside the tests.
std::string sourceRoot();

}  // namespace fxx::test
