#pragma once
// How the OpenCL engine chooses its device, as plain functions over candidate records so that the
// choice can be examined without OpenCL.
//
// Wishes come from the settings "ocl.device", "ocl.platform" and "ocl.type"; each empty wish is
// taken from the environment ("FXX_OCL_DEVICE", "FXX_OCL_PLATFORM", "FXX_OCL_TYPE"); the engine's
// settings map may name the platform ("platform"), which then wins. A device whose name contains
// the device wish is chosen (the last such in enumeration order), on its own platform; otherwise
// the candidates are ranked.
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "core/Value.h"

namespace fxx {

class Log;

namespace ocl {

// One device of one platform, as the engine saw it.
struct DeviceCandidate {
    int platform = 0;             // index of the platform in enumeration order
    String platformName;
    String deviceName;
    std::uint64_t maxWorkGroupSize = 0;  // 0 when the query failed
    std::uint64_t globalMemSize = 0;     // bytes; 0 when the query failed
    bool unified = false;                // memory shared with the host
};

struct DeviceWishes {
    String device;
    String platform;
    String type;
    bool typeGiven = false;  // false: no wish at all, and the type was taken as "GPU"
};

// The wishes, from the settings store, then the environment, then the engine's settings map.
DeviceWishes readDeviceWishes(ValueMap const& settings);

// Device classes: a type wish "CPU", "GPU", "ACCELERATOR", "ALL" or "DEFAULT" (any case) names the
// class searched; without one the given class, then (when it offers no device at all) every
// device. Returns the classes to try in order, as CL_DEVICE_TYPE_* bits.
std::vector<std::uint64_t> deviceTypesToTry(DeviceWishes const& wishes, std::uint64_t deviceType);

// The best of the candidates by the fallback ranking, comparing each with the best so far: a
// device that does not share its memory with the host beats one that does; otherwise more global
// memory wins, otherwise a larger work group; ties keep the earlier one. -1 for no candidates.
// Writes its comparisons to `log` when given.
int rankDevices(std::vector<DeviceCandidate> const& candidates, Log* log = nullptr);

// The candidate to use: the last whose device name contains the device wish, else the ranking's.
// -1 for no candidates.
int chooseDevice(DeviceWishes const& wishes, std::vector<DeviceCandidate> const& candidates, Log* log = nullptr);

}  // namespace ocl
}  // namespace fxx
