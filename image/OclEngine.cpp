// The OpenCL engine: coming up on a device, programs and kernels, and what the device holds. Its
// device images and their allocator, with the transfers: OclImages.cpp; the engine operations as
// kernels of program "image": OclOperations.cpp.
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"

#include <Imath/half.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/ResourceProvider.h"
#include "image/ImageCache.h"
#include "image/KernelCache.h"
#include "image/OclDevice.h"
#include "image/OclEngineShared.h"

namespace fxx {

using namespace oclengine;

namespace {

std::atomic<bool> s_log{false};
std::atomic<OclEngine::Callbacks*> s_callbacks{nullptr};
std::atomic<KernelCache*> s_kernelCache{nullptr};

void releaseMemory(_cl_mem* memory) { clReleaseMemObject(memory); }

// The process log when the engine's log switch is on, else null.
Log* verboseLog() { return s_log.load() ? Log::instance() : nullptr; }

// Launches are asynchronous and an OpenCL driver may still be compiling or running them on its
// own threads when the process exits; static destructors (the compiler's among them) must not run
// under that work. Every live queue is therefore finished once at exit, before those destructors.
std::mutex s_queuesMutex;
std::set<cl_command_queue>* s_liveQueues = new std::set<cl_command_queue>;  // never destroyed

void finishLiveQueues() {
    std::lock_guard<std::mutex> lock(s_queuesMutex);
    for (cl_command_queue queue : *s_liveQueues) clFinish(queue);
}

void trackQueue(cl_command_queue queue) {
    if (!queue) return;
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(finishLiveQueues); });
    std::lock_guard<std::mutex> lock(s_queuesMutex);
    s_liveQueues->insert(queue);
}

void untrackQueue(cl_command_queue queue) {
    if (!queue) return;
    std::lock_guard<std::mutex> lock(s_queuesMutex);
    s_liveQueues->erase(queue);
}

String platformString(cl_platform_id platform, cl_platform_info what) {
    std::size_t size = 0;
    if (clGetPlatformInfo(platform, what, 0, nullptr, &size) != CL_SUCCESS) return String();
    std::vector<char> text(size + 1, 0);
    if (clGetPlatformInfo(platform, what, size, text.data(), nullptr) != CL_SUCCESS) return String();
    return String(std::string(text.data()));
}

template <class T>
bool deviceValue(cl_device_id device, cl_device_info what, T& value) {
    return clGetDeviceInfo(device, what, sizeof value, &value, nullptr) == CL_SUCCESS;
}

void CL_CALLBACK notify(char const* error, void const*, std::size_t, void*) {
    if (Log* log = verboseLog()) *log << error << "\n";
}

}  // namespace

char const* const OclEngine::kBuildOptions = "-cl-single-precision-constant -cl-fast-relaxed-math -cl-mad-enable -w";
char const* const OclEngine::kExactBuildOptions = "-cl-single-precision-constant -w";
char const* const OclEngine::kExactMaths = "#pragma OPENCL FP_CONTRACT OFF";

// ---- programs ----------------------------------------------------------------------------------

// One program of the map: built at most once at a time, under its own lock.
struct OclEngine::Program {
    std::mutex mutex;
    cl_program program = nullptr;
    ~Program() {
        if (program) clReleaseProgram(program);
    }
};

void OclEngine::Callbacks::beginBuild(char const*) {}
void OclEngine::Callbacks::endBuild() {}

void OclEngine::enableLog(bool enable) { s_log.store(enable); }
bool OclEngine::logEnabled() { return s_log.load(); }
void OclEngine::setCallbacks(Callbacks* callbacks) { s_callbacks.store(callbacks); }
void OclEngine::setKernelCache(KernelCache* cache) { s_kernelCache.store(cache); }
KernelCache* OclEngine::kernelCache() { return s_kernelCache.load(); }

// ---- construction ------------------------------------------------------------------------------

OclEngine::OclEngine(ValueMap const& settings, ResourceProvider const& resources, ImageAllocator* allocator)
    : Engine(kType_OpenCL, allocator), resources_(resources) {
    Image::setDeviceRelease(&releaseMemory);
    try {
        init(settings, CL_DEVICE_TYPE_GPU, nullptr);
        installAllocator(allocator);
    } catch (...) {
        releaseAll();
        throw;
    }
    trackQueue(queue_);
}

