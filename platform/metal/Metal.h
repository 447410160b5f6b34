#pragma once
// The GPU drawing service the host layer paints on-screen controls with: devices found by registry
// identifier, textures over IOSurfaces, command queues and buffers, render passes and render
// pipelines built from the functions of a device's default shader library.
//
// There is no GPU here: a device is a software renderer. A command buffer runs its commands when it
// is committed (so it is complete by the time commit returns): a render pass clears its colour
// attachment when asked to, and every draw is rasterised into the attachment's texture. The
// default library holds the two on-screen-control functions "OSCVertexShader" and
// "OSCFragmentShader"; their behaviour is the rasteriser's: vertex buffer 0 holds float (x, y)
// positions in pixels about the viewport's centre (y up), vertex buffer 1 the viewport's width and
// height as two 32-bit integers, fragment buffer 0 the colour (four floats). Line strips become
// one-pixel lines, triangle strips filled triangles (pixel centres inside), without blending.
//
// Texture memory follows the GPU's convention: the texture's row 0 is its top row in framebuffer
// coordinates (viewport origin at the top left, y down). A texture made over an IOSurface writes
// the surface's memory, row r of the texture being row r of the surface.
//
// Besides the platform's own calls, a device records every draw it executed (drawRecords) and
// every misuse a validation layer would report (validationErrors), so tests can see what was
// drawn and that it was drawn correctly. MTLRegisterDevice adds a device to the system for tests
// that need several.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/iosurface/IOSurface.h"

using MTLPixelFormat = std::uint64_t;
enum : MTLPixelFormat {
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatBGRA8Unorm = 80,
    MTLPixelFormatRGBA16Float = 115,
    MTLPixelFormatRGBA32Float = 125,
};

enum MTLPrimitiveType : std::uint64_t {
    MTLPrimitiveTypePoint = 0,
    MTLPrimitiveTypeLine = 1,
    MTLPrimitiveTypeLineStrip = 2,
    MTLPrimitiveTypeTriangle = 3,
    MTLPrimitiveTypeTriangleStrip = 4,
};

enum MTLLoadAction : std::uint64_t { MTLLoadActionDontCare = 0, MTLLoadActionLoad = 1, MTLLoadActionClear = 2 };
enum MTLStoreAction : std::uint64_t { MTLStoreActionDontCare = 0, MTLStoreActionStore = 1 };

enum MTLCommandBufferStatus : std::uint64_t {
    MTLCommandBufferStatusNotEnqueued = 0,
    MTLCommandBufferStatusEnqueued = 1,
    MTLCommandBufferStatusCommitted = 2,
    MTLCommandBufferStatusScheduled = 3,
    MTLCommandBufferStatusCompleted = 4,
};

struct MTLClearColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};
inline MTLClearColor MTLClearColorMake(double red, double green, double blue, double alpha) {
    return MTLClearColor{red, green, blue, alpha};
}

struct MTLViewport {
    double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};

// The error out-parameter (NSError) of the calls that can fail.
struct MTLError {
    std::int64_t code = 0;
    std::string localizedDescription;
};

class MTLDevice;
class MTLCommandBuffer;

class MTLFunction {
public:
    explicit MTLFunction(std::string name) : name_(std::move(name)) {}
    std::string const& name() const { return name_; }

private:
    std::string name_;
};

class MTLLibrary {
public:
    explicit MTLLibrary(std::vector<std::string> functionNames) : names_(std::move(functionNames)) {}
    // Null when the library holds no function of that name.
    std::shared_ptr<MTLFunction> newFunctionWithName(std::string const& name) const;
    std::vector<std::string> const& functionNames() const { return names_; }

private:
    std::vector<std::string> names_;
};

struct MTLRenderPipelineColorAttachmentDescriptor {
    MTLPixelFormat pixelFormat = MTLPixelFormatInvalid;
    bool blendingEnabled = false;
};

struct MTLRenderPipelineDescriptor {
    std::string label;
    std::shared_ptr<MTLFunction> vertexFunction;
    std::shared_ptr<MTLFunction> fragmentFunction;
    MTLRenderPipelineColorAttachmentDescriptor colorAttachments[8];
    std::uint64_t rasterSampleCount = 1;
};

