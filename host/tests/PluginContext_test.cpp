// The process context: host description, preferences, start-up lines and the engine choice. Each
// test builds contexts of its own over the service's filter set.
#include "host/PluginContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Exception.h"
#include "core/System.h"
#include "host/FilterSet.h"
#include "host/ProductInfo.h"
#include "tests/support/TempDir.h"

namespace fxx::PluginContext_test {

namespace {

// An engine that claims to be the OpenCL engine.
class FakeEngine : public fxx::Engine {
public:
    // The base class is told it is an OpenCL engine, while availability and memory are fixed here,
    // so a test can drive the two answers that decide whether the context accepts an engine.
    FakeEngine(bool available, std::uint64_t memory) : Engine(kType_OpenCL, nullptr), available_(available), memory_(memory) {}
    fxx::String name() const override { return fxx::String("fake"); }
    bool isAvailable() const override { return available_; }
    fxx::Size maxImageSize() const override { return fxx::Size{0, 0}; }
    std::uint64_t maxMemory() const override { return memory_; }
    ImagePtr ready(ImagePtr const& image) override { return image; }

private:
    bool available_;
    std::uint64_t memory_;
};

// Preferences of the host layer, removed again when the object goes.
class Preferences {
public:
    // The store is opened under the product's own identity, which is how a PluginContext comes to
    // see these values. Build this object, and put every value, before the context: the context
    // reads preferences and writes its first log lines while it is constructed. The log goes to a
    // directory of this object's own, so log() holds nothing from another test.
    Preferences()
        : config_(fxx::String(productInfo().organizationId), fxx::String(productInfo().company),
                  fxx::String(productInfo().fullName), "fxx") {
        config_.put(fxx::ID("log"), fxx::Value(fxx::String(dir_.file("fxx.log"))));
    }
    // Without this the values would stay in the shared store and the next case of a loop would
    // start from them instead of from the defaults.
    ~Preferences() { config_.removeAll(); }
    void put(char const* key, fxx::Value const& value) { config_.put(fxx::ID(key), value); }
    // Reads the whole file afresh on each call, so lines added since the last call are seen. A
    // file that can't be opened gives an empty string.
    std::string log() const {
        std::ifstream in(dir_.file("fxx.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    fxx::test::TempDir dir_;
    fxx::Config config_;
};

// A context on a machine with a GPU device (the tests of the OpenCL start give it their starter).
std::unique_ptr<PluginContext> context(std::optional<std::string> name, std::optional<std::string> version = {}) {
    // A name or version left out stays nullopt, which is different from an empty string. The probe
    // is replaced only after construction, so the start line logged by the constructor still
    // depends on the real machine, while later renderEngine() calls see a GPU.
    auto ctx = std::make_unique<PluginContext>(FilterSet::instance(), PluginContext::HostIdentity{name, version});
    ctx->setGpuProbe([] { return true; });
    return ctx;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int occurrences(std::string const& text, std::string const& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(PluginContext, DescribesTheHostFromItsName) {
    struct Case {
        std::optional<std::string> name;
        char const* id;
        char const* application;
        bool unknown;
    };
    // A missing name and an empty one both fall back to the same default id. An unrecognised name
    // is kept as the id, and only the application name falls back.
    Case const cases[] = {
        {std::string("com.apple.FinalCut"), "com.apple.FinalCut", "Final Cut Pro", false},
        {std::string("com.apple.motionapp"), "com.apple.motionapp", "Motion", false},
        {std::string("the final motion"), "the final motion", "Motion", false},  // Motion is tested first
        {std::string("com.example.editor"), "com.example.editor", "FxPlugMotionFinalCutProCompressor", true},
        {std::string(""), "com.apple.FxPlug", "FxPlugMotionFinalCutProCompressor", true},
        {std::nullopt, "com.apple.FxPlug", "FxPlugMotionFinalCutProCompressor", true},
    };
    for (Case const& c : cases) {
        Preferences prefs;
        auto ctx = context(c.name, std::string("11.1"));
        EXPECT_EQ(ctx->hostId, c.id);
        EXPECT_EQ(ctx->hostApplication, c.application);
        EXPECT_EQ(ctx->hostInterfaceName, "FxPlug");
        EXPECT_EQ(ctx->hostVersion, "11.1");
        // The log tells the two nameless cases apart: nullopt is written as NULL, an empty name
        // leaves nothing after the colon. For recognised hosts the same line is built too, but
        // must be absent.
        std::string const expected =
            std::string("ERROR unknown Fxplug host.id: ") + (c.name ? c.name->c_str() : "NULL") + "\n";
        EXPECT_EQ(prefs.log().find(expected) != std::string::npos, c.unknown) << prefs.log();
    }
    Preferences prefs;
    auto ctx = context(std::string("Final"));
    // No version was passed this time, so the context supplies "0". The short name is enough to be
    // recognised as Final Cut Pro and is still kept unchanged as the id.
    EXPECT_EQ(ctx->hostVersion, "0");
    // What the core plug-in library is told.
    HVDSolsticeHostInfo const info = ctx->hostInfo();
    EXPECT_STREQ(info.interfaceName, "FxPlug");
    EXPECT_STREQ(info.hostId, "Final");
    EXPECT_STREQ(info.hostName, "Final Cut Pro");
    EXPECT_STREQ(info.hostVersion, "0");
}

TEST(PluginContext, ReadsItsPreferencesAndLogsTheStart) {
    {
        Preferences prefs;
        auto ctx = context(std::string("com.apple.FinalCut"));
        EXPECT_EQ(ctx->hostFloatFormat, PluginContext::kFormatDefault);
        EXPECT_EQ(ctx->minTileSize, 256);
        EXPECT_EQ(ctx->tileDivider, 1);
        // Construction only marks OpenCL as pending; the start itself waits for the first
        // renderEngine() call.
        EXPECT_TRUE(ctx->oclPending.load());
        std::string const log = prefs.log();
        EXPECT_NE(log.find("Physical Memory (RAM): "), std::string::npos);
        // OpenCL, unless the machine has no GPU and no device type is asked for.
        char const* const type = std::getenv("FXX_OCL_TYPE");
        // The conditional operator binds more loosely than ||, so the whole "type asked for or GPU
        // present" test picks the name. A variable that is set but empty counts as not set.
        std::string const engine = (type && *type) || openCLGpuExists() ? "OPENCL" : "CPU";
        // The search text begins with the end of the memory line, so this also checks that the
        // engine line follows it directly.
        EXPECT_NE(log.find(" GB\nDefault rendering engine: " + engine + "\n"), std::string::npos) << log;
        EXPECT_FALSE(ctx->resourcePath.empty());
        EXPECT_NE(ctx->resourcePath.find("/Cadenzo.app/Contents/Resources"), std::string::npos) << ctx->resourcePath;
    }
    struct Case {
        char const* gpu;
        int format;
    };
    for (Case c : {Case{"F16", 1}, Case{"F32", 2}, Case{"Other", 3}, Case{"Default", 0}}) {
        Preferences prefs;
        prefs.put("gpu_rendering", fxx::Value(fxx::String(c.gpu)));
        EXPECT_EQ(context(std::string("Final"))->hostFloatFormat, c.format) << c.gpu;
    }
    Preferences prefs;
    // A real number is accepted for this integer setting and loses its fraction: 512.75 gives 512,
    // not 513.
    prefs.put("min_tile_size", fxx::Value(512.75));
    prefs.put("tile_divider", fxx::Value(true));
    auto ctx = context(std::string("Final"));
    EXPECT_EQ(ctx->minTileSize, 512);
    EXPECT_EQ(ctx->tileDivider, 1);
}

// The environment is written at the plug-in's start, while nothing else of ours runs: a learning
// operator opened later (every effect's tracking group holds one) leaves it as it is.
TEST(PluginContext, WritesTheLearningHostsEnvironmentAtItsStart) {
    Preferences prefs;
    auto ctx = context(std::string("Final"));
    char const* version = std::getenv("HVD_ML_OVERRIDE_OSX_VERSION");
    // This has to stop the test on failure, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version), fxx::System::getOSVersion(fxx::System::kOSVersion_ProcessInfo));
}

TEST(PluginContext, CpuEnginePreferenceNeverStartsOpenCL) {
    Preferences prefs;
    prefs.put("engine", fxx::Value(fxx::String("CPU")));
    auto ctx = context(std::string("Final"));
    int starts = 0;
    // This engine would be accepted if it were ever started, so the CPU result below can only come
    // from the preference.
    ctx->setOpenCLStarter([&](PluginContext&) {
        ++starts;
        return boost::intrusive_ptr<fxx::Engine>(new FakeEngine(true, 1u << 30));
    });
    // The kind is settled and nothing is pending before renderEngine() is first called.
    EXPECT_EQ(ctx->engineKind.load(), PluginContext::kEngineCPU);
    EXPECT_FALSE(ctx->oclPending.load());
    EXPECT_EQ(ctx->renderEngine(), ctx->cpuEngine);
    EXPECT_EQ(starts, 0);
    EXPECT_NE(prefs.log().find("Default rendering engine: CPU\n"), std::string::npos);
}

TEST(PluginContext, OpenCLStartsOnceWhateverTheOutcome) {
    struct Case {
        char const* name;
        std::function<boost::intrusive_ptr<fxx::Engine>(PluginContext&)> starter;
        char const* line;
        bool opencl;
    };
    // A missing engine and an unavailable one log the same line. An ocl exception is logged with
    // its message and its code in brackets, any other exception without details. The cache figure
    // is in MiB: 3 GiB is 3072. An engine that reports no memory gets its cache line too, yet the
    // CPU engine is used.
    Case const cases[] = {
        {"none", [](PluginContext&) { return boost::intrusive_ptr<fxx::Engine>(); },
         "ERROR: ocl init - OpenCL engine not available. Using CPU.\n", false},
        {"unavailable", [](PluginContext&) { return boost::intrusive_ptr<fxx::Engine>(new FakeEngine(false, 0)); },
         "ERROR: ocl init - OpenCL engine not available. Using CPU.\n", false},
        {"throws", [](PluginContext&) -> boost::intrusive_ptr<fxx::Engine> { throw fxx::ocl::Exception(-5, "boom"); },
         "ERROR: ocl init - ocl::exception: boom(-5) - Using CPU\n", false},
        {"fails", [](PluginContext&) -> boost::intrusive_ptr<fxx::Engine> { throw std::runtime_error("x"); },
         "ERROR: ocl init - UNKNOWN EXCEPTION - Using CPU\n", false},
        {"works", [](PluginContext&) { return boost::intrusive_ptr<fxx::Engine>(new FakeEngine(true, 3ull << 30)); },
         "Max Cache: 3072 MB\n", true},
        {"no memory", [](PluginContext&) { return boost::intrusive_ptr<fxx::Engine>(new FakeEngine(true, 0)); },
         "Max Cache: 0 MB\n", false},
    };
    for (Case const& c : cases) {
        Preferences prefs;
        auto ctx = context(std::string("Final"));
        int starts = 0;
        ctx->setOpenCLStarter([&](PluginContext& p) {
            ++starts;
            return c.starter(p);
        });
        // The first call makes the attempt and the other two must reuse its outcome, also after a
        // failure. Hence one start and one log line for three calls.
        for (int i = 0; i < 3; ++i) {
            boost::intrusive_ptr<fxx::Engine> engine = ctx->renderEngine();
            EXPECT_EQ(engine == ctx->cpuEngine, !c.opencl) << c.name;
        }
        EXPECT_EQ(starts, 1) << c.name;
        EXPECT_EQ(occurrences(prefs.log(), c.line), 1) << c.name << "\n" << prefs.log();
        EXPECT_EQ(ctx->engineKind.load(), c.opencl ? PluginContext::kEngineOpenCL : PluginContext::kEngineCPU) << c.name;
        if (c.opencl) {
            // With no max_cache preference, the limit is the memory the engine reports.
            EXPECT_EQ(ctx->imageCache.maxSize(), 3ull << 30);
        }
    }
}

// Without a GPU device the service's own choice is the CPU engine and OpenCL is not started; it
// starts once OpenCL is chosen (--engine opencl), and a device type asked for starts it at once.
TEST(PluginContext, WithoutAGpuOpenCLStartsOnlyWhenChosen) {
    for (bool const typeAsked : {false, true}) {
        SCOPED_TRACE(typeAsked);
        Preferences prefs;
        // The variable belongs to the whole process and has to be in place before the context is
        // built, since the start line already depends on it.
        if (typeAsked) setenv("FXX_OCL_TYPE", "CPU", 1);
        else unsetenv("FXX_OCL_TYPE");
        auto ctx = context(std::string("Final"));
        int probes = 0, starts = 0;
        ctx->setGpuProbe([&] {
            ++probes;
            return false;
        });
        ctx->setOpenCLStarter([&](PluginContext&) {
            ++starts;
            return boost::intrusive_ptr<fxx::Engine>(new FakeEngine(true, 1u << 30));
        });
        // The start line names the engine the renders will use: the machine's own probe decides it
        // (the probe above is the renders').
        if (typeAsked || !openCLGpuExists()) {
            EXPECT_NE(prefs.log().find(std::string("Default rendering engine: ") + (typeAsked ? "OPENCL" : "CPU") + "\n"),
                      std::string::npos)
                << prefs.log();
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx->renderEngine() == ctx->cpuEngine, !typeAsked);
        EXPECT_EQ(starts, typeAsked ? 1 : 0);
        // Three calls make one probe, so the answer is remembered. A device type asked for decides
        // the matter without any probe.
        EXPECT_EQ(probes, typeAsked ? 0 : 1);
        EXPECT_EQ(occurrences(prefs.log(), "No GPU device: rendering on the CPU engine, OpenCL not started\n"), typeAsked ? 0 : 1)
            << prefs.log();
        // Having declined to start OpenCL must not use up the single start: without a type the
        // count now goes from 0 to 1, with one it stays at 1.
        ctx->engineKind = PluginContext::kEngineOpenCL;  // what --engine opencl sets
        EXPECT_EQ(ctx->renderEngine(), ctx->oclEngine);
        // Rules out that the comparison above held because both pointers were null.
        EXPECT_TRUE(ctx->oclEngine);
        EXPECT_EQ(starts, 1);
    }
    // The loop ends with its own setting of the variable, so the value later tests expect is set
    // explicitly.
    setenv("FXX_OCL_TYPE", "CPU", 1);  // as the test programs run
}

TEST(PluginContext, MaxCacheSetsTheImageCacheLimit) {
    Preferences prefs;
    // The preference counts in MiB: 512 becomes 512 << 20 bytes and wins over the 8 GiB the engine
    // reports.
    prefs.put("max_cache", fxx::Value(std::int32_t(512)));
    auto ctx = context(std::string("Final"));
    boost::intrusive_ptr<fxx::Engine> fake(new FakeEngine(true, 8ull << 30));
    ctx->setOpenCLStarter([&](PluginContext&) { return fake; });
    EXPECT_EQ(ctx->renderEngine(), fake);
    EXPECT_EQ(ctx->imageCache.maxSize(), 512ull << 20);
    EXPECT_EQ(fake->cache(), &ctx->imageCache);
    EXPECT_NE(prefs.log().find("Max Cache: 512 MB\n"), std::string::npos);
}

TEST(PluginContext, TheCpuEngineRecyclesItsImagesWithinMaxCache) {
    EXPECT_EQ(cpuCacheBytes(0, 8ull << 30), 2ull << 30);  // a quarter of the memory
    EXPECT_EQ(cpuCacheBytes(0, 64ull << 30), 4ull << 30);  // at most 4 GiB
    // A limit given in bytes replaces the share of memory; zero means that none was given.
    EXPECT_EQ(cpuCacheBytes(512ull << 20, 64ull << 30), 512ull << 20);

    // Computed from this machine's real memory, so the expected default holds wherever the test
    // runs.
    std::uint64_t const byDefault = cpuCacheBytes(0, fxx::System::getTotalPhysicalMemorySize());
    struct Case {
        char const* name;
        fxx::Value preference;
        std::uint64_t cpu;
        std::uint64_t opencl;  // with an OpenCL allocator of 8 GiB
    };
    // Only a positive integer counts as a limit. Zero, negative numbers, reals and texts act as if
    // the preference were unset; unlike min_tile_size, a real number isn't converted here.
    Case const cases[] = {
        {"unset", fxx::Value(), byDefault, 8ull << 30},
        {"256", fxx::Value(std::int32_t(256)), 256ull << 20, 256ull << 20},
        {"0", fxx::Value(std::int32_t(0)), byDefault, 8ull << 30},
        {"negative", fxx::Value(std::int32_t(-3)), byDefault, 8ull << 30},
        {"a number that is no integer", fxx::Value(100.0), byDefault, 8ull << 30},
        {"text", fxx::Value(fxx::String("512")), byDefault, 8ull << 30},
    };
    for (Case const& c : cases) {
        Preferences prefs;
        if (!c.preference.empty()) prefs.put("max_cache", c.preference);
        auto ctx = context(std::string("Final"));
        EXPECT_EQ(ctx->cpuEngine->cache(), &ctx->cpuImageCache) << c.name;
        // The CPU cache has its limit from construction on, whereas the OpenCL cache gets its own
        // only when renderEngine() starts the engine.
        EXPECT_EQ(ctx->cpuImageCache.maxSize(), c.cpu) << c.name;
        boost::intrusive_ptr<fxx::Engine> fake(new FakeEngine(true, 8ull << 30));
        ctx->setOpenCLStarter([&](PluginContext&) { return fake; });
        ctx->renderEngine();
        EXPECT_EQ(ctx->imageCache.maxSize(), c.opencl) << c.name;
    }

    // A render's images come back for the next one: the cache is not emptied between renders.
    Preferences prefs;
    auto ctx = context(std::string("Final"));
    fxx::Image::Descriptor const d{fxx::Size{64, 32}, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA,
                                   fxx::Image::ALPHA_PREMULT, fxx::Box(0, 0, 64, 32)};
    // The owning pointer dies at the end of this statement, which leaves the image idle in the
    // cache. The raw pointer is kept just to compare addresses and must not be dereferenced.
    fxx::Image* first = ctx->cpuEngine->create(d, fxx::Image::kType_Engine).get();
    EXPECT_EQ(ctx->cpuImageCache.storedSize(), d.byteSize());
    EXPECT_EQ(ctx->cpuEngine->create(d, fxx::Image::kType_Engine).get(), first);
}

TEST(PluginContext, ConcurrentEnginesStartOnce) {
    Preferences prefs;
    auto ctx = context(std::string("Final"));
    std::atomic<int> starts{0};
    ctx->setOpenCLStarter([&](PluginContext&) {
        ++starts;
        // Keeps the first start open long enough for the other threads to arrive during it; a
        // start that returned at once could be over before they ran.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return boost::intrusive_ptr<fxx::Engine>(new FakeEngine(true, 1u << 30));
    });
    std::vector<std::thread> threads;
    std::vector<boost::intrusive_ptr<fxx::Engine>> engines(8);
    // The vector already has its full size and each thread writes its own element, so no lock is
    // needed. The index is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < engines.size(); ++i) threads.emplace_back([&, i] { engines[i] = ctx->renderEngine(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(starts.load(), 1);
    // A thread that arrives during the start must get the same engine as the others, not the CPU
    // engine as a stopgap.
    for (auto const& e : engines) EXPECT_EQ(e, engines[0]);
}

}  // namespace fxx::PluginContext_test
