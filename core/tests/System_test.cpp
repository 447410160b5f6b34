#include "core/System.h"
#include "core/Product.h"
#include "platform/foundation/Panels.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fxx::System_test {

namespace {

namespace fs = std::filesystem;
using fxx::String;
using fxx::System;

std::string readText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using test::ScopedEnv;

TEST(System, NormalizePath) {
    std::pair<char const*, char const*> const cases[] = {
        {"x\\a\\b\\", "x/a/b"}, {"/", ""}, {"a/b", "a/b"}, {"a/b//", "a/b/"}, {"", ""}, {"C:\\dir", "C:/dir"},
    };
    for (auto [in, out] : cases) {
        char buffer[64];
        std::strcpy(buffer, in);
        System::normalizePath(buffer, System::NormalizeMode(7));
        EXPECT_STREQ(buffer, out) << in;
    }
}

TEST(System, VersionFromADescription) {
    std::pair<char const*, char const*> const cases[] = {
        {"Version 13.4 (Build 22F66)", "13.4"},
        {"Version 13.4", "10.0"},  // the run of digits reaches the end
        {"no number here", "10.0"},
        {"", "10.0"},
        {"Version .5 (x)", ".5"},
    };
    for (auto [description, version] : cases)
        EXPECT_EQ(fxx::detail::osVersionFromDescription(description), version) << description;
}

TEST(System, MajorVersionOfAText) {
    std::pair<char const*, int> const cases[] = {{"13.4\n", 13}, {"12", 12}, {" 7.1", 7}, {"10.15.7", 10}, {"3x.1", 3}};
    for (auto [text, major] : cases) EXPECT_EQ(fxx::detail::majorVersionOf(text), major) << text;
    EXPECT_THROW(fxx::detail::majorVersionOf("x.1"), std::invalid_argument);
    EXPECT_THROW(fxx::detail::majorVersionOf(""), std::invalid_argument);
}

TEST(System, OSVersionOfThisMachine) {
    std::string const sysctl = System::getOSVersion(System::kOSVersion_Sysctl);
    ASSERT_FALSE(sysctl.empty());
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(sysctl[0]))) << sysctl;
    // The distribution's own statement of its version, where it makes one.
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);)
        if (line.rfind("VERSION_ID=", 0) == 0) {
            std::string id = line.substr(11);
            if (!id.empty() && id.front() == '"') id = id.substr(1, id.size() - 2);
            EXPECT_EQ(sysctl, id);
        }
    // The three methods agree; the tool's line keeps its line feed and is cached.
    EXPECT_EQ(System::getOSVersion(System::kOSVersion_ProcessInfo), sysctl);
    EXPECT_EQ(System::getOSVersion(System::kOSVersion_SwVers), sysctl + "\n");
    EXPECT_EQ(System::getOSVersion(System::OSVersionMethod(9)), sysctl + "\n");
    EXPECT_EQ(System::getOSMajorVersion(System::kOSVersion_SwVers), std::stoi(sysctl));
    EXPECT_EQ(System::getOSMajorVersion(System::kOSVersion_ProcessInfo), std::stoi(sysctl));
}

TEST(System, HomeAndEnvironment) {
    if (char const* home = std::getenv("HOME"); home && *home) {
        EXPECT_EQ(System::getHomePath().str(), home);
    }
    EXPECT_FALSE(System::getHomePath().empty());

    ScopedEnv set("FXX_SYSTEM_TEST_VARIABLE", "value 1");
    EXPECT_EQ(System::getEnv("FXX_SYSTEM_TEST_VARIABLE").str(), "value 1");
    ScopedEnv unset("FXX_SYSTEM_TEST_UNSET", nullptr);
    EXPECT_TRUE(System::getEnv("FXX_SYSTEM_TEST_UNSET").empty());
}

// The temporary folder is private to the user: a real folder, owned by us, closed to others.
TEST(System, TempPathIsAPrivateFolder) {
    String const temp = System::getTempPath();
    ASSERT_FALSE(temp.empty());
    EXPECT_NE(temp.str(), "/tmp");
    struct stat st;
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(System::getTempPath(), temp);  // cached
}

