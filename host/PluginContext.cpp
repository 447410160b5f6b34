#include "host/PluginContext.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/System.h"
#include "host/FilterSet.h"
#include "host/Platform.h"
#include "host/ProductInfo.h"
#include "host/ServiceEntry.h"
#include "image/CpuEngine.h"
#include "image/ImageAllocator.h"
#include "image/OclDevice.h"
#include "image/OclEngine.h"
#include "ml/host/MLPluginHost.h"
#include "platform/foundation/Bundle.h"

namespace {

std::atomic<PluginContext*> g_instance{nullptr};

// The path without its last component, as many times as asked ("/a/b/c", 2 gives "/a").
std::string removeLastComponents(std::string path, int count) {
    for (int i = 0; i < count; ++i) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return std::string();
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    return path;
}

// The product name of the host preferences: the full name without a final " Reelcast".
std::string withoutEdition(std::string const& fullName) {
    std::string const edition = " Reelcast";
    std::size_t first = fullName.find(edition);
    if (first != std::string::npos && first + edition.size() == fullName.size()) return fullName.substr(0, first);
    return fullName;
}

// The OpenCL engine on the device the settings choose, over the kernel archive.
boost::intrusive_ptr<fxx::Engine> startOclEngine(PluginContext& context) {
    if (!context.kernelArchive) return nullptr;
    fxx::OclEngine::enableLog(true);
    return new fxx::OclEngine(*context.kernelArchive, nullptr, nullptr);
}

// Whether the engine computes on a CPU device that nobody asked for by type: the OpenCL runtime
// fell back to it for want of a GPU. The CPU engine renders the same pictures many times faster
// there; a type wish ("ocl.type", FXX_OCL_TYPE) or an explicit choice of OpenCL keeps OpenCL.
bool onUnaskedCpuDevice(fxx::Engine const& engine) {
    auto const* ocl = dynamic_cast<fxx::OclEngine const*>(&engine);
    if (!ocl || fxx::ocl::readDeviceWishes(fxx::ValueMap()).typeGiven) return false;
    cl_device_type type = 0;
    if (clGetDeviceInfo(ocl->device(), CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS) return false;
    return (type & CL_DEVICE_TYPE_CPU) != 0;
}

bool contains(std::string const& text, char const* part) { return text.find(part) != std::string::npos; }

// Whether a device type was asked for ("ocl.type", FXX_OCL_TYPE): the user then chose OpenCL on
// that class of device, a CPU device included.
bool deviceTypeAsked() { return fxx::ocl::readDeviceWishes(fxx::ValueMap()).typeGiven; }

// Whether a folder holds an entry whose name begins with the prefix.
bool hasEntry(char const* folder, char const* prefix) {
    DIR* dir = ::opendir(folder);
    if (!dir) return false;
    bool found = false;
    std::size_t const n = std::strlen(prefix);
    while (dirent const* e = ::readdir(dir))
        if (std::strncmp(e->d_name, prefix, n) == 0) {
            found = true;
            break;
        }
    ::closedir(dir);
    return found;
}

// An integer preference: floats truncated, booleans 0 or 1, anything else 0.
std::int32_t preferenceInt(fxx::Value const& v) {
    switch (v.type()) {
    case fxx::Value::kType_Int:
    case fxx::Value::kType_UInt:
    case fxx::Value::kType_Float:
    case fxx::Value::kType_Double:
    case fxx::Value::kType_Bool: return v.toInt();
    default: return 0;
    }
}

}  // namespace

fxx::String preferenceText(fxx::Value const& value) { return value.toString(); }

bool gpuDeviceNodeExists() {
    // A GPU is reached through its kernel driver's device: the DRM render nodes (Intel, AMD and
    // the Mesa drivers), NVIDIA's nodes, AMD's compute node, the accelerator class, WSL's GPU.
    return hasEntry("/dev/dri", "renderD") || hasEntry("/dev", "nvidia") || ::access("/dev/kfd", F_OK) == 0 ||
           hasEntry("/dev/accel", "accel") || ::access("/dev/dxg", F_OK) == 0;
}

bool openCLGpuExists() {
    if (!gpuDeviceNodeExists()) return false;
    cl_uint platforms = 0;
    if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0) return false;
    std::vector<cl_platform_id> ids(platforms);
    if (clGetPlatformIDs(platforms, ids.data(), nullptr) != CL_SUCCESS) return false;
    for (cl_platform_id const id : ids) {
        cl_uint devices = 0;
        if (clGetDeviceIDs(id, CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR, 0, nullptr, &devices) == CL_SUCCESS &&
            devices > 0)
            return true;
    }
    return false;
}

