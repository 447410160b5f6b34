/*
 * Checks how a Platform builds paths, makes temporary files, writes PNG images, runs an outside
 * program and drives the file choosers. Each test makes its own Platform through one helper, then
 * either gives it a root with init, sets a tool path, or lets it find its root from the service's
 * bundle. Results are compared with exact text or read back from the disk, so separators and
 * permissions count too. The environment variables and the panel script are shared by the whole
 * process, while most files live in temporary folders that belong to one test.
 */
#include "host/Platform.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ResourceProvider.h"
#include "core/System.h"
#include "host/ProductInfo.h"
#include "host/tests/HostTestEnvironment.h"
#include "image/Image.h"
#include "image/ResourceManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Panels.h"
#include "tests/support/TempDir.h"

namespace fxx::Platform_test {

namespace {

// The defaults suit the tests that expect a Cadenzo.app folder below the root. Those with a
// Contents/MacOS root pass the other flag and an empty tool name together.
Platform makePlatform(std::uint32_t flags = Platform::kFlag_ToolBundle, char const* tool = "Cadenzo") {
    return Platform(&productInfo(), "fxservice", nullptr, flags, tool);
}

// A null folder or file leaves that part out of the path. The check is an EXPECT because gtest's
// ASSERT macros return without a value, which a function returning a string cannot do.
std::string resourcePath(Platform& p, char const* folder, char const* file, bool images) {
    char buffer[1024];
    EXPECT_TRUE(p.getResourcePath(folder, file, buffer, sizeof buffer, images));
    return buffer;
}

}  // namespace

TEST(PlatformPaths, ResourceAndToolPathsFollowTheFlags) {
    Platform p = makePlatform();
    p.init("/pkg");
    EXPECT_STREQ(p.rootPath(), "/pkg");
    EXPECT_EQ(resourcePath(p, nullptr, nullptr, false), "/pkg/Cadenzo.app/Contents/Resources/");
    EXPECT_EQ(resourcePath(p, "fonts", "Inter.ttf", false), "/pkg/Cadenzo.app/Contents/Resources/fonts/Inter.ttf");
    EXPECT_EQ(resourcePath(p, nullptr, nullptr, true), "/pkg/Cadenzo.app/Contents/Resources/images/");
    // A folder without a file gets no slash at the end, whereas the bare resource folder above
    // does end in one. Code that appends a name has to allow for both.
    EXPECT_EQ(resourcePath(p, "sprites", nullptr, true), "/pkg/Cadenzo.app/Contents/Resources/images/sprites");

    char tool[1024];
    ASSERT_TRUE(p.getToolPath("Cadenzo", tool, sizeof tool));
    EXPECT_STREQ(tool, "/pkg/Cadenzo");
    ASSERT_TRUE(p.getToolPath(nullptr, tool, sizeof tool));
    EXPECT_STREQ(tool, "/pkg");

    // A tool path replaces the root as the base of both.
    p.setToolPath(fxx::String("/tools"));
    EXPECT_EQ(resourcePath(p, nullptr, nullptr, false), "/tools/Cadenzo.app/Contents/Resources/");
    ASSERT_TRUE(p.getToolPath("x", tool, sizeof tool));
    EXPECT_STREQ(tool, "/tools/x");

    // Resources one folder up from a Contents/MacOS root.
    Platform q = makePlatform(Platform::kFlag_MacOSRoot, "");
    q.init("/b.bundle/Contents/MacOS");
    // The text is compared as built: the ".." is not folded away, and the absent folder leaves a
    // double slash, which the file system reads as one.
    EXPECT_EQ(resourcePath(q, nullptr, "f", false), "/b.bundle/Contents/MacOS/../Resources//f");

    // A path longer than the buffer is refused, not cut.
    char small[16] = "unchanged";
    // The path needs 38 characters and a terminator, far more than 16 bytes. The buffer starts
    // with text in it so that the next check proves the refusal itself empties it.
    EXPECT_FALSE(p.getResourcePath(nullptr, nullptr, small, sizeof small, false));
    EXPECT_STREQ(small, "");
}

TEST(PlatformPaths, RootIsFoundFromTheServiceBundle) {
    std::optional<fxx::platform::Bundle> bundle = fxx::platform::Bundle::withIdentifier("fxservice");
    ASSERT_TRUE(bundle);
    // No init call here: the root has to come from the bundle with the identifier given to the
    // constructor.
    Platform p = makePlatform();
    // With a tool name the root is the folder that holds the service's bundle.
    EXPECT_EQ(std::string(p.rootPath()) + "/fxservice.xpc", bundle->bundlePath());
    Platform q = makePlatform(Platform::kFlag_MacOSRoot, "");
    EXPECT_EQ(std::string(q.rootPath()), bundle->bundlePath() + "/Contents/MacOS");
    EXPECT_EQ(p.pluginPath().str(), bundle->executablePath());
}

TEST(PlatformPaths, ResolvesVariablesAndRelativePaths) {
    Platform p = makePlatform();
    p.init("/root");
    setenv("FXX_HOST_TEST_DIR", "/opt/test", 1);
    // Removes a value the process may have inherited. An unset variable is expected to expand to
    // nothing, leaving "/file", yet the last check below shows it does not count as equal to an
    // empty string.
    unsetenv("FXX_HOST_TEST_UNSET");
    // Variables whose expansion would never end.
    setenv("FXX_HOST_TEST_SELF", "$(FXX_HOST_TEST_SELF)/x", 1);
    // These two refer to each other, one in each bracket style, so a check for direct
    // self-reference would not be enough. The expected result is an empty path, even where more
    // text follows the variable.
    setenv("FXX_HOST_TEST_A", "$[FXX_HOST_TEST_B]", 1);
    setenv("FXX_HOST_TEST_B", "$(FXX_HOST_TEST_A)", 1);
    struct Case {
        char const* path;
        char const* expected;
    };
    // Only "relative/file" gains the root. A drive letter counts as absolute, and $(ProgramFiles)
    // is expected to become /Applications although this test sets no such variable.
    Case const cases[] = {
        {"$(ProgramFiles)/Halvard/tool", "/Applications/Halvard/tool"},
        {"$[FXX_HOST_TEST_DIR]/file", "/opt/test/file"},
        {"$(FXX_HOST_TEST_UNSET)/file", "/file"},
        {"relative/file", "/root/relative/file"},
        {"C:/Program Files/x", "C:/Program Files/x"},
        {"/absolute/x", "/absolute/x"},
        {"$(FXX_HOST_TEST_SELF)/y", ""},
        {"$(FXX_HOST_TEST_A)", ""},
        {productInfo().corePaths, productInfo().corePaths},
        {productInfo().trackerGuiPath, productInfo().trackerGuiPath},
    };
    for (Case const& c : cases) EXPECT_EQ(p.resolveSlxPath(fxx::String(c.path)).str(), c.expected) << c.path;

    EXPECT_TRUE(Platform::checkVariable("FXX_HOST_TEST_DIR", "/opt/test"));
    EXPECT_FALSE(Platform::checkVariable("FXX_HOST_TEST_DIR", "/opt/tes"));
    EXPECT_FALSE(Platform::checkVariable("FXX_HOST_TEST_UNSET", ""));
}

TEST(PlatformFiles, TemporaryFilesAreUniqueAndPrivate) {
    std::string const folder = fxx::System::getTempPath().str();
    ASSERT_FALSE(folder.empty());
    struct stat folderInfo {};
    ASSERT_EQ(stat(folder.c_str(), &folderInfo), 0);
    // The mask keeps the permission bits, as st_mode also holds the file type.
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
    EXPECT_EQ(folderInfo.st_uid, getuid());

    // The names are copied out because the files must be gone once their owners leave the inner
    // block, and the paths are still needed to check that.
    std::string first, second;
    {
        Platform::TempFile a(".png"), b(".png");
        ASSERT_TRUE(a.valid());
        ASSERT_TRUE(b.valid());
        first = a.path();
        second = b.path();
        EXPECT_NE(first, second);
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(first.rfind(folder + "/", 0), 0u);
        EXPECT_EQ(first.substr(first.size() - 4), ".png");
        struct stat info {};
        ASSERT_EQ(stat(first.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));

    Platform p = makePlatform();
    char buffer[1024];
    // Success returns the caller's own buffer, and the file already exists by then. No object owns
    // it, so the caller removes it.
    ASSERT_EQ(p.getTempFilePath(buffer, sizeof buffer), buffer);
    EXPECT_TRUE(std::filesystem::exists(buffer));
    EXPECT_EQ(std::string(buffer).rfind(folder + "/", 0), 0u);
    std::filesystem::remove(buffer);
    char tiny[4];
    EXPECT_EQ(p.getTempFilePath(tiny, sizeof tiny), nullptr);
}

TEST(PlatformFiles, SavesTheFrameAsRgbaPng) {
    // A 5 x 4 frame whose pixels exist only in the box (1, 1)-(4, 3); bytes B, G, R, A.
    int const w = 5, h = 4;
    fxx::Image::Descriptor d;
    d.size = {w, h};
    d.format = fxx::Image::kFormat_UInt8;
    d.channelMask = fxx::Image::kChannelMask_RGBA;
    // The upper edges are exclusive: x runs from 1 to 3 and y from 1 to 2, which gives 6 of the 20
    // pixels.
    d.dod = fxx::Box(1, 1, 4, 3);
    fxx::Image image(d);
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 4; ++x) {
            // The four formulas give different values in most pixels, so swapped channels show.
            // Pixel (3, 2) holds 30, 40, 105, 203 here and must read back from the file as 105,
            // 40, 30, 203.
            std::uint8_t* p = image.pixel(x, y);
            p[0] = std::uint8_t(10 * x);       // blue
            p[1] = std::uint8_t(20 * y);       // green
            p[2] = std::uint8_t(100 + x + y);  // red
            p[3] = std::uint8_t(200 + x);      // alpha
        }
    fxx::test::TempDir dir;
    std::string const path = dir.file("frame.png");
    Platform p = makePlatform();
    ASSERT_TRUE(p.saveImage(image, path.c_str()));

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str()));
    EXPECT_EQ(png.width, png_uint_32(w));
    EXPECT_EQ(png.height, png_uint_32(h));
    // Must be set after the header is read and before the buffer is sized, since PNG_IMAGE_SIZE
    // depends on the format. The zero stride passed below means rows without padding.
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels outside the box must come out as four zeros, and the file must have the full
            // 5 x 4 size, not that of the box.
            bool const inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            std::uint8_t const* q = &rgba[std::size_t(y * w + x) * 4];
            std::uint8_t const expected[4] = {std::uint8_t(inside ? 100 + x + y : 0), std::uint8_t(inside ? 20 * y : 0),
                                              std::uint8_t(inside ? 10 * x : 0), std::uint8_t(inside ? 200 + x : 0)};
            for (int c = 0; c < 4; ++c) EXPECT_EQ(q[c], expected[c]) << x << "," << y << " channel " << c;
        }

    fxx::Image floats(w, h, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA);
    EXPECT_FALSE(p.saveImage(floats, dir.file("float.png").c_str()));
    EXPECT_FALSE(p.saveImage(image, (dir.path() + "/missing/folder.png").c_str()));
}