TEST(System, WholeFiles) {
    fxx::test::TempDir dir;
    std::string const path = dir.file("data.bin");
    std::string const bytes("a\0b\xff\n", 5);
    EXPECT_TRUE(System::writeFile(String(path), fxx::StringBuffer::fromData(bytes.data(), bytes.size())));
    EXPECT_EQ(readText(path), bytes);
    fxx::StringBuffer const back = System::readFile(String(path));
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(back.ptr()), back.size()), bytes);

    // Replacing a file leaves no temporary file behind.
    EXPECT_TRUE(System::writeFile(String(path), fxx::StringBuffer::fromData("new", 3)));
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Missing, empty and folder paths read as the empty buffer; a write into a missing folder fails.
    std::ofstream(dir.file("empty"));
    EXPECT_TRUE(System::readFile(String(dir.file("missing"))).empty());
    EXPECT_TRUE(System::readFile(String(dir.file("empty"))).empty());
    EXPECT_TRUE(System::readFile(String(dir.path())).empty());
    EXPECT_FALSE(System::writeFile(String(dir.file("no/such/folder")), fxx::StringBuffer::fromData("x", 1)));
    EXPECT_TRUE(System::readFile(String()).empty());
}

TEST(System, FilesAndFolders) {
    fxx::test::TempDir dir;
    String const nested(dir.file("a/b/c"));
    EXPECT_FALSE(System::exists(nested));
    EXPECT_TRUE(System::createPath(nested));
    EXPECT_TRUE(fs::is_directory(nested.c_str()));
    EXPECT_TRUE(System::createPath(nested));  // already there

    String const file(dir.file("a/b/c/f.txt"));
    std::ofstream(file.c_str()) << "x";
    EXPECT_TRUE(System::exists(file));
    EXPECT_TRUE(System::createPath(file));  // something lies there
    EXPECT_EQ(System::deleteFile(file), 0);
    EXPECT_EQ(System::deleteFile(file), -1);

    std::ofstream(dir.file("a/b/g.txt")) << "y";
    EXPECT_TRUE(System::deletePath(String(dir.file("a"))));
    EXPECT_FALSE(System::exists(String(dir.file("a"))));
    EXPECT_FALSE(System::deletePath(String(dir.file("a"))));
}

