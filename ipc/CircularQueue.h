#pragma once
// A ring of variable-length records in a byte area of shared memory, written by one process and
// read by another. Each process keeps its own queue object over the same data area and the same
// shared index block. The queue takes no locks and wakes nobody: the channel (Channel.h) waits,
// notifies and retries. A record is written in two steps (reserve, then commit) so the reader never
// sees half a record, and read in place (read, then remove) so the payload needs no copy.
//
// The other process writes the indices and the record headers, so nothing read from the area is
// trusted: a queue made with the size of the area it really owns checks every index, the wrap
// point and each record's length against that size and throws rather than read or write outside.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fxx::IPC {

// 32 bytes in the channel's shared header; native byte order, naturally aligned words.
struct CircularQueueIndices {
    std::uint64_t capacity;    // size of the data area, fixed at creation
    std::uint64_t dataEnd;     // end of the valid records before the wrap point
    std::uint64_t readIndex;   // next record to read; only the reader advances it
    std::uint64_t writeIndex;  // just past the last committed record; only the writer moves it
};
static_assert(sizeof(CircularQueueIndices) == 32);

// 64 bytes at the start of every record. Records are packed, so a header can sit at any byte:
// copy it out (memcpy) rather than read its fields through a pointer.
struct MessageHeader_t {
    std::uint64_t sequence;
    std::uint64_t length;  // payload bytes, header excluded; never 0 in a written record
    char name[24];         // at most 23 characters, NUL-terminated, zero-filled
    std::uint8_t reserved[24];
};
static_assert(sizeof(MessageHeader_t) == 64);

class CircularQueue {
public:
    class Exception : public std::runtime_error {
    public:
        explicit Exception(std::string const& message)
            : std::runtime_error("CircularQueue::Exception: " + message) {}
    };

    static constexpr std::uint64_t kHeaderSize = sizeof(MessageHeader_t);

    // A queue over an area whose size is what the shared indices say (both sides trusted).
    CircularQueue(std::uint8_t* data, CircularQueueIndices& indices) noexcept;
    // A queue over an area of exactly areaSize bytes: shared values that disagree with it are
    // refused with an Exception.
    CircularQueue(std::uint8_t* data, CircularQueueIndices& indices, std::uint64_t areaSize) noexcept;

    std::size_t maxPayloadSize() const;
    bool isEmpty() const;
    void reset();
    std::uint8_t* reserve(std::size_t length, std::string_view name);
    bool commit();
    bool insert(void const* bytes, std::size_t length, std::string const& name);
    std::size_t read(std::uint8_t const** payload, MessageHeader_t const** header) const;
    bool remove();

    bool hasPending() const noexcept { return pending_; }
    std::uint64_t nextSequence() const noexcept { return nextSequence_; }

private:
    struct Snapshot {
        std::uint64_t capacity, dataEnd, readIndex, writeIndex;
    };
    Snapshot load() const;
    bool emptyIn(Snapshot const& s) const;
    std::uint64_t readPosition(Snapshot const& s) const;
    std::uint64_t recordLength(std::uint64_t position, Snapshot const& s) const;
    void storeIndex(std::uint64_t& word, std::uint64_t value) const noexcept;

    std::uint8_t* data_;
    CircularQueueIndices& indices_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t pendingEnd_ = 0;
    bool pending_ = false;
    std::uint64_t areaSize_ = 0;  // 0: take the capacity from the indices
};

}  // namespace fxx::IPC
