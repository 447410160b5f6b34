// The scripted planar tracker of the stand-in core library, driven through a host of the test's own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "outside/corelib/HVDSolsticeInterface.h"
#include "outside/corelib/KELHost.h"
#include "platform/foundation/FileSystem.h"
#include "tests/support/TempDir.h"

namespace fxx::ScriptedTracker_test {

namespace {

// A byte buffer with its own reference count. The count starts at 0 and the release that brings it
// back to 0 deletes the object, so a Block has to be created with new and held by a counted
// pointer.
class Block : public KELHandle {
public:
    explicit Block(std::string bytes = {}) : bytes_(std::move(bytes)) {}
    std::int32_t addRef() override { return ++count_; }
    std::int32_t removeRef() override {
        // The new count is kept in a local because the member is gone after delete.
        std::int32_t const n = --count_;
        if (n == 0) delete this;
        return n;
    }
    std::int32_t alloc(std::uint64_t size) override {
        // Old contents are dropped: the buffer comes back as size zero bytes.
        bytes_.assign(size, '\0');
        return 0;
    }
    std::int32_t free() override {
        bytes_.clear();
        return 0;
    }
    std::uint64_t size() const override { return bytes_.size(); }
    // The pointer leads straight into the string's storage. It stays good until alloc, free or the
    // last release, which is why unlock has nothing to do.
    void* lock() override { return bytes_.data(); }
    void unlock() override {}
    std::string bytes_;

private:
    std::atomic<std::int32_t> count_{0};
};

// An image of four bytes per pixel, every byte set to 7. A loaded frame therefore reads as
// 07070707, and a destination nobody wrote to cannot pass for a filled one. It is counted and
// deleted in the same way as Block.
class Picture : public KELImage {
public:
    Picture(int w, int h, bool readOnly) : w_(w), h_(h), readOnly_(readOnly), bytes_(std::size_t(w * h * 4), 7) {}
    std::int32_t addRef() override { return ++count_; }
    std::int32_t removeRef() override {
        std::int32_t const n = --count_;
        if (n == 0) delete this;
        return n;
    }
    bool isReadOnly() const override { return readOnly_; }
    std::int32_t getWidth() const override { return w_; }
    std::int32_t getHeight() const override { return h_; }
    // Rows are packed without padding: a picture 2 pixels wide has 8 bytes per row, and row 1
    // starts at byte 8.
    std::int32_t getRowBytes() const override { return w_ * 4; }
    // The interface wants a writable pointer from a const method, hence the cast. It is given for
    // read-only pictures as well, where isReadOnly() is the only sign to keep off. The row must
    // lie in 0..height − 1.
    void* getRowBaseAddress(std::int32_t row) const override {
        return const_cast<unsigned char*>(bytes_.data()) + std::size_t(row) * std::size_t(w_) * 4;
    }
    std::int32_t getImageFormat() const override { return 1; }
    std::int32_t getBitDepth() const override { return 32; }
    bool isBottomUp() const override { return false; }
    double getImageAspect() const override { return 1; }
    bool isPremultiplied() const override { return false; }
    bool isOpaque() const override { return false; }
    double gamma() const override { return 1; }
    std::int32_t splitViews() const override { return 0; }
    bool isPersistent() const override { return false; }
    std::vector<unsigned char> const& bytes() const { return bytes_; }

private:
    int w_, h_;
    bool readOnly_;
    std::vector<unsigned char> bytes_;
    std::atomic<std::int32_t> count_{0};
};

// The start values of one tracked layer. The centre is given in fractions of the frame, so the
// tracker has to multiply by the host's full size to get pixels.
struct Layer : KEL::PT::LayerData {
    Layer(std::uint32_t id, double cx, double cy, bool surface) : id(id), cx(cx), cy(cy), surface(surface) {}
    std::int32_t version() const override { return 4; }
    std::uint32_t layerId() const override { return id; }
    KEL::Ptr<KELStringT<char>> layerName() const override { return {}; }
    // With the ids 11 and 22 used below no layer is selected, yet points are expected for both.
    bool isLayerSelected() const override { return id == 1; }
    std::int32_t reservedQuery() const override { return 0; }
    double time() const override { return 0; }
    double centerX() const override { return cx; }
    double centerY() const override { return cy; }
    double width() const override { return 0.04; }
    double height() const override { return 0.04; }
    bool hasInitialSurface() const override { return false; }
    KEL::Ptr<KEL::PT::Surface> initialSurfacePoints() const override { return {}; }
    bool isLayerActive() const override { return true; }
    std::uint32_t id;
    double cx, cy;
    bool surface;
};

// The table through which the tracker reads its layers and hands back points. Layers are addressed
// by index, while the id travels inside the point data, and the two are kept apart in what is
// stored.
struct Suite : KEL::Suite::PointTrackingSuiteV2 {
    std::int32_t version() const override { return 2; }
    std::uint64_t numPointTrackers() const override { return layers.size(); }
    // The pointer leads into the vector, so layers must not grow while the tracker holds one. An
    // index past the end gives null.
    KEL::PT::LayerData const* pointTracker(std::uint64_t i) const override {
        return i < layers.size() ? &layers[i] : nullptr;
    }
    bool getPointDataRange(std::uint64_t, double&, double&) const override { return false; }
    // The key is the layer's index and the time cut to a whole frame. A second point for the same
    // pair replaces the first, which lets a test see that a later script command wins.
    void setPointData(std::uint64_t index, double time, KEL::View const&, KEL::PT::PointData const& d) override {
        points[{index, int(time)}] = {d.layerId(), d.x(), d.y()};
    }
    void setSurfaceData(std::uint64_t, double, KEL::View const&, KEL::PT::SurfaceData const&) override {}