std::uint64_t maxCacheBytes(fxx::Config const& config) {
    fxx::Value const v = config.get(fxx::ID("max_cache"), fxx::Value(std::int32_t(0)));
    if (v.type() != fxx::Value::kType_Int && v.type() != fxx::Value::kType_UInt) return 0;
    std::int64_t const megabytes =
        v.type() == fxx::Value::kType_UInt ? std::int64_t(v.toUInt()) : std::int64_t(v.toInt());
    return megabytes > 0 ? std::uint64_t(megabytes) << 20 : 0;
}

// The CPU cache keeps idle images between renders, so that each frame reuses the working images
// of the one before instead of touching fresh memory (at 4K, first touching a float frame costs
// more than blurring it). A quarter of the physical memory leaves the rest to the host
// application and to the frames the analysis caches; 4 GiB holds some thirty 4K float frames
// (eight at 8K), more than the working images of any effect's frame.
std::uint64_t cpuCacheBytes(std::uint64_t preferenceBytes, std::uint64_t physicalBytes) {
    if (preferenceBytes != 0) return preferenceBytes;
    return std::min(physicalBytes / 4, kDefaultCpuCacheCap);
}

PluginContext::PluginContext(FilterSet* set, HostIdentity const& host)
    : filterSet(set), platform(set ? set->platform : nullptr), openCLStarter_(&startOclEngine), gpuProbe_(&openCLGpuExists) {
    ProductInfo const& info = set && set->productInfo ? *set->productInfo : productInfo();

    if (platform) {
        std::optional<fxx::platform::Bundle> bundle = fxx::platform::Bundle::withIdentifier(platform->serviceName());
        if (bundle) platform->init(removeLastComponents(bundle->bundlePath(), 4).c_str());
        Platform::KernelData const* kernels = platform->kernelData();
        kernelArchive = std::make_unique<fxx::ZipResourceProvider>(kernels ? kernels->bytes : nullptr,
                                                                   kernels ? kernels->size : 0, "kernels");
    }
    setenv("KMP_DUPLICATE_LIB_OK", "TRUE", 1);
    // The learning host's one write of the environment, made here at the start rather than at the
    // first learning operator's: a setenv while another thread reads the environment (a JPEG
    // decoder's getenv) can crash the process, and operators open while a host reads frames.
    fxx::mlRenderAllowed();

    product = std::make_unique<fxx::Product>(fxx::String(info.organizationId), fxx::String(info.company),
                                             fxx::String(info.fullName), fxx::String(info.version));
    fxx::System::setDefaultProduct(product->organisationId, product->organisationName, product->productName,
                                   product->version);
    config = std::make_unique<fxx::Config>(fxx::String(info.organizationId), fxx::String(info.company),
                                           fxx::String(info.fullName), "fxx");
    hostConfig = std::make_unique<fxx::Config>(fxx::String(info.organizationId), fxx::String(info.company),
                                               fxx::String(withoutEdition(info.fullName)), "fxx");
    // The image engines read their settings from the preferences from now on.
    fxx::setImageSettingReader(&fxx::Config::value);

    fxx::String const logPath = preferenceText(hostConfig->get(fxx::ID("log"), fxx::Value()));
    log = std::make_unique<fxx::Log>(logPath.c_str());
    if (platform && !platform->logAdapter()) platform->ensureLogAdapter();

    if (platform) {
        char buffer[1024];
        if (platform->getResourcePath(nullptr, nullptr, buffer, sizeof buffer, false)) {
            fxx::System::normalizePath(buffer, fxx::System::kNormalize_Default);
            resourcePath = buffer;
        }
    }
    resources = std::make_unique<fxx::ResourceManager>(files, fxx::String(resourcePath));

    fxx::String const gpu = preferenceText(hostConfig->get(fxx::ID("gpu_rendering"), fxx::Value(fxx::String("Default"))));
    hostFloatFormat = gpu == "Default" ? kFormatDefault : gpu == "F16" ? kFormatHalf : gpu == "F32" ? kFormatFloat
                                                                                                     : kFormatDisabled;

    // The host description: the application the host name names, with fallbacks.
    if (host.name && !host.name->empty()) {
        hostId = *host.name;
        if (contains(*host.name, "motion") || contains(*host.name, "Motion")) hostApplication = "Motion";
        else if (contains(*host.name, "final") || contains(*host.name, "Final")) hostApplication = "Final Cut Pro";
    }
    if (!host.name || (hostApplication != "Motion" && hostApplication != "Final Cut Pro"))
        *log << "ERROR unknown Fxplug host.id: " << (host.name ? host.name->c_str() : "NULL") << "\n";
    if (host.version && !host.version->empty()) hostVersion = *host.version;

    if (platform) {
        HVDSolsticeHostInfo const description = hostInfo();
        platform->connect(description);
    }

    double const gigabytes = double(fxx::System::getTotalPhysicalMemorySize() >> 20) * 0.0009765625;
    *log << "Physical Memory (RAM): " << gigabytes << " GB\n";

    cpuEngine = new fxx::CpuEngine(nullptr);
    // Not emptied when a render ends (renders count as consumers of the OpenCL cache only), but
    // its idle images kept within what the renders hold at once: tiles cut at a frame's edges come
    // in sizes of their own that would otherwise be kept up to the cap.
    cpuImageCache.setMaxSize(cpuCacheBytes(maxCacheBytes(*hostConfig), fxx::System::getTotalPhysicalMemorySize()));
    cpuImageCache.boundIdleByPeak(true);
    cpuEngine->setCache(&cpuImageCache);

    minTileSize = preferenceInt(hostConfig->get(fxx::ID("min_tile_size"), fxx::Value(std::int32_t(256))));
    tileDivider = preferenceInt(hostConfig->get(fxx::ID("tile_divider"), fxx::Value(std::int32_t(1))));

    if (preferenceText(hostConfig->get(fxx::ID("engine"), fxx::Value())) == "CPU") {
        engineKind = kEngineCPU;
        oclPending = false;
    }
    // The engine the service will render on by its own choice: the CPU's when the preference says
    // so, and also when nobody asked for a device type and there is no GPU (renderEngine then
    // leaves OpenCL unstarted), so that the line names the engine the renders use.
    bool const cpuByChoice = engineKind == kEngineCPU ||
                             (engineKind == kEngineUndecided && !deviceTypeAsked() && gpuProbe_ && !gpuProbe_());
    *log << "Default rendering engine: " << (cpuByChoice ? "CPU" : "OPENCL") << "\n";
}

