/*
 * Tests bundle lookup and the file helpers against real folders and environment variables. The
 * first test needs the system root laid out by the build; the others create what they need in
 * temporary folders or only compare path strings. Environment changes go through ScopedEnv, so
 * they end with the test that made them.
 */
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Layout.h"
#include "platform/foundation/FileSystem.h"
#include "tests/support/TempDir.h"

namespace fxx::Bundle_test {

using namespace fxx::platform;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string first, because setenv may invalidate the pointer that
    // getenv returned.
    ScopedEnv(char const* name, std::string const& value) : name_(name) {
        if (char const* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    // An unset variable and an empty one are different states, so a variable that was absent is
    // removed again rather than set to "".
    ~ScopedEnv() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    char const* name_;
    std::optional<std::string> saved_;
};

void writeText(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The smallest Info.plist these tests need. The identifier goes into the XML unescaped, so it must
// not contain characters such as & or <.
std::string infoPlist(std::string const& identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key><string>" +
           identifier + "</string>\n<key>CFBundleExecutable</key><string>tool</string>\n</dict>\n</plist>\n";
}

}  // namespace

TEST(Bundle, TheBuildLaysOutTheServiceBundle) {
    std::optional<Bundle> service = Bundle::withIdentifier("fxservice");
    ASSERT_TRUE(service);
    std::string expected = FXX_DEFAULT_SYSTEM_ROOT;
    expected += "/Applications/Halvard/Solstice 2025.5 FxPlug/Solstice.fxplug/Contents/XPCServices/fxservice.xpc";
    EXPECT_EQ(service->bundlePath(), expected);
    EXPECT_EQ(service->executablePath(), expected + "/Contents/MacOS/fxservice");

    // Four folders up from the service bundle sits the package folder with the browser's bundle.
    std::string package = expected;
    for (int i = 0; i < 4; ++i) package = package.substr(0, package.rfind('/'));
    std::optional<Bundle> browser = Bundle::atPath(package + "/Cadenzo.app");
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->bundleIdentifier(), "Cadenzo");
    struct stat info{};
    EXPECT_EQ(stat(browser->resourcePath().c_str(), &info), 0);

    std::optional<Bundle> core = Bundle::withIdentifier("SLXFxPlug_x64");
    ASSERT_TRUE(core);
    EXPECT_EQ(core->executablePath(), systemPath("/Library/Plug-Ins/FxPlug/SLXFxPlug_x64.fxplug/Contents/MacOS/SLXFxPlug_x64"));
}

TEST(Bundle, EnvironmentNamesFurtherBundles) {
    fxx::test::TempDir dir;
    std::string path = dir.path() + "/Other.bundle";
    ASSERT_TRUE(createFolder(path + "/Contents/Resources"));
    writeText(path + "/Contents/Info.plist", infoPlist("com.example.other"));
    writeText(path + "/Contents/Resources/proxy.jpg", "jpeg");

    // Asked before the variable is set, to show that the later success comes from FXX_BUNDLES and
    // not from a bundle already known.
    EXPECT_FALSE(Bundle::withIdentifier("com.example.other"));
    // The list is separated by colons; its first entry doesn't exist and must not stop the search.
    ScopedEnv env("FXX_BUNDLES", "/nowhere:" + path);
    std::optional<Bundle> bundle = Bundle::withIdentifier("com.example.other");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), path);
    EXPECT_EQ(bundle->executablePath(), path + "/Contents/MacOS/tool");
    EXPECT_EQ(bundle->pathForResource("proxy", "jpg"), path + "/Contents/Resources/proxy.jpg");
    EXPECT_EQ(bundle->pathForResource("missing", "jpg"), "");
    // Contents/Info.plist does exist one folder above Resources, so the empty answer shows that a
    // name may not climb out of the resource folder.
    EXPECT_EQ(bundle->pathForResource("../Info", "plist"), "");
}

