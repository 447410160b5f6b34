/*
 * Moves messages over two shared-memory queues and keeps both processes in step through four
 * condition pairs. A send takes the header lock in shared mode, cuts the message into fragments,
 * and for each one reserves a record, copies the data in, commits and notifies. A receive takes
 * the same lock, pops records until one ends the message, and returns a Buffer that keeps the lock
 * for as long as it is held. The magic word ties the two ends together: teardown marks it dead
 * before waking the waiters, and header() then refuses further use. Waits have a time limit and
 * are followed by a fresh look at the queue, so a missed wake-up costs time and not data.
 */
#include "ipc/Channel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>
#include <boost/interprocess/sync/sharable_lock.hpp>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace fxx::IPC {

namespace bip = boost::interprocess;
namespace pt = boost::posix_time;

namespace {

// Shared by every channel of the process: a failed receive keeps its release from waking the peer.
std::atomic<bool> receiveFailed{false};

// Universal time, because the timed waits of Boost.Interprocess take an absolute UTC time.
pt::ptime now() { return pt::microsec_clock::universal_time(); }

// The environment is read once, at the first call; later changes to the variable have no effect.
// An empty result leaves tracing off.
std::string const& debugTemplate() {
    static std::string const path = [] {
        char const* v = std::getenv("QUIRE_SHMEM_DEBUG");
        return std::string(v ? v : "");
    }();
    return path;
}

// The acquire load pairs with the release store in storeMagic. atomic_ref needs a non-const
// object, hence the cast; nothing is written through it.
std::uint32_t loadMagic(SharedHeader const& h) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(h.magic)).load(std::memory_order_acquire);
}
void storeMagic(SharedHeader& h, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(h.magic).store(value, std::memory_order_release);
}

// Reaches waiters of both roles and both directions, since teardown cannot know which pair
// somebody sleeps on.
void wakeAll(SharedHeader& h) {
    h.clientWrote.condition.notify_all();
    h.serverRead.condition.notify_all();
    h.serverWrote.condition.notify_all();
    h.clientRead.condition.notify_all();
}

// One unprintable character anywhere hides the whole content, even when it lies beyond the part
// that would be shown. A printable text of 40 characters appears as its first 32 followed by
// "...".
std::string rendering(Buffer const& b) {
    std::string_view const v = b.view();
    for (char c : v)
        if (!std::isprint(static_cast<unsigned char>(c))) return "<binary data>";
    if (v.size() > 32) return "\"" + std::string(v.substr(0, 32)) + "...\"";
    return "\"" + std::string(v) + "\"";
}

// The pointer is good only until the same thread calls label again. Several calls in one << chain
// still work, because each text is written out before the next operand is evaluated.
char const* label(char const* text) {
    static thread_local std::string s;
    s = std::string("\33[36m") + text + "\33[0m";
    return s.c_str();
}

// For user 1000 the client sends "FXHELO,1,1000" and the server answers "FXOKAY,1000". Both ends
// must agree on these strings, as they are compared whole.
constexpr char const* kGreeting = "FXHELO";
constexpr char const* kVersion = "1";
constexpr char const* kReply = "FXOKAY";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Segment

CircularQueueIndices SharedSegment::unusedIndices_{};