PluginContext::~PluginContext() {
    // The engines may outlive the context (holders keep references); their caches do not.
    if (cpuEngine) cpuEngine->setCache(nullptr);
    if (oclEngine) oclEngine->setCache(nullptr);
}

HVDSolsticeHostInfo PluginContext::hostInfo() const {
    return HVDSolsticeHostInfo{hostInterfaceName.c_str(), hostId.c_str(), hostApplication.c_str(),
                               hostVersion.c_str()};
}

PluginContext* PluginContext::instance() { return g_instance.load(); }

fxx::Mutex& PluginContext::driversLock() {
    static fxx::Mutex lock;
    return lock;
}

PluginContext& PluginContext::getOrCreate() {
    if (PluginContext* c = g_instance.load()) return *c;
    fxx::Mutex::ScopedLock lock(driversLock());
    if (PluginContext* c = g_instance.load()) return *c;
    // Never destroyed: drivers, engines and the library connection live to the end of the process.
    auto* context = new PluginContext(FilterSet::instance(), HostIdentity{HVD_hostName(), HVD_hostVers()});
    g_instance.store(context);
    return *context;
}

FxxPlug4::Driver* PluginContext::findOrCreateDriver(char const* effectId) {
    fxx::Mutex::ScopedLock lock(driversLock());
    fxx::String const key(effectId ? effectId : "");
    auto it = drivers.find(key);
    if (it != drivers.end()) return it->second.get();
    FilterSet::Filter const* record = filterSet ? filterSet->filter(fxx::ID(key)) : nullptr;
    if (!record) return nullptr;  // an identifier outside the effect table has no driver
    auto driver = std::make_unique<FxxPlug4::Driver>(filterSet, record);
    FxxPlug4::Driver* d = driver.get();
    drivers.emplace(key, std::move(driver));
    return d;
}

