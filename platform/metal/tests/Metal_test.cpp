#include "platform/metal/Metal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace fxx::Metal_test {

namespace {

// What the on-screen-control pipeline binds: vertices in pixels about the viewport's centre (y up),
// the viewport size, the colour.
struct Draw {
    MTLPrimitiveType type;
    // Flat x, y pairs: two floats make one vertex, so the vertex count is half the length.
    std::vector<float> xy;
    // Bound as 8 raw bytes, so it has to stay two 32-bit integers. It follows the viewport's size,
    // not the surface's, where the two differ.
    std::int32_t size[2];
    float colour[4];
};

class MetalTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = MTLCreateSystemDefaultDevice();
        ASSERT_TRUE(device);
        // The tests compare exact counts of records and validation errors, so whatever earlier
        // tests left on the shared device has to go first.
        device->clearRecords();
    }

    std::shared_ptr<MTLRenderPipelineState> pipeline(MTLPixelFormat format) {
        auto library = device->newDefaultLibrary();
        MTLRenderPipelineDescriptor d;
        d.label = "test pipeline";
        d.vertexFunction = library->newFunctionWithName("OSCVertexShader");
        d.fragmentFunction = library->newFunctionWithName("OSCFragmentShader");
        d.colorAttachments[0].pixelFormat = format;
        MTLError error;
        auto state = device->newRenderPipelineStateWithDescriptor(d, &error);
        // A non-fatal check, since GoogleTest's fatal ones need a function returning void. On
        // failure the null state is still returned to the caller.
        EXPECT_TRUE(state) << error.localizedDescription;
        return state;
    }

    // One pass over the texture: clear to transparent, then the draws.
    void pass(std::shared_ptr<MTLTexture> const& texture, std::shared_ptr<MTLRenderPipelineState> const& state,
              MTLViewport viewport, std::vector<Draw> const& draws) {
        auto queue = device->newCommandQueue();
        auto buffer = queue->commandBuffer();
        buffer->setLabel("test buffer");
        buffer->enqueue();
        auto descriptor = MTLRenderPassDescriptor::renderPassDescriptor();
        descriptor->colorAttachments[0]->texture = texture;
        descriptor->colorAttachments[0]->loadAction = MTLLoadActionClear;
        // Alpha 0 is what the read-back takes for an unpainted pixel, so the clear has to be
        // transparent.
        descriptor->colorAttachments[0]->clearColor = MTLClearColorMake(0, 0, 0, 0);
        auto encoder = buffer->renderCommandEncoderWithDescriptor(*descriptor);
        ASSERT_TRUE(encoder);
        encoder->setRenderPipelineState(state);
        encoder->setViewport(viewport);
        for (Draw const& d : draws) {
            // Positions go to vertex slot 0, the size to vertex slot 1 and the colour to fragment
            // slot 0. Lengths here are in bytes, while the draw call counts vertices: 8 floats are
            // 32 bytes but 4 vertices.
            encoder->setVertexBytes(d.xy.data(), d.xy.size() * sizeof(float), 0);
            encoder->setVertexBytes(d.size, 8, 1);
            encoder->setFragmentBytes(d.colour, 16, 0);
            encoder->drawPrimitives(d.type, 0, d.xy.size() / 2);
        }
        encoder->endEncoding();
        buffer->commit();
        buffer->waitUntilScheduled();
        // Callers read the surface straight after this with no further wait, so the work must be
        // complete by now, not merely scheduled.
        EXPECT_EQ(buffer->status(), MTLCommandBufferStatusCompleted);
    }

    // Painted pixels of a 'BGRA' surface as (x, memory row).
    static std::set<std::pair<int, int>> painted(IOSurfaceRef const& s) {
        std::set<std::pair<int, int>> out;
        IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
        auto const* base = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(s));
        // Rows are stepped by the surface's own bytes per row, which may exceed width × 4. Byte 3
        // of a BGRA pixel is its alpha, so a draw with alpha 0 would not show up here.
        for (std::size_t y = 0; y < IOSurfaceGetHeight(s); ++y)
            for (std::size_t x = 0; x < IOSurfaceGetWidth(s); ++x)
                if (base[y * IOSurfaceGetBytesPerRow(s) + x * 4 + 3] != 0) out.insert({int(x), int(y)});
        IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
        return out;
    }

    std::shared_ptr<MTLDevice> device;
};

