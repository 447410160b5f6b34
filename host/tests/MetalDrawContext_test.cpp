// On-screen controls drawn through the device cache, the renderer and the overlays' drawing
// context into the software GPU's textures; the draws it recorded and the pixels it rasterised.
#include "host/MetalDrawContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/SystemLog.h"

namespace fxx::MetalDrawContext_test {

namespace {

using DC = fxx::Overlay::DrawContext;
using Pixels = std::set<std::pair<int, int>>;

// A host tile of w × h pixels on a surface of surfaceHeight rows, on the default device.
struct Tile {
    // A surfaceHeight of 0 makes the surface as high as the tile. A larger one leaves rows outside
    // the tile's bounds, which the viewport test relies on.
    Tile(int w, int h, int surfaceHeight = 0, OSType format = kCVPixelFormatType_32BGRA,
         std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice())
        : device(device) {
        surface = IOSurfaceCreate({std::size_t(w), std::size_t(surfaceHeight ? surfaceHeight : h), format});
        tile.setIOSurface(surface);
        tile.setImagePixelBounds({0, 0, w, h});
        tile.setTilePixelBounds({0, 0, w, h});
        // The renderer's cache finds the device by this number, so it must belong to the device
        // whose records are read afterwards.
        tile.setDeviceRegistryID(device->registryID());
        // The records are kept by the device, not by the tile, so earlier draws are dropped here.
        // Making another tile on the same device therefore also discards what the first one
        // recorded.
        device->clearRecords();
    }
    // Painted pixels as (x, memory row); rows run bottom-up on the host's surfaces.
    Pixels painted() const {
        Pixels out;
        // The surface is locked before its address is taken and unlocked with the same options.
        IOSurfaceLock(surface, kIOSurfaceLockReadOnly, nullptr);
        auto const* base = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(surface));
        for (std::size_t y = 0; y < IOSurfaceGetHeight(surface); ++y)
            for (std::size_t x = 0; x < IOSurfaceGetWidth(surface); ++x)
                if (base[y * IOSurfaceGetBytesPerRow(surface) + x * 4 + 3]) out.insert({int(x), int(y)});
        IOSurfaceUnlock(surface, kIOSurfaceLockReadOnly, nullptr);
        return out;
    }
    std::vector<MTLDrawRecord> draws() const { return device->drawRecords(); }