class MTLRenderPipelineState {
public:
    MTLRenderPipelineState(MTLDevice* device, MTLRenderPipelineDescriptor const& descriptor);
    std::string const& label() const { return label_; }
    MTLDevice* device() const { return device_; }
    MTLPixelFormat pixelFormat() const { return pixelFormat_; }
    std::string const& vertexFunctionName() const { return vertex_; }
    std::string const& fragmentFunctionName() const { return fragment_; }

private:
    MTLDevice* device_;
    std::string label_;
    MTLPixelFormat pixelFormat_;
    std::string vertex_;
    std::string fragment_;
};

struct MTLTextureDescriptor {
    MTLPixelFormat pixelFormat = MTLPixelFormatBGRA8Unorm;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

class MTLTexture {
public:
    MTLTexture(MTLDevice* device, MTLPixelFormat format, IOSurfaceRef surface);
    MTLDevice* device() const { return device_; }
    std::uint64_t width() const { return IOSurfaceGetWidth(surface_); }
    std::uint64_t height() const { return IOSurfaceGetHeight(surface_); }
    MTLPixelFormat pixelFormat() const { return format_; }
    IOSurfaceRef const& iosurface() const { return surface_; }

private:
    MTLDevice* device_;
    MTLPixelFormat format_;
    IOSurfaceRef surface_;
};

struct MTLRenderPassColorAttachmentDescriptor {
    std::shared_ptr<MTLTexture> texture;
    MTLClearColor clearColor;
    MTLLoadAction loadAction = MTLLoadActionDontCare;
    MTLStoreAction storeAction = MTLStoreActionStore;
};

struct MTLRenderPassDescriptor {
    std::shared_ptr<MTLRenderPassColorAttachmentDescriptor> colorAttachments[8];
    MTLRenderPassDescriptor();
    static std::shared_ptr<MTLRenderPassDescriptor> renderPassDescriptor() {
        return std::make_shared<MTLRenderPassDescriptor>();
    }
};

// One draw as the device executed it.
struct MTLDrawRecord {
    std::string commandBufferLabel;
    std::string pipelineLabel;            // empty when no pipeline state was set
    MTLPixelFormat pipelinePixelFormat = MTLPixelFormatInvalid;
    std::string vertexFunction;
    std::string fragmentFunction;
    MTLPixelFormat texturePixelFormat = MTLPixelFormatInvalid;
    std::uint64_t textureWidth = 0;
    std::uint64_t textureHeight = 0;
    MTLViewport viewport;
    MTLPrimitiveType primitiveType = MTLPrimitiveTypePoint;
    std::uint64_t vertexStart = 0;
    std::uint64_t vertexCount = 0;
    // Vertex buffer 0 read as float (x, y) pairs; vertex buffer 1 as two 32-bit integers; fragment
    // buffer 0 as four floats. The raw bytes stay in the buffers below.
    std::vector<std::pair<float, float>> vertices;
    std::int32_t viewportSize[2] = {0, 0};
    float color[4] = {0, 0, 0, 0};
    std::vector<std::uint8_t> vertexBuffer0, vertexBuffer1, fragmentBuffer0;
    // Why the draw put no pixels down (no pipeline, a pipeline of another format than the
    // attachment, no texture, buffers of the wrong size); empty when it was rasterised.
    std::string rejected;
};

class MTLRenderCommandEncoder {
public:
    void setLabel(std::string label) { label_ = std::move(label); }
    void setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState> const& state);
    void setViewport(MTLViewport const& viewport);
    // The bytes are copied at the call.
    void setVertexBytes(void const* bytes, std::size_t length, std::size_t index);
    void setFragmentBytes(void const* bytes, std::size_t length, std::size_t index);
    void drawPrimitives(MTLPrimitiveType type, std::uint64_t vertexStart, std::uint64_t vertexCount);
    void endEncoding();
    bool ended() const { return ended_; }

private:
    friend class MTLCommandBuffer;
    struct State;
    MTLRenderCommandEncoder(MTLCommandBuffer* buffer, MTLRenderPassDescriptor const& pass);