TEST(System, ModifyTime) {
    fxx::test::TempDir dir;
    std::string const path = dir.file("stamp");
    std::ofstream(path) << "x";
    timespec const times[2] = {{1000000000, 0}, {1709647629, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(System::modifyTime(String(path)).seconds(), 1709647629);
    EXPECT_EQ(System::modifyTime(String(dir.file("missing"))).seconds(), 0);
}

TEST(System, MemorySizes) {
    // The kernel's own account of installed memory, in kB.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t totalKb = 0;
    while (meminfo >> key) {
        if (key == "MemTotal:") {
            meminfo >> totalKb;
            break;
        }
        meminfo.ignore(1 << 10, '\n');
    }
    uint64_t const total = System::getTotalPhysicalMemorySize();
    ASSERT_GT(totalKb, 0u);
    EXPECT_GE(total, totalKb * 1024);
    EXPECT_LT(total, totalKb * 1024 * 2);
    int64_t const available = System::getAvailableMemorySize();
    EXPECT_GT(available, 0);
    EXPECT_LE(uint64_t(available), total);
}

TEST(System, DataPathOfAProduct) {
    fxx::test::TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    struct Case {
        char const *organisation, *product, *version, *folder;
    };
    Case const cases[] = {
        {"A", "A B", "2", "/A/B 2"},   // the product name repeats the organisation: dropped
        {"A", "B", "", "/A/B"},        // no version, no blank
        {"A", "AB", "1", "/A/AB 1"},   // no blank after the organisation: kept
        {"", "B", "1", "/B 1"},
        {"A", "", "3", "/A 3"},        // the version joins the last component
        {"", "", "", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(System::getDataPath(String(c.organisation), String(c.product), String(c.version)).str(),
                  dir.path() + c.folder)
            << c.organisation << "|" << c.product << "|" << c.version;

    ScopedEnv relative("XDG_DATA_HOME", "relative/path");
    ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(System::getDataPath(String("A"), String("B"), String()).str(), dir.path() + "/.local/share/A/B");
}

TEST(System, DataPathOfTheDefaultProduct) {
    fxx::test::TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    fxx::Product const product(String("org.example"), String("Example"), String("Example Suite"), String("1.5"));
    System::setDefaultProduct(product);
    std::string const expected = dir.path() + "/Example/Suite 1.5";
    EXPECT_EQ(System::getDataPath(product).str(), expected);
    EXPECT_EQ(System::getDataPath("ignored", false).str(), expected);
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_EQ(System::getDataPath("other", true).str(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    System::setDefaultProduct(String(), String(), String(), String());
}

// The choosers are the platform's open panels: a panel without an answer is cancelled.
TEST(System, ChoosersAskTheOpenPanel) {
    auto& script = fxx::platform::PanelScript::shared();
    script.reset();
    EXPECT_TRUE(System::chooseFile(0, String("/start"), String("png,jpg")).empty());

    script.queueChoice("/chosen/file.png");
    EXPECT_EQ(System::chooseFile(42, String("/start"), String("png,jpg")).str(), "/chosen/file.png");
    script.queueChoice("/chosen/file.txt");  // a type the panel does not allow
    EXPECT_TRUE(System::chooseFile(42, String("/start"), String("png,jpg")).empty());
    script.queueChoice("/chosen/folder/");
    EXPECT_EQ(System::chooseFolder(42, String("/here")).str(), "/chosen/folder/");
    script.queueChoice("/chosen/file.png");  // a file where only folders can be chosen
    EXPECT_TRUE(System::chooseFolder(42, String("/here")).empty());

    auto const panels = script.openPanels();
    ASSERT_EQ(panels.size(), 5u);
    EXPECT_TRUE(panels[1].canChooseFiles);
    EXPECT_FALSE(panels[1].canChooseDirectories);
    EXPECT_FALSE(panels[1].allowsMultipleSelection);
    EXPECT_EQ(panels[1].allowedFileTypes, (std::vector<std::string>{"png", "jpg"}));
    EXPECT_EQ(panels[1].directory, "/start");
    EXPECT_FALSE(panels[3].canChooseFiles);
    EXPECT_TRUE(panels[3].canChooseDirectories);
    EXPECT_TRUE(panels[3].allowedFileTypes.empty());
    EXPECT_EQ(panels[3].directory, "/here");
    script.reset();
}

TEST(System, ProcessorFeatures) {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(System::hasFeature(System::kFeature_SSE41), bool(__builtin_cpu_supports("sse4.1")));
#endif
    for (int f : {0, 9, 11, 41}) EXPECT_FALSE(System::hasFeature(System::Feature(f))) << f;
}

TEST(System, StandardPaths) {
    EXPECT_EQ(System::getStandardPath(System::kStandardPath_Applications).str(), "/Applications");
    EXPECT_EQ(System::getStandardPath(System::kStandardPath_Library).str(), "/Library");
    for (int k : {0, 3, -1}) EXPECT_TRUE(System::getStandardPath(System::StandardPath(k)).empty()) << k;
}

TEST(System, ModifierKeysWithoutInputEvents) {
    for (uint16_t key : {0x3A, 0x38, 0x37, 0x00, 0xFFFF}) EXPECT_FALSE(System::IsModifierKeyPressed(key)) << key;
}

std::vector<int> g_calls;
void first() { g_calls.push_back(1); }
void second() { g_calls.push_back(2); }

TEST(SelfTests, RunInOrderOfRegistration) {
    fxx::Test registry;
    EXPECT_EQ(registry.add(first, nullptr), 0);
    EXPECT_STREQ(registry.name(0), "unknown");
    EXPECT_EQ(registry.add(second, "second"), 1);
    EXPECT_EQ(registry.count(), 2);
    g_calls.clear();
    registry.run();
    EXPECT_EQ(g_calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(&fxx::Test::get(), &fxx::Test::get());
    EXPECT_EQ(fxx::Test::get().count(), 0);  // the system registers nothing
}

}  // namespace

}  // namespace fxx::System_test
