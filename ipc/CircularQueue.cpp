#include "ipc/CircularQueue.h"

#include <atomic>
#include <algorithm>
#include <cstddef>
#include <cstring>

namespace fxx::IPC {

namespace {

std::uint64_t loadWord(std::uint64_t const& word) noexcept {
    // The peer stores these words whole with release order; acquiring them makes the record bytes
    // written before a new writeIndex (or consumed before a new readIndex) visible here.
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(word)).load(std::memory_order_acquire);
}

// Records lie back to back without padding, so a record header may start at any byte: its
// fields are copied, never read through a pointer of their type. Their order against the index
// words comes from the acquire and release on those words.
std::uint64_t headerLength(std::uint8_t const* at) noexcept {
    std::uint64_t length;
    std::memcpy(&length, at + offsetof(MessageHeader_t, length), sizeof length);
    return length;
}

}  // namespace

CircularQueue::CircularQueue(std::uint8_t* data, CircularQueueIndices& indices) noexcept
    : data_(data), indices_(indices) {}

CircularQueue::CircularQueue(std::uint8_t* data, CircularQueueIndices& indices, std::uint64_t areaSize) noexcept
    : data_(data), indices_(indices), areaSize_(areaSize) {}

void CircularQueue::storeIndex(std::uint64_t& word, std::uint64_t value) const noexcept {
    std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_release);
}

CircularQueue::Snapshot CircularQueue::load() const {
    Snapshot s{loadWord(indices_.capacity), loadWord(indices_.dataEnd), loadWord(indices_.readIndex),
               loadWord(indices_.writeIndex)};
    if (areaSize_ != 0 && s.capacity != areaSize_)
        throw Exception("corrupt indices: capacity " + std::to_string(s.capacity) + " != area size " +
                        std::to_string(areaSize_));
    if (s.dataEnd > s.capacity || s.readIndex > s.capacity || s.writeIndex > s.capacity)
        throw Exception("corrupt indices: dataEnd " + std::to_string(s.dataEnd) + ", read " +
                        std::to_string(s.readIndex) + ", write " + std::to_string(s.writeIndex) +
                        " beyond capacity " + std::to_string(s.capacity));
    return s;
}

std::uint64_t CircularQueue::recordLength(std::uint64_t position, Snapshot const& s) const {
    // The length is the peer's word: the record it announces must lie inside the committed data,
    // that is before writeIndex when the reader is behind the writer in the same run, before
    // dataEnd when the writer has wrapped. Anything else would let a record run outside the area,
    // or let the reader run past the writer and round the ring for ever.
    std::uint64_t const limit = position < s.writeIndex ? s.writeIndex : s.dataEnd;
    if (limit < kHeaderSize || position > limit - kHeaderSize)
        throw Exception("corrupt record: header at " + std::to_string(position) + " outside the data ending at " +
                        std::to_string(limit));
    std::uint64_t const length = headerLength(data_ + position);
    if (length == 0 || length > limit - kHeaderSize - position)
        throw Exception("corrupt record: length " + std::to_string(length) + " at " + std::to_string(position) +
                        " runs past the data ending at " + std::to_string(limit));
    return length;
}

bool CircularQueue::emptyIn(Snapshot const& s) const {
    if (s.readIndex == s.writeIndex) return true;
    if (s.readIndex != 0) return false;
    if (s.capacity < kHeaderSize) return true;  // no header fits: nothing can have been written
    return headerLength(data_) == 0;
}

std::uint64_t CircularQueue::readPosition(Snapshot const& s) const {
    if (s.readIndex < s.dataEnd) return s.readIndex;
    // Reading goes on at 0 only behind a writer that has wrapped there; a reader that would
    // start again at 0 while the writer is still ahead of it would go round the ring for ever.
    if (s.writeIndex >= s.readIndex)
        throw Exception("corrupt indices: read " + std::to_string(s.readIndex) + " at the wrap point " +
                        std::to_string(s.dataEnd) + " with the writer at " + std::to_string(s.writeIndex));
    return 0;
}

