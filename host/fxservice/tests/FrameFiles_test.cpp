// Clip and output files: stills, lists and sequences, and a sequence's extent from the files on disk.
#include <gtest/gtest.h>

#include "core/System.h"
#include "host/fxservice/FrameFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::FrameFiles_test {

using fxservice::ClipRequest;
using fxservice::FrameSpan;
using fxservice::openClip;

namespace {

// Writes a single character, not an image: the tests below hold only as long as openClip goes by
// file names and existence and decodes nothing.
void touch(fxx::test::TempDir const& dir, std::string const& name) {
    fxx::System::writeFile(fxx::String(dir.file(name)), fxx::StringBuffer(fxx::String("x")));
}

}  // namespace

// A pattern is filled in whether or not several frames are written, and its width is a minimum:
// 123 through %02d gives f_123.png. A plain name gets a four-digit number before its extension
// only when several is true; the dot in dir.v2 belongs to the directory, so there the number goes
// at the end. An empty path is the refusal, here for two conversions or a %s.
TEST(FrameFiles, PatternsFillInTheFrameNumber) {
    struct Case {
        std::string output;
        std::int64_t frame;
        bool several;
        std::string path;
    } const cases[] = {
        {"f_%04d.png", 12, true, "f_0012.png"}, {"f_%d.png", 12, false, "f_12.png"},
        {"f_%02d.png", 123, true, "f_123.png"}, {"out.png", 7, true, "out.0007.png"},
        {"out.png", 7, false, "out.png"},        {"dir.v2/out", 3, true, "dir.v2/out.0003"},
        {"a%d%d.png", 1, true, ""},              {"a%s.png", 1, true, ""},
    };
    for (Case const& c : cases) EXPECT_EQ(fxservice::framePath(c.output, c.frame, c.several), c.path) << c.output;
}

TEST(FrameFiles, ClipsAreStillsListsOrSequences) {
    fxx::test::TempDir dir;
    for (int i : {0, 1, 2, 4}) touch(dir, "p" + std::to_string(i) + ".png");
    std::string error;
    auto const still = openClip({dir.file("p0.png")}, "-i", {}, &error);
    ASSERT_TRUE(still) << error;
    // One plain file is a still even though its name ends in a digit, and a still has no extent.
    EXPECT_TRUE(still->still());
    EXPECT_FALSE(still->extent());

    auto const list = openClip({dir.file("p1.png"), dir.file("p2.png")}, "--layer matte", {}, &error);
    ASSERT_TRUE(list) << error;
    EXPECT_FALSE(list->still());
    ASSERT_TRUE(list->extent());
    // A list is numbered by position from 0, not by the digits in its names: p1 and p2 become
    // frames 0 and 1.
    EXPECT_EQ(list->extent()->first, 0);
    EXPECT_EQ(list->extent()->last, 1);
    EXPECT_EQ(list->files(), (std::vector<std::string>{dir.file("p1.png"), dir.file("p2.png")}));

    EXPECT_FALSE(openClip({dir.file("p1.png"), dir.file("nope.png")}, "-i", {}, &error));
    EXPECT_EQ(error, "cannot open " + dir.file("nope.png") + ": no such file");
    // The second argument is the option as the user typed it, which the refusal repeats at its
    // start.
    EXPECT_FALSE(openClip({dir.file("p%d.png"), dir.file("p1.png")}, "-i", {}, &error));
    EXPECT_EQ(error, "-i takes one pattern (" + dir.file("p%d.png") + ") or a list of files, not both");
    EXPECT_FALSE(openClip({dir.file("p%d%d.png")}, "-i", {}, &error));
}

// A sequence's clip is the run of consecutive numbers on disk around the frame asked for (the
// first run without one), or the stated extent, every file of which must exist.
TEST(FrameFiles, ASequenceIsTheConsecutiveFilesAroundTheFrameAskedFor) {
    fxx::test::TempDir dir;
    // 1-5 and 8-9, padded to four digits; files of other widths and names are not frames.
    for (int i : {1, 2, 3, 4, 5, 8, 9}) touch(dir, "s_" + std::string(i < 10 ? "000" : "00") + std::to_string(i) + ".png");
    // Read loosely, s_006.png and s_00007.png would fill the gap at 6 and 7 and join the two runs
    // into 1-9.
    for (char const* other : {"s_006.png", "s_00007.png", "s_0006.png.tmp", "t_0006.png", "s_x006.png"}) touch(dir, other);
    std::string const pattern = dir.file("s_%04d.png");
    EXPECT_EQ(fxservice::sequenceNumbers(pattern), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 8, 9}));
    struct Case {
        ClipRequest request;
        std::optional<FrameSpan> extent;  // nothing: refused
        // Null means that the clip opens without a warning; a refused case must give a text, since
        // the search below would otherwise be handed a null pointer. The run 1-5 warns because 8
        // and 9 lie beyond its gap, while 8-9 reaches the last file and stays silent.
        char const* message;              // the refusal or the warning, when there is one
    } const cases[] = {
        {{}, FrameSpan{1, 5}, "stops at frame 5 (no file"},
        {{std::nullopt, 3}, FrameSpan{1, 5}, "stops at frame 5"},
        {{std::nullopt, 9}, FrameSpan{8, 9}, nullptr},
        {{std::nullopt, 6}, std::nullopt, "frame 6 is missing: no file"},
        {{std::nullopt, 0}, std::nullopt, "has files numbered 1 to 9"},
        {{FrameSpan{2, 4}, std::nullopt}, FrameSpan{2, 4}, nullptr},
        {{FrameSpan{4, 8}, std::nullopt}, std::nullopt, "frame 6 of --clip 4-8 is missing"},
    };
    for (Case const& c : cases) {
        // The trace shows -1 for a request without a frame, as 0 is itself one of the cases.
        SCOPED_TRACE(c.request.near.value_or(-1));
        std::string error, warning;
        auto const clip = openClip({pattern}, "-i", c.request, &error, &warning);
        ASSERT_EQ(bool(clip), bool(c.extent)) << error;
        if (clip) {
            ASSERT_TRUE(clip->extent());
            EXPECT_EQ(clip->extent()->first, c.extent->first);
            EXPECT_EQ(clip->extent()->last, c.extent->last);
            if (c.message) EXPECT_NE(warning.find(c.message), std::string::npos) << warning;
            else EXPECT_EQ(warning, "");
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
    // No matching file is a refusal too, and the caller may pass null for the error text.
    EXPECT_FALSE(openClip({dir.file("none_%04d.png")}, "-i", {}, nullptr));
}

}  // namespace fxx::FrameFiles_test
