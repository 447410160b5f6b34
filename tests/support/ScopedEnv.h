#pragma once
// An environment variable set (or, given no value, removed) for the life of the object, and given
// back as it was after it: a test that changes the process's environment leaves nothing of it to
// the tests after it in the same process.
#include <cstdlib>
#include <string>

namespace fxx::test {

class ScopedEnv {
public:
    ScopedEnv(char const* name, char const* value) : name_(name) {
        if (char const* old = std::getenv(name)) had_ = true, old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace fxx::test