boost::intrusive_ptr<fxx::Engine> PluginContext::renderEngine() {
    // OpenCL left unstarted for want of a GPU (CPU while pending) starts once OpenCL is chosen.
    if (oclPending.load() && engineKind.load() != kEngineCPU) {
        fxx::Mutex::ScopedLock lock(engineLock);
        if (oclPending.load() && engineKind == kEngineUndecided && !deviceTypeAsked() && gpuProbe_ && !gpuProbe_()) {
            // The service's own choice without a GPU: the CPU engine renders, as it would on the
            // CPU device OpenCL would find, without the device's start (and its programs' builds).
            engineKind = kEngineCPU;
            *log << "No GPU device: rendering on the CPU engine, OpenCL not started\n";
        }
        if (oclPending.load() && engineKind != kEngineCPU) startOpenCL();
    }
    if (engineKind == kEngineUndecided) engineKind = kEngineOpenCL;
    return engineKind == kEngineOpenCL && oclEngine ? oclEngine : cpuEngine;
}

void PluginContext::startOpenCL() {
    std::uint64_t cacheSize = 1;
    try {
        boost::intrusive_ptr<fxx::Engine> engine = openCLStarter_ ? openCLStarter_(*this) : nullptr;
        if (engine && engine->isAvailable()) {
            oclEngine = engine;
            if (std::uint64_t const preference = maxCacheBytes(*hostConfig)) {
                cacheSize = preference;
            } else {
                cacheSize = 0;
                cacheSize = engine->allocator() ? engine->allocator()->maxMemory() : engine->maxMemory();
            }
            *log << "Max Cache: " << static_cast<unsigned long long>(cacheSize >> 20) << " MB\n";
            imageCache.setMaxSize(cacheSize);
            oclEngine->setCache(&imageCache);
            if (cacheSize == 0) engineKind = kEngineCPU;
            if (engineKind == kEngineUndecided && onUnaskedCpuDevice(*engine)) {
                // Kept started: an explicit choice of OpenCL still renders on it.
                engineKind = kEngineCPU;
                *log << "OpenCL device is a CPU device: rendering on the CPU engine\n";
            }
        } else {
            oclEngine = nullptr;
            engineKind = kEngineCPU;
            *log << "ERROR: ocl init - OpenCL engine not available. Using CPU.\n";
        }
    } catch (fxx::ocl::Exception const& e) {
        oclEngine = nullptr;
        *log << "ERROR: ocl init - ocl::exception: " << e.what() << "(" << int(e.code) << ") - Using CPU\n";
        engineKind = kEngineCPU;
    } catch (...) {
        oclEngine = nullptr;
        *log << "ERROR: ocl init - UNKNOWN EXCEPTION - Using CPU\n";
        engineKind = kEngineCPU;
    }
    // One attempt per process: a start that failed is not repeated (and not logged again) on
    // every render.
    oclPending = false;
}
