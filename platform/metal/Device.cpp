// Devices, the default shader library, pipeline states, textures and command queues.
#include <algorithm>

#include "platform/metal/Metal.h"

namespace {

// The functions of the shader library the application is built with.
std::vector<std::string> const& defaultLibraryFunctions() {
    // Built once on first use and kept for the life of the program, so the returned reference
    // stays valid.
    static std::vector<std::string> const names = {"OSCVertexShader", "OSCFragmentShader"};
    return names;
}

// Membership goes by name alone; a null function counts as unknown.
bool knownFunction(std::shared_ptr<MTLFunction> const& f) {
    if (!f) return false;
    auto const& names = defaultLibraryFunctions();
    return std::find(names.begin(), names.end(), f->name()) != names.end();
}

// The process-wide list of devices. The mutex guards both the vector and the next identifier, so
// identifiers are handed out in registration order without repeats.
struct DeviceList {
    std::mutex mutex;
    std::vector<std::shared_ptr<MTLDevice>> devices;
    std::uint64_t nextRegistryID = 0x100000a21;
};

// Creates the built-in device the first time anything asks for the list, which puts it ahead of
// every registered one. The lock ends with this function, so callers must take it again before
// touching the list; they could not do so if it were still held, as std::mutex is not recursive.
DeviceList& deviceList() {
    static DeviceList list;
    std::lock_guard lock(list.mutex);
    if (list.devices.empty())
        list.devices.push_back(std::make_shared<MTLDevice>(list.nextRegistryID++, "Software Renderer", true));
    return list;
}

}  // namespace

// Returns a copy of the pointers, so the caller can walk it without the lock and does not see
// devices registered later.
std::vector<std::shared_ptr<MTLDevice>> MTLCopyAllDevices() {
    DeviceList& list = deviceList();
    std::lock_guard lock(list.mutex);
    return list.devices;
}

// The list is never empty here because deviceList fills it first, so front() is valid.
std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice() { return MTLCopyAllDevices().front(); }

// The new device goes to the end, so registering one does not change the system default.
std::shared_ptr<MTLDevice> MTLRegisterDevice(std::string name, bool hasDefaultLibrary) {
    DeviceList& list = deviceList();
    std::lock_guard lock(list.mutex);
    auto device = std::make_shared<MTLDevice>(list.nextRegistryID++, std::move(name), hasDefaultLibrary);
    list.devices.push_back(device);
    return device;
}

// Four channels of 1, 2 or 4 bytes. Callers also use the 0 as their test for an unsupported
// format.
std::size_t MTLPixelFormatBytesPerPixel(MTLPixelFormat format) {
    switch (format) {
    case MTLPixelFormatBGRA8Unorm: return 4;
    case MTLPixelFormatRGBA16Float: return 8;
    case MTLPixelFormatRGBA32Float: return 16;
    default: return 0;
    }
}

std::shared_ptr<MTLFunction> MTLLibrary::newFunctionWithName(std::string const& name) const {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) return nullptr;
    return std::make_shared<MTLFunction>(name);
}

// Copies the names and the format of attachment 0, so changing the descriptor afterwards has no
// effect on the pipeline. A missing function becomes an empty name.
MTLRenderPipelineState::MTLRenderPipelineState(MTLDevice* device, MTLRenderPipelineDescriptor const& d)
    : device_(device),
      label_(d.label),
      pixelFormat_(d.colorAttachments[0].pixelFormat),
      vertex_(d.vertexFunction ? d.vertexFunction->name() : std::string()),
      fragment_(d.fragmentFunction ? d.fragmentFunction->name() : std::string()) {}

MTLTexture::MTLTexture(MTLDevice* device, MTLPixelFormat format, IOSurfaceRef surface)
    : device_(device), format_(format), surface_(std::move(surface)) {}

// All slots are filled, so a caller can write to an attachment's fields without allocating it
// first.
MTLRenderPassDescriptor::MTLRenderPassDescriptor() {
    for (auto& a : colorAttachments) a = std::make_shared<MTLRenderPassColorAttachmentDescriptor>();
}

std::shared_ptr<MTLCommandBuffer> MTLCommandQueue::commandBuffer() {
    ++buffersMade_;
    return std::make_shared<MTLCommandBuffer>(this);
}

MTLDevice::MTLDevice(std::uint64_t registryID, std::string name, bool hasDefaultLibrary)
    : registryID_(registryID), name_(std::move(name)), hasDefaultLibrary_(hasDefaultLibrary) {}

