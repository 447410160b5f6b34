// The tracker host's own answers, the layers and results it exchanges with the engine, the entry
// helper and the extraction of tracks from the engine's results.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <type_traits>
#include <string>
#include <vector>

#include "core/Log.h"
#include "tracking/KELHostSLX.h"
#include "tracking/ParamTrackSet.h"
#include "tracking/QuireExtractedParamData.h"
#include "tracking/QuireHelper.h"

namespace fxx::TrackerHost_test {

namespace {

using fxx::Point2D;
using Layers = std::vector<PointTrackingSuite::LayerDataSLX>;

// Pieces are joined without separators, so the tests look for parts of messages rather than whole
// lines.
struct Capture : fxx::LogHandler {
    using fxx::LogHandler::operator<<;
    fxx::LogHandler& operator<<(char const* text) override {
        lines += text;
        return *this;
    }
    std::string lines;
};

// A host completed with fixed answers: a 200 × 100 frame and the layers the test gives.
class TestHost : public KELHostSLX {
public:
    using KELHostSLX::KELHostSLX;
    std::int32_t getPart() const override { return 0; }
    std::int32_t getTotal() const override { return 10; }
    double getTime() const override { return 0; }
    // The current size is the full size, so no scaling between the two enters the expected
    // coordinates.
    std::int32_t getCurrWidth(std::int32_t* w) const override { return getFullWidth(w); }
    std::int32_t getCurrHeight(std::int32_t* h) const override { return getFullHeight(h); }
    // The comma expression stores the width and then yields 0 for success; a null pointer is
    // answered with 4 and nothing is written.
    std::int32_t getFullWidth(std::int32_t* w) const override { return w ? (*w = width, 0) : 4; }
    std::int32_t getFullHeight(std::int32_t* h) const override { return h ? (*h = height, 0) : 4; }
    std::int32_t getFPS(float*) const override { return 0; }
    std::int32_t getPixelAspect(float*) const override { return 0; }
    // Every request for an image is refused with 6 and the pointer is left alone. The engine in
    // these tests is a plain function that asks for none.
    std::int32_t loadImage(KEL::Ptr<KELImage>*, KEL::Context const&) override { return 6; }
    std::int32_t getTrim(std::int32_t*, std::int32_t*) const override { return 0; }
    std::int32_t getBitDepth() const override { return 0; }
    std::int32_t getVideoFormat() const override { return 0; }
    std::int32_t progressReport(std::int32_t, std::int32_t) override { return 0; }
    void* getParentWindow() const override { return nullptr; }
    std::int32_t getHostID(std::string*) const override { return 0; }
    // The copy belongs to the caller, who gives it back through release(). The hosts the tests
    // declare themselves live on the stack, so release() must not be called on those.
    KELHost* clone() const override { return new TestHost(*this); }
    void release() override { delete this; }
    std::int32_t compTimeOffset(bool*) const override { return 0; }
    // Hands out whatever the test has put into the layers member, so a test that needs layers
    // fills it before calling initialize().
    void initializePointTrackerVec(Layers& out) override { out = layers; }
    fxx::String pathToQuireGui() const override { return fxx::String("/gui"); }

