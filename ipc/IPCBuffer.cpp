#include "ipc/IPCBuffer.h"

#include <cstring>
#include <stdexcept>

namespace fxx::IPC {

using DataRef = Buffer::DataRef;

DataRef::DataRef(std::string const& text) noexcept
    : data(reinterpret_cast<std::uint8_t const*>(text.data())), size(text.size()) {}
DataRef::DataRef(std::string_view text) noexcept
    : data(reinterpret_cast<std::uint8_t const*>(text.data())), size(text.size()) {}
DataRef::DataRef(fxx::String const& text) noexcept
    : data(reinterpret_cast<std::uint8_t const*>(text.c_str())), size(std::strlen(text.c_str())) {}
DataRef::DataRef(char const* text) noexcept
    : data(reinterpret_cast<std::uint8_t const*>(text)), size(text ? std::strlen(text) : 0) {}
DataRef::DataRef(void const* bytes, std::size_t count) noexcept
    : data(static_cast<std::uint8_t const*>(bytes)), size(bytes ? count : 0) {}
DataRef::DataRef(std::size_t count) : storage(std::make_shared<std::vector<std::uint8_t>>(count)) {
    updateView();
}

DataRef::~DataRef() {
    // The callback runs while the handle is still held (the channel's callback removes a record
    // under the header lock that the handle keeps).
    onDeleted.reset();
    handle.reset();
    storage.reset();
}

void DataRef::updateView() noexcept {
    if (storage) {
        data = storage->data();
        size = storage->size();
    }
}

void DataRef::setOnDeletedFunc(Callback f) {
    std::shared_ptr<CallbackHolder> holder;
    try {
        holder = std::make_shared<CallbackHolder>(Callback());
    } catch (...) {
        if (f) f();
        throw;
    }
    holder->callback = std::move(f);
    onDeleted = std::move(holder);  // the previous holder's callback runs here
}

void DataRef::clear() noexcept {
    data = nullptr;
    size = 0;
    if (storage) {
        storage->clear();
        updateView();
    }
    onDeleted.reset();
    handle.reset();
}

void DataRef::detach() {
    if (isShallowRef()) {
        auto copy = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
        storage = std::move(copy);
        updateView();
    }
    onDeleted.reset();
    handle.reset();
}

void DataRef::extend(DataRef const& other, std::size_t position) {
    if (position >= other.size) return;
    if (!storage) {
        // A shallow view with content is carried into the new vector, as detach would, so no
        // bytes silently drop out of the message.
        auto fresh = std::make_shared<std::vector<std::uint8_t>>();
        if (size != 0) fresh->assign(data, data + size);
        storage = std::move(fresh);
    }
    std::size_t const add = static_cast<std::size_t>(other.size - position);
    std::size_t const old = storage->size();
    // The other may view this vector itself: copy from a stable source.
    std::vector<std::uint8_t> const tail(other.data + position, other.data + position + add);
    storage->resize(old + add);
    std::memcpy(storage->data() + old, tail.data(), add);
    updateView();
    onDeleted.reset();
    handle.reset();
}

void DataRef::remove_prefix(std::size_t count) noexcept {
    if (count > size) return;
    if (!storage) {
        data += count;
        size -= count;
        return;
    }
    if (count >= storage->size())
        storage->clear();
    else
        storage->erase(storage->begin(), storage->begin() + static_cast<std::ptrdiff_t>(count));
    updateView();
}

Buffer::Buffer() : ref_(std::make_shared<DataRef>()) {}
Buffer::Buffer(std::string const& text) : ref_(std::make_shared<DataRef>(text)) {}
Buffer::Buffer(std::string_view text) : ref_(std::make_shared<DataRef>(text)) {}
Buffer::Buffer(char const* text) : ref_(std::make_shared<DataRef>(text)) {}
Buffer::Buffer(void const* bytes, std::size_t count) : ref_(std::make_shared<DataRef>(bytes, count)) {}
Buffer::Buffer(std::size_t count) : ref_(std::make_shared<DataRef>(count)) {}
Buffer::Buffer(fxx::StringBuffer const& bytes)
    : ref_(std::make_shared<DataRef>(bytes.c_str(), static_cast<std::size_t>(bytes.length()))) {}

Buffer& Buffer::operator=(Buffer const& other) noexcept {
    if (this != &other) ref_ = other.ref_;
    return *this;
}

void Buffer::takeData(Buffer& other) noexcept {
    if (this == &other) return;
    ref_ = other.ref_;
    other.ref_.reset();
}

bool Buffer::operator==(std::string_view text) const noexcept {
    if (!ref_) return text.empty();
    return view() == text;
}

std::string_view Buffer::substr(std::size_t position, std::size_t count) const {
    std::string_view const v = view();
    if (position > v.size()) throw std::out_of_range("string_view::substr");
    return v.substr(position, count);
}

std::uint8_t Buffer::operator[](std::size_t index) const {
    if (!ref_) throw std::range_error("Ouch!");
    return ref_->data[index];
}

void Buffer::updateView() noexcept {
    if (ref_) ref_->updateView();
}
void Buffer::detach() {
    if (ref_) ref_->detach();
}
void Buffer::remove_prefix(std::size_t count) noexcept {
    if (ref_) ref_->remove_prefix(count);
}
void Buffer::setOnDeletedFunc(Callback f) {
    if (!ref_) throw std::logic_error("Buffer::setOnDeletedFunc: Ouch!");
    ref_->setOnDeletedFunc(std::move(f));
}
void Buffer::extend(Buffer const& other, std::size_t position) {
    if (!ref_) throw std::logic_error("Buffer::extend: Ouch!");
    if (!other.ref_) return;
    ref_->extend(*other.ref_, position);
}
void Buffer::setHandle(boost::intrusive_ptr<fxx::intrusive_base> handle) {
    if (!ref_) throw std::logic_error("Buffer::setHandle: Ouch!");
    ref_->handle = std::move(handle);
}
boost::intrusive_ptr<fxx::intrusive_base> Buffer::handle() const {
    if (!ref_) throw std::logic_error("Buffer::handle: Ouch!");
    return ref_->handle;
}

}  // namespace fxx::IPC
