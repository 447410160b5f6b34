#pragma once
// A message channel between two processes through one named shared-memory segment: a header
// (validity word, process ids, a header lock, the two queues' index blocks and four wake-up pairs)
// followed by the data areas of two circular queues, one for each direction. The server creates
// the segment (owner-only), the client opens it. Messages of any length travel as fragments; a
// message that fits one fragment is handed to the receiver without a copy, as a Buffer viewing the
// record in the segment, which leaves the queue when nobody refers to it any more.
//
// The peer is not trusted: the header's offsets and capacities are checked against the mapping
// when a client opens it, every index and record length against the area on every use, fragment
// flags on every receive, and a reassembled message stops at kMaxMessageBytes.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/interprocess_condition_any.hpp>
#include <boost/interprocess/sync/interprocess_recursive_mutex.hpp>
#include <boost/interprocess/sync/interprocess_sharable_mutex.hpp>

#include "core/Intrusive.h"
#include "ipc/CircularQueue.h"
#include "ipc/IPCBuffer.h"

namespace fxx::IPC {

enum Role : std::int32_t { ServerRole = 0, ClientRole = 1 };

struct BufferSizes {
    std::uint64_t clientToServer;
    std::uint64_t serverToClient;
};

// One side waits in the pair's condition (holding its mutex); the other notifies without it.
struct WakeupPair {
    boost::interprocess::interprocess_recursive_mutex mutex;
    boost::interprocess::interprocess_condition_any condition;
};

inline constexpr std::uint32_t kSharedMagic = 0x31415926u;
inline constexpr std::uint32_t kDeadMagic = 0xDEADBEEFu;

struct SharedHeader {
    std::uint32_t magic;
    std::int32_t clientPid;
    std::int32_t serverPid;
    boost::interprocess::interprocess_sharable_mutex headerLock;
    std::uint64_t clientToServerOffset;
    CircularQueueIndices clientToServerIndices;
    std::uint64_t serverToClientOffset;
    CircularQueueIndices serverToClientIndices;
    WakeupPair clientWrote;
    WakeupPair serverRead;
    WakeupPair serverWrote;
    WakeupPair clientRead;
};

namespace detail {
constexpr std::size_t alignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }
// The header's layout, worked out from the sizes of this platform's synchronisation types: the
// fields follow one another in the order above with natural alignment.
constexpr std::size_t kLockOffset =
    alignUp(12, alignof(boost::interprocess::interprocess_sharable_mutex));
constexpr std::size_t kClientToServerOffsetField =
    alignUp(kLockOffset + sizeof(boost::interprocess::interprocess_sharable_mutex), 8);
constexpr std::size_t kPairsOffset = alignUp(kClientToServerOffsetField + 2 * (8 + 32), alignof(WakeupPair));
constexpr std::size_t kHeaderSize = alignUp(kPairsOffset + 4 * sizeof(WakeupPair), alignof(std::uint64_t));
}  // namespace detail
static_assert(sizeof(WakeupPair) == sizeof(boost::interprocess::interprocess_recursive_mutex) +
                                        sizeof(boost::interprocess::interprocess_condition_any));
static_assert(sizeof(SharedHeader) == detail::kHeaderSize);
static_assert(alignof(SharedHeader) == 8);

// The segment's bytes: header, then the client-to-server area, then the server-to-client area.
class SharedSegment {
public:
    SharedSegment(std::string const& name, Role role, BufferSizes const& sizes);
    ~SharedSegment();
    SharedSegment(SharedSegment const&) = delete;
    SharedSegment& operator=(SharedSegment const&) = delete;

    SharedHeader* header() const noexcept { return header_; }
    CircularQueue& clientToServer() noexcept { return clientToServer_; }
    CircularQueue& serverToClient() noexcept { return serverToClient_; }
    std::uint64_t clientToServerCapacity() const noexcept { return clientToServerCapacity_; }
    std::uint64_t serverToClientCapacity() const noexcept { return serverToClientCapacity_; }
    std::size_t mappedSize() const noexcept { return region_.get_size(); }

private:
    void teardown() noexcept;

    std::string removeName_;
    boost::interprocess::shared_memory_object object_;
    boost::interprocess::mapped_region region_;
    SharedHeader* header_ = nullptr;
    std::uint8_t* clientToServerData_ = nullptr;
    std::uint8_t* serverToClientData_ = nullptr;
    std::uint64_t clientToServerCapacity_ = 0;
    std::uint64_t serverToClientCapacity_ = 0;
    static CircularQueueIndices unusedIndices_;
    CircularQueue clientToServer_{nullptr, unusedIndices_};
    CircularQueue serverToClient_{nullptr, unusedIndices_};
};

