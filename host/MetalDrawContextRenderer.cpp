// The device cache (pipelines and command-queue pools per device and pixel format) and the
// renderer that draws one on-screen-control frame into a tile's texture.
#include <cstdio>
#include <string>

#include "host/MetalDrawContext.h"
#include "platform/foundation/SystemLog.h"

// Device cache items

std::shared_ptr<FxMTLDeviceCacheItem> FxMTLDeviceCacheItem::initWithDevice(std::shared_ptr<MTLDevice> const& device,
                                                                           MTLPixelFormat pixelFormat) {
    // A null result here, for a missing device, pipeline or queue, is what keeps unusable items
    // out of the cache. Both the constructor of the cache and item() test for it before they store
    // anything.
    if (!device) return nullptr;
    std::shared_ptr<FxMTLDeviceCacheItem> item(new FxMTLDeviceCacheItem);
    item->device_ = device;
    item->queues_.reserve(kQueues);
    // Each queue starts free. The pool keeps this fixed size, so at most kQueues frames can be in
    // flight between setDestinationImage() and commit() for one device and format.
    for (int i = 0; i < kQueues; ++i) item->queues_.push_back(Entry{false, device->newCommandQueue()});
    std::shared_ptr<MTLLibrary> library = device->newDefaultLibrary();
    MTLRenderPipelineDescriptor descriptor;
    descriptor.label = "OSC Pipeline State";
    if (library) {
        descriptor.vertexFunction = library->newFunctionWithName("OSCVertexShader");
        descriptor.fragmentFunction = library->newFunctionWithName("OSCFragmentShader");
    }
    item->pixelFormat_ = pixelFormat;
    // Metal requires a pipeline's colour format to match that of the texture it draws into. This
    // is why the cache holds a separate item for each device and format pair rather than one for
    // each device.
    descriptor.colorAttachments[0].pixelFormat = pixelFormat;
    descriptor.colorAttachments[0].blendingEnabled = false;
    descriptor.rasterSampleCount = 1;
    MTLError error;
    item->pipeline_ = device->newRenderPipelineStateWithDescriptor(descriptor, &error);
    if (!item->pipeline_)
        fxx::platform::SystemLog::write("Error generating OSC pipeline state: " + error.localizedDescription);
    // One missing queue rejects the whole item, so getNextFreeCommandQueue() on a new item can
    // take null to mean that every queue is in use.
    for (Entry const& e : item->queues_)
        if (!e.queue) return nullptr;
    return item->pipeline_ ? item : nullptr;
}

std::vector<FxMTLDeviceCacheItem::Entry> FxMTLDeviceCacheItem::commandQueueCache() const {
    std::lock_guard lock(lock_);
    return queues_;
}

void FxMTLDeviceCacheItem::setCommandQueueCache(std::vector<Entry> entries) {
    std::lock_guard lock(lock_);
    queues_ = std::move(entries);
}

// The search and the marking happen under one lock, so two threads can't be given the same queue.
// The caller must hand the queue back through returnCommandQueue(), or the pool stays one smaller.
std::shared_ptr<MTLCommandQueue> FxMTLDeviceCacheItem::getNextFreeCommandQueue() {
    std::lock_guard lock(lock_);
    for (Entry& e : queues_)
        if (!e.inUse) {
            e.inUse = true;
            return e.queue;
        }
    return nullptr;
}

// Queues are matched by identity. One that doesn't belong to this item is ignored, and returning a
// queue twice has no further effect unless someone else has taken it in between.
void FxMTLDeviceCacheItem::returnCommandQueue(std::shared_ptr<MTLCommandQueue> const& queue) {
    std::lock_guard lock(lock_);
    for (Entry& e : queues_)
        if (e.queue == queue) {
            e.inUse = false;
            return;
        }
}

bool FxMTLDeviceCacheItem::containsCommandQueue(std::shared_ptr<MTLCommandQueue> const& queue) const {
    std::lock_guard lock(lock_);
    for (Entry const& e : queues_)
        if (e.queue == queue) return true;
    return false;
}