OclEngine::OclEngine(ResourceProvider const& resources, ImageAllocator* allocator, cl_context_properties const* properties)
    : Engine(kType_OpenCL, allocator), resources_(resources) {
    Image::setDeviceRelease(&releaseMemory);
    try {
        init(ValueMap(), CL_DEVICE_TYPE_GPU, properties);
        installAllocator(allocator);
    } catch (...) {
        releaseAll();
        throw;
    }
    trackQueue(queue_);
    if (!allocator) {
        auto* own = static_cast<OclImageAllocator*>(this->allocator());
        logAlways("OclEngine: device max memory ", (unsigned long long)maxMemory(), "\n");
        logAlways("OclEngine: ocl.maxPercent pref ", own->maxMemPercent(), "\n");
        logAlways("OclEngine: ocl.maxMB max absolute MB override (ignored if 0) ", OclImageAllocator::maxMBSetting(), "\n");
        logAlways("OclEngine: maxMemory resolved ", (unsigned long long)own->maxMemory(), " (",
                  (unsigned long long)(own->maxMemory() >> 20), " MB)\n");
    }
}

OclEngine::OclEngine(ResourceProvider const& resources, cl_context context, cl_device_id device, cl_command_queue queue,
                     ImageAllocator* allocator)
    : Engine(kType_OpenCL, allocator), resources_(resources), context_(context), device_(device), queue_(queue) {
    Image::setDeviceRelease(&releaseMemory);
    if (context_) clRetainContext(context_);
    if (queue_) clRetainCommandQueue(queue_);
    try {
        if (context_) {
            cl_platform_id platform = nullptr;
            deviceValue(device_, CL_DEVICE_PLATFORM, platform);
            platformName_ = platformString(platform, CL_PLATFORM_NAME);
            platformVersion_ = platformString(platform, CL_PLATFORM_VERSION);
            deviceName_ = queryDeviceString(device_, CL_DEVICE_NAME);
            deviceExtensions_ = queryDeviceString(device_, CL_DEVICE_EXTENSIONS);
            logAlways("OclEngine Target Platform: ", platformName_, "\n");
            logAlways("OclEngine Target Device:   ", deviceName_, "\n\n");
            initFormats();
            initKernels();
            probeHalfMattes();
        }
        installAllocator(allocator);
    } catch (...) {
        releaseAll();
        throw;
    }
    trackQueue(queue_);
}

OclEngine::~OclEngine() { releaseAll(); }

void OclEngine::releaseAll() {
    for (KernelPtr* k : {&copy_, &copyOpaque_, &copyPad_, &copyChannel_, &mergeChannel_, &matteToRGB_, &swizzle_, &clear_,
                         &deinterlace_, &reinterlace_, &luminance_})
        k->reset();
    if (queue_) {
        untrackQueue(queue_);
        clFinish(queue_);
    }
    purgePrograms();
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
    queue_ = nullptr;
    context_ = nullptr;
    // Every image of the allocator must be gone by now: they return their bytes to it.
    if (allocator() == ownAllocator_.get()) setAllocator(nullptr);
    ownAllocator_.reset();
}

void OclEngine::installAllocator(ImageAllocator* allocator) {
    if (allocator) return;
    ownAllocator_.reset(new OclImageAllocator(*this));
    setAllocator(ownAllocator_.get());
}