    std::shared_ptr<MTLDevice> device;
    IOSurfaceRef surface;
    FxImageTile tile;
};

// One frame drawn by a function on a fresh draw context.
template <class Draw>
void frame(Tile& t, Draw const& draw) {
    // The destination is set before drawing, because the renderer takes its queue and viewport
    // from it, and commit comes last so that the draws are on record when the caller reads them.
    MTLDrawContext dc(nullptr);
    dc.mtlRenderer->setDestinationImage(t.tile);
    // Opaque white gives drawn pixels a non-zero alpha, which is what painted() looks for.
    dc.setColor(fxx::Pixel{1, 1, 1, 1});
    draw(dc);
    dc.mtlRenderer->commit();
}

TEST(MetalDrawContext, PrimitivesBecomeStripsOfTheRenderer) {
    fxx::Point2D const tri[3] = {{1, 1}, {9, 1}, {5, 7}};
    fxx::Point2D const five[5] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    fxx::Point2D const cubic[4] = {{0, 0}, {2, 8}, {6, 8}, {8, 0}};
    struct Case {
        char const* name;
        DC::PrimitiveType type;
        fxx::Point2D const* points;
        int count;
        DC::DrawMode mode;
        std::vector<std::pair<MTLPrimitiveType, std::uint64_t>> draws;  // type and vertex count
    };
    // Builds the expectation of n separate strips with two vertices each, one per line segment.
    auto lines = [](int n) { return std::vector<std::pair<MTLPrimitiveType, std::uint64_t>>(n, {MTLPrimitiveTypeLineStrip, 2}); };
    // A polygon of three points gives three segments, the last one closing it. Five points taken
    // in pairs give two segments and drop the fifth. A line or cubic with the wrong number of
    // points draws nothing. A cubic's 51 vertices make 50 segments, and an ellipse's 73 make 72.
    Case const cases[] = {
        {"closed polygon", DC::Polygon, tri, 3, DC::Outline, lines(3)},
        {"segment pairs ignore an odd point", DC::Lines, five, 5, DC::Outline, lines(2)},
        {"line", DC::Line, tri, 2, DC::Outline, lines(1)},
        {"line of three points", DC::Line, tri, 3, DC::Outline, {}},
        {"cubic", DC::Cubic, cubic, 4, DC::Outline, {{MTLPrimitiveTypeLineStrip, 51}}},
        {"cubic of three points", DC::Cubic, cubic, 3, DC::Outline, {}},
        {"filled rectangle", DC::Rectangle, tri, 2, DC::Fill, {{MTLPrimitiveTypeTriangleStrip, 4}}},
        {"rectangle frame", DC::Rectangle, tri, 2, DC::Outline, lines(4)},
        {"ellipse outline", DC::Ellipse, tri, 2, DC::Outline, {{MTLPrimitiveTypeLineStrip, 73}}},
    };
    for (Case const& c : cases) {
        // A new tile for each case clears the device's records, so the draws compared belong to
        // that case alone.
        Tile t(16, 16);
        frame(t, [&](MTLDrawContext& dc) { dc.drawPrimitive(c.type, c.points, c.count, c.mode, nullptr); });
        std::vector<std::pair<MTLPrimitiveType, std::uint64_t>> got;
        for (MTLDrawRecord const& r : t.draws()) {
            got.emplace_back(r.primitiveType, r.vertexCount);
            EXPECT_TRUE(r.rejected.empty()) << c.name << ": " << r.rejected;
        }
        EXPECT_EQ(got, c.draws) << c.name;
        EXPECT_TRUE(t.device->validationErrors().empty()) << c.name;
    }
}

TEST(MetalDrawContext, FilledEllipsesAreRingsHalfAUnitApart) {
    struct Case {
        fxx::Point2D radii;
        std::vector<float> rings;  // the x radius of each outline drawn
    };
    // Both radii shrink by 0.5 per ring until one of them is no longer positive. From (-1, 1.2)
    // the sign is dropped, giving (1, 1.2) and (0.5, 0.7); the next would be (0, 0.2), so two
    // rings are drawn. With (3, 0) one radius is already zero and there are none.
    Case const cases[] = {
        {{2, 2}, {2, 1.5f, 1, 0.5f}},
        {{-1, 1.2f}, {1, 0.5f}},
        {{3, 0}, {}},
    };
    for (Case const& c : cases) {
        Tile t(16, 16);
        fxx::Point2D const pts[2] = {{8, 8}, c.radii};
        frame(t, [&](MTLDrawContext& dc) { dc.drawPrimitive(DC::Ellipse, pts, 2, DC::Fill, nullptr); });
        auto draws = t.draws();
        // Must stop the test on a mismatch, since the loop indexes the expected rings by the
        // number of draws.
        ASSERT_EQ(draws.size(), c.rings.size());
        for (std::size_t i = 0; i < draws.size(); ++i) {
            ASSERT_EQ(draws[i].vertexCount, 73u);
            // The first point of each ring is the centre plus the x radius, in vertex space
            // (pixels about the 16 × 16 viewport's centre).
            EXPECT_FLOAT_EQ(draws[i].vertices[0].first, 8 + c.rings[i] - 8) << i;
        }
    }
}

TEST(MetalDrawContext, FilledRectangleCoversItsPixelsAndOnlyThem) {
    Tile t(20, 12);
    fxx::Overlay::Rect const rect{3, 2, 11, 7};
    frame(t, [&](MTLDrawContext& dc) { dc.drawRect(rect, DC::Fill, nullptr); });
    // Screen coordinates run up from the bottom left, as the surface's rows do.
    Pixels expected;
    // The right and top edges are exclusive: x runs from 3 to 10 and y from 2 to 6, which makes 40
    // pixels. Comparing whole sets catches spilled pixels as well as missing ones.
    for (int y = 2; y < 7; ++y)
        for (int x = 3; x < 11; ++x) expected.insert({x, y});
    EXPECT_EQ(t.painted(), expected);
}

TEST(MetalDrawContext, MatricesApplyToTheirCallOnly) {
    Tile t(16, 16);
    fxx::Matrix shift;
    shift.translate(fxx::Point4D{5, 3, 0, 0});
    fxx::Point2D const line[2] = {{0, 0}, {2, 0}};
    std::size_t depthBefore = 0, depthAfter = 0;
    // The depth is read on both sides of the first draw to show that its matrix is popped again,
    // and the second draw shows that the transform itself is back to what it was.
    frame(t, [&](MTLDrawContext& dc) {
        depthBefore = dc.mtlRenderer->matrixDepth();
        dc.drawPrimitive(DC::Line, line, 2, DC::Outline, &shift);
        depthAfter = dc.mtlRenderer->matrixDepth();
        dc.drawPrimitive(DC::Line, line, 2, DC::Outline, nullptr);
    });
    EXPECT_EQ(depthBefore, depthAfter);
    auto draws = t.draws();
    ASSERT_EQ(draws.size(), 2u);
    // (0, 0) shifted to (5, 3): vertex (5 − 8, (16 − 3) − 8).
    EXPECT_EQ(draws[0].vertices[0], std::make_pair(-3.0f, 5.0f));
    // Unshifted, (0, 0) becomes (0 - 8, (16 - 0) - 8).
    EXPECT_EQ(draws[1].vertices[0], std::make_pair(-8.0f, 8.0f));
}

// The palette's colour reaches the renderer with the draw after it; text draws nothing.
TEST(MetalDrawContext, ColourReachesTheRendererAndTextDrawsNothing) {
    Tile t(8, 8);
    fxx::Point2D const line[2] = {{0, 0}, {4, 0}};
    frame(t, [&](MTLDrawContext& dc) {
        dc.setColor(dc.getColor(DC::Gold, false));
        dc.drawText({1, 1}, "label", 0, 1);
        dc.drawPrimitive(DC::Line, line, 2, DC::Outline, nullptr);
    });
    auto draws = t.draws();
    // A single record, that of the line, shows that the text left none.
    ASSERT_EQ(draws.size(), 1u);
    // The frame starts with white, whose green is 1, so a green of about 0.843 proves that the new
    // colour arrived.
    EXPECT_FLOAT_EQ(draws[0].color[1], 215.0f / 255.0f);
    EXPECT_TRUE(t.tile.ioSurface());
}

TEST(MetalRenderer, ViewportSitsAtTheBottomOfATallerSurface) {
    // Bounds 100 × 50 on a surface 64 rows high: viewport origin (0, 14), size 100 × 50.
    Tile t(100, 50, 64);
    FxMTLRenderer r(nullptr);
    r.setDestinationImage(t.tile);
    r.drawLineAtPoints({{0, 0}, {100, 50}});
    // Copied before commit, so the checks below do not depend on what the renderer keeps
    // afterwards.
    std::vector<FxMTLRenderer::Vertex2D> const v = r.vertices();
    r.commit();
    auto draws = t.draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].viewport.originX, 0);
    // The surface has 64 rows and the tile 50, so the viewport starts at 64 - 50 = 14.
    EXPECT_EQ(draws[0].viewport.originY, 14);
    EXPECT_EQ(draws[0].viewport.width, 100);
    EXPECT_EQ(draws[0].viewport.height, 50);
    EXPECT_EQ(draws[0].viewportSize[0], 100);
    EXPECT_EQ(draws[0].viewportSize[1], 50);
    EXPECT_EQ(draws[0].pipelineLabel, "OSC Pipeline State");
    // (0, 0) becomes (−W/2, H/2), (W, H) becomes (W/2, −H/2).
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].x, -50);
    EXPECT_EQ(v[0].y, 25);
    EXPECT_EQ(v[1].x, 50);
    EXPECT_EQ(v[1].y, -25);
    // The line runs from the bottom-left corner of the tile, row 14 of the surface ...
    EXPECT_TRUE(t.painted().count({0, 14}));
    // The row just before the viewport stays unpainted, so the offset is exact and not merely
    // large enough.
    EXPECT_FALSE(t.painted().count({0, 13}));
}