// The cache

FxMTLDeviceCache& FxMTLDeviceCache::deviceCache() {
    static FxMTLDeviceCache cache;
    return cache;
}

FxMTLDeviceCache::FxMTLDeviceCache() {
    // Only the half-float item is built ahead for each device. Items for the other formats are
    // made by item() the first time a tile needs them.
    for (auto const& device : MTLCopyAllDevices())
        if (auto item = FxMTLDeviceCacheItem::initWithDevice(device, MTLPixelFormatRGBA16Float))
            items_.push_back(std::move(item));
}

MTLPixelFormat FxMTLDeviceCache::MTLPixelFormatForImageTile(FxImageTile const& tile) {
    OSType const code = IOSurfaceGetPixelFormat(tile.ioSurface());
    switch (code) {
    case kCVPixelFormatType_32BGRA: return MTLPixelFormatBGRA8Unorm;
    case kCVPixelFormatType_64RGBAHalf: return MTLPixelFormatRGBA16Float;
    case kCVPixelFormatType_128RGBAFloat: return MTLPixelFormatRGBA32Float;
    default: {
        char text[80];
        // The format code is four characters packed with the first in the top byte, so 0x42475241
        // prints as BGRA. The fallback below lets drawing go on with the half-float pipeline.
        std::snprintf(text, sizeof text, "Got an unexpected pixel format in the IOSurface: %c%c%c%c",
                      char(code >> 24), char(code >> 16), char(code >> 8), char(code));
        fxx::platform::SystemLog::write(text);
        return MTLPixelFormatRGBA16Float;
    }
    }
}

// Returns a copy of the list, so the caller can walk it without holding listLock_, and the shared
// pointers keep the items alive meanwhile.
std::vector<std::shared_ptr<FxMTLDeviceCacheItem>> FxMTLDeviceCache::deviceCaches() const {
    std::lock_guard lock(listLock_);
    return items_;
}

// Any item of the device will do, whatever its pixel format, since all items with the same
// registry ID stand for the same GPU.
std::shared_ptr<MTLDevice> FxMTLDeviceCache::deviceWithRegistryID(std::uint64_t registryID) const {
    std::lock_guard lock(listLock_);
    for (auto const& item : items_)
        if (item->gpuDevice()->registryID() == registryID) return item->gpuDevice();
    return nullptr;
}

// The list lock is held from the search through to the insertion. Otherwise two threads asking for
// the same new pair could each build an item, and the pair would have two pools.
std::shared_ptr<FxMTLDeviceCacheItem> FxMTLDeviceCache::item(std::uint64_t registryID, MTLPixelFormat pixelFormat) {
    std::lock_guard lock(listLock_);
    for (auto const& item : items_)
        if (item->gpuDevice()->registryID() == registryID && item->pixelFormat() == pixelFormat) return item;
    std::shared_ptr<MTLDevice> device;
    // The devices are listed again here, so a GPU attached after the cache was built can still get
    // an item.
    for (auto const& d : MTLCopyAllDevices())
        if (d->registryID() == registryID) device = d;
    if (!device) return nullptr;
    auto made = FxMTLDeviceCacheItem::initWithDevice(device, pixelFormat);
    // A failure isn't recorded, so the next request for this pair tries to build it again.
    if (made) items_.push_back(made);
    return made;
}

std::shared_ptr<MTLRenderPipelineState> FxMTLDeviceCache::oscPipelineStateWithRegistryID(std::uint64_t registryID,
                                                                                         MTLPixelFormat pixelFormat) {
    auto found = item(registryID, pixelFormat);
    return found ? found->oscPipelineState() : nullptr;
}

