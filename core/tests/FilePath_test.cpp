#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/FilePath.h"
#include "tests/support/TempDir.h"

namespace fxx::FilePath_test {
namespace {

TEST(FilePath, isRelativeTellsAbsoluteFromRelative) {
    struct Case {
        char const* path;
        bool relative;
    } const cases[] = {
        {"", true}, {"a/b", true}, {"/a", false}, {"\\a", false}, {"D:\\x", false}, {"D", true}, {"./x", true},
    };
    for (Case const& c : cases) EXPECT_EQ(FilePath::isRelative(c.path), c.relative) << c.path;
}

// Each splitting function over the same paths, against the hand-split parts.
TEST(FilePath, splittingFunctionsTakeThePathApart) {
    struct Case {
        char const* path;
        char const *base, *extension, *withDat, *withoutExtension, *folder, *name;
    } const cases[] = {
        {"/foo/bar/test.txt", "/foo/bar/test", "txt", "/foo/bar/test.dat", "/foo/bar/test", "/foo/bar", "test.txt"},
        {"/foo/bar", "/foo/bar", "", "/foo/bar.dat", "/foo/bar", "/foo", "bar"},
        {"/a.b/f", "/a", "b/f", "/a.dat", "/a", "/a.b", "f"},
        {"file.txt", "file", "txt", "file.dat", "file", "file.txt", "file.txt"},
        {"a\\b", "a\\b", "", "a\\b.dat", "a\\b", "a", "b"},
        {"a\\b/d", "a\\b/d", "", "a\\b/d.dat", "a\\b/d", "a\\b", "d"},
        {"", "", "", ".dat", "", "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FilePath::base(c.path).str(), c.base);
        EXPECT_EQ(FilePath::extension(c.path).str(), c.extension);
        EXPECT_EQ(FilePath::replaceExtension(c.path, "dat").str(), c.withDat);
        EXPECT_EQ(FilePath::replaceExtension(c.path, String()).str(), c.withoutExtension);
        EXPECT_EQ(FilePath::filePath(c.path).str(), c.folder);
        EXPECT_EQ(FilePath::fileName(c.path).str(), c.name);
    }
    EXPECT_EQ(FilePath::replaceExtension("a.txt", ".dat").str(), "a..dat");
    EXPECT_TRUE(FilePath::split("/a/b/c").empty());
}

TEST(FilePath, buildAndJoinPutOneSeparatorBetweenParts) {
    struct Build {
        char const *folder, *name, *extension, *result;
    } const builds[] = {
        {"/foo/bar", "test", "dat", "/foo/bar/test.dat"},
        {"/foo/bar/", "test", ".dat", "/foo/bar/test.dat"},
        {"c:\\x\\", "test", "", "c:\\x\\test"},
        {"", "test", "", "/test"},
    };
    for (Build const& b : builds) EXPECT_EQ(FilePath::build(b.folder, b.name, b.extension).str(), b.result) << b.result;

    struct Join {
        StringList parts;
        char const* result;
    } const joins[] = {
        {{"a", "b/", "d"}, "a/b/d"},
        {{"only"}, "only"},
        {{"", "x"}, "/x"},
        {{"a\\", "b"}, "a\\b"},
        {{}, ""},
    };
    for (Join const& j : joins) EXPECT_EQ(FilePath::join(j.parts).str(), j.result) << j.result;
}

TEST(FilePath, normalizeTurnsBackslashesAndDropsOneTrailingSlash) {
    EXPECT_EQ(FilePath::normalize("D:\\a\\b\\").str(), "D:/a/b");
    EXPECT_EQ(FilePath::normalize("/a/b//").str(), "/a/b/");
    EXPECT_EQ(FilePath::normalize("").str(), "");
}

class FilePathTree : public ::testing::Test {
protected:
    // root/top.txt, root/a/deep.txt, root/a/b/deeper.txt, root/z/deep.txt (same name as in a).
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(dir.file("a/b"));
        fs::create_directories(dir.file("z"));
        for (char const* f : {"top.txt", "a/deep.txt", "a/b/deeper.txt", "z/deep.txt"}) std::ofstream(dir.file(f)) << f;
    }
    test::TempDir dir;
};

TEST_F(FilePathTree, existsOnlyForRegularFiles) {
    EXPECT_TRUE(FilePath::exists(dir.file("top.txt")));
    EXPECT_FALSE(FilePath::exists(dir.file("a")));
    EXPECT_FALSE(FilePath::exists(dir.file("missing")));
    EXPECT_FALSE(FilePath::exists(""));
    std::filesystem::create_symlink(dir.file("top.txt"), dir.file("link"));
    EXPECT_TRUE(FilePath::exists(dir.file("link")));
}

TEST_F(FilePathTree, searchGoesLevelByLevelUpToTheDepth) {
    String const root(dir.path());
    struct Case {
        char const* name;
        int depth;
        std::string found;  // relative to root; empty: not found
    } const cases[] = {
        {"top.txt", 0, "top.txt"},
        {"deep.txt", 0, ""},
        {"deep.txt", 1, "?"},  // in a or z, whichever the folder lists first
        {"deeper.txt", 1, ""},
        {"deeper.txt", 2, "a/b/deeper.txt"},
        {"top.txt", -1, ""},
        {"TOP.TXT", 5, ""},
        {"b", 5, ""},  // folders are not matches
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(c.depth));
        std::string const got = FilePath::search(root, c.name, c.depth).str();
        if (c.found.empty())
            EXPECT_EQ(got, "");
        else if (c.found == "?")
            EXPECT_TRUE(got == dir.file("a/deep.txt") || got == dir.file("z/deep.txt")) << got;
        else
            EXPECT_EQ(got, dir.file(c.found));
    }
    EXPECT_EQ(FilePath::search(dir.file("missing"), "top.txt", 3).str(), "");
    EXPECT_EQ(FilePath::search("", "top.txt", 3).str(), "");
    EXPECT_EQ(FilePath::search(root, "", 3).str(), "");
}

TEST_F(FilePathTree, searchFindsTheShallowMatchBeforeADeeperOne) {
    // A file of the same name deep inside the first folder and directly in root: root's wins.
    std::ofstream(dir.file("a/b/top.txt")) << "deep";
    EXPECT_EQ(FilePath::search(String(dir.path()), "top.txt", 9).str(), dir.file("top.txt"));
}

}  // namespace
}  // namespace fxx::FilePath_test
