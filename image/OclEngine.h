#pragma once
// The engine that computes on an OpenCL device (kind kType_OpenCL, name "OCL").
//
// Coming up: the constructor chooses a platform and device (image/OclDevice.h), makes a context
// and one in-order command queue, and builds program "image" with the engine's own image kernels.
// Programs: kernel sources are read as "<program>.cl" from the resource provider the engine is
// given (the embedded kernel archive, image/KernelArchive.h); a program is built the first time
// one of its kernels is asked for and kept; getKernel("image.copy") hands out a new Kernel object
// on every call. A build failure throws ocl::Exception with the build log.
//
// Images: device images hold an OpenCL 2-D image over exactly their data box, booked against a
// memory cap by the engine's OclImageAllocator ("ocl.maxMB", else "ocl.maxPercent" of the
// device's memory, at most 90 %); a request past the cap logs a line and throws
// MemoryException. Engine operations on device images run kernels of program "image"; images in
// host memory go to the host implementations. Launches are asynchronous, transfers between host
// and device are blocking, finish waits for the queue.
//
// Locks: the engine lock guards image creation (then the image cache's, then the allocator's
// lock). Programs are built under their own locks, so a first build never stalls threads that
// only allocate images; concurrent first requests for one program wait for one build.
#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/ID.h"
#include "core/Mutex.h"
#include "core/String.h"
#include "core/Value.h"
#include "image/Engine.h"
#include "image/ImageAllocator.h"
#include "image/OclKernel.h"

namespace fxx {

class KernelCache;
class ResourceProvider;
class OclImageAllocator;

class OclEngine : public Engine {
public:
    using KernelPtr = boost::intrusive_ptr<ocl::Kernel>;

    // Observer of program builds (for a progress display); owned by whoever installs it.
    class Callbacks {
    public:
        virtual void beginBuild(char const* program);
        virtual void endBuild();

    protected:
        ~Callbacks() = default;
    };

    // Chooses a device by the settings (the map may name the "platform"), the environment and the
    // ranking. A null allocator makes an OclImageAllocator for this engine.
    OclEngine(ValueMap const& settings, ResourceProvider const& resources, ImageAllocator* allocator);
    // The same with context properties (pairs, 0-terminated; may be null) and no settings map;
    // with a null allocator it also logs the memory cap it resolved.
    OclEngine(ResourceProvider const& resources, ImageAllocator* allocator, cl_context_properties const* properties);
    // Adopts a context, device and queue (retaining context and queue).
    OclEngine(ResourceProvider const& resources, cl_context context, cl_device_id device, cl_command_queue queue,
              ImageAllocator* allocator);
    ~OclEngine() override;

    // -- engine ----------------------------------------------------------------------------------
    String name() const override;         // "OCL"
    bool isAvailable() const override;    // a context exists
    Size maxImageSize() const override;   // the device's largest 2-D image
    std::uint64_t maxMemory() const override;  // the device's global memory
    bool isGPU() const override;          // true
    String extensions() const override;
    void finish() override;
    boost::intrusive_ptr<Buffer> createBuffer(std::uint64_t size, std::uint32_t flags) const override;
    // The first `bytes` of a device buffer into host memory (a blocking read from offset 0, after
    // the work queued before it); ocl::Exception when the read fails or the buffer is shorter.
    void readBuffer(Buffer const& buffer, void* host, std::uint64_t bytes) const;

    ImagePtr ready(ImagePtr const& image) override;  // upload
    ImagePtr upload(ImagePtr const& image) override;
    ImagePtr download(ImagePtr const& image) override;
    using Engine::create;
    ImagePtr create(Image::Descriptor const& descriptor, Image::Type type) override;
    using Engine::convert;
    void convert(Image const& source, Image& destination) const override;
    void copy(Image const& source, Image& destination, Box const& box) const override;
    ImagePtr convertToMatch(ImagePtr image, ImagePtr matching) override;
    void copyAlpha(ImagePtr destination, ImagePtr source) override;
    ImagePtr copyPadded(ImagePtr image, Box const& box) override;
    void copyPadded(ImagePtr image, ImagePtr destination, Box const& box) override;
    void clear(Image& image) const override;
    ImagePtr swizzle(ImagePtr const& image, Box const& box, SwizzleMode mode, int flags) override;
    void mergeChannel(ImagePtr destination, ImagePtr source, ChannelSelector dstChannel,
                      ChannelSelector srcChannel) const override;
    ImagePtr deInterlace(ImagePtr image, FrameField field, bool interpolate) override;
    ImagePtr reInterlace(ImagePtr image, FrameField field) override;

    // -- programs and kernels --------------------------------------------------------------------
    // "program.kernel": null when the program has no source or lacks the kernel (the latter is
    // logged); throws ocl::Exception when the program fails to build.
    KernelPtr getKernel(ID const& id);
    KernelPtr getKernel(String const& program, String const& kernel);
    // The entry point of operators: null unless the engine is an OclEngine.
    static KernelPtr getKernel(Engine* engine, ID const& id);
    static KernelPtr getKernel(Engine& engine, ID const& id);
    // The text a program is built from: the shared prelude, then the program's source from the
    // provider (null-terminated); empty when the provider has no such program.
    static StringBuffer programSource(ResourceProvider const& programs, String const& program);
    // The kernel, or ocl::Exception "<who>: no kernel <id>" (CL_INVALID_KERNEL_NAME) when the
    // engine is not an OpenCL engine or cannot give it, so that the host renders again on the CPU.
    static KernelPtr requireKernel(Engine& engine, ID const& id, char const* who);

