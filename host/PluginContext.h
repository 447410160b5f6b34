#pragma once
// The process-wide plug-in context: built by the first effect instance and never destroyed. It
// holds the preferences, the log, resources, the image engines and the choice between them, the
// host description, and the map from effect identifier to driver.
//
// Building the context and finding or creating a driver are serialised by one lock, so instances
// created on several threads at once share one context and one driver per effect. Starting the
// OpenCL engine is serialised by engineLock and tried once: when it fails or OpenCL is not
// available, every later render uses the CPU engine without trying again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "core/Config.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Product.h"
#include "core/ResourceProvider.h"
#include "core/String.h"
#include "host/Driver.h"
#include "image/Engine.h"
#include "image/ImageCache.h"
#include "image/ResourceManager.h"
#include "outside/corelib/HVDSolsticeInterface.h"

class FilterSet;
class Platform;

class PluginContext {
public:
    enum EngineKind : std::int32_t { kEngineUndecided = 0, kEngineCPU = 1, kEngineOpenCL = 2 };
    // The "GPU Rendering" choices, from the preference "gpu_rendering".
    enum HostFloatFormat : std::int32_t { kFormatDefault = 0, kFormatHalf = 1, kFormatFloat = 2, kFormatDisabled = 3 };

    // Makes the OpenCL engine over the kernel archive (by default fxx::OclEngine on the device the
    // settings choose); null when there is none. It may throw fxx::ocl::Exception.
    using OpenCLStarter = std::function<boost::intrusive_ptr<fxx::Engine>(PluginContext& context)>;
    // Whether the machine has an OpenCL device worth starting OpenCL for (by default
    // openCLGpuExists), asked before the service starts OpenCL by its own choice.
    using GpuProbe = std::function<bool()>;

    struct HostIdentity {
        std::optional<std::string> name;
        std::optional<std::string> version;
    };

    // Builds a context: paths, kernel archive, product, preferences, log, resources, the CPU engine,
    // the host description and the core plug-in library connection, with the start-up log lines.
    PluginContext(FilterSet* filterSet, HostIdentity const& host);
    ~PluginContext();
    PluginContext(PluginContext const&) = delete;
    PluginContext& operator=(PluginContext const&) = delete;

    // The published context, or null before the first effect instance.
    static PluginContext* instance();
    // The published context, built from the recorded host identity on first use.
    static PluginContext& getOrCreate();
    // The effect's driver, made (not initialised) on first use. Callers that go on to initialise
    // the driver hold driversLock().
    FxxPlug4::Driver* findOrCreateDriver(char const* effectId);
    static fxx::Mutex& driversLock();

    // The engine a render uses: the OpenCL engine when it started, else the CPU engine. The first
    // call starts the OpenCL engine, unless the choice is the service's own (engineKind still
    // undecided), no device type was asked for and the machine has no GPU device: the CPU engine
    // then renders and OpenCL is not started until engineKind is set to OpenCL. When OpenCL runs on
    // a CPU device nobody asked for by type, the CPU engine renders unless engineKind was set to
    // OpenCL before or after.
    boost::intrusive_ptr<fxx::Engine> renderEngine();
    void setOpenCLStarter(OpenCLStarter starter) { openCLStarter_ = std::move(starter); }
    void setGpuProbe(GpuProbe probe) { gpuProbe_ = std::move(probe); }

    HVDSolsticeHostInfo hostInfo() const;

    FilterSet* filterSet;
    Platform* platform;
    std::unique_ptr<fxx::ZipResourceProvider> kernelArchive;
    fxx::FileResourceProvider files;
    std::unique_ptr<fxx::ResourceManager> resources;  // over files, rooted at the resource folder
    std::string resourcePath;
    fxx::ImageCache imageCache{0};     // the OpenCL engine's, emptied when no render runs
    fxx::ImageCache cpuImageCache{0};  // the CPU engine's, kept between renders (cpuCacheBytes)
    boost::intrusive_ptr<fxx::Engine> cpuEngine;
    boost::intrusive_ptr<fxx::Engine> oclEngine;
    std::unique_ptr<fxx::Product> product;
    std::unique_ptr<fxx::Config> config;
    std::unique_ptr<fxx::Config> hostConfig;
    std::unique_ptr<fxx::Log> log;
    std::atomic<bool> oclPending{true};  // read without the lock on every render
    std::atomic<std::int32_t> engineKind{kEngineUndecided};
    fxx::Mutex engineLock;
    std::int32_t tileDivider = 1;
    std::int32_t minTileSize = 256;
    std::int32_t hostFloatFormat = kFormatDefault;
    std::map<fxx::String, std::unique_ptr<FxxPlug4::Driver>> drivers;

    // The host description handed to the core plug-in library.
    std::string hostInterfaceName = "FxPlug";
    std::string hostId = "com.apple.FxPlug";
    std::string hostApplication = "FxPlugMotionFinalCutProCompressor";
    std::string hostVersion = "0";

private:
    void startOpenCL();

    OpenCLStarter openCLStarter_;
    GpuProbe gpuProbe_;
};

// Whether an OpenCL GPU or accelerator device is there to be started, found without creating a
// context or building a program: none where the system has no device node through which a GPU
// is reached (DRM render nodes, NVIDIA's and AMD's compute nodes, an accelerator's, WSL's GPU
// node); otherwise each OpenCL platform is asked for its GPU and accelerator devices.
bool openCLGpuExists();
// The first half alone: whether any such device node exists.
bool gpuDeviceNodeExists();

// The text of a preference value, for settings read as text.
fxx::String preferenceText(fxx::Value const& value);

// The preference "max_cache" (megabytes) as bytes: 0 when it is not set, not an integer, or not
// above 0. It bounds the image caches of both engines.
std::uint64_t maxCacheBytes(fxx::Config const& config);
// The CPU engine's image cache limit: the preference's bytes when set, else a quarter of the
// physical memory, at most kDefaultCpuCacheCap.
inline constexpr std::uint64_t kDefaultCpuCacheCap = std::uint64_t(4) << 30;
std::uint64_t cpuCacheBytes(std::uint64_t preferenceBytes, std::uint64_t physicalBytes);
