#pragma once
// Drawing on-screen controls into the textures the host hands over.
//
// FxMTLDeviceCache keeps, per GPU device (by registry identifier) and pixel format, one render
// pipeline built from the shader functions "OSCVertexShader" and "OSCFragmentShader" and a pool of
// five command queues. FxMTLRenderer belongs to one on-screen-control instance: per draw it opens
// a render pass on the destination tile's texture (cleared to transparent), keeps a colour and a
// matrix stack, turns points into vertices about the viewport's centre and draws line strips and
// triangle strips; commit closes the pass and gives the queue back. MTLDrawContext is the
// overlays' drawing context over a renderer: lines, segment pairs, rectangles, ellipses, closed
// polygons and cubic curves become the renderer's strips; text is not drawn.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fxplug/FxAPIs.h"
#include "platform/fxplug/FxImageTile.h"
#include "platform/metal/Metal.h"
#include "ui/Overlay.h"

// One device and pixel format: the pipeline state and the command-queue pool.
class FxMTLDeviceCacheItem {
public:
    static constexpr int kQueues = 5;
    struct Entry {
        bool inUse = false;
        std::shared_ptr<MTLCommandQueue> queue;
    };

    // Null when the device, its pipeline state or its queues cannot be had (the pipeline failure
    // is logged to the system log).
    static std::shared_ptr<FxMTLDeviceCacheItem> initWithDevice(std::shared_ptr<MTLDevice> const& device,
                                                                MTLPixelFormat pixelFormat);

    std::shared_ptr<MTLDevice> const& gpuDevice() const { return device_; }
    std::shared_ptr<MTLRenderPipelineState> const& oscPipelineState() const { return pipeline_; }
    MTLPixelFormat pixelFormat() const { return pixelFormat_; }
    std::vector<Entry> commandQueueCache() const;
    void setCommandQueueCache(std::vector<Entry> entries);

    // The first free queue, marked in use; null when all five are in use.
    std::shared_ptr<MTLCommandQueue> getNextFreeCommandQueue();
    void returnCommandQueue(std::shared_ptr<MTLCommandQueue> const& queue);
    bool containsCommandQueue(std::shared_ptr<MTLCommandQueue> const& queue) const;

private:
    FxMTLDeviceCacheItem() = default;

    std::shared_ptr<MTLDevice> device_;
    std::shared_ptr<MTLRenderPipelineState> pipeline_;
    std::vector<Entry> queues_;
    mutable std::mutex lock_;  // commandQueueCacheLock
    MTLPixelFormat pixelFormat_ = MTLPixelFormatInvalid;
};

class FxMTLDeviceCache {
public:
    // The process-wide cache, made on first use.
    static FxMTLDeviceCache& deviceCache();
    // 'BGRA' 80, 'RGhA' 115, 'RGfA' 125; anything else 115 after a line in the system log.
    static MTLPixelFormat MTLPixelFormatForImageTile(FxImageTile const& tile);

    // The device of the first item whose device has the identifier; never makes an item.
    std::shared_ptr<MTLDevice> deviceWithRegistryID(std::uint64_t registryID) const;
    // Made on demand for a new device and format; null when no device has the identifier or the
    // item cannot be made.
    std::shared_ptr<MTLRenderPipelineState> oscPipelineStateWithRegistryID(std::uint64_t registryID,
                                                                           MTLPixelFormat pixelFormat);
    std::shared_ptr<MTLCommandQueue> commandQueueWithRegistryID(std::uint64_t registryID, MTLPixelFormat pixelFormat);
    // Gives the queue back to the item that holds it; a queue no item holds is ignored.
    void returnCommandQueueToCache(std::shared_ptr<MTLCommandQueue> const& queue);

    std::vector<std::shared_ptr<FxMTLDeviceCacheItem>> deviceCaches() const;

private:
    // One item per device of the system, for format 115.
    FxMTLDeviceCache();
    std::shared_ptr<FxMTLDeviceCacheItem> item(std::uint64_t registryID, MTLPixelFormat pixelFormat);

    // Lookups that add items may run on several threads at once.
    mutable std::mutex listLock_;
    std::vector<std::shared_ptr<FxMTLDeviceCacheItem>> items_;
};

class FxMTLRenderer {
public:
    // Column-major 4 × 4 floats: element (row r, column c) at [c * 4 + r].
    using Matrix44 = std::array<float, 16>;
    struct Vertex2D {
        float x, y;
    };
    using Points = std::vector<std::array<float, 2>>;

    // initWithAPIManager: (the manager is not used): colour (0, 0, 0, 1), a stack of two
    // identities, nothing active.
    explicit FxMTLRenderer(FxAPIManager* apiManager);
    ~FxMTLRenderer();
    FxMTLRenderer(FxMTLRenderer const&) = delete;
    FxMTLRenderer& operator=(FxMTLRenderer const&) = delete;

    // Opens a pass on the tile's texture, cleared to transparent. The pipeline follows the tile's
    // pixel format, so pipeline and texture always agree.
    void setDestinationImage(FxImageTile const& tile);
    void setDrawColor(float const rgba[4]);
    void pushMatrix(Matrix44 const& matrix);
    // Never removes the bottom identity.
    void popMatrix();
    void calculateTransform();
    void setPixelFormat(MTLPixelFormat format) { pixFormat_ = format; }
    void setActive() { active_ = true; }
    void setupDrawForPoints(Points const& points, void const* pipeline = nullptr);
    void convertPoints(Points const& points);
    void draw(MTLPrimitiveType type);
    void drawLineAtPoints(Points const& points);
    void fillRect(Points const& points);
    // Ends and commits the pass (waiting until it is scheduled) and gives the queue back.
    void commit();

    std::array<float, 4> const& drawColor() const { return color_; }
    Matrix44 const& transform() const { return transform_; }
    std::size_t matrixDepth() const { return matrices_.size(); }
    std::vector<Vertex2D> const& vertices() const { return verts_; }
    bool active() const { return active_; }
    std::shared_ptr<MTLCommandQueue> const& commandQueue() const { return queue_; }

private:
    std::shared_ptr<MTLCommandQueue> queue_;
    std::shared_ptr<MTLCommandBuffer> buffer_;
    std::shared_ptr<MTLRenderCommandEncoder> encoder_;
    std::shared_ptr<MTLRenderPassColorAttachmentDescriptor> attachment_;
    FxImageTile const* destination_ = nullptr;
    std::array<float, 4> color_{0, 0, 0, 1};
    std::vector<Matrix44> matrices_;
    Matrix44 transform_;
    std::vector<Vertex2D> verts_;
    bool active_ = false;
    MTLPixelFormat pixFormat_ = 0;
};

// The overlays' drawing context on the host's texture.
class MTLDrawContext : public fxx::Overlay::DrawContext {
public:
    explicit MTLDrawContext(FxAPIManager* apiManager) : mtlRenderer(std::make_unique<FxMTLRenderer>(apiManager)) {}

    void setColor(fxx::Pixel const& color) const override;
    void drawPrimitive(PrimitiveType type, fxx::Point2D const* points, int count, DrawMode mode,
                       fxx::Matrix const* matrix) const override;
    void drawText(fxx::Point2D, char const*, int, float) const override {}

    // An ellipse as one closed strip of 73 points, 5 degrees apart.
    void drawEllipseOutline(fxx::Point2D centre, fxx::Point2D radii) const;

    std::unique_ptr<FxMTLRenderer> mtlRenderer;
};