    struct Stored {
        std::uint32_t id;
        double x, y;
        // Compares the doubles exactly. The test can rely on it because its coordinates are small
        // whole numbers.
        bool operator==(Stored const&) const = default;
    };
    // The ids 11 and 22 differ from the indices 0 and 1, so a mix-up of the two would fail the
    // comparison.
    std::vector<Layer> layers{{11, 0.25, 0.75, false}, {22, 0.5, 0.5, false}};
    std::map<std::pair<std::uint64_t, int>, Stored> points;
};

// A host that answers from fixed values and keeps what the tracker hands back.
class Host : public KELHost {
public:
    // The project text contains a tab so that the record has something to escape. The destination
    // is a writable 2 × 2 picture.
    explicit Host(KEL::HostCallMode mode) : mode_(mode), project(new Block("old\tproject")), destination(new Picture(2, 2, false)) {}
    KEL::HostCallMode getHostCallMode() const override { return mode_; }
    std::int32_t getEffectContext() const override { return mode_ == KEL::kCallMode_Extract ? 2 : 0; }
    // Only handle type 0 exists here; other types get an empty pointer.
    KEL::Ptr<KELHandle> getHandle(std::int32_t type) override { return type == 0 ? project : KEL::Ptr<KELHandle>(); }
    // The bytes are copied by address and size, so zeros inside a blob survive and the handle may
    // go away afterwards. The type is ignored: a second save overwrites the first.
    std::int32_t saveHandle(std::int32_t, KEL::Ptr<KELHandle> const& h) override {
        saved.assign(static_cast<char const*>(h->lock()), h->size());
        h->unlock();
        return 0;
    }
    std::int32_t getPart() const override { return 11; }
    std::int32_t getTotal() const override { return 3; }
    double getTime() const override { return 0; }
    std::int32_t getCurrWidth(std::int32_t* w) const override { return getFullWidth(w); }
    std::int32_t getCurrHeight(std::int32_t* h) const override { return getFullHeight(h); }
    // The comma expression stores the width through the pointer and then returns 0. getFullHeight
    // and getTrim are written in the same way.
    std::int32_t getFullWidth(std::int32_t* w) const override { return *w = 200, 0; }
    std::int32_t getFullHeight(std::int32_t* h) const override { return *h = 100, 0; }
    std::int32_t getFPS(float*) const override { return 0; }
    std::int32_t getPixelAspect(float*) const override { return 0; }
    std::int32_t getNumSources() const override { return 1; }
    // Notes the requested frame and answers each load with a fresh read-only 2 × 1 picture,
    // whatever the frame number. The order in loaded is thus the order of the tracker's requests.
    std::int32_t loadImage(KEL::Ptr<KELImage>* image, KEL::Context const& context) override {
        loaded.push_back(context.frame);
        *image = KEL::Ptr<KELImage>(new Picture(2, 1, true));
        return 0;
    }
    KEL::Ptr<KELImage> getDestination() const override { return destination; }
    bool canSupport(std::int32_t feature) const override { return feature == 38; }
    std::int32_t display(KELImage*) override { return 0; }
    // The end is exclusive: 10 and 13 mean the frames 10, 11 and 12, which agrees with getTotal().
    std::int32_t getTrim(std::int32_t* in, std::int32_t* out) const override { return *in = 10, *out = 13, 0; }
    std::int32_t getTimeCodeType(std::int32_t*) const override { return 5; }
    std::int32_t getQuality(std::int32_t*) const override { return 0; }
    std::int32_t getBitDepth() const override { return 0; }
    std::int32_t getVideoFormat() const override { return 0; }
    std::int32_t progressReport(std::int32_t, std::int32_t) override { return 0; }
    void* getParentWindow() const override { return nullptr; }
    void enterModal() override {}
    void exitModal() override {}
    std::int32_t getHostVersion(std::int32_t*, std::int32_t*, std::int32_t*) const override { return 0; }
    std::int32_t getHostID(std::string*) const override { return 0; }
    void printHostInfo(char const*) const override {}
    void appendLayer(KEL::BakedLayer*) override {}
    std::int32_t reserved0() const override { return 0; }
    std::int32_t reserved1() const override { return 0; }
    std::int32_t reserved2() const override { return 0; }
    std::int32_t reserved3() const override { return 0; }
    double reserved4() const override { return 0; }
    void setTrackingData(KEL::TrackingData const&, std::int32_t) override {}
    KEL::TrackingData getTrackingData(std::int32_t) const override { return {}; }
    void clearTrackingData() override {}
    bool inverseTrackingData() const override { return false; }
    void resetProgressDialog(wchar_t const*) override {}
    std::int32_t reserved5() const override { return 0; }
    std::int32_t reserved6() const override { return 0; }
    char const* effectUuid() const override { return nullptr; }
    bool relativeTrackingData() const override { return false; }
    KELHost* clone() const override { return nullptr; }
    void release() override {}
    void setPluginFeatures(KEL::PluginTraits const&) override {}
    char const* reserved7() const override { return nullptr; }
    void setVRParameters(KEL::VRParameters const&, std::int32_t) override {}
    KEL::VRParameters vrParameters(std::int32_t) const override { return {}; }
    // This 3, the 0.5 and 0.25 of proxyScale() and the 7 of hostID() are the first four values
    // expected in the tracker-host line. Changing one of them means changing that test.
    std::int32_t renderMode() const override { return 3; }
    bool isCleanUpRequired(std::int32_t) const override { return false; }
    std::pair<double, double> proxyScale() const override { return {0.5, 0.25}; }
    std::int32_t viewsCount() const override { return 1; }
    char const* viewName(std::uint32_t) const override { return nullptr; }
    std::int32_t currentView() const override { return 0; }
    std::int32_t getMessageBoxInfo(std::int32_t, KEL::Ptr<KELStringT<char>>*, KEL::Ptr<KELStringT<char>>*,
                                   KEL::Ptr<KELStringT<char>>*) const override {
        return 5;
    }
    std::int32_t setMatteOpacity(std::int32_t) override { return 5; }
    std::int32_t splitViews(std::int32_t) const override { return 0; }
    bool swapViews() const override { return false; }
    double mapToClip(double frame) const override { return frame; }
    bool isFormatExposed(std::int32_t, char const*) const override { return false; }
    double mapToComp(double frame) const override { return frame; }
    std::int32_t defaultCameraType() const override { return 0; }
    bool isSilentModeTurnedOn() const override { return true; }
    void setRenderAnalysisResults(KEL::RenderAnalysisResults const&) override {}
    void setLoggingLevel(std::int32_t) override {}
    std::int32_t loggingLevel() const override { return 0; }
    char const* getOCIOConfig() const override { return nullptr; }
    char const* getOCIODisplayColourspace() const override { return nullptr; }
    char const* getOCIOColourspace() const override { return nullptr; }
    std::int32_t hostID() const override { return 7; }
    double workingSpaceGamma() const override { return 0; }
    std::int32_t compTimeOffset(bool*) const override { return 0; }
    std::int32_t meshStabilizeQuality() const override { return 0; }
    char const* getOCIODisplay() const override { return nullptr; }
    char const* getOCIODisplayView() const override { return nullptr; }
    KEL::Ptr<KELStringT<char>> adobeEffectMatchName() const override { return {}; }
    KEL::Ptr<KELStringT<char>> sessionUuid() const override { return {}; }
    void setSessionUuid(char const*) override {}
    void setObjectRoot(KEL::Ptr<KEL::IRootHandle> const&) override {}
    std::int32_t insertBlendMode() const override { return 0; }
    double insertBlendOpacity() const override { return 1; }
    // The suite is handed out in extract mode only, and under this one name; the version asked for
    // is not looked at. The pointer belongs to the host and lives as long as it does.
    void* fetchSuite(char const* name, std::int32_t) override {
        return mode_ == KEL::kCallMode_Extract && std::strcmp(name, "PointTrackingSuite") == 0 ? &suite : nullptr;
    }
    bool isCallModeOutOfProcess(KEL::HostCallMode m) const override { return m == KEL::kCallMode_Gui; }
    // Only a GUI run has a path, and it ends the run's line in the record.
    std::string pathToGui() const override { return mode_ == KEL::kCallMode_Gui ? "/gui/quire" : ""; }
    std::int32_t resolvePage() const override { return 1; }

