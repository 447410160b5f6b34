// The frame pipeline: frames in order, read one ahead and written one behind in bounded memory,
// and a failure that stops the run with one line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/System.h"
#include "host/fxservice/FrameFiles.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/Pipeline.h"
#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::Pipeline_test {

namespace {

constexpr OSType kFloat = kCVPixelFormatType_128RGBAFloat;

// Frame i is a flat 16x9 picture whose red is i / 16, so any pixel tells which frame it came from:
// frame 5 holds 0.3125. Sixteenths are exact in binary floating point, which lets the tests
// compare them for equality. The returned pattern matches the names written here.
std::string writeFrames(fxx::test::TempDir const& dir, int count) {
    for (int i = 0; i < count; ++i) {
        IOSurfaceRef const f = fxtest::makeFrame(kFloat, 16, 9, [i](int, int) { return std::array<float, 4>{float(i) / 16, 0, 0, 1}; });
        std::string const path = dir.file("in_" + std::to_string(i) + ".exr");
        EXPECT_TRUE(fxservice::writeFrame(f, path, *fxservice::outputFormatOf(path, fxservice::Depth::kFloat, true, nullptr), nullptr));
    }
    return dir.file("in_%d.exr");
}

// A sequence wired to a real clip, with a plain copy in place of an effect. The sequence holds raw
// pointers to members and its render captures this, so the object must stay where it was built
// until the run is over.
struct PipelineRun {
    // Shared with the clip, so a test can still ask the pool for its count after the run.
    std::shared_ptr<fxservice::SurfacePool> inputs = std::make_shared<fxservice::SurfacePool>(kFloat);
    fxservice::SurfacePool outputs{kFloat};
    std::unique_ptr<fxservice::ClipFrames> clip;
    fxservice::Sequence sequence;
    // Frame numbers in the order the render was called with them, noted on entry.
    std::vector<std::int64_t> rendered;

    PipelineRun(fxx::test::TempDir const& dir, std::string const& pattern, int count) {
        clip = std::make_unique<fxservice::ClipFrames>(fxservice::openClip({pattern}, "-i", {}, nullptr), inputs);
        for (int i = 0; i < count; ++i) sequence.frames.push_back(i);
        sequence.clips = {clip.get()};
        sequence.format = *fxservice::outputFormatOf("x.exr", fxservice::Depth::kFloat, true, nullptr);
        sequence.outputs = &outputs;
        // Holds the folder by reference: the caller's TempDir has to outlive the run.
        sequence.outputPath = [&dir](std::int64_t f) { return dir.file("out_" + std::to_string(f) + ".exr"); };
        // The "render": the frame the clip holds for f, copied into the reused memory.
        sequence.render = [this](std::int64_t f, IOSurfaceRef reuse, std::string*) {
            rendered.push_back(f);
            IOSurfaceRef const in = clip->frame(f);
            // A null reuse means there is no surface to take over yet. Either way the output must
            // have the input's size and format, since the copy below takes its length from the
            // input alone.
            IOSurfaceRef const out = reuse ? reuse : IOSurfaceCreate({16, 9, kFloat});
            IOSurfaceLock(in, kIOSurfaceLockReadOnly, nullptr);
            IOSurfaceLock(out, 0, nullptr);
            std::memcpy(IOSurfaceGetBaseAddress(out), IOSurfaceGetBaseAddress(in), IOSurfaceGetAllocSize(in));
            IOSurfaceUnlock(out, 0, nullptr);
            IOSurfaceUnlock(in, kIOSurfaceLockReadOnly, nullptr);
            return out;
        };
    }
};

}  // namespace

TEST(Pipeline, FramesComeOutInOrderInBoundedMemory) {
    fxx::test::TempDir dir;
    // Four times the bound of three checked below, so a run that kept a surface for every frame
    // would exceed it.
    int const count = 12;
    PipelineRun run(dir, writeFrames(dir, count), count);
    ASSERT_EQ(fxservice::runSequence(run.sequence), 0);
    std::vector<std::int64_t> expected;
    for (int i = 0; i < count; ++i) expected.push_back(i);
    EXPECT_EQ(run.rendered, expected);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(fxtest::exrRead(dir.file("out_" + std::to_string(i) + ".exr")).at(3, 3, 0), float(i) / 16) << i;
    // One frame read ahead of the one rendered (and the one the reader works on); one being written
    // while the next renders.
    EXPECT_LE(run.inputs->made(), 3u);
    EXPECT_LE(run.outputs.made(), 3u);
}

TEST(Pipeline, AFailureStopsTheRunWithOneLine) {
    fxx::test::TempDir dir;
    PipelineRun run(dir, writeFrames(dir, 8), 8);
    // Copied before the member is replaced; calling run.sequence.render from the new lambda would
    // call itself without end.
    auto const copy = run.sequence.render;
    run.sequence.render = [&](std::int64_t f, IOSurfaceRef reuse, std::string* error) -> IOSurfaceRef {
        // Returns before the copying render is reached, so frame 4 never enters run.rendered.
        if (f == 4) {
            *error = "frame 4 refused";
            return nullptr;
        }
        return copy(f, std::move(reuse), error);
    };
    std::ostringstream err;
    // The run reports on this process's std::cerr. The old buffer goes back before the checks, as
    // err is a local that std::cerr must not outlive.
    std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
    int const status = fxservice::runSequence(run.sequence);
    std::cerr.rdbuf(saved);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "fxservice: frame 4 refused\n");
    EXPECT_EQ(run.rendered, (std::vector<std::int64_t>{0, 1, 2, 3}));  // and 4, which failed
    // Nothing after the failed frame is written.
    for (int i = 4; i < 8; ++i) EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("out_" + std::to_string(i) + ".exr"))));
}

}  // namespace fxx::Pipeline_test
