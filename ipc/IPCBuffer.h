#pragma once
// The byte container of the message channel. A Buffer is a handle to a shared DataRef, which either
// views bytes that live elsewhere (a string, a caller's array, a record inside a shared-memory
// queue) or owns a byte vector. A DataRef can keep a handle object alive and run a callback when it
// lets go of it: the channel removes a received record from its queue that way once nobody refers
// to it, and holds its header lock while a received message is in use. Copying a Buffer never
// copies bytes; only detach, extend, the sized constructor and the conversion to std::string do.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/Intrusive.h"
#include "core/String.h"

namespace fxx::IPC {

class Buffer {
public:
    using Callback = std::function<void()>;

    // Runs its callback once, when its last share goes.
    struct CallbackHolder {
        explicit CallbackHolder(Callback f) : callback(std::move(f)) {}
        CallbackHolder(CallbackHolder const&) = delete;
        CallbackHolder& operator=(CallbackHolder const&) = delete;
        ~CallbackHolder() {
            if (callback) callback();
        }
        Callback callback;
    };

    struct DataRef {
        std::uint8_t const* data = nullptr;
        std::uint64_t size = 0;
        std::shared_ptr<std::vector<std::uint8_t>> storage;
        boost::intrusive_ptr<fxx::intrusive_base> handle;
        std::shared_ptr<CallbackHolder> onDeleted;

        DataRef() noexcept = default;
        explicit DataRef(std::string const& text) noexcept;
        explicit DataRef(std::string_view text) noexcept;
        explicit DataRef(fxx::String const& text) noexcept;
        explicit DataRef(char const* text) noexcept;
        DataRef(void const* bytes, std::size_t count) noexcept;
        explicit DataRef(std::size_t count);
        DataRef(DataRef const&) = delete;
        DataRef& operator=(DataRef const&) = delete;
        ~DataRef();

        void updateView() noexcept;
        bool isShallowRef() const noexcept { return !storage && size != 0; }
        void setOnDeletedFunc(Callback f);
        void clear() noexcept;
        void detach();
        void extend(DataRef const& other, std::size_t position);
        void remove_prefix(std::size_t count) noexcept;
    };

    Buffer();
    Buffer(std::string const& text);
    Buffer(std::string_view text);
    Buffer(char const* text);
    Buffer(void const* bytes, std::size_t count);
    explicit Buffer(std::size_t count);
    Buffer(fxx::StringBuffer const& bytes);
    explicit Buffer(std::shared_ptr<DataRef> ref) noexcept : ref_(std::move(ref)) {}
    Buffer(Buffer const& other) noexcept = default;
    // Leaves the source sharing the DataRef too: a Buffer is never left without one by a move.
    Buffer(Buffer&& other) noexcept : ref_(other.ref_) {}
    Buffer& operator=(Buffer const& other) noexcept;

    void takeData(Buffer& other) noexcept;

    bool empty() const noexcept { return !ref_ || ref_->size == 0; }
    std::size_t size() const noexcept { return ref_ ? static_cast<std::size_t>(ref_->size) : 0; }
    std::uint8_t const* data() const noexcept { return ref_ ? ref_->data : nullptr; }
    std::shared_ptr<DataRef> dataRef() const noexcept { return ref_; }

    bool operator==(std::string_view text) const noexcept;
    std::string_view substr(std::size_t position, std::size_t count = std::string_view::npos) const;
    std::uint8_t back() const noexcept { return ref_->data[ref_->size - 1]; }
    std::uint8_t operator[](std::size_t index) const;
    operator std::string_view() const noexcept { return view(); }
    explicit operator std::string() const { return std::string(view()); }
    std::string_view view() const noexcept {
        return ref_ && ref_->size ? std::string_view(reinterpret_cast<char const*>(ref_->data), ref_->size)
                                  : std::string_view();
    }

    void updateView() noexcept;
    bool isShallowRef() const noexcept { return ref_ && ref_->isShallowRef(); }
    void detach();
    void remove_prefix(std::size_t count) noexcept;
    void setOnDeletedFunc(Callback f);
    void extend(Buffer const& other, std::size_t position);
    void setHandle(boost::intrusive_ptr<fxx::intrusive_base> handle);
    boost::intrusive_ptr<fxx::intrusive_base> handle() const;

private:
    std::shared_ptr<DataRef> ref_;
};

}  // namespace fxx::IPC