    KEL::HostCallMode mode_;
    KEL::Ptr<KELHandle> project;
    // Held as Picture, not as KELImage, so that a test can read bytes() after the run.
    KEL::Ptr<Picture> destination;
    std::string saved;
    std::vector<int> loaded;
    Suite suite;
};

// Opens the library anew for each test and passes it a script by way of an environment variable.
// SetUp is used instead of a constructor so that a failed dlopen stops the test at the assertion.
class ScriptedTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = dlopen(fxx::platform::systemPath("/Library/Plug-Ins/FxPlug/SLXFxPlug_x64.fxplug/Contents/MacOS/SLXFxPlug_x64")
                            .c_str(),
                        RTLD_LAZY | RTLD_LOCAL);
        ASSERT_TRUE(handle) << dlerror();
        auto getSuite = reinterpret_cast<HVDGetSuiteProc>(dlsym(handle, HVD_GET_SUITE_ENTRY));
        suite = getSuite(HVD_SOLSTICE_SUITE_NAME, HVD_SOLSTICE_SUITE_VERSION);
        // Starts the test with an empty record. The variable has to be set by then, since neither
        // std::remove nor the stream in record() takes a null path.
        std::remove(std::getenv("FXX_CORELIB_RECORD"));
    }
    void TearDown() override {
        // Without this the script would still be set for the next test, and the test that expects
        // no tracker would depend on the order of the run. TearDown also runs after a failed
        // SetUp, hence the check of handle.
        unsetenv("FXX_TRACKER_SCRIPT");
        if (handle) dlclose(handle);
    }
    void script(std::string const& text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the variable names it.
        std::ofstream(dir.file("script.txt")) << text;
        setenv("FXX_TRACKER_SCRIPT", dir.file("script.txt").c_str(), 1);
    }
    static std::vector<std::string> record() {
        std::ifstream in(std::getenv("FXX_CORELIB_RECORD"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fxx::test::TempDir dir;
    void* handle = nullptr;
    HVDSolsticeInterface const* suite = nullptr;
};

TEST_F(ScriptedTrackerTest, WithoutAScriptThereIsNoTracker) {
    Host host(KEL::kCallMode_Gui);
    EXPECT_EQ(suite->tracker(&host), HVDStatusNotAvailable);
    // The call itself is still recorded, but nothing about the host follows it.
    EXPECT_EQ(record(), std::vector<std::string>{"tracker"});
}

TEST_F(ScriptedTrackerTest, GuiRunSavesLoadsAndAnswersAsScripted) {
    // Each command starts with the mode it is meant for, or with "any". In this GUI run the
    // "render result 9" line has to be passed over and the 4 of the "any" line returned.
    script("# the user saves a project and looks at two frames\n"
           "gui save QUIRE blob with spaces\n"
           "gui load 0 2\n"
           "render result 9\n"
           "any result 4\n");
    Host host(KEL::kCallMode_Gui);
    EXPECT_EQ(suite->tracker(&host), 4);
    EXPECT_EQ(host.saved, "QUIRE blob with spaces");
    EXPECT_EQ(host.loaded, (std::vector<int>{0, 2}));
    // The first line carries the mode, the effect context, part 11 of a total of 3, the trim
    // points 10 and 13, the size 200 × 100 and the GUI's path. The tab of the project is expected
    // as \x09, and 22 is the length of the saved blob.
    std::vector<std::string> const expected = {
        "tracker\tgui\t0\t11\t3\t10\t13\t200\t100\t/gui/quire",
        "tracker-project\t11\told\\x09project",
        "tracker-save\t0\t22",
        "tracker-frame\t0\t0\t2\t1\t07070707",
        "tracker-frame\t2\t0\t2\t1\t07070707",
        "tracker-end\t4",
    };
    EXPECT_EQ(record(), expected);
}

TEST_F(ScriptedTrackerTest, ExtractionReportsTrackedPointsThroughTheSuite) {
    // The first command moves every layer by (2, −1) per frame. The second sets the layer with
    // index 1 at frame 12 to (5, 6).
    script("extract track 2 -1\n"
           "extract point 1 12 5 6\n");
    Host host(KEL::kCallMode_Extract);
    EXPECT_EQ(suite->tracker(&host), 0);
    // Layer 0 starts at its centre in pixels of the 200 × 100 frame, y up like the layer's
    // fractions: (50, 75); it moves by (2, −1) per frame over the trim range 10..12.
    using Stored = Suite::Stored;
    EXPECT_EQ((host.suite.points[{0, 10}]), (Stored{11, 50, 75}));
    // Two frames after the start: 50 + 2 · 2 = 54 and 75 − 2 · 1 = 73.
    EXPECT_EQ((host.suite.points[{0, 12}]), (Stored{11, 54, 73}));
    // The layer at index 1 starts at (100, 50) and has moved once by frame 11.
    EXPECT_EQ((host.suite.points[{1, 11}]), (Stored{22, 102, 49}));
    EXPECT_EQ((host.suite.points[{1, 12}]), (Stored{22, 5, 6})) << "a later command replaces the point";
    // Two layers over three frames. The map lookups above would add a missing key, but such an
    // entry would already have failed its own comparison.
    EXPECT_EQ(host.suite.points.size(), 6u);
}

TEST_F(ScriptedTrackerTest, TheHostsAnswersAreRecordedOnRequest) {
    script("any host\n");
    Host host(KEL::kCallMode_Render);
    // Without a result command the run answers 0.
    EXPECT_EQ(suite->tracker(&host), 0);
    std::vector<std::string> const lines = record();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "tracker-host\t3\t0.5\t0.25\t7\t1\t0") << "after the run's and the project's lines";
}

TEST_F(ScriptedTrackerTest, RenderFillsTheDestination) {
    script("render fill 10 20 30 40\n");
    Host host(KEL::kCallMode_Render);
    EXPECT_EQ(suite->tracker(&host), 0);
    std::vector<unsigned char> expected;
    // Four pixels of the 2 × 2 destination, each with the script's four bytes in the order given.
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {10, 20, 30, 40});
    EXPECT_EQ(host.destination->bytes(), expected);
}

}  // namespace

}  // namespace fxx::ScriptedTracker_test