TEST(Bundle, DamagedInfoIsNoBundle) {
    fxx::test::TempDir dir;
    ASSERT_TRUE(createFolder(dir.path() + "/Broken.app/Contents"));
    // The XML breaks off after a key, so the file is present but can't be parsed.
    writeText(dir.path() + "/Broken.app/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
    EXPECT_FALSE(Bundle::atPath(dir.path() + "/Broken.app"));
    EXPECT_FALSE(Bundle::atPath(dir.path() + "/Missing.app"));
}

TEST(FileSystem, SystemFoldersMoveBelowTheSystemRoot) {
    // The trailing slash checks that joining doesn't produce "/opt/root//Library".
    ScopedEnv env("FXX_SYSTEM_ROOT", "/opt/root/");
    // A system folder matches only as a whole path component: "/Applications" moves,
    // "/ApplicationsX/y" stays. Relative paths stay as well.
    struct Case {
        char const* path;
        char const* expected;
    } const cases[] = {
        {"/Library/Plug-Ins/FxPlug/x", "/opt/root/Library/Plug-Ins/FxPlug/x"},
        {"/Applications", "/opt/root/Applications"},
        {"/Applications/Halvard/a b/c", "/opt/root/Applications/Halvard/a b/c"},
        {"/ApplicationsX/y", "/ApplicationsX/y"},
        {"/usr/lib/x", "/usr/lib/x"},
        {"relative/Library", "relative/Library"},
    };
    for (Case const& c : cases) EXPECT_EQ(systemPath(c.path), c.expected) << c.path;
}

TEST(FileSystem, TemporaryFolderIsPrivate) {
    fxx::test::TempDir dir;
    ScopedEnv env("XDG_RUNTIME_DIR", dir.path());
    std::string folder = userTemporaryFolder();
    EXPECT_EQ(folder, dir.path() + "/fxx");
    struct stat info{};
    // lstat rather than stat, so that a link in the folder's place would show up as a link.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());

    // A folder that someone made world-writable is tightened; a link in its place is refused.
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(userTemporaryFolder(), folder);
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    fxx::test::TempDir other;
    // The folder has to go first, since symlink fails when its target name already exists.
    rmdir(folder.c_str());
    ASSERT_EQ(symlink(other.path().c_str(), folder.c_str()), 0);
    EXPECT_NE(userTemporaryFolder(), folder);
}

TEST(FileSystem, WholeFileReadsAreCappedAndWritesAtomic) {
    fxx::test::TempDir dir;
    std::string path = dir.path() + "/file.bin";
    Bytes bytes(1000, 7);
    ASSERT_TRUE(writeFileAtomically(path, bytes));
    // The cap is inclusive: 1000 bytes pass with a cap of 1000 and fail with 999, instead of
    // coming back cut short.
    EXPECT_EQ(readFile(path, 1000), bytes);
    EXPECT_FALSE(readFile(path, 999));
    EXPECT_FALSE(readFile(dir.path(), 1 << 20));  // a folder is not a file
    EXPECT_FALSE(readFile(dir.path() + "/missing", 1 << 20));
    ASSERT_TRUE(writeFileAtomically(path, Bytes{1, 2}));
    // The second content is shorter, so leftover bytes of the first would show here.
    EXPECT_EQ(readFile(path, 1000), (Bytes{1, 2}));
    // No temporary file is left beside the target.
    int entries = 0;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path())) ++entries, (void)entry;
    EXPECT_EQ(entries, 1);
    std::string unique = makeUniqueFile(dir.path(), "request-", ".png");
    ASSERT_FALSE(unique.empty());
    EXPECT_EQ(unique.substr(unique.size() - 4), ".png");
    // The first file still exists at this point, so the same name must not be given out twice.
    EXPECT_NE(makeUniqueFile(dir.path(), "request-", ".png"), unique);
}

}  // namespace fxx::Bundle_test