    Layers layers;
    std::int32_t width = 200, height = 100;
};

// The engine: runs the test's function with the host.
struct Engine : QuireEngine {
    // Calling an empty std::function throws, so an engine without a function answers 0 instead.
    // The last part of the entry test launches one like that.
    std::int32_t quireMain(KELHost* host) override { return run ? run(host) : 0; }
    // Keeps each text in order, which lets a test check both the wording and the number of calls.
    void usage(HVDEffect*, char const* text) override { usages.push_back(text); }
    std::function<std::int32_t(KELHost*)> run;
    std::vector<std::string> usages;
};

TEST(TrackerHost, SuitesHandlesAndFixedAnswers) {
    fxx::QuireProjectData project;
    project.setData("abc", 3);
    TestHost gui(KEL::kCallMode_Gui, kQuireGuiMode_Track, &project);
    gui.initialize();
    TestHost mask(KEL::kCallMode_Gui, kQuireGuiMode_Mask, &project);
    mask.initialize();
    // This constructor takes no modes. The checks below show what that means: the host counts as a
    // render event, refuses saveHandle, and has an empty GUI path.
    TestHost extract(&project, nullptr);
    extract.initialize();

    struct Case {
        KELHostSLX* host;
        char const* name;
        std::int32_t version;
        bool answers;
    };
    // Names are compared with their case. Versions 2, 0 and −1 get an answer and 3 does not, so a
    // request fails for a version that is too high, not for one that is low. The point suite
    // exists for tracking and for extraction but not for masks, and the extraction host has no
    // host suite.
    Case const cases[] = {
        {&gui, "PointTrackingSuite", 2, true},   {&gui, "PointTrackingSuite", 3, false},
        {&mask, "PointTrackingSuite", 1, false}, {&gui, "HalvardHostSuite", 0, true},
        {&gui, "HalvardHostSuite", -1, true},    {&gui, "HalvardHostSuite", 3, false},
        {&gui, "halvardhostsuite", 1, false},    {&extract, "HalvardHostSuite", 1, false},
        {&extract, "PointTrackingSuite", 1, true},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.host->fetchSuite(c.name, c.version) != nullptr, c.answers) << c.name << " " << c.version;
    EXPECT_EQ(gui.fetchSuite(nullptr, 1), nullptr);

    // Handle 0: the project's bytes, copied once; the same handle every time.
    KEL::Ptr<KELHandle> h = gui.getHandle(0);
    // ASSERT rather than EXPECT, because the next line dereferences the handle.
    ASSERT_TRUE(h);
    EXPECT_EQ(std::string(static_cast<char const*>(h->lock()), h->size()), "abc");
    h->unlock();
    // The project grows to seven bytes after the first request, yet the handle must still report
    // three. That shows the block is a copy and does not follow the project.
    project.setData("changed", 7);
    EXPECT_EQ(gui.getHandle(0).get(), h.get());
    EXPECT_EQ(gui.getHandle(0)->size(), 3u);
    EXPECT_FALSE(gui.getHandle(2));

    // Only the GUI launch saves, and only types 0 and 1.
    KEL::Ptr<KELHandle> block(new KELHandleImp);
    block->alloc(2);
    std::memcpy(block->lock(), "xy", 2);
    block->unlock();
    // The refused saves come first, and the project must still read "changed" after them. A
    // refusal that wrote its bytes anyway would show up as "xy" before the accepted save is made.
    EXPECT_EQ(gui.saveHandle(2, block), 6);
    EXPECT_EQ(extract.saveHandle(0, block), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(project.data()), project.size()), "changed");
    EXPECT_EQ(gui.saveHandle(0, block), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(project.data()), project.size()), "xy");

    for (int f : {2, 7, 8, 19, 32, 35, 38}) EXPECT_TRUE(gui.canSupport(f)) << f;
    for (int f : {0, 6, 39, 64}) EXPECT_FALSE(gui.canSupport(f)) << f;
    std::int32_t a = 0, b = 0, c = 0;
    // One null pointer among the three is enough for a refusal, and then nothing is stored through
    // the valid ones either: a is still 0.
    EXPECT_EQ(gui.getHostVersion(&a, nullptr, &c), 6);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(gui.getHostVersion(&a, &b, &c), 0);
    // Packs the three parts into one number for a single comparison: 18 · 10000 + 5 · 100 + 2 =
    // 180502.
    EXPECT_EQ(a * 10000 + b * 100 + c, 180502);
    EXPECT_EQ(gui.pathToGui(), "/gui");
    EXPECT_EQ(extract.pathToGui(), "");
    EXPECT_FALSE(gui.isTypeOfRenderEvent());
    EXPECT_TRUE(extract.isTypeOfRenderEvent());
    EXPECT_EQ(gui.getEffectContext(), 2);
    EXPECT_EQ(mask.getEffectContext(), 0);

    // A copy keeps only the modes.
    TestHost copy(gui);
    // TestHost::clone() goes through this same copy constructor, so a cloned host starts without a
    // project and without suites too.
    EXPECT_EQ(copy.project(), nullptr);
    EXPECT_EQ(copy.getHostCallMode(), KEL::kCallMode_Gui);
    EXPECT_EQ(copy.fetchSuite("HalvardHostSuite", 1), nullptr);
}

