// Clip and output files: stills, lists and patterns.
#include <gtest/gtest.h>

#include "core/System.h"
#include "host/fxservice/FrameFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::FrameFiles_test {

using fxservice::ClipFiles;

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

TEST(FrameFiles, ClipsAreStillsListsOrPatterns) {
    fxx::test::TempDir dir;
    for (int i : {0, 1, 2, 4}) fxx::System::writeFile(fxx::String(dir.file("p" + std::to_string(i) + ".png")), fxx::StringBuffer(fxx::String("x")));
    std::optional<ClipFiles> const still = ClipFiles::of({dir.file("p0.png")}, "-i", nullptr);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->still());
    EXPECT_EQ(still->fileOf(9), dir.file("p0.png"));
    EXPECT_FALSE(still->missing({0, 1, 50}));

    std::optional<ClipFiles> const list = ClipFiles::of({dir.file("p1.png"), dir.file("p2.png")}, "--layer matte", nullptr);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->still());
    EXPECT_EQ(list->frameCount(), 2);
    EXPECT_EQ(list->fileOf(1), dir.file("p2.png"));
    EXPECT_EQ(list->fileOf(2), "");
    EXPECT_EQ(list->missing({0, 1, 2}), "frame 2 lies past the last of the 2 files of --layer matte");

    std::optional<ClipFiles> const pattern = ClipFiles::of({dir.file("p%d.png")}, "-i", nullptr);
    ASSERT_TRUE(pattern);
    EXPECT_FALSE(pattern->frameCount());
    EXPECT_FALSE(pattern->missing({0, 1, 2}));
    EXPECT_EQ(pattern->missing({1, 2, 3, 4, 5}), "frame 3 is missing: no file " + dir.file("p3.png") + " (-i " + dir.file("p%d.png") + ")");

    std::optional<ClipFiles> const gone = ClipFiles::of({dir.file("p1.png"), dir.file("nope.png")}, "-i", nullptr);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->missing({0}), "cannot open " + dir.file("nope.png"));
}

}  // namespace fxx::FrameFiles_test