TEST(PlatformFiles, RunsTheBrowserWithAnArgumentVector) {
    fxx::test::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/Cadenzo.app/Contents/MacOS");
    std::string const program = dir.path() + "/Cadenzo.app/Contents/MacOS/Cadenzo";
    // Writes its arguments one per line and exits with the number in the request file.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                              "exit \"$(cat \"$3\")\"\n";
    // A newly written file is not executable, and the script could not be started without this.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    Platform p = makePlatform();
    p.setToolPath(fxx::String(dir.path()));

    // The space and semicolon would split the name if it went through a shell. It must arrive
    // whole as the third argument, which is also where the script looks for its exit code.
    std::string const request = dir.file("request; rm -rf x.txt");
    std::ofstream(request) << "0";
    EXPECT_TRUE(p.doBrowser(request.c_str(), false));
    std::ifstream args(dir.path() + "/Cadenzo.app/Contents/MacOS/args");
    std::string a, b, c;
    std::getline(args, a);
    std::getline(args, b);
    std::getline(args, c);
    EXPECT_EQ(a, "-browser");
    EXPECT_EQ(b, "-info");
    EXPECT_EQ(c, request);

    // Replaces the 0 in the file, so the same script now exits with 3, and a nonzero exit must be
    // reported as failure. The last check covers a program that does not exist.
    std::ofstream(request) << "3";
    EXPECT_FALSE(p.doBrowser(request.c_str(), false));
    p.setToolPath(fxx::String(dir.path() + "/nowhere"));
    EXPECT_FALSE(p.doBrowser(request.c_str(), false));
}