TEST(TrackerHost, ImagesAndBlocksLentToTheEngine) {
    struct Case {
        fxx::Image::Format format;
        KELImageSLXSrc::ByteOrder order;
        std::int32_t code;
        std::int32_t depth;
    };
    // The code depends on the pixel format and the byte order together, as the three 8-bit rows
    // show. The depth is that of a whole RGBA pixel for 8-bit (4 · 8 = 32) and float (4 · 32 =
    // 128), but 16 for half, the width of a single channel. It therefore cannot be turned into
    // bytes per pixel without looking at the format.
    Case const cases[] = {
        {fxx::Image::kFormat_UInt8, KELImageSLXSrc::kByteOrder1, 0, 32},
        {fxx::Image::kFormat_UInt8, KELImageSLXSrc::kByteOrder0, 1, 32},
        {fxx::Image::kFormat_UInt8, KELImageSLXSrc::kByteOrder3, 6, 32},
        {fxx::Image::kFormat_Half, KELImageSLXSrc::kByteOrder0, 3, 16},
        {fxx::Image::kFormat_Float, KELImageSLXSrc::kByteOrder2, 12, 128},
    };
    for (Case const& c : cases) {
        boost::intrusive_ptr<fxx::Image> image(new fxx::Image(4, 4, c.format, fxx::Image::kChannelMask_RGBA));
        KELImageSLXSrc src(image, true, KEL::kCallMode_Gui, c.order);
        EXPECT_EQ(src.getImageFormat(), c.code);
        EXPECT_EQ(src.getBitDepth(), c.depth);
    }
    // The base address is pixel (0, 0) of the image's coordinates, whatever row is asked for.
    std::vector<std::uint8_t> memory(64 * 64 * 4);
    fxx::Image::Descriptor d;
    d.size = {64, 64};
    d.dod = fxx::Box{10, 20, 30, 40};
    boost::intrusive_ptr<fxx::Image> window(new fxx::Image(d, memory.data() + 20 * 4096 + 10 * 4, 4096));
    KELImageSLXSrc src(window, false, KEL::kCallMode_Render, KELImageSLXSrc::kByteOrder3);
    EXPECT_EQ(src.getRowBaseAddress(0), memory.data());
    EXPECT_EQ(src.getRowBaseAddress(17), memory.data());
    EXPECT_EQ(src.getRowBytes(), 4096);
    // A source without an image must still answer; its code 9 differs from all the codes in the
    // table above.
    EXPECT_EQ(KELImageSLXSrc(nullptr, true, KEL::kCallMode_Gui, KELImageSLXSrc::kByteOrder0).getImageFormat(), 9);

    // What the engine asks of every image beyond its pixels, through the interface.
    KELImage const& lent = src;
    EXPECT_EQ(lent.getImageAspect(), 1.0);
    EXPECT_FALSE(lent.isPremultiplied());
    EXPECT_FALSE(lent.isOpaque());
    EXPECT_EQ(lent.gamma(), 1.0);
    EXPECT_EQ(lent.splitViews(), 0);
    EXPECT_FALSE(lent.isPersistent());

    KELHandleImp block;
    static_assert(std::is_base_of_v<KELBaseHandle, KELHandleImp>, "the host's block is a base handle");
    EXPECT_EQ(block.alloc(0), 0);
    EXPECT_EQ(block.size(), 0u);
    block.alloc(5);
    // Locks are counted. Two locks and one unlock leave the block locked, and only the second
    // unlock releases it, so each lock needs its own unlock.
    block.lock();
    block.lock();
    block.unlock();
    EXPECT_TRUE(block.locked());
    block.unlock();
    EXPECT_FALSE(block.locked());
}

