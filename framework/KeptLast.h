#pragma once
// An operator instance's last made picture (or pictures) under the key of what it was made from,
// kept from render to render: an effect whose intermediate depends on its settings and the frame's
// but not on the source hands the kept one on while the key stays, and makes it again when anything
// in the key changes. One entry; renders of the instance on several threads share it under a lock.
// What is kept is never written after it is made.
#include <utility>

#include "core/Mutex.h"

namespace fxx::kit {

template <class Key, class Value>
class KeptLast {
public:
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

private:
    mutable Mutex lock_;
    bool has_ = false;
    Key key_{};
    Value value_{};
};

}  // namespace fxx::kit