// The lock covers only the counter and is released before the queue is built. The queue keeps a
// raw pointer to this device.
std::shared_ptr<MTLCommandQueue> MTLDevice::newCommandQueue() {
    {
        std::lock_guard lock(mutex_);
        ++queuesMade_;
    }
    return std::make_shared<MTLCommandQueue>(this);
}

std::shared_ptr<MTLLibrary> MTLDevice::newDefaultLibrary() {
    if (!hasDefaultLibrary_) return nullptr;
    return std::make_shared<MTLLibrary>(defaultLibraryFunctions());
}

std::shared_ptr<MTLRenderPipelineState> MTLDevice::newRenderPipelineStateWithDescriptor(
    MTLRenderPipelineDescriptor const& descriptor, MTLError* error) {
    // Error is optional. It is written only on failure, so after success it still holds whatever
    // the caller had in it.
    auto fail = [&](char const* text) -> std::shared_ptr<MTLRenderPipelineState> {
        if (error) *error = MTLError{1, text};
        return nullptr;
    };
    if (!descriptor.vertexFunction) return fail("Vertex function is not set");
    if (!descriptor.fragmentFunction) return fail("Fragment function is not set");
    // Null functions were dealt with above, so this message means a name outside the default
    // library.
    if (!knownFunction(descriptor.vertexFunction) || !knownFunction(descriptor.fragmentFunction))
        return fail("Function is not part of this device's libraries");
    if (MTLPixelFormatBytesPerPixel(descriptor.colorAttachments[0].pixelFormat) == 0)
        return fail("Color attachment 0 has an invalid pixel format");
    if (descriptor.rasterSampleCount != 1) return fail("Unsupported sample count");
    return std::make_shared<MTLRenderPipelineState>(this, descriptor);
}

std::shared_ptr<MTLTexture> MTLDevice::newTextureWithDescriptor(MTLTextureDescriptor const& d, IOSurfaceRef surface,
                                                                std::uint64_t plane) {
    std::size_t const bytes = MTLPixelFormatBytesPerPixel(d.pixelFormat);
    // Rejecting unsupported formats first means no surface is created for them, and leaves the
    // three known formats for the choice below.
    if (bytes == 0 || plane != 0) return nullptr;
    if (!surface) {
        // The last branch can only be RGBA32Float, because every other format has been handled or
        // rejected by now.
        OSType const code = d.pixelFormat == MTLPixelFormatBGRA8Unorm    ? kCVPixelFormatType_32BGRA
                            : d.pixelFormat == MTLPixelFormatRGBA16Float ? kCVPixelFormatType_64RGBAHalf
                                                                         : kCVPixelFormatType_128RGBAFloat;
        surface = IOSurfaceCreate({std::size_t(d.width), std::size_t(d.height), code});
        if (!surface) return nullptr;
    }
    // Applies to a new surface as well as a given one. Comparing element sizes stops, for example,
    // a 4-byte BGRA8 texture from being laid over a surface with 8-byte pixels, where every pixel
    // offset would be wrong.
    if (IOSurfaceGetWidth(surface) != d.width || IOSurfaceGetHeight(surface) != d.height ||
        IOSurfaceGetBytesPerElement(surface) != bytes)
        return nullptr;
    return std::make_shared<MTLTexture>(this, d.pixelFormat, std::move(surface));
}

// Returns a copy made under the lock, so the result stays stable while other threads commit or
// clear.
std::vector<MTLDrawRecord> MTLDevice::drawRecords() const {
    std::lock_guard lock(mutex_);
    return draws_;
}

std::vector<std::string> MTLDevice::validationErrors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

// Empties the draws and errors but leaves the queue and commit counters running, so those must be
// compared as differences.
void MTLDevice::clearRecords() {
    std::lock_guard lock(mutex_);
    draws_.clear();
    errors_.clear();
}

std::uint64_t MTLDevice::commandQueuesMade() const {
    std::lock_guard lock(mutex_);
    return queuesMade_;
}

std::uint64_t MTLDevice::commandBuffersCommitted() const {
    std::lock_guard lock(mutex_);
    return buffersCommitted_;
}

// Takes the record by value so that commit can move it in without copying its buffers.
void MTLDevice::record(MTLDrawRecord record) {
    std::lock_guard lock(mutex_);
    draws_.push_back(std::move(record));
}

void MTLDevice::validationError(std::string message) {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(message));
}

void MTLDevice::committed() {
    std::lock_guard lock(mutex_);
    ++buffersCommitted_;
}