TEST(MetalRenderer, MatrixStackKeepsItsBottom) {
    FxMTLRenderer r(nullptr);
    // A new renderer starts with two matrices. The first pop removes one, and the second is
    // ignored because the last matrix must remain.
    EXPECT_EQ(r.matrixDepth(), 2u);
    r.popMatrix();
    EXPECT_EQ(r.matrixDepth(), 1u);
    r.popMatrix();
    EXPECT_EQ(r.matrixDepth(), 1u);
    // The most recently pushed matrix acts first: scale by 2, then translate by (1, 0).
    FxMTLRenderer::Matrix44 translate = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    FxMTLRenderer::Matrix44 scale = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    r.pushMatrix(translate);
    r.pushMatrix(scale);
    // A point is doubled and then moved, so x becomes 2x + 1. In the opposite order it would
    // become 2(x + 1), and element 12, the x translation, would be 2.
    EXPECT_EQ(r.transform()[0], 2);
    EXPECT_EQ(r.transform()[12], 1);
}

TEST(MetalDeviceCache, QueuePoolOfFivePerDeviceAndFormat) {
    // A device of its own keeps the count of five independent of queues other tests have used.
    auto device = MTLRegisterDevice("pool test device");
    std::vector<std::unique_ptr<Tile>> tiles;
    std::vector<std::unique_ptr<FxMTLRenderer>> renderers;
    for (int i = 0; i < 6; ++i) {
        tiles.push_back(std::make_unique<Tile>(4, 4, 0, kCVPixelFormatType_32BGRA, device));
        renderers.push_back(std::make_unique<FxMTLRenderer>(nullptr));
        // Setting the destination takes a queue from the pool, and the renderer holds it until
        // commit.
        renderers.back()->setDestinationImage(tiles.back()->tile);
    }
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(renderers[i]->commandQueue()) << i;
    EXPECT_FALSE(renderers[5]->commandQueue()) << "the sixth open pass finds no queue";
    renderers[5]->drawLineAtPoints({{0, 0}, {3, 3}});
    renderers[5]->commit();  // nothing to give back
    EXPECT_TRUE(device->drawRecords().empty());

    // The queue is remembered before commit gives it back. With the other four still held it is
    // the only free one, so the next renderer must receive this very queue.
    std::shared_ptr<MTLCommandQueue> given = renderers[2]->commandQueue();
    renderers[2]->commit();
    FxMTLRenderer next(nullptr);
    next.setDestinationImage(tiles[5]->tile);
    EXPECT_EQ(next.commandQueue(), given);
    next.commit();
    // Returns the remaining queues, without which the final check for queues in use would fail.
    for (int i : {0, 1, 3, 4}) renderers[i]->commit();

    // A queue that no item holds changes nothing.
    auto foreign = device->newCommandQueue();
    FxMTLDeviceCache::deviceCache().returnCommandQueueToCache(foreign);
    // Goes through the items of all devices in the shared cache, so a queue left in use by an
    // earlier test of the process would show here too.
    for (auto const& item : FxMTLDeviceCache::deviceCache().deviceCaches())
        for (auto const& e : item->commandQueueCache()) EXPECT_FALSE(e.inUse);
}