TEST(TrackerHost, LayersAndTheDataWrapper) {
    Layers layers;
    // Positions go in centred on the frame with y up, and are stored from 0 to 1 with y down: (x +
    // 0.5, 0.5 − y). The centre (0, 0) becomes (0.5, 0.5) and the corner (−0.5, 0.5) becomes (0,
    // 0).
    QuireHelper::AddPointToTrackerVec(layers, 5, "Centre", true, true, Point2D{0, 0}, 16.0f / 9.0f);
    QuireHelper::AddPointToTrackerVec(layers, 6, "Corner", false, true, Point2D{-0.5f, 0.5f}, 1.0f);
    QuireHelper::AddPinToTrackerVec(layers, 7, "Pin", false, false, Point2D{-0.5f, 0.5f}, Point2D{0.5f, 0.5f},
                                    Point2D{0.5f, -0.5f}, Point2D{-0.5f, -0.5f});
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].centerX(), 0.5);
    EXPECT_EQ(layers[0].centerY(), 0.5);
    // The width comes from a float, and 0.04f widened to double is not the double 0.04. Exact
    // equality holds only against the widened float.
    EXPECT_EQ(layers[0].width(), double(0.04f));
    // The height is the width times the aspect, about 0.0711, which makes the box square in
    // pixels: on a 1920 × 1080 frame both sides measure 76.8.
    EXPECT_NEAR(layers[0].height(), 0.04 * 16 / 9, 1e-6);
    EXPECT_FALSE(layers[0].initialSurfacePoints());
    EXPECT_EQ(layers[1].centerX(), 0.0);
    EXPECT_EQ(layers[1].centerY(), 0.0);
    EXPECT_EQ(layers[2].width(), 0.25);
    EXPECT_EQ(layers[2].height(), 0.25);
    KEL::Ptr<KEL::PT::Surface> s = layers[2].initialSurfacePoints();
    ASSERT_TRUE(s);
    // The pin's corners go in as top left, top right, bottom right, bottom left, but the surface
    // lists bottom left, bottom right, top left, top right and the centre. The top left corner
    // (−0.5, 0.5) is thus stored as (0, 0) at point 2. The extraction test depends on this same
    // order.
    double const expected[5][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}, {0.5, 0.5}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(s->surface().point(k).x(), expected[k][0]) << k;
        EXPECT_EQ(s->surface().point(k).y(), expected[k][1]) << k;
    }
    // A box's initial surface: bottom left, bottom right, top left, top right, centre.
    PointTrackingSuite::LayerDataSLX box(1, "box", false, false, true, 0, 0.5, 0.5, 0.2, 0.1);
    // Half the size is taken from or added to the centre: 0.5 − 0.2 / 2 = 0.4 and 0.5 + 0.1 / 2 =
    // 0.55. The tolerance is needed because these decimals have no exact binary form.
    EXPECT_NEAR(box.initialSurfacePoints()->surface().point(0).x(), 0.4, 1e-12);
    EXPECT_NEAR(box.initialSurfacePoints()->surface().point(3).y(), 0.55, 1e-12);
    // Both pointers are held at the same time, so the second string cannot reuse the address of
    // the first. Different addresses therefore prove that each call makes a new string.
    KEL::Ptr<KELStringT<char>> n1 = layers[1].layerName(), n2 = layers[1].layerName();
    EXPECT_NE(n1.get(), n2.get());
    EXPECT_STREQ(n1->string(), "Corner");

    EXPECT_EQ(QuireHelper::quireHashLayerID("hello"), 0x248bfa47u);  // published MurmurHash3 value
    EXPECT_EQ(QuireHelper::quireHashLayerID(""), 1u) << "the hash of no bytes is 0, which names no layer";

    // The suite over a wrapper for frames 10..12.
    QuireDataWrapper wrapper(10, 12);
    EXPECT_EQ(wrapper.frameCount(), 3);
    TestHost host(nullptr, &wrapper);
    // The layers have to be in place before initialize(), so that the suite finds three trackers.
    host.layers = layers;
    host.initialize();
    PointTrackingSuite& suite = *host.pointTrackingSuite();
    ASSERT_EQ(suite.numPointTrackers(), 3u);
    PointDataSLX p;
    p.layer = 6;
    p.x_ = 3;
    p.y_ = 4;
    // Index 1 holds layer 6, which matches the record. The time 11.9 is cut down to frame 11, not
    // rounded to 12.
    suite.setPointData(1, 11.9, KEL::View(), p);  // frame 11
    suite.setPointData(0, 11, KEL::View(), p);    // another layer's record: dropped
    suite.setPointData(9, 11, KEL::View(), p);    // no such index: dropped
    suite.setPointData(1, 13, KEL::View(), p);    // outside the range: dropped
    PointDataSLX out;
    // The suite is addressed by tracker index, the wrapper by layer number.
    EXPECT_TRUE(wrapper.GetPoint(6, 11, out));
    EXPECT_EQ(out.x(), 3);
    // Frame 12 being empty rules out two mistakes at once: rounding 11.9 up, and moving the record
    // sent for frame 13 back to the last frame.
    EXPECT_FALSE(wrapper.GetPoint(6, 12, out));
    EXPECT_FALSE(wrapper.GetPoint(5, 11, out));
    double first = 0, last = 0;
    EXPECT_TRUE(suite.getPointDataRange(0, first, last));
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 12);
    // Without a wrapper there is no range, but both outputs are written all the same, replacing
    // the 10 and 12 from the call before. They come out with first above last, an empty range that
    // a minimum or maximum over real frames can start from.
    PointTrackingSuite bare(nullptr, nullptr);
    EXPECT_FALSE(bare.getPointDataRange(0, first, last));
    EXPECT_EQ(first, std::numeric_limits<double>::max());
    EXPECT_EQ(last, -std::numeric_limits<double>::max());
}