std::size_t CircularQueue::maxPayloadSize() const {
    return static_cast<std::size_t>(loadWord(indices_.capacity) - 65);
}

bool CircularQueue::isEmpty() const { return emptyIn(load()); }

void CircularQueue::reset() {
    Snapshot const s = load();
    if (!emptyIn(s)) throw Exception("CircularQueue: unable to reset() when queue is not empty");
    if (s.readIndex == s.writeIndex && s.readIndex != 0) {
        if (s.capacity >= kHeaderSize) std::memset(data_, 0, kHeaderSize);
        storeIndex(indices_.readIndex, 0);
        storeIndex(indices_.writeIndex, 0);
    }
}

std::uint8_t* CircularQueue::reserve(std::size_t length, std::string_view name) {
    if (length == 0) throw Exception("reserve(): zero-length message");
    Snapshot s = load();
    if (length > s.capacity || length + kHeaderSize > s.capacity)
        throw Exception("reserve(): message too large (" + std::to_string(length + kHeaderSize) + " > " +
                        std::to_string(s.capacity) + ")");
    std::uint64_t const total = length + kHeaderSize;
    std::uint64_t position = 0;
    for (int attempt = 0;; ++attempt) {
        std::uint64_t const r = s.readIndex;
        std::uint64_t const w = s.writeIndex;
        if (w < r && w + total >= r)
            throw Exception("reserve(): writing " + std::to_string(total) + " bytes at " + std::to_string(w) +
                            " would overwrite read pointer at " + std::to_string(r));
        if (w + total <= s.capacity) {
            position = w;
            break;
        }
        if (total < r) {
            storeIndex(indices_.dataEnd, w);
            position = 0;
            break;
        }
        if (emptyIn(s) && attempt == 0) {
            reset();
            s = load();
            if (s.readIndex != 0 || s.writeIndex != 0) {
                // Empty by its zero header at offset 0 while the writer stands elsewhere: the
                // rewind above leaves that state alone, so rewind the writer too (the reader
                // already stands at 0) rather than retry for ever.
                std::memset(data_, 0, kHeaderSize);
                storeIndex(indices_.writeIndex, 0);
                s = load();
            }
            continue;
        }
        throw Exception("reserve(): wrapped write of " + std::to_string(total) +
                        " would overwrite read pointer at " + std::to_string(r));
    }
    MessageHeader_t header{};
    header.sequence = nextSequence_++;
    header.length = length;
    if (!name.empty()) std::memcpy(header.name, name.data(), std::min<std::size_t>(name.size(), 23));
    std::memcpy(data_ + position, &header, kHeaderSize);
    pendingEnd_ = position + total;
    pending_ = true;
    return data_ + position + kHeaderSize;
}

bool CircularQueue::commit() {
    if (!pending_) return false;
    if (loadWord(indices_.dataEnd) < pendingEnd_) storeIndex(indices_.dataEnd, pendingEnd_);
    storeIndex(indices_.writeIndex, pendingEnd_);
    pending_ = false;
    return true;
}

bool CircularQueue::insert(void const* bytes, std::size_t length, std::string const& name) {
    std::uint8_t* const payload = reserve(bytes ? length : 0, name);
    std::memcpy(payload, bytes, length);
    return commit();
}

std::size_t CircularQueue::read(std::uint8_t const** payload, MessageHeader_t const** header) const {
    Snapshot const s = load();
    if (emptyIn(s)) return 0;
    std::uint64_t const position = readPosition(s);
    std::uint64_t const length = recordLength(position, s);
    if (header) *header = reinterpret_cast<MessageHeader_t const*>(data_ + position);
    if (payload) *payload = data_ + position + kHeaderSize;
    return static_cast<std::size_t>(length);
}

bool CircularQueue::remove() {
    Snapshot const s = load();
    if (emptyIn(s)) return false;
    std::uint64_t const position = readPosition(s);
    storeIndex(indices_.readIndex, position + kHeaderSize + recordLength(position, s));
    return true;
}

}  // namespace fxx::IPC