// The fragment header: one byte in front of each fragment's data.
struct FragmentHeader {
    std::uint8_t flags;  // 0 whole message, 1 more follow, 2 last of several (3 as 0 and 2)
};

// Holds the header lock in shared mode while a receive, or the message it returned, is in use.
class HeaderLockHandle : public fxx::intrusive_base {
public:
    HeaderLockHandle(boost::interprocess::interprocess_sharable_mutex* lock, std::function<void()> release);
    ~HeaderLockHandle() override;

private:
    boost::interprocess::interprocess_sharable_mutex* lock_;
    bool held_ = false;
    std::function<void()> release_;
};

class Channel {
public:
    enum DataDirection : std::int32_t { Read = 0, Write = 1 };

    class InvalidNameException : public std::runtime_error {
    public:
        InvalidNameException(std::string const& message, std::string const& name)
            : std::runtime_error("InvalidNameException[\"" + name + "\"]: " + message), name_(name) {}
        std::string const& name() const noexcept { return name_; }

    private:
        std::string name_;
    };

    class BufferSizeException : public std::runtime_error {
    public:
        explicit BufferSizeException(std::string const& message) : std::runtime_error(message) {}
    };

    class WaitException : public std::runtime_error {
    public:
        enum Reason : std::int32_t { RemoteProcessDied = 0, Timeout = 1 };
        WaitException(Channel const& channel, Reason reason);
        Reason reason() const noexcept { return reason_; }
        static std::string description(Reason reason);

    private:
        Reason reason_;
    };

    // The most a reassembled message of several fragments may grow to; beyond it the receive
    // fails rather than let a peer make this process allocate without bound.
    static constexpr std::size_t kMaxMessageBytes = std::size_t(256) << 20;

    // The server refuses sending or receiving areas of 65 bytes or less (no fragment could carry a
    // byte of data); a client takes the sizes from the header.
    Channel(std::string const& name, Role role, BufferSizes const& sizes);
    ~Channel();
    Channel(Channel const&) = delete;
    Channel& operator=(Channel const&) = delete;

    std::string const& getName() const noexcept { return name_; }
    Role role() const noexcept { return role_; }
    std::size_t maxMessageSize(DataDirection direction) const;

    CircularQueue& sendQueue();
    CircularQueue& recvQueue();
    CircularQueue& queueForDir(DataDirection direction);
    SharedHeader& header() const;
    std::size_t mappedSize() const noexcept { return segment_ ? segment_->mappedSize() : 0; }

    void waitForNotification(DataDirection direction, boost::posix_time::ptime until);
    void waitForData(DataDirection direction, boost::posix_time::ptime deadline, long intervalMs);
    void notifyInternal(DataDirection direction);
    void notifyDataExchanged(DataDirection direction);

    static pid_t getPID();
    int remoteProcessState() const { return 2; }
    std::string const& debugOutput() const;
    static std::string const& debugOutput(Role role);
    std::ostream& debugStream(std::string_view function, std::string_view step);

    std::size_t sendMessage(Buffer const& message, bool notify);
    std::size_t sendMessages(Buffer const& first, Buffer const& second);
    void sendFragment(Buffer const& message, std::size_t offset, std::size_t count, FragmentHeader header,
                      bool notify);
    std::uint8_t* reserve(CircularQueue& queue, std::size_t length, std::string_view name);
    Buffer popMessageFromQueue(CircularQueue& queue);
    Buffer popMessageFromAppropriateQueue() { return popMessageFromQueue(recvQueue()); }
    Buffer receiveMessage(boost::posix_time::time_duration timeout);
    std::size_t sendHandshake();
    bool receiveHandshake(boost::posix_time::time_duration timeout, int attempts);
    static std::string getUserString();

private:
    WakeupPair& waitPair(DataDirection direction) const;
    WakeupPair& notifyPair(DataDirection direction) const;
    std::size_t sendLocked(Buffer const& message, bool notify);
    void releaseLastReceived(bool sending, Buffer const* sent);
    std::string ownHandshake() const;
    std::string expectedHandshake() const;
    void debugDirection(char const* function, DataDirection direction);

    Role role_;
    std::string name_;
    std::unique_ptr<std::ofstream> debug_;
    std::unique_ptr<SharedSegment> segment_;
    std::shared_ptr<Buffer::DataRef> lastReceived_;
};

int processStateFromPID(pid_t pid);

}  // namespace fxx::IPC
