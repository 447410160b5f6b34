// The OpenCL engine on the machine's device: programs built once and kernels handed out by
// identifier, argument binding and launch sizes, buffers and events, and device images booked
// under the memory cap.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Config.h"
#include "core/Log.h"
#include "core/ResourceProvider.h"
#include "image/CpuEngine.h"
#include "image/ImageCache.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"
#include "tests/support/OclFixture.h"
#include "tests/support/TempDir.h"

namespace fxx::OclEngine_ocl_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using KernelPtr = OclEngine::KernelPtr;

// The settings store of this program lives in a private folder.
bool const privateFolders = test::privateUserFolders();

// Collects everything logged while it lives.
class CapturedLog : public LogHandler {
public:
    using LogHandler::operator<<;
    CapturedLog() : log_(this) {}
    // A message may arrive in several pieces, so the text is appended. Returning the handler lets
    // calls be chained.
    LogHandler& operator<<(char const* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += text;
        return *this;
    }
    // Returns a copy made under the lock, so the caller can search it while other threads go on
    // logging.
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    // Must stay the last member: it is built after the mutex and the text and destroyed before
    // them, so a message that arrives while it is alive finds both usable.
    Log log_;
};

// Programs of the tests beside the engine's own: "image" comes from the kernel archive.
class TestPrograms : public ResourceProvider {
public:
    // "image.cl" is answered before the map is looked at, so an entry of that name in sources
    // would have no effect. An unknown name gives an empty buffer, which the engine takes as a
    // missing program.
    StringBuffer load(char const* name) const override {
        std::string const n = name;
        if (n == "image.cl") return KernelArchive::provider().load(name);
        auto it = sources.find(n);
        if (it == sources.end()) return StringBuffer();
        return StringBuffer(String(it->second));
    }
    // Public so a test can add programs before they are asked for. In record, item (0,0) alone
    // writes slots 0 to 8 while every item adds one to slot 9, so its buffer needs ten ints that
    // start at zero. In a 1-D launch get_global_id(1) is 0 and get_global_size(1) is 1, so the
    // same kernel reports both kinds of launch. The float comes back times ten to survive the cast
    // to int: 2.5 gives 25.
    std::map<std::string, std::string> sources = {
        {"probe.cl",
         "__kernel void record(int4 region, __global int* out, int a, float b) {\n"
         "    if (get_global_id(0) == 0 && get_global_id(1) == 0) {\n"
         "        out[0] = region.x; out[1] = region.y; out[2] = region.z; out[3] = region.w;\n"
         "        out[4] = a; out[5] = (int)(b * 10.0f); out[6] = (int)get_work_dim();\n"
         "        out[7] = (int)get_global_size(0); out[8] = (int)get_global_size(1);\n"
         "    }\n"
         "    atomic_inc(&out[9]);\n"
         "}\n"
         "__kernel void image(int4 region, read_only image2d_t img, int4 dod, __global int* out, int c) {\n"
         "    out[0] = dod.x; out[1] = dod.y; out[2] = dod.z; out[3] = dod.w; out[4] = c;\n"
         "    out[5] = get_image_width(img); out[6] = get_image_height(img);\n"
         "}\n"},
        {"bad.cl", "__kernel void broken(int4 region) { this is not OpenCL; }\n"},
    };
};

