#include "core/Library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace fxx::Library_test {

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The path of the C library this process runs with: a library every machine has, loaded by path.
std::string cLibraryPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&getpid), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

int lines(std::string const& text) { return int(std::count(text.begin(), text.end(), '\n')); }

TEST(Library, FlagsAreMappedByName) {
    std::pair<uint32_t, int> const cases[] = {
        {fxx::Library::kLazy, RTLD_LAZY},
        {fxx::Library::kNow, RTLD_NOW},
        {fxx::Library::kLazy | fxx::Library::kLocal, RTLD_LAZY | RTLD_LOCAL},  // the learning library's 5
        {fxx::Library::kNow | fxx::Library::kGlobal, RTLD_NOW | RTLD_GLOBAL},
        {0, RTLD_LAZY},  // no binding mode named: lazy
    };
    for (auto [flags, mode] : cases) EXPECT_EQ(fxx::Library::loaderMode(flags), mode) << flags;
}

TEST(Library, LoadsByPathAndFindsSymbols) {
    std::string const path = cLibraryPath();
    ASSERT_FALSE(path.empty());
    fxx::Library lib;
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_TRUE(lib.load(fxx::String(path), fxx::Library::kLazy));
    EXPECT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.symbol("getpid"), dlsym(RTLD_DEFAULT, "getpid"));

    CaptureStderr();
    EXPECT_EQ(lib.symbol("fxx_no_such_symbol"), nullptr);
    std::string const error = GetCapturedStderr();
    EXPECT_EQ(lines(error), 1) << error;
    EXPECT_NE(error.find("fxx_no_such_symbol"), std::string::npos) << error;

    lib.close();
    EXPECT_FALSE(lib.isLoaded());
    // Not loaded: no lookup in the whole process, no message.
    CaptureStderr();
    EXPECT_EQ(lib.symbol("getpid"), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(Library, MissingLibraryIsReportedNotFatal) {
    for (char const* path : {"/no/such/library.dylib", ""}) {
        fxx::Library lib;
        CaptureStderr();
        EXPECT_FALSE(lib.load(fxx::String(path), fxx::Library::kLazy | fxx::Library::kLocal));
        std::string const error = GetCapturedStderr();
        EXPECT_EQ(lines(error), 1) << error;
        EXPECT_FALSE(lib.isLoaded());
        EXPECT_EQ(lib.symbol("getpid"), nullptr);
    }
    EXPECT_STREQ(fxx::Library::defaultExtension(), "dylib");
}

}  // namespace

}  // namespace fxx::Library_test