TEST(TrackerHost, EntryResultsUsageAndLogLines) {
    struct Case {
        std::int32_t engine;
        std::int32_t launch, render;
        bool logged;
    };
    // A launch answers 0 whatever the engine returns, while a render passes the engine's code on.
    // Of these codes only 4 is logged as a render error, but every non-zero one is logged as a
    // launch error.
    Case const cases[] = {{0, 0, 0, false}, {4, 0, 4, true}, {8, 0, 8, false}, {1, 0, 1, false}};
    for (Case const& c : cases) {
        Capture capture;
        fxx::Log log(&capture);
        Engine engine;
        engine.run = [&](KELHost*) { return c.engine; };
        QuireHelper helper(&engine, nullptr);
        TestHost gui(KEL::kCallMode_Gui, kQuireGuiMode_Track, nullptr);
        EXPECT_EQ(helper.LaunchQuireUI(&gui), c.launch);
        // Comparing the whole list also shows that one launch makes exactly one usage call. It has
        // to come before QuireRender, so that only the launch is judged.
        EXPECT_EQ(engine.usages, std::vector<std::string>{"Launch Quire Track"});
        EXPECT_EQ(helper.QuireRender(&gui), c.render);
        // The launch and the render write to the same capture, so the two messages are told apart
        // by their prefixes.
        EXPECT_EQ(capture.lines.find("quire render error: ") != std::string::npos, c.logged) << c.engine;
        EXPECT_EQ(capture.lines.find("launch UI error: ") != std::string::npos, c.engine != 0) << c.engine;
    }
    Engine engine;
    QuireHelper helper(&engine, nullptr);
    EXPECT_EQ(helper.LaunchQuireUI(nullptr), 6);
    EXPECT_EQ(helper.FetchQuirePtData(nullptr), 6);
    TestHost mask(KEL::kCallMode_Gui, kQuireGuiMode_Mask, nullptr);
    helper.LaunchQuireUI(&mask);
    // The list holds just this one entry, so the launch with a null host was refused before it
    // reached usage().
    EXPECT_EQ(engine.usages, std::vector<std::string>{"Launch Quire Mask"});
}