void OclEngine::init(ValueMap const& settings, cl_device_type type, cl_context_properties const* properties) {
    buildOptions_ = kBuildOptions;
    Log* log = verboseLog();
    if (log) *log << "OpenCL init\n";

    ocl::DeviceWishes const wishes = ocl::readDeviceWishes(settings);
    if (log) {
        if (wishes.platform.length() > 0) *log << "\tDesired platform: " << wishes.platform << "\n";
        if (wishes.device.length() > 0) *log << "\tDesired device:   " << wishes.device << "\n";
        if (wishes.type.length() > 0) *log << "\tDesired device type: " << wishes.type << "\n";
    }

    std::vector<cl_context_properties> props;
    for (cl_context_properties const* p = properties; p && p[0] != 0; p += 2) {
        props.push_back(p[0]);
        props.push_back(p[1]);
    }
    props.push_back(CL_CONTEXT_PLATFORM);
    props.push_back(0);
    props.push_back(0);

    cl_platform_id platforms[10];
    cl_uint platformCount = 0;
    if (ocl::API::instance().getPlatformIDs(10, platforms, &platformCount) != CL_SUCCESS) return;
    platformCount = std::min<cl_uint>(platformCount, 10);
    if (log) *log << int(platformCount) << " platforms\n";

    std::vector<ocl::DeviceCandidate> candidates;
    std::vector<cl_device_id> ids;
    std::vector<cl_platform_id> owners;
    std::vector<std::uint64_t> const classes = ocl::deviceTypesToTry(wishes, type);
    for (std::size_t c = 0; c < classes.size() && candidates.empty(); ++c) {
        if (c > 0 && log) *log << " no device of the wished type - looking at every device\n";
        for (cl_uint i = 0; i < platformCount; ++i) {
            String const name = platformString(platforms[i], CL_PLATFORM_NAME);
            if (log) {
                if (wishes.platform.length() > 0 && name.contains(wishes.platform))
                    *log << " target platform set from config_platform: " << name << "\n";
                *log << name << "\n";
                String const version = platformString(platforms[i], CL_PLATFORM_VERSION);
                String const vendor = platformString(platforms[i], CL_PLATFORM_VENDOR);
                if (version.length() > 0) *log << "Version: " << version << "\n";
                if (vendor.length() > 0) *log << "Vendor: " << vendor << "\n";
            }
            cl_uint count = 0;
            if (clGetDeviceIDs(platforms[i], cl_device_type(classes[c]), 0, nullptr, &count) != CL_SUCCESS || count == 0)
                continue;
            if (log) *log << int(count) << " devices\n";
            std::vector<cl_device_id> devices(count);
            if (clGetDeviceIDs(platforms[i], cl_device_type(classes[c]), count, devices.data(), nullptr) != CL_SUCCESS)
                continue;
            for (cl_device_id d : devices) {
                ocl::DeviceCandidate candidate;
                candidate.platform = int(i);
                candidate.platformName = name;
                candidate.deviceName = queryDeviceString(d, CL_DEVICE_NAME);
                std::size_t group = 0;
                if (deviceValue(d, CL_DEVICE_MAX_WORK_GROUP_SIZE, group)) candidate.maxWorkGroupSize = group;
                cl_ulong memory = 0;
                if (deviceValue(d, CL_DEVICE_GLOBAL_MEM_SIZE, memory)) candidate.globalMemSize = memory;
                cl_bool unified = CL_FALSE;
                candidate.unified = deviceValue(d, CL_DEVICE_HOST_UNIFIED_MEMORY, unified) && unified == CL_TRUE;
                if (log && wishes.device.length() > 0 && candidate.deviceName.contains(wishes.device))
                    *log << " target platform set from config_device: " << name << "\n";
                candidates.push_back(candidate);
                ids.push_back(d);
                owners.push_back(platforms[i]);
                if (log) logDevice(d);
            }
            if (log) *log << "\n";
        }
    }

    int const chosen = ocl::chooseDevice(wishes, candidates, log);
    if (chosen < 0) return;
    cl_platform_id const platform = owners[std::size_t(chosen)];
    cl_device_id const target = ids[std::size_t(chosen)];
    if (log) *log << " create context from target platform.\n";
    for (std::size_t i = 0; i + 1 < props.size(); i += 2) {
        if (props[i] == CL_CONTEXT_PLATFORM) {
            props[i + 1] = cl_context_properties(platform);
            break;
        }
    }
    cl_int status = CL_SUCCESS;
    context_ = clCreateContext(props.data(), 1, &target, &notify, nullptr, &status);
    if (status != CL_SUCCESS) context_ = nullptr;
    if (!context_) return;

    cl_device_id devices[10] = {};
    std::size_t listed = 0;
    if (clGetContextInfo(context_, CL_CONTEXT_DEVICES, sizeof devices, devices, &listed) != CL_SUCCESS) devices[0] = nullptr;
    device_ = devices[0] ? devices[0] : target;
    if (device_ != target) logAlways("Target device does not match context device.\n");
    platformName_ = platformString(platform, CL_PLATFORM_NAME);
    platformVersion_ = platformString(platform, CL_PLATFORM_VERSION);
    deviceName_ = queryDeviceString(device_, CL_DEVICE_NAME);
    deviceExtensions_ = queryDeviceString(device_, CL_DEVICE_EXTENSIONS);
    cl_device_type kind = 0;
    hostMemory_ = deviceValue(device_, CL_DEVICE_TYPE, kind) && (kind & CL_DEVICE_TYPE_CPU) != 0;
    if (log) *log << "Target Platform: " << platformName_ << "\nTarget Device:   " << deviceName_ << "\n\n";

    queue_ = clCreateCommandQueue(context_, device_, 0, &status);
    if (status != CL_SUCCESS || !queue_) {
        // Without a queue nothing can run: the engine stays unavailable.
        queue_ = nullptr;
        clReleaseContext(context_);
        context_ = nullptr;
        return;
    }
    initFormats();
    initKernels();
    probeHalfMattes();
}