SharedSegment::SharedSegment(std::string const& name, Role role, BufferSizes const& sizes) {
    if (role == ClientRole) {
        // Boost's errors become InvalidNameException, so a caller sees one type whether the
        // segment cannot be opened, cannot be mapped or has a bad header.
        try {
            object_ = bip::shared_memory_object(bip::open_only, name.c_str(), bip::read_write);
            region_ = bip::mapped_region(object_, bip::read_write);
        } catch (bip::interprocess_exception const& e) {
            throw Channel::InvalidNameException(e.what(), name);
        }
        // The server wrote the offsets and capacities; a client refuses a header whose areas do
        // not lie inside what it mapped.
        std::size_t const mapped = region_.get_size();
        // Must come before the first read of a header field, which could otherwise lie beyond the
        // mapping.
        if (mapped < sizeof(SharedHeader))
            throw Channel::InvalidNameException("segment too small for its header", name);
        header_ = static_cast<SharedHeader*>(region_.get_address());
        // Each value is read from shared memory once, and the local copy is both checked and used;
        // the peer can change the header at any moment.
        std::uint64_t const c2sOffset = header_->clientToServerOffset;
        std::uint64_t const c2s = header_->clientToServerIndices.capacity;
        std::uint64_t const s2cOffset = header_->serverToClientOffset;
        std::uint64_t const s2c = header_->serverToClientIndices.capacity;
        // The terms build on each other from left to right: each offset is known to lie within the
        // mapping before it is subtracted, and subtracting instead of adding keeps a huge capacity
        // from wrapping round. With 300 bytes behind the header and c2s = 200, the second area
        // starts 200 bytes after the header and s2c may be at most 100.
        bool const fits = c2sOffset == sizeof(SharedHeader) && c2s <= mapped - c2sOffset &&
                          s2cOffset == c2sOffset + c2s && s2c <= mapped - s2cOffset;
        if (!fits) {
            header_ = nullptr;
            throw Channel::InvalidNameException("segment header does not fit the mapping", name);
        }
        clientToServerCapacity_ = c2s;
        serverToClientCapacity_ = s2c;
        clientToServerData_ = static_cast<std::uint8_t*>(region_.get_address()) + c2sOffset;
        serverToClientData_ = static_cast<std::uint8_t*>(region_.get_address()) + s2cOffset;
        header_->clientPid = static_cast<std::int32_t>(::getpid());
    } else {
        // A non-empty removeName_ marks this object as the one that must tear down and remove the
        // segment; a client leaves it empty.
        removeName_ = name;
        // A segment left under this name would make create_only fail.
        bip::shared_memory_object::remove(name.c_str());
        try {
            bip::permissions owner;
            owner.set_permissions(0600);
            object_ = bip::shared_memory_object(bip::create_only, name.c_str(), bip::read_write, owner);
            // The umask may narrow the mode further but never widens it; make it exact.
            ::fchmod(object_.get_mapping_handle().handle, 0600);
            // A new shared-memory object has no length, so it must be sized before it can be
            // mapped.
            object_.truncate(static_cast<bip::offset_t>(sizeof(SharedHeader) + sizes.clientToServer +
                                                        sizes.serverToClient));
            region_ = bip::mapped_region(object_, bip::read_write);
        } catch (...) {
            // The destructor does not run when the constructor throws, so the mapping and the name
            // are given up here before the error goes on.
            region_ = bip::mapped_region();
            bip::shared_memory_object::remove(name.c_str());
            throw;
        }
        void* const base = region_.get_address();
        std::memset(base, 0, sizeof(SharedHeader));
        // Constructs the mutexes and conditions in place; they must exist in the shared memory
        // itself before either process locks or waits on them.
        header_ = new (base) SharedHeader{};
        header_->magic = kSharedMagic;
        header_->clientPid = 0;
        header_->serverPid = 0;
        header_->clientToServerOffset = sizeof(SharedHeader);
        header_->clientToServerIndices = {sizes.clientToServer, sizes.clientToServer, 0, 0};
        // The areas lie back to back, which is the layout the client branch insists on. With a
        // client-to-server size of 1000, the second area starts 1000 bytes after the header.
        header_->serverToClientOffset = sizeof(SharedHeader) + sizes.clientToServer;
        header_->serverToClientIndices = {sizes.serverToClient, sizes.serverToClient, 0, 0};
        header_->serverPid = static_cast<std::int32_t>(::getpid());
        clientToServerCapacity_ = sizes.clientToServer;
        serverToClientCapacity_ = sizes.serverToClient;
        clientToServerData_ = static_cast<std::uint8_t*>(base) + header_->clientToServerOffset;
        serverToClientData_ = static_cast<std::uint8_t*>(base) + header_->serverToClientOffset;
    }
    // As members, the queues were first built on placeholder indices, because the real addresses
    // are known only after mapping. They are constructed again in the same storage, with the
    // capacity taken from this object's own copy rather than from the header.
    new (&clientToServer_)
        CircularQueue(clientToServerData_, header_->clientToServerIndices, clientToServerCapacity_);
    new (&serverToClient_)
        CircularQueue(serverToClientData_, header_->serverToClientIndices, serverToClientCapacity_);
}