// The extraction: the engine reports, per frame, a point for the point track's layer (pixels of a
// 200 × 100 frame, y down) and a surface for the corner pin's, except the frames the case leaves
// out.
TEST(TrackerHost, ExtractionBuildsTracksAndBridgesOnlyTrailingGaps) {
    fxx::ParamTrackSet set;
    set.append(std::make_unique<fxx::ParamTrackSet::PtTrack>(0, fxx::String("Center"), fxx::String("center"), true));
    set.append(std::make_unique<fxx::ParamTrackSet::CPTrack>(1, fxx::String("Pin"), fxx::String("tl"),
                                                             fxx::String("tr"), fxx::String("br"), fxx::String("bl"), true));
    // The engine knows a layer only by its number, which is the hash of the track's parameter
    // name; a corner pin uses the first of its four, "tl". The engine below has to report under
    // these same numbers, or the tracks find no data.
    std::uint32_t const pointLayer = QuireHelper::quireHashLayerID("center");
    std::uint32_t const pinLayer = QuireHelper::quireHashLayerID("tl");

    // Over ten frames, a gap at frame 8 or 9 is filled from the last sample before it, while a gap
    // further back drops the track. With frame 8 missing, frame 9 also gets 0.7, although the
    // engine did report 0.9 for it. Each track is judged by itself: when only the point lacks
    // frame 0, the point track goes and the pin stays.
    struct Case {
        char const* name;
        int missingPoint;    // −1: none
        int missingSurface;  // −1: none
        std::vector<float> xs;  // expected point track x per frame, empty: dropped
        bool pinKept;
    };
    // x pixel 20·f + 100 → centred (20 f + 100) / 200 − 0.5 = 0.1 f.
    Case const cases[] = {
        {"complete", -1, -1, {0, .1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f, .9f}, true},
        {"last frame missing", 9, -1, {0, .1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f, .8f}, true},
        {"second last missing", 8, -1, {0, .1f, .2f, .3f, .4f, .5f, .6f, .7f, .7f, .7f}, true},
        {"earlier gap", 7, 4, {}, false},
        {"first frame missing", 0, -1, {}, true},
    };
    for (Case const& c : cases) {
        // A new wrapper for each case matters: points left over from an earlier case would fill
        // the gap that this one leaves.
        QuireDataWrapper wrapper(0, 9);
        Engine engine;
        // The engine writes straight into the wrapper, not through the suite. setExtractedData
        // runs it by way of the helper and then builds the tracks from what the wrapper holds.
        engine.run = [&](KELHost*) {
            for (int f = 0; f < 10; ++f) {
                if (f != c.missingPoint) {
                    PointDataSLX p;
                    p.layer = pointLayer;
                    p.x_ = 20.0 * f + 100;
                    // Half of the 100-pixel height, so the centred y is 0.5 − 50 / 100 = 0 in
                    // every frame.
                    p.y_ = 50;
                    wrapper.SetPoint(f, p);
                }
                if (f != c.missingSurface) {
                    SurfaceDataSLX s;
                    s.layer = pinLayer;
                    for (int k = 0; k < 5; ++k) s.points[k] = PointSLX(40.0 * k, 0);
                    wrapper.SetSurface(f, s);
                }
            }
            return 0;
        };
        QuireHelper helper(&engine, nullptr);
        TestHost host(nullptr, &wrapper);
        fxx::QuireExtractedParamData data;
        EXPECT_EQ(data.setExtractedData(helper, wrapper, host, &set, 0, 9), 0) << c.name;
        std::size_t const expectedTracks = (c.xs.empty() ? 0 : 1) + (c.pinKept ? 1 : 0);
        // The lines below use tracks()[0] and back(), which are undefined on an empty list, so a
        // wrong count has to end the test here.
        ASSERT_EQ(data.tracks().size(), expectedTracks) << c.name;
        if (!c.xs.empty()) {
            // Tracks keep the order of the set, so the point track is first when it was kept. The
            // pin is last whether or not the point track was dropped, which is why it is read with
            // back(). The casts are unchecked and rely on this order.
            auto const& t = static_cast<fxx::QuireExtractedParamData::PtTrack const&>(*data.tracks()[0]);
            ASSERT_EQ(t.samples.size(), 10u) << c.name;
            for (int f = 0; f < 10; ++f) {
                EXPECT_NEAR(t.samples[f].x, c.xs[f], 1e-6) << c.name << " frame " << f;
                EXPECT_NEAR(t.samples[f].y, 0.0, 1e-6) << c.name;
            }
        }
        if (c.pinKept) {
            auto const& pin = static_cast<fxx::QuireExtractedParamData::CornerPinTrack const&>(*data.tracks().back());
            // Surface points 0..4 lie at x 0, 40, 80, 120, 160: tl takes point 2, tr 3, br 1, bl 0.
            EXPECT_NEAR(pin.lists[0][0].x, 80 / 200.0 - 0.5, 1e-6);
            EXPECT_NEAR(pin.lists[1][0].x, 120 / 200.0 - 0.5, 1e-6);
            EXPECT_NEAR(pin.lists[2][0].x, 40 / 200.0 - 0.5, 1e-6);
            EXPECT_NEAR(pin.lists[3][0].x, -0.5, 1e-6);
            // Every surface point has pixel y 0, the top edge, which becomes 0.5 − 0 / 100 = 0.5.
            EXPECT_NEAR(pin.lists[4][0].y, 0.5, 1e-6);
        }
    }

    // A failing engine adds nothing and leaves the range of a new value.
    QuireDataWrapper wrapper(0, 9);
    Engine engine;
    engine.run = [](KELHost*) { return 4; };
    QuireHelper helper(&engine, nullptr);
    TestHost host(nullptr, &wrapper);
    host.width = 1;  // a frame of one pixel divides by 1
    fxx::QuireExtractedParamData data;
    EXPECT_EQ(data.setExtractedData(helper, wrapper, host, &set, 3, 9), 4);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(data.lastFrame(), 0);
    // The conversion is x / width − 0.5 and 0.5 − y / height. Pixel (100, 50) is the middle of a
    // 200 × 100 frame, and pixel (0, 0) is its top left corner.
    EXPECT_EQ(fxx::QuireExtractedParamData::QuireToKYR(100, 50, 200, 100), (Point2D{0, 0}));
    EXPECT_EQ(fxx::QuireExtractedParamData::QuireToKYR(0, 0, 200, 100), (Point2D{-0.5f, 0.5f}));
}

