#include "image/OclDevice.h"

#include <CL/cl.h>

#include "core/Config.h"
#include "core/Log.h"
#include "core/System.h"

namespace fxx::ocl {

namespace {

String settingText(char const* key) { return Config::value(ID(key), Value()).toString(); }

String orEnvironment(String const& wish, char const* variable) {
    return wish.length() > 0 ? wish : System::getEnv(variable);
}

}  // namespace

DeviceWishes readDeviceWishes(ValueMap const& settings) {
    DeviceWishes w;
    w.device = orEnvironment(settingText("ocl.device"), "FXX_OCL_DEVICE");
    w.platform = orEnvironment(settingText("ocl.platform"), "FXX_OCL_PLATFORM");
    w.type = orEnvironment(settingText("ocl.type"), "FXX_OCL_TYPE");
    auto it = settings.find(ID("platform"));
    if (it != settings.end()) w.platform = it->second.toString();
    w.typeGiven = w.type.length() > 0;
    if (w.device.length() == 0 && w.platform.length() == 0 && w.type.length() == 0) w.type = "GPU";
    return w;
}

std::vector<std::uint64_t> deviceTypesToTry(DeviceWishes const& wishes, std::uint64_t deviceType) {
    if (wishes.typeGiven) {
        String const t = wishes.type.upper();
        if (t == "CPU") return {CL_DEVICE_TYPE_CPU};
        if (t == "GPU") return {CL_DEVICE_TYPE_GPU};
        if (t == "ACCELERATOR") return {CL_DEVICE_TYPE_ACCELERATOR};
        if (t == "ALL") return {CL_DEVICE_TYPE_ALL};
        if (t == "DEFAULT") return {CL_DEVICE_TYPE_DEFAULT};
    }
    if (deviceType == CL_DEVICE_TYPE_ALL) return {deviceType};
    return {deviceType, CL_DEVICE_TYPE_ALL};
}

int rankDevices(std::vector<DeviceCandidate> const& candidates, Log* log) {
    if (log)
        *log << " target platform not otherwise specified - comparing platforms - devicesList size: "
             << int(candidates.size()) << "\n";
    if (candidates.empty()) return -1;
    int best = 0;
    for (int i = 1; i < int(candidates.size()); ++i) {
        DeviceCandidate const& prev = candidates[std::size_t(best)];
        DeviceCandidate const& next = candidates[std::size_t(i)];
        if (log) {
            *log << " prev unifiedMem: " << int(prev.unified) << "\n";
            *log << " prev globalMemSize: " << (unsigned long long)prev.globalMemSize << "\n";
            *log << " prev maxWorkGroupSize: " << (unsigned long long)prev.maxWorkGroupSize << "\n";
            *log << " next unifiedMem: " << int(next.unified) << "\n";
            *log << " next globalMemSize: " << (unsigned long long)next.globalMemSize << "\n";
            *log << " next maxWorkGroupSize: " << (unsigned long long)next.maxWorkGroupSize << "\n";
        }
        if (prev.unified != next.unified) {
            // A device with memory of its own is the discrete one.
            if (prev.unified) best = i;
            if (log) *log << " select unifiedMem: " << best << "\n";
        } else if (prev.globalMemSize < next.globalMemSize) {
            best = i;
            if (log) *log << " select globalMemSize: " << i << "\n";
        } else if (prev.maxWorkGroupSize < next.maxWorkGroupSize) {
            best = i;
            if (log) *log << " select maxWorkGroupSize: " << i << "\n";
        }
    }
    if (log) *log << " target platform from device list - index: " << best << "\n";
    return best;
}

int chooseDevice(DeviceWishes const& wishes, std::vector<DeviceCandidate> const& candidates, Log* log) {
    if (wishes.device.length() > 0) {
        int named = -1;
        for (int i = 0; i < int(candidates.size()); ++i)
            if (candidates[std::size_t(i)].deviceName.contains(wishes.device)) named = i;
        if (named >= 0) return named;
    }
    return rankDevices(candidates, log);
}

}  // namespace fxx::ocl