    // Builds the source (its bytes end with a zero byte) for the engine's device.
    cl_program buildProgram(StringBuffer const& source, char const* programName);
    // Forget built programs; kernels handed out keep working.
    void purgePrograms();
    void purgeProgram(String const& name);
    bool hasProgram(String const& name) const;

    String queryDeviceString(cl_device_id device, cl_uint property) const;

    static void enableLog(bool enable);
    static bool logEnabled();
    static void setCallbacks(Callbacks* callbacks);
    // The compiled-program cache every engine consults before building from source (none by
    // default); owned by whoever installs it.
    static void setKernelCache(KernelCache* cache);
    static KernelCache* kernelCache();
    static bool oglSharingAvailable() { return true; }

    // The compiler options of every build but for programs that ask for exact maths.
    static char const* const kBuildOptions;
    // The options of a program whose source holds kExactMaths ("#pragma OPENCL FP_CONTRACT OFF"):
    // no relaxed maths and no contraction, so that its arithmetic rounds as the CPU's does (an
    // effect whose picture turns on comparisons, floors and footprint steps of computed values
    // must give the CPU's picture).
    static char const* const kExactBuildOptions;
    static char const* const kExactMaths;

    cl_context context() const { return context_; }
    cl_device_id device() const { return device_; }
    cl_command_queue queue() const { return queue_; }
    String const& platformName() const { return platformName_; }
    String const& platformVersion() const { return platformVersion_; }
    String const& deviceName() const { return deviceName_; }
    String const& buildOptions() const { return buildOptions_; }
    // The engine lock (image creation).
    Mutex& mutex() const { return mutex_; }

    // The OpenCL image format a device image of this format and mask is stored in, and how many
    // components each of its pixels holds (more than the host image's when the device lacks the
    // narrower order).
    struct Storage {
        cl_image_format format;
        int components;
        bool widenHalf;  // half values held as floats
    };
    bool storageFor(Image::Format format, Image::ChannelMask mask, Storage& storage) const;

    // On a device that keeps its memory objects in the process's own memory (a CPU device), throws
    // MemoryException when `bytes` cannot be had there now: such a runtime takes the memory only
    // when a command first touches the object, and aborts the process when it cannot.
    void reserveHostMemory(std::uint64_t bytes, char const* what) const;

private:
    void init(ValueMap const& settings, cl_device_type type, cl_context_properties const* properties);
    void initKernels();
    void initFormats();
    void probeHalfMattes();
    void logDevice(cl_device_id device) const;
    void installAllocator(ImageAllocator* allocator);
    void releaseAll();

    // Transfers between a host image and a device image of the same format and mask, over the box
    // (absolute coordinates, inside both data boxes).
    void readPixels(Image const& device, Image& host, Box const& box) const;
    void writePixels(Image const& host, Image& device, Box const& box) const;
    // The kernel that fills a device image from another by their channel layouts.
    KernelPtr const& copyKernelFor(Image const& source, Image const& destination) const;
    KernelPtr const& luminanceKernel() const;

    struct Program;

    ResourceProvider const& resources_;
    cl_context context_ = nullptr;
    cl_device_id device_ = nullptr;
    bool hostMemory_ = false;  // memory objects live in this process's memory (reserveHostMemory)
    cl_command_queue queue_ = nullptr;
    KernelPtr copy_, copyOpaque_, copyPad_, copyChannel_, mergeChannel_, matteToRGB_, swizzle_, clear_, deinterlace_,
        reinterlace_;
    mutable KernelPtr luminance_;
    String platformName_, platformVersion_, deviceName_, buildOptions_, deviceExtensions_;
    mutable Mutex mutex_;

    mutable std::mutex programsMutex_;
    std::map<String, std::shared_ptr<Program>> programs_;

    bool intensity_ = false;  // CL_INTENSITY images exist on the device (else CL_R)
    bool rg_ = false;         // CL_RG images exist (else two channels are stored as four)
    bool halfMattes_ = true;  // one-channel half images work in kernels (else held as float)
    std::unique_ptr<OclImageAllocator> ownAllocator_;
};

// Device images booked against a cap.
class OclImageAllocator : public ImageAllocator {
public:
    explicit OclImageAllocator(OclEngine& engine);
    ~OclImageAllocator() override;

    std::uint64_t maxMemory() const override;  // the cap
    std::uint64_t usedMemory() const override;
    std::uint64_t maxUsed() const override;
    // Host images for kType_Host, else a device image booked against the cap.
    boost::intrusive_ptr<Image> create(Image::Descriptor const& descriptor, Image::Type type) override;
    void destroy(Image* image) override;
    void clearStats() override;
    // The setting "ocl.maxPercent" (default 60).
    float maxMemPercent() const override;

    // The cap for a "ocl.maxMB" setting (used when it is a non-zero integer), a percentage of the
    // device memory otherwise; at most 90 % of the device memory, and 60 % when it comes out 0.
    static std::uint64_t capFor(Value const& maxMB, float percent, std::uint64_t deviceMemory);
    // The "ocl.maxMB" setting as a number of MiB (0 unless it is an integer).
    static std::int32_t maxMBSetting();

private:
    OclEngine& engine_;
    std::uint64_t cap_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t peak_ = 0;
    mutable Mutex mutex_;
};

}  // namespace fxx