TEST_F(MetalTest, DefaultLibraryHoldsTheTwoControlFunctions) {
    auto library = device->newDefaultLibrary();
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->newFunctionWithName("OSCVertexShader"));
    EXPECT_TRUE(library->newFunctionWithName("OSCFragmentShader"));
    // The lookup is case-sensitive.
    EXPECT_FALSE(library->newFunctionWithName("oscVertexShader"));

    struct Case {
        char const* name;
        char const* vertex;
        char const* fragment;
        MTLPixelFormat format;
        bool made;
    };
    Case const cases[] = {
        {"both functions, 8-bit", "OSCVertexShader", "OSCFragmentShader", MTLPixelFormatBGRA8Unorm, true},
        {"both functions, float", "OSCVertexShader", "OSCFragmentShader", MTLPixelFormatRGBA32Float, true},
        {"no fragment function", "OSCVertexShader", nullptr, MTLPixelFormatBGRA8Unorm, false},
        {"no pixel format", "OSCVertexShader", "OSCFragmentShader", MTLPixelFormatInvalid, false},
        {"unsupported format", "OSCVertexShader", "OSCFragmentShader", 70, false},
    };
    for (Case const& c : cases) {
        MTLRenderPipelineDescriptor d;
        // A null name leaves the descriptor's function unset, which is how the missing-function
        // case is made.
        if (c.vertex) d.vertexFunction = library->newFunctionWithName(c.vertex);
        if (c.fragment) d.fragmentFunction = library->newFunctionWithName(c.fragment);
        d.colorAttachments[0].pixelFormat = c.format;
        MTLError error;
        auto state = device->newRenderPipelineStateWithDescriptor(d, &error);
        EXPECT_EQ(bool(state), c.made) << c.name;
        // The message must be empty exactly when a state was made, so a refusal has to come with
        // an explanation.
        EXPECT_EQ(error.localizedDescription.empty(), c.made) << c.name;
    }

    // A device registered this way has no default library, yet it must be listed as the same
    // object and have a registry ID of its own.
    auto bare = MTLRegisterDevice("device without shaders", false);
    EXPECT_FALSE(bare->newDefaultLibrary());
    bool listed = false;
    for (auto const& d : MTLCopyAllDevices()) listed = listed || d == bare;
    EXPECT_TRUE(listed);
    EXPECT_NE(bare->registryID(), device->registryID());
}