    MTLCommandBuffer* buffer_;
    std::string label_;
    std::shared_ptr<MTLRenderPassColorAttachmentDescriptor> attachment_;
    std::shared_ptr<State> state_;
    bool ended_ = false;
};

class MTLCommandQueue;

class MTLCommandBuffer : public std::enable_shared_from_this<MTLCommandBuffer> {
public:
    explicit MTLCommandBuffer(MTLCommandQueue* queue);
    std::string const& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    MTLCommandQueue* commandQueue() const { return queue_; }
    MTLCommandBufferStatus status() const { return status_; }

    // Null (and a validation error) once the buffer was committed or while another encoder of it
    // is still open.
    std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoderWithDescriptor(MTLRenderPassDescriptor const& pass);
    void enqueue();
    // Runs the encoded passes; they are complete when it returns.
    void commit();
    void waitUntilScheduled() {}
    void waitUntilCompleted() {}

private:
    friend class MTLRenderCommandEncoder;
    struct Pass;
    MTLDevice& device() const;

    MTLCommandQueue* queue_;
    std::string label_;
    MTLCommandBufferStatus status_ = MTLCommandBufferStatusNotEnqueued;
    std::vector<std::shared_ptr<MTLRenderCommandEncoder>> encoders_;
};

class MTLCommandQueue {
public:
    explicit MTLCommandQueue(MTLDevice* device) : device_(device) {}
    MTLDevice* device() const { return device_; }
    std::shared_ptr<MTLCommandBuffer> commandBuffer();
    std::uint64_t commandBuffersMade() const { return buffersMade_; }

private:
    MTLDevice* device_;
    std::uint64_t buffersMade_ = 0;
};

class MTLDevice : public std::enable_shared_from_this<MTLDevice> {
public:
    MTLDevice(std::uint64_t registryID, std::string name, bool hasDefaultLibrary);
    std::uint64_t registryID() const { return registryID_; }
    std::string const& name() const { return name_; }

    std::shared_ptr<MTLCommandQueue> newCommandQueue();
    // The shader library built into the application (null for a device without one).
    std::shared_ptr<MTLLibrary> newDefaultLibrary();
    // Null and an error for a descriptor without both functions, with functions of another
    // library, or without a supported colour format.
    std::shared_ptr<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(
        MTLRenderPipelineDescriptor const& descriptor, MTLError* error);
    // A texture over the surface (plane 0); null when the surface's size does not match the
    // descriptor. Without a surface the texture gets a new one.
    std::shared_ptr<MTLTexture> newTextureWithDescriptor(MTLTextureDescriptor const& descriptor,
                                                         IOSurfaceRef surface = nullptr, std::uint64_t plane = 0);

    // Stand-in extras for tests.
    std::vector<MTLDrawRecord> drawRecords() const;
    std::vector<std::string> validationErrors() const;
    void clearRecords();
    std::uint64_t commandQueuesMade() const;
    std::uint64_t commandBuffersCommitted() const;

    // Used by the command buffers.
    void record(MTLDrawRecord record);
    void validationError(std::string message);
    void committed();

private:
    std::uint64_t registryID_;
    std::string name_;
    bool hasDefaultLibrary_;
    mutable std::mutex mutex_;
    std::vector<MTLDrawRecord> draws_;
    std::vector<std::string> errors_;
    std::uint64_t queuesMade_ = 0;
    std::uint64_t buffersCommitted_ = 0;
};

// Every device of the system, in a fixed order (the built-in software device first).
std::vector<std::shared_ptr<MTLDevice>> MTLCopyAllDevices();
std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice();
// Adds a device to the system (tests that need several devices, or one without a shader library).
std::shared_ptr<MTLDevice> MTLRegisterDevice(std::string name, bool hasDefaultLibrary = true);

// The bytes of one pixel of a format; 0 for an unsupported format.
std::size_t MTLPixelFormatBytesPerPixel(MTLPixelFormat format);
