#pragma once
// An operator instance's last made picture (or pictures) under the key of what it was made from,
// kept from render to render: an effect whose intermediate depends on its settings and the frame's
// but not on the source hands the kept one on while the key stays, and makes it again when anything
// in the key changes. One entry; renders of the instance on several threads share it under a lock.
// What is kept is never written after it is made. The host may ask every keeper to let go
// (core/KeptMemory.h): the entry is then forgotten and made again by the next render that needs it.
#include <utility>

#include "core/KeptMemory.h"
#include "core/Mutex.h"

namespace fxx::kit {

template <class Key, class Value>
class KeptLast {
public:
    KeptLast() {
        kept::add(this, [](void* k) { static_cast<KeptLast*>(k)->forget(); });
    }
    ~KeptLast() { kept::remove(this); }
    KeptLast(KeptLast const&) = delete;
    KeptLast& operator=(KeptLast const&) = delete;

    // The kept value when it was made under an equal key.
    bool find(Key const& key, Value& value) const {
        Mutex::ScopedLock lock(lock_);
        if (!has_ || !(key_ == key)) return false;
        value = value_;
        return true;
    }
    void keep(Key const& key, Value value) {
        Mutex::ScopedLock lock(lock_);
        key_ = key;
        value_ = std::move(value);
        has_ = true;
    }
    void forget() {
        Mutex::ScopedLock lock(lock_);
        has_ = false;
        value_ = Value{};
        key_ = Key{};
    }

private:
    mutable Mutex lock_;
    bool has_ = false;
    Key key_{};
    Value value_{};
};

}  // namespace fxx::kit