TEST_F(MetalTest, PassClearsThenRasterisesAndRecordsEveryDraw) {
    int const W = 16, H = 8;
    IOSurfaceRef surface = IOSurfaceCreate({W, H, kCVPixelFormatType_32BGRA});
    // Stale pixels that the pass's clear must remove.
    IOSurfaceLock(surface, 0, nullptr);
    // Every byte 0xff gives all pixels alpha 255, so without the clear the whole surface would
    // count as painted.
    std::memset(IOSurfaceGetBaseAddress(surface), 0xff, IOSurfaceGetAllocSize(surface));
    IOSurfaceUnlock(surface, 0, nullptr);
    auto texture = device->newTextureWithDescriptor({MTLPixelFormatBGRA8Unorm, W, H}, surface);
    ASSERT_TRUE(texture);

    // Pixel (x, row) of the texture is the vertex (x − W/2, H/2 − row): the rectangle of columns
    // 2..5 and rows 1..2 as a triangle strip, and a line along row 6 from column 1 to 9.
    auto v = [&](float x, float row) { return std::vector<float>{x - W / 2.0f, H / 2.0f - row}; };
    std::vector<float> rect;
    // Corner (6, 1) becomes vertex (−2, 3). The edges at column 6 and row 3 are exclusive, because
    // the last centres inside are at 5.5 and 2.5; that leaves columns 2 to 5 and rows 1 to 2.
    for (auto p : {v(6, 1), v(2, 1), v(6, 3), v(2, 3)}) rect.insert(rect.end(), p.begin(), p.end());
    std::vector<float> line;
    // The ends sit on pixel centres, 1.5 and 9.5, and a segment includes both end points, so nine
    // pixels are painted.
    for (auto p : {v(1.5f, 6.5f), v(9.5f, 6.5f)}) line.insert(line.end(), p.begin(), p.end());
    Draw const fill{MTLPrimitiveTypeTriangleStrip, rect, {W, H}, {1, 0, 0, 1}};
    Draw const stroke{MTLPrimitiveTypeLineStrip, line, {W, H}, {0, 0, 1, 0.5f}};
    // The device is the process's: other tests' passes count too.
    std::uint64_t const committed = device->commandBuffersCommitted();
    pass(texture, pipeline(MTLPixelFormatBGRA8Unorm), MTLViewport{0, 0, W, H, -1, 1}, {fill, stroke});

    std::set<std::pair<int, int>> expected;
    for (int row = 1; row < 3; ++row)
        for (int x = 2; x < 6; ++x) expected.insert({x, row});
    for (int x = 1; x <= 9; ++x) expected.insert({x, 6});
    EXPECT_EQ(painted(surface), expected);

    IOSurfaceLock(surface, kIOSurfaceLockReadOnly, nullptr);
    auto const* base = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(surface));
    std::size_t const bpr = IOSurfaceGetBytesPerRow(surface);
    // Bytes in B, G, R, A order. Alpha 0.5 is 127.5 of 255 and rounds to 128, while blue stays
    // 255: the colour is stored as given, not multiplied by its alpha.
    std::uint8_t const red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 128};
    EXPECT_EQ(std::memcmp(base + 1 * bpr + 3 * 4, red, 4), 0);
    EXPECT_EQ(std::memcmp(base + 6 * bpr + 4 * 4, blue, 4), 0);
    IOSurfaceUnlock(surface, kIOSurfaceLockReadOnly, nullptr);
    // Every lock, whether taken by the test or during the pass, must have been released.
    EXPECT_EQ(IOSurfaceGetLockCount(surface), 0u);

    auto records = device->drawRecords();
    // Fatal, because the checks below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].commandBufferLabel, "test buffer");
    EXPECT_EQ(records[0].pipelineLabel, "test pipeline");
    EXPECT_EQ(records[0].vertexFunction, "OSCVertexShader");
    EXPECT_EQ(records[0].fragmentFunction, "OSCFragmentShader");
    EXPECT_EQ(records[0].primitiveType, MTLPrimitiveTypeTriangleStrip);
    EXPECT_EQ(records[0].vertexCount, 4u);
    // Records keep the vertices as they were bound, before any mapping to the viewport: corner (2,
    // 1) is still (−6, 3).
    EXPECT_EQ(records[0].vertices[1], std::make_pair(2.0f - W / 2.0f, H / 2.0f - 1.0f));
    EXPECT_EQ(records[0].viewportSize[0], W);
    EXPECT_EQ(records[0].viewportSize[1], H);
    EXPECT_EQ(records[1].primitiveType, MTLPrimitiveTypeLineStrip);
    EXPECT_EQ(records[1].color[3], 0.5f);
    EXPECT_TRUE(records[0].rejected.empty());
    EXPECT_TRUE(device->validationErrors().empty());
    EXPECT_EQ(device->commandBuffersCommitted(), committed + 1);
}