std::shared_ptr<MTLCommandQueue> FxMTLDeviceCache::commandQueueWithRegistryID(std::uint64_t registryID,
                                                                              MTLPixelFormat pixelFormat) {
    auto found = item(registryID, pixelFormat);
    // Null means either that no item could be made or that all its queues are taken. The renderer
    // treats both alike and draws nothing.
    return found ? found->getNextFreeCommandQueue() : nullptr;
}

void FxMTLDeviceCache::returnCommandQueueToCache(std::shared_ptr<MTLCommandQueue> const& queue) {
    if (!queue) return;
    // The queue alone doesn't tell which device and format it was taken for, so each item is asked
    // in turn. Null is accepted because commit() also runs for frames that never got a queue.
    for (auto const& item : deviceCaches())
        if (item->containsCommandQueue(queue)) {
            item->returnCommandQueue(queue);
            return;
        }
}

// The renderer

namespace {

FxMTLRenderer::Matrix44 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// a × b, both column-major.
FxMTLRenderer::Matrix44 multiply(FxMTLRenderer::Matrix44 const& a, FxMTLRenderer::Matrix44 const& b) {
    // With column-major storage, element (r, c) sits at c * 4 + r, so a translation occupies
    // elements 12 and 13, where convertPoints() reads it.
    FxMTLRenderer::Matrix44 out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
    return out;
}

}  // namespace

// The stack starts with two identities. The bottom one can't be popped, so transform_ always has
// at least one matrix to be built from.
FxMTLRenderer::FxMTLRenderer(FxAPIManager*) : matrices_{identity()}, transform_(identity()) { pushMatrix(identity()); }

FxMTLRenderer::~FxMTLRenderer() {
    if (active_ && encoder_) encoder_->endEncoding();
}

// Opens a frame that commit() must close before the next one is opened, as only commit() returns
// the queue taken here. The tile is kept by address and must outlive the frame.
void FxMTLRenderer::setDestinationImage(FxImageTile const& tile) {
    destination_ = &tile;
    FxMTLDeviceCache& cache = FxMTLDeviceCache::deviceCache();
    std::shared_ptr<MTLDevice> device = cache.deviceWithRegistryID(tile.deviceRegistryID());
    MTLPixelFormat const format = FxMTLDeviceCache::MTLPixelFormatForImageTile(tile);
    // The pipeline is built for the texture's own format.
    pixFormat_ = format;
    queue_ = cache.commandQueueWithRegistryID(tile.deviceRegistryID(), format);
    // Whatever the last frame left is dropped before the queue is tested. Without a queue encoder_
    // then stays null, and the drawing calls return early.
    buffer_.reset();
    encoder_.reset();
    attachment_.reset();
    if (!queue_) return;
    buffer_ = queue_->commandBuffer();
    buffer_->setLabel("FxOSC Command Buffer");
    // Enqueuing fixes this buffer's place in the queue's execution order now, ahead of its commit.
    buffer_->enqueue();
    attachment_ = std::make_shared<MTLRenderPassColorAttachmentDescriptor>();
    attachment_->texture = tile.metalTextureForDevice(device);
    attachment_->clearColor = MTLClearColorMake(0, 0, 0, 0);
    // The clear makes the whole texture transparent when the pass runs, so even a frame without a
    // single draw call wipes the previous controls.
    attachment_->loadAction = MTLLoadActionClear;
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0] = attachment_;
    encoder_ = buffer_->renderCommandEncoderWithDescriptor(pass);
}

void FxMTLRenderer::setDrawColor(float const rgba[4]) { color_ = {rgba[0], rgba[1], rgba[2], rgba[3]}; }

void FxMTLRenderer::pushMatrix(Matrix44 const& matrix) {
    matrices_.push_back(matrix);
    calculateTransform();
}

void FxMTLRenderer::popMatrix() {
    if (matrices_.size() > 1) matrices_.pop_back();
    calculateTransform();
}

void FxMTLRenderer::calculateTransform() {
    // The product runs from the bottom of the stack to the top, so the matrix pushed last is the
    // first to act on a point.
    transform_ = identity();
    for (Matrix44 const& m : matrices_) transform_ = multiply(transform_, m);
}