// The field tools over images of their own memory: frame row r and field row r hold the byte r
// (mod 251) in every channel, the bytes around each image's memory are guards.
struct Picture {
    // The buffer starts as two guards of 64 bytes side by side, and the pixel rows are inserted
    // between them. The image is made last, because inserting can move the buffer and the image
    // works on its address. For the same reason a Picture should not be copied: the copy's image
    // would still use the first buffer.
    Picture(int width, int height, fxx::Box dod, int seed) : bytes(std::size_t(kGuard) * 2, 0xA5) {
        fxx::Image::Descriptor d;
        d.size = {width, height};
        d.format = fxx::Image::kFormat_UInt8;
        d.channelMask = fxx::Image::kChannelMask_RGBA;
        d.dod = dod;
        int const rowBytes = dod.width() * 4;
        bytes.insert(bytes.begin() + kGuard, std::size_t(rowBytes) * std::size_t(dod.height()), 0);
        // The byte follows the row's coordinate, not its place in memory: a box that starts at row
        // 4 with seed 0 begins with byte 4. The modulus 251 keeps rows 256 apart distinguishable,
        // with row 0 holding 0 and row 256 holding 5.
        for (int y = dod.y0; y < dod.y1; ++y)
            std::fill_n(bytes.begin() + kGuard + std::ptrdiff_t(y - dod.y0) * rowBytes, rowBytes, std::uint8_t((y + seed) % 251));
        image.reset(new fxx::Image(d, bytes.data() + kGuard, rowBytes));
    }
    // The byte of pixel (x, y)'s first channel.
    int at(int x, int y) const { return *image->pixel(x, y); }
    // One loop checks both guards, going inward from each end. It notices stray writes up to 64
    // bytes before or after the pixels.
    bool guardsKept() const {
        for (std::size_t i = 0; i < std::size_t(kGuard); ++i)
            if (bytes[i] != 0xA5 || bytes[bytes.size() - 1 - i] != 0xA5) return false;
        return true;
    }
    static constexpr int kGuard = 64;
    // Declared before the image, so the image is released first, while the memory it uses still
    // exists.
    std::vector<std::uint8_t> bytes;
    boost::intrusive_ptr<fxx::Image> image;
};