TEST_F(MetalTest, ViewportPlacesTheDrawingAreaInTheSurface) {
    // A tile 10 × 4 on a surface 6 rows high: the viewport starts at row 6 − 4 = 2; the vertex at
    // the viewport's top-left corner lands on row 2, its bottom-left on row 5.
    IOSurfaceRef surface = IOSurfaceCreate({10, 6, kCVPixelFormatType_32BGRA});
    auto texture = device->newTextureWithDescriptor({MTLPixelFormatBGRA8Unorm, 10, 6}, surface);
    // The first vertex is (−4.5, 1.5). From the viewport's centre that is x = 5 − 4.5 = 0.5 and y
    // = 2 + (2 − 1.5) = 2.5, so column 0, row 2; the second, at −1.5, gives y = 5.5 and row 5.
    Draw const left{MTLPrimitiveTypeLineStrip, {-5.0f + 0.5f, 2.0f - 0.5f, -5.0f + 0.5f, -2.0f + 0.5f}, {10, 4},
                    {1, 1, 1, 1}};
    pass(texture, pipeline(MTLPixelFormatBGRA8Unorm), MTLViewport{0, 2, 10, 4, -1, 1}, {left});
    std::set<std::pair<int, int>> const expected = {{0, 2}, {0, 3}, {0, 4}, {0, 5}};
    EXPECT_EQ(painted(surface), expected);
}

TEST_F(MetalTest, MisuseIsReportedAndDrawsNothing) {
    IOSurfaceRef surface = IOSurfaceCreate({8, 8, kCVPixelFormatType_64RGBAHalf});
    auto texture = device->newTextureWithDescriptor({MTLPixelFormatRGBA16Float, 8, 8}, surface);
    ASSERT_TRUE(texture);
    // The surface's element size must match the format.
    EXPECT_FALSE(device->newTextureWithDescriptor({MTLPixelFormatBGRA8Unorm, 8, 8}, surface));
    // One row more than the surface has, so the texture is refused even though the element size
    // fits.
    EXPECT_FALSE(device->newTextureWithDescriptor({MTLPixelFormatRGBA16Float, 8, 9}, surface));

    // An 8-bit pipeline on a half-float attachment.
    Draw const d{MTLPrimitiveTypeTriangleStrip, {-4, 4, 4, 4, -4, -4, 4, -4}, {8, 8}, {1, 1, 1, 1}};
    pass(texture, pipeline(MTLPixelFormatBGRA8Unorm), MTLViewport{0, 0, 8, 8, -1, 1}, {d});
    auto records = device->drawRecords();
    // A rejected draw is still recorded, with the reason in its record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].rejected.find("does not match"), std::string::npos) << records[0].rejected;
    ASSERT_EQ(device->validationErrors().size(), 1u);
    // Starts the error count again from zero for the misuse below.
    device->clearRecords();

    auto queue = device->newCommandQueue();
    auto buffer = queue->commandBuffer();
    auto descriptor = MTLRenderPassDescriptor::renderPassDescriptor();
    descriptor->colorAttachments[0]->texture = texture;
    auto encoder = buffer->renderCommandEncoderWithDescriptor(*descriptor);
    EXPECT_FALSE(buffer->renderCommandEncoderWithDescriptor(*descriptor)) << "one open encoder at a time";
    encoder->endEncoding();
    // The encoder has already ended, so this draw is an error whatever its arguments.
    encoder->drawPrimitives(MTLPrimitiveTypeLineStrip, 0, 0);
    buffer->commit();
    buffer->commit();
    EXPECT_FALSE(buffer->renderCommandEncoderWithDescriptor(*descriptor));
    // One error for each misuse: the second open encoder, the draw after the end, the second
    // commit, and the encoder asked of a committed buffer.
    EXPECT_EQ(device->validationErrors().size(), 4u);
}

}  // namespace

}  // namespace fxx::Metal_test