void FxMTLRenderer::setupDrawForPoints(Points const& points, void const*) {
    if (!encoder_ || !destination_) return;
    // A zero format, meaning none was chosen, falls back to 8-bit BGRA.
    MTLPixelFormat const format = pixFormat_ ? pixFormat_ : MTLPixelFormatBGRA8Unorm;
    encoder_->setRenderPipelineState(
        FxMTLDeviceCache::deviceCache().oscPipelineStateWithRegistryID(destination_->deviceRegistryID(), format));
    FxRect const b = destination_->imagePixelBounds();
    std::int32_t const size[2] = {b.right - b.left, b.top - b.bottom};
    double const S = double(IOSurfaceGetHeight(destination_->ioSurface()));
    // Metal measures the viewport from the top of the texture. An image 1080 high in a surface
    // 1088 high starts at row 8, so it fills the surface's last rows.
    encoder_->setViewport(MTLViewport{0, S - size[1], double(size[0]), double(size[1]), -1, 1});
    // Vertex buffer 1 carries the image size in pixels, and draw() puts the vertices in buffer 0.
    // Both indices must agree with the shader.
    encoder_->setVertexBytes(size, sizeof size, 1);
    convertPoints(points);
}

void FxMTLRenderer::convertPoints(Points const& points) {
    verts_.clear();
    if (!destination_) return;
    FxRect const b = destination_->imagePixelBounds();
    float const W = float(b.right - b.left), H = float(b.top - b.bottom);
    for (auto const& p : points) {
        // Only the 2D affine part of the matrix is applied: z is taken as 0 and there is no
        // division by w, so perspective would be lost.
        float const X = transform_[0] * p[0] + transform_[4] * p[1] + transform_[12];
        float const Y = transform_[1] * p[0] + transform_[5] * p[1] + transform_[13];
        float const flipped = H - Y;
        // Moves the origin to the image's centre with y up. For 1920 × 1080 and an identity
        // transform, (0, 0) becomes (-960, 540) and (1920, 1080) becomes (960, -540).
        verts_.push_back(Vertex2D{float(double(X) - 0.5 * double(W)), float(double(flipped) - 0.5 * double(H))});
    }
}

void FxMTLRenderer::draw(MTLPrimitiveType type) {
    if (!encoder_) return;
    encoder_->setVertexBytes(verts_.data(), verts_.size() * sizeof(Vertex2D), 0);
    encoder_->setFragmentBytes(color_.data(), sizeof color_, 0);
    encoder_->drawPrimitives(type, 0, verts_.size());
}

void FxMTLRenderer::drawLineAtPoints(Points const& points) {
    setupDrawForPoints(points);
    // A strip joins neighbouring points only, so a closed outline must repeat its first point at
    // the end.
    draw(MTLPrimitiveTypeLineStrip);
}

void FxMTLRenderer::fillRect(Points const& points) {
    setupDrawForPoints(points);
    // A strip needs a rectangle's corners in zigzag order, such as top left, top right, bottom
    // left, bottom right. Going round the edge would leave part of it unfilled.
    draw(MTLPrimitiveTypeTriangleStrip);
}

void FxMTLRenderer::commit() {
    // Metal demands that encoding ends before the buffer is committed.
    if (encoder_) encoder_->endEncoding();
    encoder_.reset();
    if (buffer_) {
        buffer_->commit();
        // Waits only until the buffer is scheduled, not until the GPU has finished it.
        buffer_->waitUntilScheduled();
    }
    buffer_.reset();
    // The queue goes back after the commit, so the next user can't get it while this frame is
    // still being encoded. The matrix stack and the colour aren't reset and carry over into the
    // next frame.
    FxMTLDeviceCache::deviceCache().returnCommandQueueToCache(queue_);
    queue_.reset();
    attachment_.reset();
    destination_ = nullptr;
    active_ = false;
}