void OclEngine::logDevice(cl_device_id d) const {
    Log* log = Log::instance();
    if (!log) return;
    auto yesNo = [](cl_bool b) { return b ? "true" : "false"; };
    String const name = queryDeviceString(d, CL_DEVICE_NAME);
    if (name.length() > 0) *log << "\tDevice: " << name << "\n";
    cl_bool b = CL_FALSE;
    cl_ulong u = 0;
    std::size_t s = 0;
    cl_uint n = 0;
    if (deviceValue(d, CL_DEVICE_AVAILABLE, b)) *log << "\tAvailable: " << yesNo(b) << "\n";
    if (deviceValue(d, CL_DEVICE_GLOBAL_MEM_SIZE, u)) *log << "\tGlobal Mem Size: " << (unsigned long long)u << "\n";
    if (deviceValue(d, CL_DEVICE_LOCAL_MEM_SIZE, u)) *log << "\tLocal Mem Size: " << (unsigned long long)u << "\n";
    if (deviceValue(d, CL_DEVICE_HOST_UNIFIED_MEMORY, b)) *log << "\tUnified Memory: " << int(b ? 1 : 0) << "\n";
    if (deviceValue(d, CL_DEVICE_IMAGE_SUPPORT, b)) *log << "\tImage Support: " << yesNo(b) << "\n";
    if (deviceValue(d, CL_DEVICE_IMAGE2D_MAX_WIDTH, s)) *log << "\tImage Max Width: " << (unsigned long long)s << "\n";
    if (deviceValue(d, CL_DEVICE_IMAGE2D_MAX_HEIGHT, s)) *log << "\tImage Max Height: " << (unsigned long long)s << "\n";
    if (deviceValue(d, CL_DEVICE_MAX_WORK_GROUP_SIZE, s)) *log << "\tMax Work Group Size: " << (unsigned long long)s << "\n";
    std::size_t items[3] = {};
    if (clGetDeviceInfo(d, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof items, items, nullptr) == CL_SUCCESS)
        *log << "\tMax Work Item Sizes: [" << (unsigned long long)items[0] << ", " << (unsigned long long)items[1] << ", "
             << (unsigned long long)items[2] << "]\n";
    if (deviceValue(d, CL_DEVICE_MAX_COMPUTE_UNITS, n)) *log << "\tMax Compute Units: " << (unsigned)n << "\n";
    String const ext = queryDeviceString(d, CL_DEVICE_EXTENSIONS);
    if (ext.length() > 0) *log << "\tExtensions: " << ext << "\n";
    *log << "\n";
}

void OclEngine::initFormats() {
    cl_uint count = 0;
    if (clGetSupportedImageFormats(context_, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &count) != CL_SUCCESS)
        return;
    std::vector<cl_image_format> formats(count);
    if (clGetSupportedImageFormats(context_, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, count, formats.data(), nullptr) !=
        CL_SUCCESS)
        return;
    auto has = [&](cl_channel_order order) {
        for (cl_channel_type t : {CL_UNORM_INT8, CL_UNORM_INT16, CL_HALF_FLOAT, CL_FLOAT}) {
            bool found = false;
            for (cl_image_format const& f : formats)
                if (f.image_channel_order == order && f.image_channel_data_type == t) found = true;
            if (!found) return false;
        }
        return true;
    };
    intensity_ = has(CL_INTENSITY);
    rg_ = has(CL_RG);
}