TEST(PlatformFiles, ChoosersExpandAndPutBackVariables) {
    auto& script = fxx::platform::PanelScript::shared();
    // The script is one object for the whole process, so it is cleared here and again at the end
    // to keep choices and recorded panels from leaking between tests.
    script.reset();
    fxx::test::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/res/audio");
    std::ofstream(dir.path() + "/res/audio/beat.wav") << "x";
    fxx::FileResourceProvider files;
    fxx::ResourceManager variables(files, fxx::String(dir.path() + "/res"));
    Platform p = makePlatform();

    // Answers are queued before the call that uses them. The panel must open in the expanded
    // folder, while the returned path has the folder's prefix turned back into $(RESOURCES).
    script.queueChoice(dir.path() + "/res/audio/beat.wav");
    fxx::String chosen = p.choosePath(0, fxx::String("$(RESOURCES)/audio"), fxx::String("aif,aiff,wav,mp3"), &variables);
    EXPECT_EQ(chosen.str(), "$(RESOURCES)/audio/beat.wav");
    ASSERT_EQ(script.openPanels().size(), 1u);
    EXPECT_EQ(script.openPanels()[0].directory, dir.path() + "/res/audio");

    script.queueCancel();
    EXPECT_EQ(p.choosePath(0, fxx::String("$(RESOURCES)"), fxx::String("wav"), &variables).length(), 0);

    script.queueChoice(dir.path() + "/res/audio");
    EXPECT_EQ(p.chooseFolder(0, fxx::String("$(RESOURCES)"), &variables).str(), "$(RESOURCES)/audio");
    // The cancelled panel is recorded too, so the folder chooser is the third, at index 2.
    ASSERT_EQ(script.openPanels().size(), 3u);
    EXPECT_TRUE(script.openPanels()[2].canChooseDirectories);
    EXPECT_FALSE(script.openPanels()[2].canChooseFiles);
    script.reset();
}

}  // namespace fxx::Platform_test