TEST(TrackerHost, FieldToolsPairRowsOfFramesTwiceTheFieldsHeight) {
    Picture const frame(4, 1080, fxx::Box{0, 0, 4, 1080}, 0);
    for (bool upper : {true, false}) {
        // Seed 100 makes the old content differ from the copied rows: row 10 holds 110 beforehand
        // and must hold 20 or 21 afterwards.
        Picture field(4, 540, fxx::Box{0, 0, 4, 540}, 100);
        QuireHelper::StripFieldFromFrame(*frame.image, *field.image, upper);
        EXPECT_EQ(field.at(0, 10), upper ? 20 : 21);
        // Field row r takes frame row 2r for the upper field and 2r + 1 for the lower. The last
        // row, 539, therefore takes 1078 or 1079, whose bytes are 74 and 75.
        EXPECT_EQ(field.at(3, 539), (upper ? 1078 : 1079) % 251);
        EXPECT_TRUE(field.guardsKept());
    }
    // Heights not 2 : 1, or another format: nothing happens.
    Picture odd(4, 541, fxx::Box{0, 0, 4, 541}, 100);
    // Twice 541 is 1082, not 1080, so the field must keep its old byte, 10 + 100 = 110.
    QuireHelper::StripFieldFromFrame(*frame.image, *odd.image, true);
    EXPECT_EQ(odd.at(0, 10), 110);
    boost::intrusive_ptr<fxx::Image> const floats(new fxx::Image(4, 540, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA));
    QuireHelper::StripFieldFromFrame(*floats, *odd.image, true);
    EXPECT_EQ(odd.at(0, 10), 110);

    // Line doubling: frame rows 2i and 2i + 1 from field row i.
    Picture const field(4, 540, fxx::Box{0, 0, 4, 540}, 0);
    Picture doubled(4, 1080, fxx::Box{0, 0, 4, 1080}, 200);
    QuireHelper::InterpolateFrameFromField(*field.image, *doubled.image, false);
    EXPECT_EQ(doubled.at(1, 20), 10);
    EXPECT_EQ(doubled.at(1, 21), 10);
    // Frame row 1079 comes from field row 539, whose byte is 539 − 2 · 251 = 37.
    EXPECT_EQ(doubled.at(2, 1079), 539 % 251);
    EXPECT_TRUE(doubled.guardsKept());
}

// Images whose data boxes differ: each row copy takes only the columns both hold, rows outside
// either box are left alone, and nothing is written past the narrower image's memory.
TEST(TrackerHost, FieldToolsStayInsideBothDataBoxes) {
    Picture const wide(16, 40, fxx::Box{0, 4, 16, 40}, 0);  // the frame's rows 0..3 hold nothing
    // Only columns 5 to 8 have memory here, 16 bytes a row. Copying all 16 columns of the frame
    // would write 64 bytes, and from the last row that would run into the guard.
    Picture narrow(16, 20, fxx::Box{5, 0, 9, 20}, 100);
    QuireHelper::StripFieldFromFrame(*wide.image, *narrow.image, true);
    EXPECT_TRUE(narrow.guardsKept());
    EXPECT_EQ(narrow.at(5, 1), 100 + 1) << "frame row 2 lies outside the frame's data box";
    // Field row 2 takes frame row 4, the first row the frame holds, so this is the first row to
    // change. Row 19 takes frame row 38 in the same way, checked at the last shared column.
    EXPECT_EQ(narrow.at(5, 2), 4);
    EXPECT_EQ(narrow.at(8, 19), 38);

    // The field holds only columns 6 and 7 and rows 2 to 19, so frame rows 0 to 3 and all other
    // columns must keep their old bytes.
    Picture const small(16, 20, fxx::Box{6, 2, 8, 20}, 0);
    Picture big(16, 40, fxx::Box{0, 0, 16, 40}, 100);
    QuireHelper::InterpolateFrameFromField(*small.image, *big.image, false);
    EXPECT_TRUE(big.guardsKept());
    EXPECT_EQ(big.at(5, 10), 110) << "a column the field does not hold";
    // Frame rows 10 and 11 both come from field row 5. Columns 6 and 7 are the two edges of what
    // the images share, so a copy that is one column off would show here or in column 5.
    EXPECT_EQ(big.at(6, 10), 5);
    EXPECT_EQ(big.at(7, 11), 5);
    EXPECT_EQ(big.at(6, 3), 103) << "field row 1 lies outside the field's data box";
}

}  // namespace

}  // namespace fxx::TrackerHost_test