void OclEngine::initKernels() {
    copy_ = getKernel(ID("image.copy"));
    copyOpaque_ = getKernel(ID("image.copyOpaque"));
    copyPad_ = getKernel(ID("image.copyPad"));
    copyChannel_ = getKernel(ID("image.copyChannel"));
    mergeChannel_ = getKernel(ID("image.mergeChannel"));
    matteToRGB_ = getKernel(ID("image.matteToRGB"));
    swizzle_ = getKernel(ID("image.swizzle"));
    clear_ = getKernel(ID("image.clear"));
    deinterlace_ = getKernel(ID("image.deinterlace"));
    reinterlace_ = getKernel(ID("image.reinterlace"));
    // Every image operation needs its kernel: without them the engine cannot work at all.
    for (KernelPtr const* k : {&copy_, &copyOpaque_, &copyPad_, &copyChannel_, &mergeChannel_, &matteToRGB_, &swizzle_,
                               &clear_, &deinterlace_, &reinterlace_})
        if (!*k) throw ocl::Exception(CL_INVALID_KERNEL_NAME, "OclEngine: program image lacks an image kernel");
}

String OclEngine::queryDeviceString(cl_device_id device, cl_uint property) const {
    std::size_t size = 0;
    if (clGetDeviceInfo(device, property, 0, nullptr, &size) != CL_SUCCESS) return String();
    std::vector<char> text(size + 1, 0);
    if (clGetDeviceInfo(device, property, size, text.data(), nullptr) != CL_SUCCESS) return String();
    return String(std::string(text.data()));
}

// ---- programs and kernels ----------------------------------------------------------------------

OclEngine::KernelPtr OclEngine::getKernel(ID const& id) { return getKernel(id.base(), id.suffix()); }

OclEngine::KernelPtr OclEngine::getKernel(Engine* engine, ID const& id) {
    auto* ocl = dynamic_cast<OclEngine*>(engine);
    return ocl ? ocl->getKernel(id) : KernelPtr();
}

OclEngine::KernelPtr OclEngine::getKernel(Engine& engine, ID const& id) { return getKernel(&engine, id); }

StringBuffer OclEngine::programSource(ResourceProvider const& programs, String const& program) {
    StringBuffer const text = programs.load((program.str() + ".cl").c_str());
    if (text.size() == 0) return StringBuffer();
    // Every program starts with the shared prelude, then the shared sources it names in lines
    // "// uses: <name>.cl" (in that order); the program's own lines keep their numbers in build
    // logs. A named source that is missing leaves the program missing, as its kernels are.
    auto chars = [](StringBuffer const& b) { return std::string_view(reinterpret_cast<char const*>(b.ptr()), b.size()); };
    std::string_view const own = chars(text);
    // A program that asks for exact maths has it from its first line, the prelude's and the shared
    // sources' functions included.
    std::string head;
    if (own.find(kExactMaths) != std::string_view::npos) head.append(kExactMaths).append("\n");
    head.append(chars(KernelArchive::provider().load("prelude.cl")));
    static constexpr std::string_view kUses = "// uses: ";
    for (std::size_t at = 0; at < own.size();) {
        std::size_t end = own.find('\n', at);
        if (end == std::string_view::npos) end = own.size();
        std::string_view line = own.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, kUses.size()) != kUses) continue;
        line.remove_prefix(kUses.size());
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        StringBuffer const shared = programs.load(std::string(line).c_str());
        if (shared.size() == 0) return StringBuffer();
        head.append("\n").append(chars(shared));
    }
    if (!head.empty()) head.append("\n#line 1\n");
    StringBuffer source(head.size() + text.size() + 1);
    std::memcpy(source.ptr(), head.data(), head.size());
    std::memcpy(source.ptr() + head.size(), text.ptr(), text.size());
    source.ptr()[head.size() + text.size()] = 0;
    return source;
}

OclEngine::KernelPtr OclEngine::requireKernel(Engine& engine, ID const& id, char const* who) {
    KernelPtr k = getKernel(&engine, id);
    if (!k) throw ocl::Exception(CL_INVALID_KERNEL_NAME, std::string(who) + ": no kernel " + id.c_str());
    return k;
}

OclEngine::KernelPtr OclEngine::getKernel(String const& program, String const& kernel) {
    if (!context_) return KernelPtr();
    std::shared_ptr<Program> entry;
    {
        std::lock_guard<std::mutex> lock(programsMutex_);
        std::shared_ptr<Program>& slot = programs_[program];
        if (!slot) slot = std::make_shared<Program>();
        entry = slot;
    }
    cl_program built = nullptr;
    {
        // Only requests for this program wait here while it builds.
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (!entry->program) {
            StringBuffer const source = programSource(resources_, program);
            if (source.size() == 0) return KernelPtr();
            entry->program = buildProgram(source, program.c_str());
        }
        built = entry->program;
        clRetainProgram(built);  // a purge may release the map's reference meanwhile
    }
    cl_int status = CL_SUCCESS;
    cl_kernel k = clCreateKernel(built, kernel.c_str(), &status);
    clReleaseProgram(built);
    if (status != CL_SUCCESS || !k) {
        logAlways("\tERROR: OclEngine::getKernel clCreateKernel failed - errcode: ", int(status), "\n");
        return KernelPtr();
    }
    return KernelPtr(new ocl::Kernel(k, device_, queue_, kernel));
}