// Only the creating side has work to do here; a client's mapping goes with its members. The peer
// is told first, while the header is still mapped, and the name is removed last.
SharedSegment::~SharedSegment() {
    if (!removeName_.empty()) {
        teardown();
        region_ = bip::mapped_region();
        object_ = bip::shared_memory_object();
        bip::shared_memory_object::remove(removeName_.c_str());
    }
}

void SharedSegment::teardown() noexcept {
    if (!header_) return;
    SharedHeader& h = *header_;
    // A header already marked dead has nobody left to wake: it is only unmapped and removed.
    if (loadMagic(h) == kDeadMagic) return;
    // Stored before the wake-up, so that a woken waiter finds the dead mark when it next calls
    // header() and leaves with an exception instead of going back to sleep.
    storeMagic(h, kDeadMagic);
    try {
        wakeAll(h);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The exclusive lock can be had only when no shared holder is left, so gaining it
            // shows that running sends and receives have let go. It serves purely as a wait and is
            // released at once. Two tries of 300 ms limit the delay to about 600 ms, after which
            // teardown goes on either way.
            if (h.headerLock.timed_lock(now() + pt::milliseconds(300))) {
                h.headerLock.unlock();
                break;
            }
            wakeAll(h);
        }
        wakeAll(h);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Header lock handle

HeaderLockHandle::HeaderLockHandle(bip::interprocess_sharable_mutex* lock, std::function<void()> release)
    : lock_(lock), release_(std::move(release)) {
    // Blocks while somebody holds the lock exclusively. held_ is set only afterwards, so the
    // destructor never unlocks what was not locked.
    lock_->lock_sharable();
    held_ = true;
}

HeaderLockHandle::~HeaderLockHandle() {
    // The release function runs while the shared lock is still held, because it touches the
    // header, and teardown waits for that lock. Its exceptions stop here, as a destructor must not
    // let them out.
    if (release_) {
        try {
            release_();
        } catch (...) {
        }
    }
    release_ = nullptr;
    if (held_) lock_->unlock_sharable();
}

// ---------------------------------------------------------------------------------------------
// Channel: segment, waits and notifications

Channel::WaitException::WaitException(Channel const&, Reason reason)
    : std::runtime_error(description(reason)), reason_(reason) {}

// A value outside the enumeration gives an empty text.
std::string Channel::WaitException::description(Reason reason) {
    switch (reason) {
    case RemoteProcessDied: return "Wait failed: Remote process died";
    case Timeout: return "Wait failed: Time out";
    }
    return "";
}

Channel::Channel(std::string const& name, Role role, BufferSizes const& sizes) : role_(role), name_(name) {
    if (name.empty()) throw InvalidNameException("Segment name cannot be empty", "");
    // Checked on the server alone, before anything is created. An area of 66 bytes is the smallest
    // accepted and gives a maxMessageSize of 1.
    if (role == ServerRole) {
        if (sizes.clientToServer == 0 || sizes.serverToClient == 0)
            throw BufferSizeException("Buffer sizes must be > 0");
        if (sizes.clientToServer <= 65 || sizes.serverToClient <= 65)
            throw BufferSizeException("Buffer sizes must be > 65");
    }
    segment_ = std::make_unique<SharedSegment>(name, role, sizes);
    // A copy, since the placeholders are filled in for this channel while the template is shared
    // by the process. Only the first occurrence of each is replaced: "q-%pid-%role" becomes
    // "q-42-server" for a server with process id 42.
    std::string path = debugOutput();
    if (!path.empty()) {
        if (auto at = path.find("%pid"); at != std::string::npos) path.replace(at, 4, std::to_string(getPID()));
        if (auto at = path.find("%role"); at != std::string::npos)
            path.replace(at, 5, role == ServerRole ? "server" : "clent");
        debug_ = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    }
}

// The last received message goes first: its release function reads the header and removes a record
// from a queue, and both live in the segment. The trace file goes last because debug output may be
// written until then.
Channel::~Channel() {
    lastReceived_.reset();
    segment_.reset();
    debug_.reset();
}

std::string const& Channel::debugOutput() const { return debugTemplate(); }
std::string const& Channel::debugOutput(Role) { return debugTemplate(); }

pid_t Channel::getPID() { return ::getpid(); }

int processStateFromPID(pid_t) { return 2; }

// The data a single fragment can carry, not a limit on the message. A client writing and a server
// reading use the client-to-server area. A capacity of 1000 gives 935; a capacity of 65 or less,
// which a client may find in a header, gives 0 instead of wrapping round.
std::size_t Channel::maxMessageSize(DataDirection direction) const {
    std::uint64_t const c2s = segment_->clientToServerCapacity();
    std::uint64_t const s2c = segment_->serverToClientCapacity();
    bool const c2sDir = (role_ == ClientRole) == (direction == Write);
    std::uint64_t const capacity = c2sDir ? c2s : s2c;
    return capacity > 65 ? static_cast<std::size_t>(capacity - 65) : 0;
}

CircularQueue& Channel::sendQueue() {
    return role_ == ClientRole ? segment_->clientToServer() : segment_->serverToClient();
}
CircularQueue& Channel::recvQueue() {
    return role_ == ClientRole ? segment_->serverToClient() : segment_->clientToServer();
}
CircularQueue& Channel::queueForDir(DataDirection direction) {
    return direction == Write ? sendQueue() : recvQueue();
}

// The gate for waits, notifications and locks: it throws once the segment has been marked dead,
// which is how a loop that keeps waiting comes to an end.
SharedHeader& Channel::header() const {
    if (!segment_ || !segment_->header()) throw std::logic_error("Channel: shared header is NULL");
    SharedHeader& h = *segment_->header();
    if (loadMagic(h) != kSharedMagic) throw std::runtime_error("Channel: shared header is uninitialised or invalid");
    return h;
}

// Names the event this side waits for, which is an act of the peer: a client that wants to read
// sleeps on serverWrote, and one that wants to write sleeps on serverRead.
WakeupPair& Channel::waitPair(DataDirection direction) const {
    SharedHeader& h = header();
    if (role_ == ClientRole) return direction == Write ? h.serverRead : h.serverWrote;
    return direction == Write ? h.clientRead : h.clientWrote;
}

// The mirror of waitPair: it names what this side has just done. A client's Write notifies
// clientWrote, the pair on which the server's Read waits.
WakeupPair& Channel::notifyPair(DataDirection direction) const {
    SharedHeader& h = header();
    if (role_ == ClientRole) return direction == Write ? h.clientWrote : h.clientRead;
    return direction == Write ? h.serverWrote : h.serverRead;
}

// debug_ must be set; callers test it first.
std::ostream& Channel::debugStream(std::string_view function, std::string_view step) {
    std::ostream& out = *debug_;
    out << now() << (role_ == ServerRole ? "\33[36m SERVER \33[0m" : "\33[32m CLIENT \33[0m") << "["
        << getPID() << "] \33[91m" << function;
    if (!step.empty()) out << "\33[37m/" << step;
    out << " \33[0m";
    return out;
}

void Channel::debugDirection(char const* function, DataDirection direction) {
    if (!debug_) return;
    debugStream(function, "") << label(direction == Read ? "READ" : "WRITE") << std::endl;
}

// Returns after a notification, a time-out or a spurious wake-up without saying which, so the
// caller must look at the queue again. A notification sent before the wait begins is not
// remembered, which is why the callers here pass a near limit. not_a_date_time waits with no
// limit.
void Channel::waitForNotification(DataDirection direction, pt::ptime until) {
    WakeupPair& pair = waitPair(direction);
    debugDirection("sleep", direction);
    {
        bip::scoped_lock<bip::interprocess_recursive_mutex> lock(pair.mutex);
        if (until.is_not_a_date_time())
            pair.condition.wait(lock);
        else
            pair.condition.timed_wait(lock, until);
    }
    debugDirection("wake", direction);
}

// Does not take the header lock: sendMessage and receiveMessage already hold it in shared mode. A
// caller that holds nothing uses notifyDataExchanged.
void Channel::notifyInternal(DataDirection direction) {
    WakeupPair& pair = notifyPair(direction);
    debugDirection("notify", direction);
    pair.condition.notify_all();
}

void Channel::notifyDataExchanged(DataDirection direction) {
    bip::sharable_lock<bip::interprocess_sharable_mutex> lock(header().headerLock);
    notifyInternal(direction);
}

// For Read, ready means that a record is there; for Write, that the queue is completely empty, not
// merely that some room exists. At the deadline a Write throws Timeout, while a Read simply
// returns and leaves the caller to find the queue empty.
void Channel::waitForData(DataDirection direction, pt::ptime deadline, long intervalMs) {
    CircularQueue& queue = queueForDir(direction);
    auto ready = [&] { return direction == Read ? !queue.isEmpty() : queue.isEmpty(); };
    for (;;) {
        pt::ptime const wake = now() + pt::milliseconds(intervalMs);
        // Without a deadline the wait comes before the first check, so even a ready queue may cost
        // one interval; sendLocked therefore tests the queue itself before such a call.
        if (deadline.is_not_a_date_time()) waitForNotification(direction, wake);
        if (ready()) return;
        if (deadline.is_not_a_date_time()) continue;
        if (now() >= deadline) {
            if (direction == Write) throw WaitException(*this, WaitException::Timeout);
            return;
        }
        // Sleeps no longer than the deadline allows: with 1.5 s left and an interval of 2000 ms,
        // it wakes after 1.5 s.
        waitForNotification(direction, std::min(deadline, wake));
    }
}

// ---------------------------------------------------------------------------------------------
// Channel: messages

std::uint8_t* Channel::reserve(CircularQueue& queue, std::size_t length, std::string_view name) {
    // Time spent waiting for room counts against this one deadline across all tries.
    pt::ptime const deadline = now() + pt::seconds(30);
    for (;;) {
        try {
            return queue.reserve(length, name);
        } catch (CircularQueue::Exception const&) {
            if (now() >= deadline) return nullptr;
            // Returns once the queue has drained, or throws Timeout at the deadline. An exception
            // thrown inside a handler is not caught by the handlers beside it, so it leaves
            // reserve; callers must expect both that and a null result.
            waitForData(Write, deadline, 100);
        } catch (WaitException const&) {
            throw;
        } catch (...) {
            return nullptr;
        }
    }
}

void Channel::sendFragment(Buffer const& message, std::size_t offset, std::size_t count, FragmentHeader fh,
                           bool notify) {
    if (debug_)
        debugStream("sendFragment", "") << label("total: ") << message.size() << label(" begin: ") << offset
                                        << label(" count: ") << count << label(" flags: ") << unsigned(fh.flags)
                                        << std::endl;
    WakeupPair& own = waitPair(Write);
    // Keeps other senders of this side out between reserving and committing. The mutex must be
    // recursive, because reserve may wait on this same pair and lock it a second time.
    bip::scoped_lock<bip::interprocess_recursive_mutex> lock(own.mutex);
    CircularQueue& queue = sendQueue();
    // One byte more than the data, for the flags: 100 bytes of data need a record of 101. An empty
    // message still makes a record of one byte.
    std::uint8_t* const payload = reserve(queue, count + 1, "");
    if (!payload) throw std::runtime_error("sendMessage: failed to reserve " + std::to_string(count + 1) + " bytes");
    payload[0] = fh.flags;
    if (count) std::memcpy(payload + 1, message.data() + offset, count);
    if (!queue.hasPending())
        throw std::runtime_error("sendMessage: failed to commit " + std::to_string(count + 1) + " byte message");
    // The commit comes before the notification, so that a woken receiver finds the record.
    queue.commit();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (notify) {
        try {
            notifyInternal(Write);
        } catch (std::runtime_error const& e) {
            // With more fragments to come, the sender depends on the receiver taking this one, so
            // the failure is reported. After the last or only fragment the data is already
            // committed and a waiting receiver looks again by itself, so the error is dropped.
            if (fh.flags & 1)
                throw std::runtime_error(
                    std::string("sendFragment: notification failed with more fragments to send [") + e.what() + "]");
        }
    }
}

// The caller must hold the header lock. Returns the number of fragments sent, or 0 if the area has
// no room for data.
std::size_t Channel::sendLocked(Buffer const& message, bool notify) {
    std::size_t const b = message.size();
    std::size_t const m = maxMessageSize(Write);
    if (m == 0) return 0;
    // Rounds up: 2000 bytes with m = 935 make 3 fragments of 935, 935 and 130 bytes. An empty
    // message still counts as one.
    std::size_t const d = b <= m ? 1 : (b + m - 1) / m;
    if (debug_)
        debugStream("sendMessage", "") << label("bytes: ") << b << label(" fragments: ") << d
                                       << label(" content: ") << rendering(message) << std::endl;
    // Lets the record viewed by the last received message leave the receiving queue before this
    // send may block, so the peer can get on with its own writing.
    releaseLastReceived(true, &message);
    CircularQueue& queue = sendQueue();
    for (std::size_t i = 0; i < d; ++i) {
        std::size_t const offset = i * m;
        bool const last = i + 1 == d;
        FragmentHeader fh{0};
        std::size_t count = b;
        if (d > 1) {
            fh.flags = last ? 2 : 1;
            count = last ? b - (d - 1) * m : m;
            // A full-sized fragment needs the area to itself, so earlier records must be gone
            // first.
            if (!last && !queue.isEmpty()) waitForData(Write, pt::ptime(pt::not_a_date_time), 2000);
        }
        // Every fragment but the last notifies whatever the caller asked for, because the next
        // line waits for the receiver to take it.
        sendFragment(message, offset, count, fh, notify || !last);
        if (!last) waitForData(Write, now() + pt::seconds(60), 2000);
    }
    return d;
}

// Reports any standard exception, such as a dead header or a time-out, as 0; otherwise returns the
// fragment count.
std::size_t Channel::sendMessage(Buffer const& message, bool notify) {
    try {
        bip::sharable_lock<bip::interprocess_sharable_mutex> lock(header().headerLock);
        return sendLocked(message, notify);
    } catch (std::exception const&) {
        return 0;
    }
}

// One hold of the header lock covers both messages, and the first is sent without its final
// notification so that the second one's wakes the receiver for both. One fragment plus three
// returns 4. A result of 0 means the pair was not completed, though the first may already be in
// the queue.
std::size_t Channel::sendMessages(Buffer const& first, Buffer const& second) {
    try {
        bip::sharable_lock<bip::interprocess_sharable_mutex> lock(header().headerLock);
        if (second.empty()) return sendLocked(first, true);
        std::size_t const a = sendLocked(first, false);
        if (a == 0) return 0;
        std::size_t const b = sendLocked(second, true);
        return b == 0 ? 0 : a + b;
    } catch (std::exception const&) {
        return 0;
    }
}

void Channel::releaseLastReceived(bool sending, Buffer const* sent) {
    if (!lastReceived_) return;
    bool const shallow = lastReceived_->isShallowRef();
    // A message that owns its data occupies no queue record, so sending has no reason to drop it.
    if (sending && !shallow) return;
    // When the caller sends back the very message it received, clearing it would empty the data
    // about to be copied; only the channel's own reference is dropped then.
    bool const sendingItBack = sending && sent && sent->dataRef() == lastReceived_;
    // A Buffer the caller kept would otherwise keep the record in the queue: empty it in place so
    // the record leaves now (a caller who wants to keep a message detaches it first).
    if (shallow && lastReceived_.use_count() > 1 && !sendingItBack) lastReceived_->clear();
    lastReceived_.reset();
}

// Gives up the previous message first. The record read here stays in the queue while the Buffer
// views it, and is removed by the function set on its DataRef.
Buffer Channel::popMessageFromQueue(CircularQueue& queue) {
    releaseLastReceived(false, nullptr);
    std::uint8_t const* payload = nullptr;
    std::size_t const length = queue.isEmpty() ? 0 : queue.read(&payload, nullptr);
    if (length == 0) return Buffer();
    auto ref = std::make_shared<Buffer::DataRef>(payload, length);
    // Captured by value so that the release function needs no Channel method; header() would throw
    // on a dead segment, whereas this function just returns.
    SharedHeader* const h = segment_->header();
    Role const role = role_;
    ref->setOnDeletedFunc([&queue, h, role] {
        // Removing the record makes room: wake a writer that waits for the drain (only while the
        // segment is alive; a receive that failed does not wake the peer).
        try {
            if (loadMagic(*h) != kSharedMagic) return;
            queue.remove();
            if (!receiveFailed.load()) (role == ClientRole ? h->clientRead : h->serverRead).condition.notify_all();
        } catch (...) {
        }
    });
    // The channel's own reference keeps the record in place until the next pop or send, even if
    // the caller drops the Buffer at once.
    lastReceived_ = ref;
    return Buffer(ref);
}

// A negative timeout waits without limit, and a timeout of zero looks at the queue without
// sleeping. Apart from RemoteProcessDied, failures come back as an empty Buffer.
Buffer Channel::receiveMessage(pt::time_duration timeout) {
    receiveFailed.store(false);
    // Declared outside the try block so that this reference outlives the Buffers inside it: the
    // handlers can set receiveFailed before the last reference goes, and the release function then
    // skips its notification.
    boost::intrusive_ptr<HeaderLockHandle> lockHandle;
    try {
        SharedHeader& h = header();
        lockHandle = new HeaderLockHandle(&h.headerLock, [this] {
            if (!receiveFailed.load()) notifyInternal(Read);
        });
        bool const forever = timeout.is_negative() || timeout.is_neg_infinity();
        pt::ptime const deadline = forever ? pt::ptime(pt::not_a_date_time) : now() + timeout;
        if (debug_)
            debugStream("receiveMessage", "begin") << label("until: ") << deadline << label(" queue empty: ")
                                                   << (recvQueue().isEmpty() ? "Yes" : "No") << std::endl;
        Buffer result;
        result.setHandle(lockHandle);
        for (;;) {
            Buffer fragment = popMessageFromQueue(recvQueue());
            while (fragment.empty()) {
                if (forever) {
                    while (recvQueue().isEmpty()) waitForNotification(Read, now() + pt::seconds(2));
                } else {
                    while (recvQueue().isEmpty() && now() < deadline)
                        waitForNotification(Read, std::min(deadline, now() + pt::seconds(2)));
                }
                fragment = popMessageFromQueue(recvQueue());
                if (debug_)
                    debugStream("receiveMessage", "readQueue")
                        << label("bytes: ") << fragment.size() << label(" queue empty: ")
                        << (recvQueue().isEmpty() ? "Yes" : "No") << std::endl;
                if (fragment.empty() && (forever || now() >= deadline)) {
                    if (!forever) {
                        lockHandle.reset();
                        return result;
                    }
                }
            }
            // The loop above ends only with a non-empty fragment, so the flag byte exists.
            std::uint8_t const flags = fragment[0];
            if (flags > 3) throw std::runtime_error("Channel: unexpected flags in fragment header");
            fragment.remove_prefix(1);
            if (flags == 1) {
                // Tested before the data is appended, so the limit holds before memory grows: 200
                // MiB gathered plus a fragment of 100 MiB throws.
                if (result.size() + fragment.size() > kMaxMessageBytes)
                    throw std::runtime_error("Channel: message exceeds " + std::to_string(kMaxMessageBytes) + " bytes");
                result.extend(fragment, 0);
                if (debug_)
                    debugStream("receiveMessage", "appendFragment")
                        << label("fragBytes: ") << fragment.size() << label(" moreFrags: ") << 1
                        << label(" totalBytes: ") << result.size() << label(" content: ") << rendering(result)
                        << std::endl;
                // The fragment's record is still in the queue here; it leaves at the next pop,
                // whose release function wakes the writer again.
                notifyInternal(Read);
                continue;
            }
            std::size_t fragBytes = fragment.size();
            if (result.empty()) {
                // A message in one piece is handed over as a view of its record; only later pieces
                // of a longer one are copied in by extend.
                result.takeData(fragment);
                fragBytes = 0;
            } else {
                if (result.size() + fragment.size() > kMaxMessageBytes)
                    throw std::runtime_error("Channel: message exceeds " + std::to_string(kMaxMessageBytes) + " bytes");
                result.extend(fragment, 0);
            }
            if (debug_) {
                debugStream("receiveMessage", "appendFragment")
                    << label("fragBytes: ") << fragBytes << label(" moreFrags: ") << 0 << label(" totalBytes: ")
                    << result.size() << label(" content: ") << rendering(result) << std::endl;
                debugStream("receiveMessage", "return")
                    << label("bytes: ") << result.size() << label(" content: ") << rendering(result) << std::endl;
            }
            // Drops only the local reference. The result carries the handle too, so the shared
            // lock lasts, and the closing notification waits, until the caller lets go of the
            // message.
            lockHandle.reset();
            return result;
        }
    } catch (WaitException const& e) {
        if (e.reason() == WaitException::RemoteProcessDied) {
            receiveFailed.store(true);
            lockHandle.reset();
            throw;
        }
    } catch (std::exception const&) {
        // Must be set before the handle is reset below, since the release function reads it.
        receiveFailed.store(true);
    }
    lockHandle.reset();
    return Buffer();
}

// For a real user id of 0 the effective id is used. The cast makes large ids negative, so
// 4294967294 is written as "-2"; both ends have to format it alike for the handshake to match.
std::string Channel::getUserString() {
    uid_t uid = ::getuid();
    if (uid == 0) uid = ::geteuid();
    return std::to_string(static_cast<long long>(static_cast<std::int32_t>(uid)));
}

std::string Channel::ownHandshake() const {
    return role_ == ClientRole ? std::string(kGreeting) + "," + kVersion + "," + getUserString()
                               : std::string(kReply) + "," + getUserString();
}

// What the peer's ownHandshake yields when it runs under the same user id; a different user makes
// the comparison fail.
std::string Channel::expectedHandshake() const {
    return role_ == ClientRole ? std::string(kReply) + "," + getUserString()
                               : std::string(kGreeting) + "," + kVersion + "," + getUserString();
}

std::size_t Channel::sendHandshake() {
    std::string const own = ownHandshake();
    return sendMessage(Buffer(own), true);
}

// Each attempt may use the full timeout, so 3 attempts of 2 s can take about 6 s. Only an empty
// result is tried again; the first message that arrives decides, and a wrong one gives false at
// once.
bool Channel::receiveHandshake(pt::time_duration timeout, int attempts) {
    Buffer message;
    for (int i = 0; i < attempts && message.empty(); ++i) message = receiveMessage(timeout);
    if (message.empty()) return false;
    return message == expectedHandshake();
}

}  // namespace fxx::IPC
