#include "host/DiskIDMap.h"

#include <algorithm>
#include <mutex>

namespace fxx {

namespace {

std::mutex& tableLock() {
    static std::mutex m;
    return m;
}

}  // namespace

DiskIDMap::DiskIDMap(DiskIDInfo& info, std::int32_t base, Host host)
    : info_(&info), base_(base), next_(0), host_(host) {
    std::lock_guard lock(tableLock());
    next_ = info.next;
}

std::int32_t DiskIDMap::getDiskID(ID const& id, std::int32_t count, std::int32_t offset) {
    std::lock_guard lock(tableLock());
    auto it = info_->params.find(id);
    if (it != info_->params.end()) return base_ + it->second.id[host_] + offset;
    std::int32_t const n = next_;
    DiskIDInfo::MapValue value;
    value.id[0] = value.id[1] = n;
    value.count = std::max(count, 1);
    info_->params.emplace(id, value);
    next_ += value.count;
    // The owner's counter moves on as well, so a later map of the same owner never gives these ids
    // to another parameter.
    info_->next = std::max(info_->next, next_);
    return base_ + n + offset;
}

void DiskIDMap::setDiskID(ID const& id, std::int32_t value) {
    std::lock_guard lock(tableLock());
    if (info_->params.count(id)) return;
    DiskIDInfo::MapValue v;
    v.id[0] = v.id[1] = value;
    info_->params.emplace(id, v);
}

DiskIDMap getDiskIDMap(ID const& owner, std::int32_t base, DiskIDMap::Host host) {
    DiskIDInfo* info = nullptr;
    {
        std::lock_guard lock(tableLock());
        info = &s_opDiskIDMaps[owner];  // nodes of a map never move
    }
    return DiskIDMap(*info, base, host);
}

}  // namespace fxx