cl_program OclEngine::buildProgram(StringBuffer const& source, char const* programName) {
    KernelCache* const cache = s_kernelCache.load();
    std::string_view const sourceText(reinterpret_cast<char const*>(source.ptr()), source.size());
    String const options = sourceText.find(kExactMaths) != std::string_view::npos ? String(kExactBuildOptions) : buildOptions_;
    String cacheKey;
    if (cache) {
        cacheKey = KernelCache::keyFor(platformName_, deviceName_, source, platformVersion_, options);
        if (cl_program cached = cache->loadProgram(cacheKey, context_, device_)) return cached;
    }
    Callbacks* callbacks = s_callbacks.load();
    if (callbacks) callbacks->beginBuild(programName);
    char const* text = reinterpret_cast<char const*>(source.ptr());
    std::size_t length = source.size();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context_, 1, &text, &length, &status);
    check(status, "clCreateProgramWithSource");
    status = clBuildProgram(program, 1, &device_, options.c_str(), nullptr, nullptr);
    if (status == CL_SUCCESS && cache) cache->storeProgram(cacheKey, program);
    if (callbacks) callbacks->endBuild();
    if (status == CL_SUCCESS) return program;

    std::string buildLog;
    std::size_t size = 0;
    if (clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS && size > 0) {
        std::vector<char> text(size + 1, 0);
        if (clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, size, text.data(), nullptr) == CL_SUCCESS)
            buildLog = text.data();
    }
    clReleaseProgram(program);
    throw ocl::Exception(status, "clGetProgramBuildInfo(" + std::string(programName ? programName : "") + ")\n" + buildLog);
}

void OclEngine::purgePrograms() {
    std::lock_guard<std::mutex> lock(programsMutex_);
    programs_.clear();  // each program goes with the last request still using it
}

void OclEngine::purgeProgram(String const& name) {
    std::lock_guard<std::mutex> lock(programsMutex_);
    programs_.erase(name);
}

bool OclEngine::hasProgram(String const& name) const {
    std::shared_ptr<Program> entry;
    {
        std::lock_guard<std::mutex> lock(programsMutex_);
        auto it = programs_.find(name);
        if (it == programs_.end()) return false;
        entry = it->second;
    }
    std::lock_guard<std::mutex> lock(entry->mutex);
    return entry->program != nullptr;
}

// ---- the device --------------------------------------------------------------------------------

String OclEngine::name() const { return "OCL"; }

bool OclEngine::isAvailable() const { return context_ != nullptr; }

Size OclEngine::maxImageSize() const {
    std::size_t w = 0, h = 0;
    if (!device_ || !deviceValue(device_, CL_DEVICE_IMAGE2D_MAX_WIDTH, w) || !deviceValue(device_, CL_DEVICE_IMAGE2D_MAX_HEIGHT, h))
        return Size{0, 0};
    return Size{std::int32_t(w), std::int32_t(h)};
}

std::uint64_t OclEngine::maxMemory() const {
    cl_ulong bytes = 0;
    if (!device_ || !deviceValue(device_, CL_DEVICE_GLOBAL_MEM_SIZE, bytes)) return 0;
    return bytes;
}

bool OclEngine::isGPU() const { return true; }

String OclEngine::extensions() const { return deviceExtensions_; }

void OclEngine::finish() {
    if (queue_) clFinish(queue_);
}

void OclEngine::reserveHostMemory(std::uint64_t bytes, char const* what) const {
    if (!hostMemory_ || bytes < (std::uint64_t(64) << 20)) return;
    // Asked for and given back at once: under an address-space limit, or past what the system
    // will map, the request fails here, where it can be refused, rather than inside the runtime.
    void* const probe = bytes <= std::uint64_t(PTRDIFF_MAX) ? std::malloc(std::size_t(bytes)) : nullptr;
    if (!probe) {
        logAlways("\tERROR: oclEngine: no memory for ", what, " of ", (unsigned long long)bytes, " bytes\n");
        throw MemoryException();
    }
    std::free(probe);
}