TEST(MetalDeviceCache, FormatsDevicesAndFailures) {
    // The cache exists before the device joins the system.
    FxMTLDeviceCache& cache = FxMTLDeviceCache::deviceCache();
    auto device = MTLRegisterDevice("format test device");
    // Counts the cache items for this device and format; one item means that later frames reuse it
    // instead of adding another.
    auto countFor = [&](MTLPixelFormat f) {
        int n = 0;
        for (auto const& item : cache.deviceCaches()) n += item->gpuDevice() == device && item->pixelFormat() == f;
        return n;
    };
    // A device the cache has not seen is not found by the device lookup, only made by the others.
    EXPECT_FALSE(cache.deviceWithRegistryID(device->registryID()));
    Tile floatTile(4, 4, 0, kCVPixelFormatType_128RGBAFloat, device);
    {
        FxMTLRenderer first(nullptr);
        first.setDestinationImage(floatTile.tile);
        first.drawLineAtPoints({{0, 0}, {3, 0}});
        first.commit();
    }
    EXPECT_EQ(countFor(MTLPixelFormatRGBA32Float), 1);
    // A refused draw is still recorded, with the reason in rejected, so the count is one even
    // though nothing was drawn.
    ASSERT_EQ(device->drawRecords().size(), 1u);
    EXPECT_FALSE(device->drawRecords()[0].rejected.empty()) << "the first frame finds no texture";
    // Cleared so that the record at index 0 below is the second frame's.
    device->clearRecords();
    {
        FxMTLRenderer second(nullptr);
        second.setDestinationImage(floatTile.tile);
        second.drawLineAtPoints({{0, 0}, {3, 0}});
        second.commit();
    }
    EXPECT_EQ(countFor(MTLPixelFormatRGBA32Float), 1);
    ASSERT_EQ(device->drawRecords().size(), 1u);
    EXPECT_TRUE(device->drawRecords()[0].rejected.empty()) << device->drawRecords()[0].rejected;
    EXPECT_EQ(device->drawRecords()[0].pipelinePixelFormat, MTLPixelFormatRGBA32Float);

    // Emptied first so that the last line read below comes from the lookup that follows.
    fxx::platform::SystemLog::clear();
    FxImageTile odd;
    odd.setIOSurface(IOSurfaceCreate({2, 2, IOSurfaceFourCC("L008"), 1}));
    // An unknown surface format falls back to half float and is logged, not refused.
    EXPECT_EQ(FxMTLDeviceCache::MTLPixelFormatForImageTile(odd), MTLPixelFormatRGBA16Float);
    auto lines = fxx::platform::SystemLog::lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Got an unexpected pixel format in the IOSurface: L008");

    auto bare = MTLRegisterDevice("no shaders", false);
    // With no shader library the pipeline cannot be built, and the queue lookup for that device
    // then fails too.
    EXPECT_FALSE(cache.oscPipelineStateWithRegistryID(bare->registryID(), MTLPixelFormatBGRA8Unorm));
    EXPECT_FALSE(cache.commandQueueWithRegistryID(bare->registryID(), MTLPixelFormatBGRA8Unorm));
    // rfind with start position 0 tests for a prefix, leaving the rest of the error text open.
    EXPECT_EQ(fxx::platform::SystemLog::lines().back().rfind("Error generating OSC pipeline state: ", 0), 0u);
    EXPECT_FALSE(cache.commandQueueWithRegistryID(0xdead, MTLPixelFormatBGRA8Unorm));
}

}  // namespace

}  // namespace fxx::MetalDrawContext_test
