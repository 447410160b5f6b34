/*
 * Checks how resource names become bytes: variables in paths are expanded, then files are looked
 * up in folders or in zip archives. The variable tests cover expansion, its reverse and references
 * that loop. The folder tests write real files below a temporary directory. The zip tests read a
 * fixed archive held in memory, damage copies of it, and build new archives that must read back.
 * Across the loaders a failed lookup shows up as an empty buffer, so the tests check sizes and
 * contents.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ResourceProvider.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace fxx::ResourceProvider_test {
namespace {

// Uses the stored size and not a terminator, so binary content is compared in full and a failed
// load reads as "".
std::string str(StringBuffer const& b) { return std::string(reinterpret_cast<char const*>(b.ptr()), b.size()); }

using test::ScopedEnv;

// Values are expanded in turn: $(IMAGES) gives $(RESOURCES)/images and then /tmp/images.
TEST(VariableManager, buildExpandsEveryReferenceAndNestedValues) {
    ScopedEnv home("FXX_TEST_HOME", "/home/who");
    ::unsetenv("FXX_TEST_UNSET");
    VariableManager v;
    v.setVariable("RESOURCES", "/tmp");
    v.setVariable("IMAGES", "$(RESOURCES)/images");
    v.setVariable("SQUARE", "sq");
    struct Case {
        // Both bracket styles work, and a name found neither among the variables nor in the
        // environment expands to nothing. A malformed reference ends the expansion but keeps the
        // text already built: "$(RESOURCES)/x/$(IMAGES" gives "/tmp/x/$(IMAGES".
        char const *in, *out;
    } const cases[] = {
        {"$(RESOURCES)/$(FXX_TEST_UNSET)test.txt", "/tmp/test.txt"},
        {"/RESOURCES/tmp/test.txt", "/RESOURCES/tmp/test.txt"},
        {"$(IMAGES)/Sprites/", "/tmp/images/Sprites/"},
        {"$[IMAGES]/x and $[SQUARE]", "/tmp/images/x and sq"},
        {"$[FXX_TEST_HOME]/a", "/home/who/a"},
        {"a$b/$(RESOURCES)", "a$b/$(RESOURCES)"},  // the first "$" has no bracket: nothing more
        {"x/$(RESOURCES", "x/$(RESOURCES"},          // unclosed
        {"$(RESOURCES)/x/$(IMAGES", "/tmp/x/$(IMAGES"},
        {"$(SQUARE]x)", ""},  // the name runs to ")": "SQUARE]x" is set nowhere
        {"$()", ""},
        {"", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(v.build(c.in).str(), c.out) << c.in;
}

// The first "$" decides. In "a$b$(C)" it has no bracket after it, so the result is empty although
// a valid reference follows.
TEST(VariableManager, getKeyReadsOnlyTheFirstReference) {
    struct Case {
        char const *in, *key;
    } const cases[] = {
        {"pre$[NAME]post", "NAME"}, {"$NAME", ""}, {"$(A)$(B)", "A"}, {"$(open", ""}, {"x$", ""}, {"a$b$(C)", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(VariableManager::getKey(c.in).str(), c.key) << c.in;
}

TEST(VariableManager, anEmptyValueRemovesTheNameAndTheEnvironmentShowsThrough) {
    ScopedEnv env("FXX_TEST_X", "from-env");
    VariableManager v;
    v.setVariable("FXX_TEST_X", "stored");
    // A stored value hides the environment variable of the same name.
    EXPECT_EQ(v.getVariable("FXX_TEST_X").str(), "stored");
    v.setVariable("FXX_TEST_X", "");
    // The entry itself has to go: a stored empty text would keep hiding the environment in the
    // next check.
    EXPECT_TRUE(v.variables().empty());
    EXPECT_EQ(v.getVariable("FXX_TEST_X").str(), "from-env");
}

// This is the reverse of build(): a piece of text equal to a variable's value is replaced by a
// reference to that variable.
TEST(VariableManager, substituteVariablesReplacesFirstOccurrencesByReferences) {
    VariableManager v;
    EXPECT_EQ(v.substituteVariables("/tmp/Test/test.txt").str(), "/tmp/Test/test.txt");
    v.setVariable("RESOURCES", "/tmp");
    EXPECT_EQ(v.substituteVariables("/tmp/Test/test.txt").str(), "$(RESOURCES)/Test/test.txt");
    // One replacement is made per variable, so the second and third "/tmp" stay.
    EXPECT_EQ(v.substituteVariables("/tmp/tmp/tmp").str(), "$(RESOURCES)/tmp/tmp");
    v.setVariable("A", "/data");  // applied first (name order), then RESOURCES on the changed text
    // Step by step, "/data/tmp" becomes "$(A)/tmp" and then "$(A)$(RESOURCES)".
    EXPECT_EQ(v.substituteVariables("/data/tmp").str(), "$(A)$(RESOURCES)");
    EXPECT_EQ(v.substituteVariables("/tmp/data").str(), "$(RESOURCES)$(A)");
    EXPECT_EQ(v.build(v.substituteVariables("/tmp/Test/x")).str(), "/tmp/Test/x");
}

// A variable whose value leads back to itself would expand without end: build stops and gives no
// text instead.
TEST(VariableManager, selfReferenceEndsWithNoText) {
    // Set in the environment because a loop can also run through names the manager does not store
    // itself.
    ScopedEnv loop("FXX_TEST_LOOP", "$(FXX_TEST_LOOP)/x");
    struct Case {
        char const* what;
        // The "growing" row gains "/more" in each round, so its text never repeats and a check for
        // unchanged text would not stop it.
        std::vector<std::pair<char const*, char const*>> vars;
        char const* in;
    } const cases[] = {
        {"direct", {{"X", "$(X)"}}, "$(X)/a"},
        {"growing", {{"X", "$(X)/more"}}, "$(X)"},
        {"through another", {{"A", "$[B]"}, {"B", "x$(A)"}}, "$(A)"},
        {"through the environment", {}, "$(FXX_TEST_LOOP)"},
    };
    for (Case const& c : cases) {
        VariableManager v;
        for (auto const& [name, value] : c.vars) v.setVariable(name, value);
        // The whole result is dropped, not just the looping part: "$(X)/a" gives "" and not "/a".
        EXPECT_EQ(v.build(c.in).str(), "") << c.what;
    }
}

// The test framework makes a new fixture object for each test, so files written by one test are
// not seen by another through dir.
class ResourceFolders : public ::testing::Test {
protected:
    void write(std::string const& relative, std::string const& content) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(relative)).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before a test loads it. Binary mode keeps line ends as written.
        std::ofstream(dir.file(relative), std::ios::binary) << content;
    }
    test::TempDir dir;
};

TEST_F(ResourceFolders, fileProviderTakesTheFirstFolderWithANonEmptyFile) {
    write("a/only-b.txt", "");  // empty counts as missing
    write("b/only-b.txt", "from b");
    write("a/both.txt", "from a");
    write("b/both.txt", "from b");
    write("outside.txt", "outside");
    FileResourceProvider p(dir.file("a") + ";;" + dir.file("b"));
    // The empty part between the two semicolons is kept as an entry of its own, which makes three.
    ASSERT_EQ(p.searchPaths().size(), 3u);
    EXPECT_EQ(p.searchPaths()[1], "");
    EXPECT_EQ(str(p.load("only-b.txt")), "from b");
    EXPECT_EQ(str(p.load("both.txt")), "from a");
    EXPECT_EQ(str(p.load(dir.file("outside.txt").c_str())), "outside");  // the name itself, last
    EXPECT_EQ(p.load("missing.txt").size(), 0u);
    EXPECT_EQ(p.load(nullptr).size(), 0u);
    // A relative name may not climb out of the folders it is looked for in.
    EXPECT_EQ(p.load("../outside.txt").size(), 0u);
    // With no search path, a full name still loads.
    EXPECT_EQ(str(FileResourceProvider().load(dir.file("a/both.txt").c_str())), "from a");
}

// A zip archive written by another implementation (Python's zipfile): one deflated entry and two
// stored ones, names in lower case.
unsigned char const kForeignZip[] =
    "\x50\x4b\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x21\x00\xb9\x82\x46\xe5\x17\x00\x00\x00\x15\x00"
    "\x00\x00\x10\x00\x00\x00\x6b\x65\x72\x6e\x65\x6c\x73\x2f\x69\x6d\x61\x67\x65\x2e\x63\x6c\x8b\x8f"
    "\xcf\x4e\x2d\xca\x4b\xcd\x51\x28\xcb\xcf\x4c\x51\xc8\xd6\xd0\x54\xa8\xae\xe5\x02\x00\x50\x4b\x03"
    "\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\xe8\xb9\x1c\x63\x04\x00\x00\x00\x04\x00\x00\x00\x05"
    "\x00\x00\x00\x78\x2e\x70\x6e\x67\x50\x4e\x47\x21\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00"
    "\x21\x00\xc9\x0b\x31\x6d\x05\x00\x00\x00\x05\x00\x00\x00\x0d\x00\x00\x00\x6b\x65\x72\x6e\x65\x6c"
    "\x73\x2f\x78\x2e\x70\x6e\x67\x69\x6e\x6e\x65\x72\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00"
    "\x00\x00\x21\x00\xb9\x82\x46\xe5\x17\x00\x00\x00\x15\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00\x6b\x65\x72\x6e\x65\x6c\x73\x2f\x69\x6d\x61\x67\x65\x2e"
    "\x63\x6c\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\xe8\xb9\x1c\x63\x04\x00"
    "\x00\x00\x04\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x45\x00\x00\x00"
    "\x78\x2e\x70\x6e\x67\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\xc9\x0b\x31"
    "\x6d\x05\x00\x00\x00\x05\x00\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x6c"
    "\x00\x00\x00\x6b\x65\x72\x6e\x65\x6c\x73\x2f\x78\x2e\x70\x6e\x67\x50\x4b\x05\x06\x00\x00\x00\x00"
    "\x03\x00\x03\x00\xac\x00\x00\x00\x9c\x00\x00\x00\x00\x00";
// The string literal adds a terminating zero that is not part of the archive, hence the minus 1.
std::size_t const kForeignZipSize = sizeof kForeignZip - 1;

TEST(ZipFile, readsEntriesOfAForeignArchiveWhateverTheirCase) {
    ZipFile zip(kForeignZip, kForeignZipSize);
    ASSERT_TRUE(zip.isReadable());
    struct Case {
        // "kernels" is just the front part of two entry names and not an entry, so it loads
        // nothing. "X.PNG" finds the top-level x.png and not the one below kernels, so case is
        // ignored but the folder still counts.
        char const *name, *content;
    } const cases[] = {
        {"kernels/image.cl", "__kernel void k() {}\n"},
        {"Kernels/Image.CL", "__kernel void k() {}\n"},
        {"X.PNG", "PNG!"},
        {"kernels/x.png", "inner"},
        {"missing", ""},
        {"kernels", ""},
    };
    for (Case const& c : cases) EXPECT_EQ(str(zip.load(c.name)), c.content) << c.name;
}

TEST(ZipFile, damagedOrForeignBytesGiveNothing) {
    // The fixed archive is const, so the damage is done on copies.
    std::vector<unsigned char> bytes(kForeignZip, kForeignZip + kForeignZipSize);
    // Claim a 2 GiB entry in the central directory: refused before anything is allocated.
    std::vector<unsigned char> huge = bytes;
    // The central directory starts at 0x9c. Its first header takes 46 bytes plus a 16-byte name,
    // 62 or 0x3e in all, so the second header starts right after it.
    std::size_t const central = 0x9c + 0x3e;  // second central header (x.png)
    // Guards the computed offset: if the archive bytes change, the test stops here and does not
    // patch some other field.
    ASSERT_EQ(huge[central], 'P');
    ASSERT_EQ(huge[central + 1], 'K');
    // Bytes 24 to 27 of a central header hold the uncompressed size, low byte first, so these four
    // make 0x7fffffff.
    huge[central + 24] = 0xff, huge[central + 25] = 0xff, huge[central + 26] = 0xff, huge[central + 27] = 0x7f;
    EXPECT_EQ(ZipFile(huge.data(), huge.size()).load("x.png").size(), 0u);
    // The damage stays with its entry: a neighbour with a sound header still loads.
    EXPECT_EQ(str(ZipFile(huge.data(), huge.size()).load("kernels/x.png")), "inner");

    // The directory starts at byte 156, so a cut at 200 falls inside it and loses the end record
    // that a reader uses to find it.
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + 200);  // no central directory
    EXPECT_FALSE(ZipFile(cut.data(), cut.size()).isReadable());
    EXPECT_EQ(ZipFile(cut.data(), cut.size()).load("x.png").size(), 0u);
    char const text[] = "certainly not a zip archive";
    EXPECT_EQ(ZipFile(text, sizeof text).load("x.png").size(), 0u);
    EXPECT_EQ(ZipFile(nullptr, 0).load("x.png").size(), 0u);
    EXPECT_EQ(ZipFile("/nonexistent/archive.zip", ZipFile::kMode_Read).load("x.png").size(), 0u);
}

TEST(ZipFile, buildsAnArchiveInMemoryThatReadsBack) {
    ZipFile out;
    std::string big(100000, 'z');
    EXPECT_EQ(out.write("kernels/image.cl", StringBuffer::fromData("kernel text", 11)), 0);
    EXPECT_EQ(out.write("big.bin", StringBuffer::fromData(big.data(), big.size())), 0);
    // write() returns 0 on success and -102 on refusal. Names that climb out or start at the root
    // are refused, and the archive can still be finished afterwards.
    EXPECT_EQ(out.write("../escape.txt", StringBuffer::fromData("x", 1)), -102);
    EXPECT_EQ(out.write("/abs.txt", StringBuffer::fromData("x", 1)), -102);
    // Asking for the data finishes the archive. A second call gives the same bytes, but the late
    // write below is refused.
    StringBuffer const archive = out.data();
    ASSERT_GT(archive.size(), 0u);
    // More than 100000 bytes went in, so a size below 2000 shows that the entries were compressed
    // and not just stored.
    EXPECT_LT(archive.size(), 2000u);  // deflated
    EXPECT_TRUE(out.data() == archive);
    EXPECT_EQ(out.write("late.txt", StringBuffer::fromData("x", 1)), -102);

    ZipFile in(archive.ptr(), archive.size());
    EXPECT_EQ(str(in.load("KERNELS/image.cl")), "kernel text");
    EXPECT_EQ(str(in.load("big.bin")), big);
    EXPECT_EQ(in.load("late.txt").size(), 0u);
    EXPECT_EQ(in.load("../escape.txt").size(), 0u);
}

TEST(ZipFile, buildsAnArchiveFileThatReadsBack) {
    test::TempDir dir;
    std::string const path = dir.file("a.zip");
    {
        // The writer lives in its own block, so it is destroyed before the file is opened for
        // reading.
        ZipFile out(path.c_str(), ZipFile::kMode_Create);
        ASSERT_TRUE(out.isWritable());
        EXPECT_EQ(out.write("x.png", StringBuffer::fromData("top", 3)), 0);
        EXPECT_EQ(out.write("kernels/x.png", StringBuffer::fromData("inner", 5)), 0);
        EXPECT_EQ(out.data().size(), 0u);  // finished, but nothing is kept in memory
    }
    EXPECT_EQ(str(ZipFile(path.c_str(), ZipFile::kMode_Read).load("x.png")), "top");
    // A null root means the top of the archive, while "kernels" in the next check selects the
    // other x.png.
    EXPECT_EQ(str(ZipResourceProvider(path.c_str(), nullptr).load("x.png")), "top");
    EXPECT_EQ(str(ZipResourceProvider(path.c_str(), "kernels").load("x.png")), "inner");
}

TEST(ZipResourceProvider, readsBelowItsRootOnly) {
    ZipResourceProvider top(kForeignZip, kForeignZipSize, nullptr);
    ZipResourceProvider kernels(kForeignZip, kForeignZipSize, "kernels");
    EXPECT_EQ(str(top.load("x.png")), "PNG!");
    EXPECT_EQ(str(kernels.load("x.png")), "inner");
    EXPECT_EQ(str(kernels.load("image.cl")), "__kernel void k() {}\n");
    // Below the root "kernels" this would lead to the top-level x.png, which exists, so the empty
    // result shows that the name cannot leave its root.
    EXPECT_EQ(kernels.load("../x.png").size(), 0u);
    EXPECT_EQ(kernels.load("/x.png").size(), 0u);
    EXPECT_EQ(kernels.load(nullptr).size(), 0u);
}

}  // namespace
}  // namespace fxx::ResourceProvider_test