boost::intrusive_ptr<Buffer> OclEngine::createBuffer(std::uint64_t size, std::uint32_t flags) const {
    reserveHostMemory(size, "a buffer");
    cl_int status = CL_SUCCESS;
    cl_mem memory = clCreateBuffer(context_, flags ? cl_mem_flags(flags) : CL_MEM_READ_WRITE, std::size_t(size), nullptr, &status);
    check(status, "clCreateBuffer");
    return boost::intrusive_ptr<Buffer>(new Buffer(memory, size));
}

void OclEngine::readBuffer(Buffer const& buffer, void* host, std::uint64_t bytes) const {
    if (bytes == 0) return;
    if (!buffer.clMem || bytes > buffer.size) throw ocl::Exception(CL_INVALID_VALUE, "readBuffer: not a device buffer of that size");
    check(clEnqueueReadBuffer(queue_, buffer.clMem, CL_TRUE, 0, std::size_t(bytes), host, 0, nullptr, nullptr),
          "clEnqueueReadBuffer");
}

bool OclEngine::storageFor(Image::Format format, Image::ChannelMask mask, Storage& storage) const {
    cl_channel_type type;
    cl_channel_order order;
    switch (format) {
    case Image::kFormat_UInt8: type = CL_UNORM_INT8, order = CL_BGRA; break;
    case Image::kFormat_UInt16: type = CL_UNORM_INT16, order = CL_RGBA; break;
    case Image::kFormat_Float: type = CL_FLOAT, order = CL_RGBA; break;
    case Image::kFormat_Half: type = CL_HALF_FLOAT, order = CL_RGBA; break;
    default: return false;
    }
    int components = 4;
    bool widenHalf = false;
    switch (Image::channelCount(mask)) {
    case 4: break;
    case 2:
        // Without two-channel images the pair is stored as (r, g, 0, 1) in four.
        if (rg_) order = CL_RG, components = 2;
        else order = CL_RGBA;
        break;
    case 1:
        // Every one-channel mask (alpha or a single colour) holds one value per pixel.
        order = intensity_ ? CL_INTENSITY : CL_R;
        components = 1;
        if (format == Image::kFormat_Half && !halfMattes_) type = CL_FLOAT, widenHalf = true;
        break;
    default: return false;
    }
    storage.format = cl_image_format{order, type};
    storage.components = components;
    storage.widenHalf = widenHalf;
    return true;
}

// Some devices read and write one-channel half images wrongly in kernels; the engine then keeps
// them as floats on the device (converted on transfer), which kernels see the same way.
void OclEngine::probeHalfMattes() {
    halfMattes_ = true;
    try {
        Image::Descriptor const d{Size{1, 1}, Image::kFormat_Half, Image::kChannelMask_A, Image::ALPHA_OPAQUE, Box(0, 0, 1, 1)};
        Storage storage;
        storageFor(d.format, d.channelMask, storage);
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = desc.image_height = 1;
        cl_int status = CL_SUCCESS;
        ImagePtr images[2];
        for (ImagePtr& image : images) {
            cl_mem memory = clCreateImage(context_, CL_MEM_READ_WRITE, &storage.format, &desc, nullptr, &status);
            check(status, "clCreateImage2D");
            image = new Image(d, memory);
        }
        std::uint16_t value = 0x3800, back = 0;  // one half
        std::size_t const origin[3] = {0, 0, 0}, region[3] = {1, 1, 1};
        check(clEnqueueWriteImage(queue_, images[0]->clMem, CL_TRUE, origin, region, 2, 0, &value, 0, nullptr, nullptr),
              "clEnqueueWriteImage");
        ocl::Kernel::Runner(copy_).args(images[0], images[1]).execute(d.dod);
        check(clEnqueueReadImage(queue_, images[1]->clMem, CL_TRUE, origin, region, 2, 0, &back, 0, nullptr, nullptr),
              "clEnqueueReadImage");
        halfMattes_ = back == value;
    } catch (ocl::Exception const&) {
        halfMattes_ = false;
    }
    if (!halfMattes_ && verboseLog()) *verboseLog() << " one-channel half images kept as float on this device\n";
}

}  // namespace fxx
