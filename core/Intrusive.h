#pragma once
// The reference-counted base of images, operators, parameters and custom values. Objects start
// with a count of 0; every holder (normally a boost::intrusive_ptr) raises it, and the release
// that drops it to 0 calls the virtual destroy(), which deletes the object unless a class
// recycles it (image caches take their images back that way).
#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

namespace fxx {

class intrusive_base {
public:
    intrusive_base() noexcept : references_(0) {}
    // A copy is a new object: it starts without holders.
    intrusive_base(intrusive_base const&) noexcept : references_(0) {}
    intrusive_base& operator=(intrusive_base const&) noexcept { return *this; }
    virtual ~intrusive_base() = default;

    // Called by the release that drops the last reference.
    virtual void destroy() { delete this; }

    std::int32_t referenceCount() const noexcept { return references_.load(); }

    friend void intrusive_ptr_add_ref(intrusive_base const* p) noexcept;
    friend void intrusive_ptr_release(intrusive_base const* p);

private:
    mutable std::atomic<std::int32_t> references_;
};

inline void intrusive_ptr_add_ref(intrusive_base const* p) noexcept { ++p->references_; }

inline void intrusive_ptr_release(intrusive_base const* p) {
    if (--p->references_ == 0) const_cast<intrusive_base*>(p)->destroy();
}

}  // namespace fxx