// Counts builds, optionally holding the first one until released.
class BuildCounter : public OclEngine::Callbacks {
public:
    // Runs on the thread that is about to build, so waiting in here keeps that build from
    // starting.
    void beginBuild(char const* program) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counted before the wait, so a test can watch builds to learn that a build has reached
        // the hold.
        ++builds;
        names.push_back(program);
        // The wait gives up the mutex, which lets release() take it. After 20 seconds the build
        // goes on by itself, so a failing test cannot hang for good.
        if (hold) released_.wait_for(lock, std::chrono::seconds(20), [&] { return !hold; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold = false;
        released_.notify_all();
    }
    // Atomic because tests read it without the mutex while builder threads run.
    std::atomic<int> builds{0};
    // Read by the tests without the lock, so look at it only when no build is running.
    std::vector<std::string> names;
    // Set it before the object is installed as callback; afterwards change it only through
    // release().
    bool hold = false;

private:
    std::mutex mutex_;
    std::condition_variable released_;
};

// The callbacks are set for the class and not for one engine, so they see the builds of any engine
// while installed. The destructor sets null and does not restore an earlier pointer, so these must
// not be nested. Declare the callbacks object first, so that it outlives this one.
struct ScopedCallbacks {
    explicit ScopedCallbacks(OclEngine::Callbacks* c) { OclEngine::setCallbacks(c); }
    ~ScopedCallbacks() { OclEngine::setCallbacks(nullptr); }
};

// The blocking read returns only when v is filled. A failed read is reported as a test failure and
// v keeps its zeros.
std::vector<int> readInts(OclEngine& engine, Buffer const& buffer, int n) {
    std::vector<int> v(std::size_t(n), 0);
    EXPECT_EQ(clEnqueueReadBuffer(engine.queue(), buffer.clMem, CL_TRUE, 0, sizeof(int) * std::size_t(n), v.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    return v;
}

// The kernels here count by adding to the buffer, and tests of empty launches expect it untouched,
// so it must start at zero. The write blocks because its source vector dies on return.
boost::intrusive_ptr<Buffer> zeroBuffer(OclEngine& engine, int n) {
    boost::intrusive_ptr<Buffer> b = engine.createBuffer(sizeof(int) * std::size_t(n), 0);
    std::vector<int> zero(std::size_t(n), 0);
    EXPECT_EQ(clEnqueueWriteBuffer(engine.queue(), b->clMem, CL_TRUE, 0, sizeof(int) * std::size_t(n), zero.data(), 0,
                                   nullptr, nullptr),
              CL_SUCCESS);
    return b;
}

TEST(OclEngine, comesUpOnTheDeviceWithProgramImageBuilt) {
    OclEngine& e = test::oclEngine();
    ASSERT_TRUE(e.isAvailable());
    EXPECT_EQ(e.name().str(), "OCL");
    EXPECT_EQ(e.type(), Engine::kType_OpenCL);
    EXPECT_TRUE(e.isGPU());
    EXPECT_GT(e.maxImageSize().width, 0);
    EXPECT_GT(e.maxMemory(), 0u);
    // No kernel has been asked for in this test: program "image" is built when the engine is made.
    EXPECT_TRUE(e.hasProgram("image"));
    EXPECT_EQ(e.buildOptions().str(), "-cl-single-precision-constant -cl-fast-relaxed-math -cl-mad-enable -w");
    EXPECT_GT(e.deviceName().length(), 0);
    // Nothing above 90 % of the device, whatever the settings say.
    EXPECT_LE(e.allocator()->maxMemory(), std::uint64_t(double(e.maxMemory()) * 0.9));
}

TEST(OclEngine, kernelsAreHandedOutByIdentifierWithoutRebuilding) {
    // The engine must be fetched before the callbacks are installed. Otherwise, when this test
    // runs alone, the first build of "image" would be counted and the check for zero builds would
    // fail.
    OclEngine& e = test::oclEngine();
    BuildCounter counter;
    ScopedCallbacks scoped(&counter);
    KernelPtr a = e.getKernel(ID("image.copy")), b = e.getKernel(ID("image.copy"));
    ASSERT_TRUE(a && b);
    // Arguments are state of an OpenCL kernel object, so two users sharing one would overwrite
    // each other's.
    EXPECT_NE(a.get(), b.get());  // a new kernel object each time
    EXPECT_EQ(a->name().str(), "copy");
    EXPECT_TRUE(OclEngine::getKernel(static_cast<Engine&>(e), ID("image.swizzle")));
    EXPECT_EQ(counter.builds.load(), 0);

    CapturedLog log;
    EXPECT_FALSE(e.getKernel(ID("image.noSuchKernel")));
    // The program exists here and only the kernel name is wrong: -46 is CL_INVALID_KERNEL_NAME.
    EXPECT_NE(log.text().find("\tERROR: OclEngine::getKernel clCreateKernel failed - errcode: -46\n"), std::string::npos)
        << log.text();
    EXPECT_FALSE(e.getKernel(ID("imagecopy")));         // no dot: no program, no kernel
    EXPECT_FALSE(e.getKernel(ID("nosuchprogram.copy")));  // no source: silently null

    CpuEngine cpu;
    // Snapshot to show that asking an engine of another kind, or a null one, gives null without a
    // log line.
    std::string const before = log.text();
    EXPECT_FALSE(OclEngine::getKernel(&cpu, ID("image.copy")));
    EXPECT_FALSE(OclEngine::getKernel(static_cast<Engine*>(nullptr), ID("image.copy")));
    EXPECT_EQ(log.text(), before);
}

TEST(OclEngine, programsBuildOnceAndFailuresThrowWithTheBuildLog) {
    TestPrograms programs;
    BuildCounter counter;
    ScopedCallbacks scoped(&counter);
    // The provider and the callbacks come first: the constructor already builds "image", which the
    // counter has to see, and the provider is read again later, when "probe" is first wanted, so
    // it must outlive the engine.
    boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
    ASSERT_TRUE(e->isAvailable());
    ASSERT_EQ(counter.names, std::vector<std::string>{"image"});

    // Eight threads ask for a kernel of a program nobody has built yet: one build.
    std::vector<std::thread> threads;
    std::atomic<int> got{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (e->getKernel(ID("probe.record"))) ++got;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(got.load(), 8);
    // One build for "image" in the constructor and one for "probe", shared by all eight threads.
    EXPECT_EQ(counter.builds.load(), 2);

    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed build is tried again
        try {
            e->getKernel(ID("bad.broken"));
            ADD_FAILURE() << "no exception";
        } catch (ocl::Exception const& x) {
            EXPECT_EQ(x.code, CL_BUILD_PROGRAM_FAILURE);
            std::string const text = x.what();
            // rfind from position 0 tests for a prefix, and the size check that follows shows that
            // the compiler's own text comes after it.
            EXPECT_EQ(text.rfind("clGetProgramBuildInfo(bad)\n", 0), 0u) << text;
            EXPECT_GT(text.size(), std::string("clGetProgramBuildInfo(bad)\n").size()) << "no build log";
        }
        // A failed build leaves no entry behind, which is why the second attempt builds again and
        // the count goes from 2 to 4.
        EXPECT_FALSE(e->hasProgram("bad"));
    }
    EXPECT_EQ(counter.builds.load(), 4);

    // Purging forgets the program; a kernel fetched before still works.
    KernelPtr kept = e->getKernel(ID("probe.record"));
    // An OpenCL kernel keeps its program object alive, so kept stays usable after the engine has
    // let go of the program.
    e->purgeProgram("probe");
    EXPECT_FALSE(e->hasProgram("probe"));
    boost::intrusive_ptr<Buffer> out = zeroBuffer(*e, 10);
    ocl::Kernel::Runner(kept).args(out, 7, 2.5f).execute(Box(0, 0, 4, 4));
    // Slot 9 counts the items run: 4 x 4 = 16.
    EXPECT_EQ(readInts(*e, *out, 10)[9], 16);
    EXPECT_TRUE(e->getKernel(ID("probe.record")));
    // The fifth build: after the purge, asking for the kernel again compiles "probe" anew.
    EXPECT_EQ(counter.builds.load(), 5);
    e->purgePrograms();
    EXPECT_FALSE(e->hasProgram("image"));
}

// A program build on one thread must not hold up another thread that only makes images.
// A program names the shared sources it builds on ("// uses: <name>.cl"): they come after the
// prelude and before the program, whose lines keep their numbers; a missing one leaves the program
// missing.
TEST(OclEngine, programsTakeTheSharedSourcesTheyName) {
    TestPrograms programs;
    programs.sources["twice.cl"] = "float twice(float x) { return 2.0f * x; }\n";
    programs.sources["user.cl"] = "// uses: twice.cl\nfloat four(void) { return twice(2.0f); }\n";
    programs.sources["lost.cl"] = "// uses: nowhere.cl\nfloat one(void) { return 1.0f; }\n";
    // Needs no engine or device: it only joins text from the provider, and the name is given
    // without ".cl".
    StringBuffer const built = OclEngine::programSource(programs, String("user"));
    std::string const text(reinterpret_cast<char const*>(built.ptr()));
    std::size_t const shared = text.find("float twice(");
    std::size_t const line = text.find("\n#line 1\n// uses: twice.cl\nfloat four(");
    ASSERT_NE(shared, std::string::npos) << text;
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_LT(shared, line);
    // A program whose shared source is missing looks just like a program that does not exist: both
    // give an empty buffer.
    EXPECT_EQ(OclEngine::programSource(programs, String("lost")).size(), 0u);
    EXPECT_EQ(OclEngine::programSource(programs, String("absent")).size(), 0u);
}

TEST(OclEngine, aFirstBuildDoesNotStallImageCreation) {
    TestPrograms programs;
    // Made before the callbacks are installed, so the build of "image" is neither held nor
    // counted, and the first build the counter sees is "probe".
    boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
    BuildCounter counter;
    // Must be set before the builder thread starts, or the build could pass the callback without
    // stopping.
    counter.hold = true;
    ScopedCallbacks scoped(&counter);
    std::thread builder([&] { e->getKernel(ID("probe.record")); });
    while (counter.builds.load() == 0) std::this_thread::yield();
    // The build is now held inside the engine; image creation goes ahead.
    auto const start = std::chrono::steady_clock::now();
    ImagePtr image = e->create(Image::Descriptor{Size{64, 64}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                 Image::ALPHA_PREMULT, Box(0, 0, 64, 64)},
                               Image::kType_Engine);
    // If create() needed a lock that is held during a build, it would wait for the 20-second hold
    // to run out and miss this bound by far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(image && image->type == Image::kType_Device);
    // Has to come before join(), which would otherwise sit out the rest of the hold.
    counter.release();
    builder.join();
    image.reset();
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // Stores only the pointer, so pass a string that outlives the object. Null means the variable
    // is to be absent.
    ScopedEnv(char const* name, char const* value) : name_(name) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    char const* name_;
};

TEST(OclEngine, theLogDescribesTheDeviceChoice) {
    TestPrograms programs;
    struct Case {
        char const *device, *type;
        bool available;
        // Pieces of text that must all appear in the log; their order and whatever else is logged
        // are not checked.
        std::vector<char const*> lines;
    } const cases[] = {
        {nullptr, nullptr, true,
         {"\tDesired device type: GPU\n", " platforms\n", "\tMax Work Item Sizes: [",
          " target platform not otherwise specified - comparing platforms - devicesList size: ",
          " target platform from device list - index: ", " create context from target platform.\n", "Target Device:   "}},
        // The machine's device is a CPU: asked for by name and by type, it is found; a GPU is not.
        {"pthread", nullptr, true,
         {"\tDesired device:   pthread\n", " target platform set from config_device: "}},
        {nullptr, "CPU", true, {"\tDesired device type: CPU\n"}},
        {nullptr, "GPU", false, {"\tDesired device type: GPU\n"}},
    };
    // A switch for all engines, so it is turned off again at the end of the test.
    OclEngine::enableLog(true);
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.device ? c.device : "-") + " " + (c.type ? c.type : "-"));
        // Null entries clear their variable, so each case sees just the wishes it names. The
        // platform is cleared in all of them.
        ScopedEnv device("FXX_OCL_DEVICE", c.device), type("FXX_OCL_TYPE", c.type), platform("FXX_OCL_PLATFORM", nullptr);
        // Must exist before the engine, because the device choice is logged while the constructor
        // runs.
        CapturedLog log;
        boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
        EXPECT_EQ(e->isAvailable(), c.available);
        for (char const* line : c.lines) EXPECT_NE(log.text().find(line), std::string::npos) << line << "\n" << log.text();
        if (!c.available) {
            // With no matching device the constructor does not throw: the engine exists, reports
            // itself unavailable and hands out null kernels.
            EXPECT_FALSE(e->getKernel(ID("image.copy")));
        }
    }
    OclEngine::enableLog(false);
}

