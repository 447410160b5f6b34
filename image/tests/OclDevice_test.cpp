// Device choice, memory cap and launch sizes: the parts of the OpenCL engine that are plain
// arithmetic over records, checked without an OpenCL device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/Config.h"
#include "image/OclDevice.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "tests/support/TempDir.h"

namespace fxx::OclDevice_test {
namespace {

using ocl::DeviceCandidate;

constexpr std::uint64_t GiB = 1ull << 30;

// Builds one record for the ranking tests. Every platform number but 0 is named "Second", and
// fields not set here keep the defaults of DeviceCandidate.
DeviceCandidate gpu(char const* name, bool unified, std::uint64_t memory, std::uint64_t group, int platform = 0) {
    DeviceCandidate c;
    c.platform = platform;
    c.platformName = platform == 0 ? "First" : "Second";
    c.deviceName = name;
    c.unified = unified;
    c.globalMemSize = memory;
    c.maxWorkGroupSize = group;
    return c;
}

TEST(OclDeviceRanking, prefersOwnMemoryThenMoreMemoryThenLargerGroups) {
    struct Case {
        char const* what;
        std::vector<DeviceCandidate> candidates;
        // Index into candidates, or -1 for an empty list.
        int best;
    } const cases[] = {
        {"none", {}, -1},
        {"one", {gpu("a", true, 1 * GiB, 256)}, 0},
        {"own memory beats more shared memory", {gpu("a", true, 16 * GiB, 1024), gpu("b", false, 8 * GiB, 256)}, 1},
        {"own memory stays ahead", {gpu("a", false, 2 * GiB, 256), gpu("b", true, 32 * GiB, 4096)}, 0},
        {"more memory", {gpu("a", false, 4 * GiB, 1024), gpu("b", false, 8 * GiB, 1024)}, 1},
        // Work-group size is compared whenever memory did not decide, even when the first has more.
        {"larger group despite less memory", {gpu("a", false, 8 * GiB, 1024), gpu("b", false, 4 * GiB, 2048)}, 1},
        {"tie keeps the first", {gpu("a", false, 8 * GiB, 1024), gpu("b", false, 8 * GiB, 1024)}, 0},
        {"each against the best so far",
         {gpu("a", true, 64 * GiB, 4096), gpu("b", false, 2 * GiB, 256), gpu("c", false, 4 * GiB, 128),
          gpu("d", false, 1 * GiB, 64)},
         2},
    };
    // In the last case b replaces a because it has its own memory, c replaces b with 4 GiB against
    // 2 GiB although its group is smaller, and d with 1 GiB and a group of 64 beats c on neither
    // count, so index 2 stays.
    for (Case const& c : cases) EXPECT_EQ(ocl::rankDevices(c.candidates), c.best) << c.what;
}

// Ranking alone would pick the first device, the only one with its own memory. Any other index
// therefore shows that the name overrode the ranking.
TEST(OclDeviceRanking, aDeviceWishChoosesTheLastDeviceWhoseNameHoldsIt) {
    std::vector<DeviceCandidate> const devices = {gpu("Radeon Pro 560", false, 8 * GiB, 1024),
                                                  gpu("Intel Iris 650", true, 1 * GiB, 256, 1),
                                                  gpu("Intel UHD 630", true, 1 * GiB, 256, 1)};
    struct Case {
        char const* wish;
        int chosen;
    } const cases[] = {
        {"Iris", 1},    // named: wins over the ranking
        {"Intel", 2},   // two match: the last in enumeration order
        {"Nvidia", 0},  // no match: the ranking decides
        {"", 0},
    };
    for (Case const& c : cases) {
        // Only the device name is filled in, so the platform and type wishes play no part in these
        // cases.
        ocl::DeviceWishes w;
        w.device = c.wish;
        EXPECT_EQ(ocl::chooseDevice(w, devices), c.chosen) << c.wish;
    }
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the pointer and not a copy of the name, so the name must outlive the object; string
    // literals do. A null value clears the variable, while an empty string would set it to empty.
    ScopedEnv(char const* name, char const* value) : name_(name) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Leaves the variable unset, whatever it held before the object was made.
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    char const* name_;
};

TEST(OclDeviceWishes, emptyWishesComeFromTheEnvironmentAndTheSettingsMapNamesThePlatform) {
    {
        // All three are cleared so that variables set in the shell that runs the tests cannot
        // change the result.
        ScopedEnv d("FXX_OCL_DEVICE", nullptr), p("FXX_OCL_PLATFORM", nullptr), t("FXX_OCL_TYPE", nullptr);
        ocl::DeviceWishes const w = ocl::readDeviceWishes(ValueMap());
        EXPECT_EQ(w.type.str(), "GPU");  // no wish at all: GPU, and only as a preference
        EXPECT_FALSE(w.typeGiven);
        EXPECT_EQ(w.device.str(), "");
    }
    {
        ScopedEnv d("FXX_OCL_DEVICE", "Iris"), p("FXX_OCL_PLATFORM", "Apple"), t("FXX_OCL_TYPE", "cpu");
        ValueMap settings;
        // The map and the environment now both name a platform; the map has to win.
        settings[ID("platform")] = Value("Portable");
        ocl::DeviceWishes const w = ocl::readDeviceWishes(settings);
        EXPECT_EQ(w.device.str(), "Iris");
        EXPECT_EQ(w.platform.str(), "Portable");
        // The type comes back as it was written; letter case is dealt with later, in
        // deviceTypesToTry.
        EXPECT_EQ(w.type.str(), "cpu");
        EXPECT_TRUE(w.typeGiven);
    }
}

TEST(OclDeviceWishes, aStoredSettingWinsOverTheEnvironment) {
    // Static, so the folder outlives the test body: the environment variable set next goes on
    // pointing into it.
    static test::TempDir const folder;  // the settings store of this program, kept private
    setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
    ScopedEnv d("FXX_OCL_DEVICE", "FromEnvironment"), t("FXX_OCL_TYPE", "GPU");
    Config config("com.fxx.tests", "Tests", "OclDeviceWishes", "fxx");
    // readDeviceWishes gets an empty map below, so the stored values can reach it only through
    // this instance.
    ASSERT_EQ(Config::instance(), &config);
    config.put(ID("ocl.device"), Value("FromSettings"));
    config.put(ID("ocl.type"), Value("CPU"));
    ocl::DeviceWishes const w = ocl::readDeviceWishes(ValueMap());
    EXPECT_EQ(w.device.str(), "FromSettings");
    EXPECT_EQ(w.type.str(), "CPU");
    // Takes the two stored wishes out again, so a later Config on the same store does not find
    // them.
    config.removeAll();
}

TEST(OclDeviceWishes, theTypeWishNamesTheDeviceClassElseGpusArePreferred) {
    struct Case {
        char const* type;
        // Classes in the order they are to be tried; ALL after GPU is the fallback when no GPU is
        // found.
        std::vector<std::uint64_t> classes;
    } const cases[] = {
        {"", {CL_DEVICE_TYPE_GPU, CL_DEVICE_TYPE_ALL}},
        {"CPU", {CL_DEVICE_TYPE_CPU}},
        {"cpu", {CL_DEVICE_TYPE_CPU}},
        {"GPU", {CL_DEVICE_TYPE_GPU}},
        {"Accelerator", {CL_DEVICE_TYPE_ACCELERATOR}},
        {"all", {CL_DEVICE_TYPE_ALL}},
        {"quantum", {CL_DEVICE_TYPE_GPU, CL_DEVICE_TYPE_ALL}},
    };
    for (Case const& c : cases) {
        ocl::DeviceWishes w;
        w.type = c.type;
        // An unknown type such as "quantum" does count as given, yet it yields the same list as no
        // wish.
        w.typeGiven = w.type.length() > 0;
        EXPECT_EQ(ocl::deviceTypesToTry(w, CL_DEVICE_TYPE_GPU), c.classes) << c.type;
    }
}

// 60 % of 8589934592 bytes is 5153960755.2. The single-precision factor is slightly above 0.6 and
// gives 5153960960, while the double-precision fallback truncates to 5153960755. The 90 % limit is
// 7730941132.8, truncated to 7730941132.
TEST(OclImageAllocator, capComesFromMegabytesElsePercentAtMostNinetyPercent) {
    std::uint64_t const mem = 8 * GiB;
    struct Case {
        char const* what;
        // The type held by the Value matters: signed and unsigned integers count as megabytes, but
        // 512.0f is passed over and the percentage decides.
        Value maxMB;
        float percent;
        std::uint64_t cap;
    } const cases[] = {
        {"default 60 % in single precision", Value(std::int32_t(0)), 60.0f, 5153960960ull},
        {"absolute megabytes", Value(std::int32_t(512)), 60.0f, 536870912ull},
        {"unsigned megabytes", Value(std::uint32_t(512)), 60.0f, 536870912ull},
        {"megabytes only as an integer", Value(512.0f), 60.0f, 5153960960ull},
        {"percent above the 90 % limit", Value(std::int32_t(0)), 95.0f, 7730941132ull},
        {"megabytes above the limit", Value(std::int32_t(100000)), 60.0f, 7730941132ull},
        {"negative megabytes", Value(std::int32_t(-5)), 60.0f, 7730941132ull},
        {"negative percent", Value(std::int32_t(0)), -10.0f, 7730941132ull},
        {"zero percent falls back to 60 % in double precision", Value(std::int32_t(0)), 0.0f, 5153960755ull},
    };
    for (Case const& c : cases) EXPECT_EQ(OclImageAllocator::capFor(c.maxMB, c.percent, mem), c.cap) << c.what;
}

// Only the width is padded: 1000 with groups of 64 needs 16 groups, so 1024. The height passes
// through unchanged, and a width of 0 stays 0 instead of growing to one group.
TEST(OclKernelSizes, paddingRoundsUpToWholeWorkGroups) {
    struct Case {
        Size size;
        int local;
        Size padded;
    } const cases[] = {
        {{1000, 500}, 64, {1024, 500}}, {{1024, 500}, 64, {1024, 500}}, {{1, 0}, 256, {256, 0}}, {{0, 7}, 16, {0, 7}},
    };
    for (Case const& c : cases) EXPECT_EQ(paddedGlobalRange(c.size, c.local), c.padded) << c.size.width;
    EXPECT_EQ(padded1DGlobalRange(1, 256), 256);
    EXPECT_EQ(padded1DGlobalRange(0, 16), 0);
    EXPECT_EQ(padded1DGlobalRange(257, 256), 512);
}

TEST(OclKernelSizes, setSizeChoosesTheDimensions) {
    ocl::Kernel k(nullptr, nullptr, nullptr, "k");  // sizes need no kernel object
    struct Case {
        int w, h, d;
        int dimensions;
    } const cases[] = {{640, 480, 0, 2}, {640, 480, 4, 3}, {640, 0, 4, 1}, {640, -1, 0, 1}};
    for (Case const& c : cases) {
        // One kernel serves all cases, so each call must also undo the dimensions of the one
        // before, as when 3 is followed by 1.
        k.setSize(c.w, c.h, c.d);
        // A height of zero or less makes the launch one-dimensional, and the depth is then
        // ignored: 640, 0, 4 gives 1.
        EXPECT_EQ(k.dimensions(), c.dimensions) << c.w << "x" << c.h << "x" << c.d;
    }
    // The Size overload follows the same rule as the three-number form.
    k.setSize(Size{640, 0});
    EXPECT_EQ(k.dimensions(), 1);
    EXPECT_EQ(k.globalSize()[0], 640u);
    k.setSize(Size{640, 480});
    EXPECT_EQ(k.dimensions(), 2);
    k.setLocalSize(16, 8, 0);
    EXPECT_EQ(k.localSize()[1], 8u);
}

}  // namespace
}  // namespace fxx::OclDevice_test