TEST(OclKernel, runnerBindsFromIndexOneAndLaunchesExactlyOverTheBox) {
    TestPrograms programs;
    boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
    KernelPtr record = e->getKernel(ID("probe.record"));
    ASSERT_TRUE(record);
    struct Case {
        Box box;
        std::vector<int> expected;  // region, a, b x 10, dimensions, global sizes, items run
    } const cases[] = {
        {Box(10, 20, 110, 70), {10, 20, 110, 70, 3, 25, 2, 100, 50, 5000}},
        {Box(10, 20, 110, 20), {10, 20, 110, 20, 3, 25, 1, 100, 1, 100}},  // height 0: 1-D over the width
        {Box(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},                            // empty: nothing launched
        {Box(5, 5, 5, 9), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {Box(0, 9, 4, 5), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // A width of 0 launches nothing, and neither does a negative height, as in Box(0, 9, 4, 5)
    // with 5 - 9 = -4; the buffer then keeps its zeros. A height of exactly 0 with some width
    // still runs. In the first case 110 - 10 = 100 by 70 - 20 = 50 gives 5000 items.
    for (Case const& c : cases) {
        // A fresh buffer for each case, since the item count in slot 9 would otherwise add up.
        boost::intrusive_ptr<Buffer> out = zeroBuffer(*e, 10);
        ocl::Kernel::Runner run(record);
        run.arg(out).arg(3).arg(2.5f);
        // Index 0 is left for the region, which execute() binds, so three arguments take 1, 2 and
        // 3.
        EXPECT_EQ(run.nextIndex(), 4);
        run.execute(c.box);
        EXPECT_EQ(readInts(*e, *out, 10), c.expected) << c.box.x0 << "," << c.box.y0 << "," << c.box.x1 << "," << c.box.y1;
    }

    // An image takes two indices: the image, then its data box.
    KernelPtr probe = e->getKernel(ID("probe.image"));
    ImagePtr image = e->create(Image::Descriptor{Size{9, 7}, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
                                                 Image::ALPHA_STRAIGHT, Box(3, 4, 12, 11)},
                               Image::kType_Device);
    boost::intrusive_ptr<Buffer> out = zeroBuffer(*e, 7);
    {
        ocl::Kernel::Runner run(probe);
        run.args(image, out, 42);
        // The image takes 1 and its box 2, so the buffer lands on 3 and the number on 4, matching
        // the parameter list of the kernel.
        EXPECT_EQ(run.nextIndex(), 5);
        // One item is enough: this kernel writes its slots from every item, without a test for the
        // first.
        run.execute(Box(0, 0, 1, 1));
    }
    EXPECT_EQ(readInts(*e, *out, 7), (std::vector<int>{3, 4, 12, 11, 42, 9, 7}));
    probe->setArgument(1, ImagePtr());  // a null image binds nothing and is no error
    probe->setArgument(3, boost::intrusive_ptr<Buffer>());
}

TEST(OclKernel, runKernelPadsTheWidthToTheWorkGroup) {
    TestPrograms programs;
    boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
    KernelPtr record = e->getKernel(ID("probe.record"));
    // The group size depends on the device and the kernel, so the expected numbers are computed
    // from it and not written down.
    int const group = record->getWorkGroupSize();
    ASSERT_GT(group, 0);
    boost::intrusive_ptr<Buffer> out = zeroBuffer(*e, 10);
    // Unlike Runner, which launches exactly over the box, runKernel rounds the width up. With a
    // group of 256, 1000 becomes 1024, so three rows run 3072 items, 72 of them outside the box.
    ocl::runKernel(record, Box(0, 0, 1000, 3), out, 1, 0.5f);
    std::vector<int> const v = readInts(*e, *out, 10);
    int const padded = padded1DGlobalRange(1000, group);
    EXPECT_EQ(v[6], 2);
    EXPECT_EQ(v[7], padded);
    EXPECT_EQ(v[8], 3);
    EXPECT_EQ(v[9], padded * 3);  // the kernel itself must skip the padding
    boost::intrusive_ptr<Buffer> none = zeroBuffer(*e, 10);
    ocl::runKernel(record, Box(), none, 1, 0.5f);
    EXPECT_EQ(readInts(*e, *none, 10)[9], 0);
}

// One work item per row: the row count rounded up to the work group, 1-D, the region at index 0.
TEST(OclKernel, runKernel1DRunsOneItemPerRowPaddedToTheWorkGroup) {
    EXPECT_EQ(padded1DGlobalRange(1080, 256), 1280);  // 200 items past the last row
    TestPrograms programs;
    boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
    KernelPtr record = e->getKernel(ID("probe.record"));
    int const group = record->getWorkGroupSize();
    ASSERT_GT(group, 0);
    struct Case {
        Box region;
        int items;  // 0: nothing launched
    } const cases[] = {
        {Box(-5, 0, 1920, 1080), padded1DGlobalRange(1080, group)},
        {Box(3, 7, 4, 8), padded1DGlobalRange(1, group)},
        {Box(0, 5, 10, 5), 0},  // no rows
        {Box(4, 0, 4, 9), 0},   // no width
    };
    for (Case const& c : cases) {
        boost::intrusive_ptr<Buffer> out = zeroBuffer(*e, 10);
        ocl::runKernel1D(record, c.region, out, 4, 0.5f);
        std::vector<int> const v = readInts(*e, *out, 10);
        SCOPED_TRACE(c.items);
        EXPECT_EQ(v[9], c.items);
        // Nothing ran, so the other slots hold zeros and not the region.
        if (c.items == 0) continue;
        // The kernel gets the true region and not the padded count, so it can tell a surplus item
        // by comparing its id with y1 - y0.
        EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 4),
                  (std::vector<int>{c.region.x0, c.region.y0, c.region.x1, c.region.y1}));
        EXPECT_EQ(v[4], 4);
        EXPECT_EQ(v[6], 1);  // one dimension
        EXPECT_EQ(v[7], c.items);
    }
}

// A missing image argument is an OpenCL error naming the kernel; nothing is launched and the
// kernel's lock is free again.
TEST(OclKernel, aMissingImageArgumentThrowsAndLaunchesNothing) {
    TestPrograms programs;
    boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
    KernelPtr probe = e->getKernel(ID("probe.image"));
    boost::intrusive_ptr<Buffer> out = zeroBuffer(*e, 7);
    // Both launch forms bind the arguments on their own, so each has to refuse the null image.
    for (bool oneD : {false, true}) {
        try {
            if (oneD)
                ocl::runKernel1D(probe, Box(0, 0, 4, 4), ImagePtr(), out, 42);
            else
                ocl::runKernel(probe, Box(0, 0, 4, 4), ImagePtr(), out, 42);
            ADD_FAILURE() << "no exception";
        } catch (ocl::Exception const& x) {
            EXPECT_EQ(x.code, CL_INVALID_MEM_OBJECT);
            // Index 1, because the region takes index 0.
            EXPECT_NE(std::string(x.what()).find("image argument 1 is missing"), std::string::npos) << x.what();
        }
        // Binding a whole list refuses a null image, while the single setArgument call lets one
        // pass.
        EXPECT_THROW(probe->setArguments(1, ImagePtr(), out, 42), ocl::Exception);
    }
    // The buffer is still all zero, so neither form launched the kernel before throwing.
    EXPECT_EQ(readInts(*e, *out, 7), std::vector<int>(7, 0));
    bool free = false;
    // The lock is tried from another thread because the owner cannot test it: try_lock by the
    // thread that holds a std::mutex is undefined, and on a recursive mutex it would succeed.
    std::thread([&] {
        free = probe->mutex().try_lock();
        if (free) probe->mutex().unlock();
    }).join();
    EXPECT_TRUE(free);
}

TEST(OclKernel, aFailedLaunchNamesTheKernel) {
    TestPrograms programs;
    boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
    KernelPtr record = e->getKernel(ID("probe.record"));
    boost::intrusive_ptr<Buffer> out = zeroBuffer(*e, 10);
    // Here the list starts at index 0 and includes the region. With all arguments bound, the sizes
    // are the only reason for the launch to fail.
    record->setArguments(0, Box(0, 0, 10, 10), out, 1, 0.5f);
    record->setSize(10, 10, 0);
    record->setLocalSize(3, 3, 0);  // does not divide the global size
    try {
        record->execute();
        ADD_FAILURE() << "no exception";
    } catch (ocl::Exception const& x) {
        // Only the sign is checked: OpenCL error codes are negative, and the test does not insist
        // on a particular one.
        EXPECT_LT(x.code, 0);
        EXPECT_STREQ(x.what(), "clEnqueueNDRangeKernel(record)");
    }
    // The second wrapper shares the handle that record already owns, so it needs a reference of
    // its own.
    clRetainKernel(record->clKernel());  // the same kernel object, without a name
    ocl::Kernel anonymous(record->clKernel(), e->device(), e->queue(), String());
    // No arguments are set here: they belong to the OpenCL kernel object and are still bound from
    // the launch above.
    anonymous.setSize(10, 10, 0);
    anonymous.setLocalSize(3, 3, 0);
    try {
        anonymous.execute();
        ADD_FAILURE() << "no exception";
    } catch (ocl::Exception const& x) {
        // Without a name the message is the bare call, with no empty brackets.
        EXPECT_STREQ(x.what(), "clEnqueueNDRangeKernel");
    }
}

TEST(OclBuffer, adoptsItsMemoryObjectAndEventsWithoutProfilingHaveNoDuration) {
    OclEngine& e = test::oclEngine();
    boost::intrusive_ptr<Buffer> b = e.createBuffer(256, 0);
    ASSERT_TRUE(b->clMem);
    EXPECT_EQ(b->size, 256u);
    cl_uint references = 0;
    clGetMemObjectInfo(b->clMem, CL_MEM_REFERENCE_COUNT, sizeof references, &references, nullptr);
    EXPECT_EQ(references, 1u);  // adopted, not retained

    cl_event marker = nullptr;
    ASSERT_EQ(clEnqueueMarkerWithWaitList(e.queue(), 0, nullptr, &marker), CL_SUCCESS);
    // Waits for the marker to complete, so the missing duration below cannot come from an
    // unfinished event.
    clWaitForEvents(1, &marker);
    ocl::Event event(marker);
    ocl::Event copy(event), assigned;
    assigned = copy;
    // Self-assignment must leave the handle intact; the copies still refer to marker at the end of
    // the test.
    assigned = assigned;
    EXPECT_EQ(event.duration(), -1);
    EXPECT_EQ(ocl::Event().duration(), -1);
    EXPECT_EQ(copy.get(), marker);
}

class OclAllocatorCap : public ::testing::Test {
protected:
    // A settings store with "ocl.maxMB" for the allocators made in the test.
    void withMaxMB(std::int32_t mb) {
        config_ = std::make_unique<Config>("com.fxx.tests", "Tests", "OclAllocatorCap", "fxx");
        config_->put(ID("ocl.maxMB"), Value(mb));
    }
    // Tests that never called withMaxMB have no store. Removing the setting keeps a small cap from
    // reaching later allocators.
    void TearDown() override {
        if (config_) config_->removeAll();
    }
    std::unique_ptr<Config> config_;
};

// Four float channels make 16 bytes per pixel, so an image takes w * h * 16 bytes.
Image::Descriptor floatRGBA(int w, int h) {
    return Image::Descriptor{Size{w, h}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, Box(0, 0, w, h)};
}

TEST_F(OclAllocatorCap, aRequestPastTheCapLogsAndThrows) {
    withMaxMB(100);
    OclImageAllocator allocator(test::oclEngine());
    // Holds only on a device where 90 % of the memory is at least 100 MiB, as the cap is never
    // above that.
    ASSERT_EQ(allocator.maxMemory(), 100u << 20);
    ImagePtr big = allocator.create(floatRGBA(3072, 1920), Image::kType_Device);  // 90 MiB
    EXPECT_EQ(allocator.usedMemory(), 90u << 20);
    CapturedLog log;
    try {
        // 94371840 bytes in use plus 1920 * 1080 * 16 = 33177600 would make 127549440, past the
        // cap of 104857600.
        allocator.create(floatRGBA(1920, 1080), Image::kType_Device);
        ADD_FAILURE() << "no exception";
    } catch (MemoryException const& x) {
        EXPECT_STREQ(x.what(), "Out of allocator memory");
    }
    EXPECT_EQ(log.text(), "\tERROR: oclEngine::create() insufficient memory - used=94371840, requested=33177600, max=104857600\n");
    EXPECT_EQ(allocator.usedMemory(), 90u << 20);  // nothing booked

    ImagePtr host = allocator.create(floatRGBA(1920, 1080), Image::kType_Host);  // host images are not booked
    EXPECT_EQ(host->type, Image::kType_Host);
    // 1024 * 640 * 16 is 10485760 bytes. Filling the cap to the last byte is allowed; only going
    // past it is refused.
    ImagePtr fits = allocator.create(floatRGBA(1024, 640), Image::kType_Device);  // exactly the 10 MiB left
    EXPECT_EQ(allocator.usedMemory(), 100u << 20);
    // Dropping the last pointer to a device image gives its bytes back. The peak stays at 100 MiB
    // until clearStats().
    big.reset();
    fits.reset();
    EXPECT_EQ(allocator.usedMemory(), 0u);
    EXPECT_EQ(allocator.maxUsed(), 100u << 20);
    allocator.clearStats();
    EXPECT_EQ(allocator.maxUsed(), 0u);
}

TEST_F(OclAllocatorCap, deviceImagesHoldTheirLayout) {
    OclImageAllocator allocator(test::oclEngine());
    struct Case {
        Image::Format format;
        Image::ChannelMask mask;
        // Pixel bytes times 100: Half with two channels is 4 bytes, and UInt16 RGB is booked at 8
        // bytes, the size of four channels.
        std::uint64_t booked;  // bytes of a 10 x 10 image
    } const cases[] = {
        {Image::kFormat_UInt8, Image::kChannelMask_RGBA, 400},  {Image::kFormat_UInt8, Image::kChannelMask_A, 100},
        {Image::kFormat_Half, Image::kChannelMask_Dual, 400},   {Image::kFormat_Float, Image::kChannelMask_R, 400},
        {Image::kFormat_UInt16, Image::kChannelMask_RGB, 800},  {Image::kFormat_Float, Image::kChannelMask_RGBA, 1600},
    };
    for (Case const& c : cases) {
        // The image dies at the end of each pass, so usedMemory() covers one image at a time.
        ImagePtr image = allocator.create(
            Image::Descriptor{Size{10, 10}, c.format, c.mask, Image::ALPHA_OPAQUE, Box(5, 5, 15, 15)}, Image::kType_Device);
        ASSERT_TRUE(image->clMem);
        EXPECT_EQ(image->type, Image::kType_Device);
        // A device image has no host pixels: its data pointer is null and its contents are reached
        // through clMem.
        EXPECT_EQ(image->data, nullptr);
        EXPECT_EQ(image->pixelBytes, 0);
        EXPECT_EQ(allocator.usedMemory(), c.booked);
        std::size_t width = 0, element = 0;
        clGetImageInfo(image->clMem, CL_IMAGE_WIDTH, sizeof width, &width, nullptr);
        clGetImageInfo(image->clMem, CL_IMAGE_ELEMENT_SIZE, sizeof element, &element, nullptr);
        EXPECT_EQ(width, 10u);
        // At least, not exactly: the device format may be wider than the layout asked for.
        EXPECT_GE(element, std::size_t(Image::pixelSize(c.format, c.mask)));
    }
    EXPECT_EQ(allocator.usedMemory(), 0u);
}

TEST(OclEngine, imagesComeBackThroughTheImageCache) {
    TestPrograms programs;
    boost::intrusive_ptr<OclEngine> e(new OclEngine(ValueMap(), programs, nullptr));
    ImageCache cache(64u << 20);
    // The engine keeps a plain pointer to the cache, which is declared later and so destroyed
    // first. The pointer must therefore be cleared before the test ends.
    e->setCache(&cache);
    Image::Descriptor d = floatRGBA(32, 16);
    ImagePtr first = e->create(d, Image::kType_Engine);
    // Kept for comparison only and not followed after the reset below.
    Image* const address = first.get();
    first.reset();
    // Dropping the last pointer hands the image to the cache: 32 * 16 * 16 = 8192 bytes.
    EXPECT_EQ(cache.storedSize(), d.byteSize());
    d.alphaType = Image::ALPHA_STRAIGHT;
    d.dod = Box(100, 100, 132, 116);  // same size elsewhere: recycled
    ImagePtr again = e->create(d, Image::kType_Engine);
    // The same object comes back although its box and alpha type differ, so neither is part of the
    // match and both must be written anew on reuse.
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(again->dod, d.dod);
    EXPECT_EQ(again->alphaType, Image::ALPHA_STRAIGHT);
    again.reset();
    // Frees the stored images while the engine they came from is still alive.
    cache.clear();
    e->setCache(nullptr);
}

// The process's address space in use now (VmSize), in bytes.
std::uint64_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024u;
    return 0;
}

// Under an address-space limit, a device image the process has no room for is refused with
// MemoryException (which sends the render to the CPU) instead of aborting inside the runtime when
// a command first touches it: 0 when refused, 1 when made and cleared. Run in a process of its
// own, so the limit binds nothing else.
int imageWithoutRoom() {
    // Brought up before the measurement, so the space the engine and the runtime take is part of
    // used and does not eat into the 512 MiB left.
    OclEngine& engine = test::oclEngine();
    std::uint64_t const used = addressSpaceInUse();
    // 3 and 4 mean that the limit could not be set up, which keeps such a failure apart from an
    // image that was wrongly made.
    if (used == 0) return 3;
    rlim_t const most = rlim_t(used + (std::uint64_t(512) << 20));
    // Soft and hard limit alike: an unprivileged process cannot raise the hard limit again.
    rlimit const limit{most, most};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 4;
    try {
        // 8192 * 8192 * 16 bytes is twice the 512 MiB of room.
        ImagePtr const image = engine.create(floatRGBA(8192, 8192), Image::kType_Engine);  // 1 GiB
        // A runtime may put off the real allocation until a command uses the image, so it is
        // cleared, and finish() waits until that has been carried out.
        engine.clear(*image);
        engine.finish();
    } catch (MemoryException const&) {
        return 0;
    }
    return 1;
}

TEST(OclEngineDeathTest, anImageWithoutRoomInTheProcessIsRefusedNotAborted) {
    // In this style the child starts the test program afresh and runs only this test, instead of
    // going on from a fork of a process that may already have OpenCL threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // quick_exit skips static destructors, which would otherwise run under the tight limit. Only
    // code 0, the refusal, passes.
    EXPECT_EXIT(std::quick_exit(imageWithoutRoom()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace fxx::OclEngine_ocl_test
