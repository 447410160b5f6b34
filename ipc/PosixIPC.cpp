/*
 * Carries frame-server messages between a client and a server over a Unix domain stream socket,
 * while image, audio and blob bytes travel through one shared memory block. One class plays both
 * roles. A server calls listen, then run, which accepts a client of its own user, echoes the first
 * message and hands the rest to the delegate; a client calls connect, which waits for that echo
 * before it maps the block. Large payloads go in chunks: the sender fills the block, sends a
 * header and waits for an acknowledgement before it touches the block again. Both ends share that
 * single block and a single connection, so transfers and requests run strictly one after another.
 */
#include "ipc/PosixIPC.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "core/System.h"

using namespace KyrServerProtocol;

namespace {

// The product's reverse-domain identifier, shared with the browser application, which builds the
// same socket path from the transport name it is given.
constexpr char kSocketPrefix[] = "com.halvard.frameserver.";

// Must run straight after the failing call, since any library call in between may change errno.
void reportError(char const* what) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
}

// Waits until `fd` is readable: 1 readable (or hung up), 0 when `ms` passed, -1 on failure
// (errno set; EINTR included). A negative `ms` waits without limit.
int waitReadable(int fd, int ms) {
    // revents is not inspected: a hang-up or socket error also counts as readable, and the recv or
    // accept that follows reports what really happened.
    pollfd p{fd, POLLIN, 0};
    int const r = ::poll(&p, 1, ms);
    if (r < 0) return -1;
    return r > 0 ? 1 : 0;
}

// Adds nothing to Server::Delegate, so its built-in behaviour applies whenever no delegate is set.
struct DefaultDelegate final : Server::Delegate {};

// The bytes [offset, offset + count) of an image's data box as if its rows were packed, copied
// row by row from wherever the rows are (padding and negative strides included).
void gatherRows(fxx::Image const& image, std::size_t rowLength, std::uint64_t offset, std::size_t count,
                unsigned char* into) {
    // A negative stride widens to a huge unsigned value and so never equals rowLength; such images
    // take the row-by-row path below.
    std::int32_t const stride = image.rowBytes;
    if (std::uint64_t(stride) == rowLength) {
        std::memcpy(into, image.data + offset, count);
        return;
    }
    while (count > 0) {
        std::uint64_t const row = offset / rowLength, column = offset % rowLength;
        // Stops each copy at the end of a row, so padding is never read. With rowLength 12, stride
        // 16, offset 20 and count 10: row 1, column 8, 4 bytes from data + 24; then offset 24
        // gives row 2, column 0, and the last 6 bytes come from data + 32.
        std::size_t const n = std::min<std::size_t>(count, rowLength - column);
        std::memcpy(into, image.data + std::ptrdiff_t(row) * stride + std::ptrdiff_t(column), n);
        into += n;
        offset += n;
        count -= n;
    }
}

// The inverse of gatherRows: packed bytes from the block are spread over the rows of an image
// whose stride may differ from the sender's. Padding between rows is left as it was.
void scatterRows(fxx::Image& image, std::size_t rowLength, std::uint64_t offset, std::size_t count,
                 unsigned char const* from) {
    std::int32_t const stride = image.rowBytes;
    if (std::uint64_t(stride) == rowLength) {
        std::memcpy(image.data + offset, from, count);
        return;
    }
    while (count > 0) {
        std::uint64_t const row = offset / rowLength, column = offset % rowLength;
        std::size_t const n = std::min<std::size_t>(count, rowLength - column);
        // The row is made signed before the multiplication so that a negative stride steps
        // backwards: row 2 with stride -16 lands at data - 32.
        std::memcpy(image.data + std::ptrdiff_t(row) * stride + std::ptrdiff_t(column), from, n);
        from += n;
        offset += n;
        count -= n;
    }
}

// The smallest of what the peer announced, what is still missing and what one chunk may hold. A
// peer that announces 5000 bytes when 300 are left gets at most 300 copied, so neither the block
// nor the destination is overrun.
std::uint32_t copyLimit(std::uint32_t announced, std::uint64_t left) {
    return std::uint32_t(std::min<std::uint64_t>({announced, left, kChunkLimit}));
}

// Needs a non-empty result of socketPathFor: the copy has no length check of its own, and the
// extra byte is the terminator.
sockaddr_un addressOf(std::string const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // socketPathFor keeps it short enough
    return address;
}

// The answer sendImage gives when there is no image or when it cannot be put through the block, so
// that the peer always gets a header and does not wait for one.
SetImageMessage noImage() {
    SetImageMessage m;
    m.box = kNoBox;
    return m;
}

}  // namespace

// The effective user at construction is the one served; acceptClient compares each peer with it.
PosixIPC::PosixIPC(Role role) : role_(role), servedUser_(::geteuid()) {}

// Starts out connected over a socket that already exists, so run goes to serve without accepting
// or shaking hands. The object takes over the descriptor and closes it in the destructor, but the
// block is only borrowed and is not unmapped.
PosixIPC::PosixIPC(Role role, int connection, unsigned char* block)
    : role_(role), state_(kState_Connected), connection_(connection), sharedBlock_(block), ownsBlock_(false),
      servedUser_(::geteuid()) {}

// Names are removed only by the server, and only when listen recorded them as its own; a client
// that goes away must leave the block and the socket path in place for the next one.
PosixIPC::~PosixIPC() {
    if (sharedFd_ >= 0) {
        if (sharedBlock_ && ownsBlock_) ::munmap(sharedBlock_, kBlockSize);
        if (role_ == kRole_Server && !sharedName_.empty()) ::shm_unlink(sharedName_.c_str());
        ::close(sharedFd_);
    }
    if (connection_ >= 0) ::close(connection_);
    if (listenSocket_ >= 0) ::close(listenSocket_);
    if (role_ == kRole_Server && !socketPath_.empty()) ::unlink(socketPath_.c_str());
}

std::string PosixIPC::socketPathFor(char const* name) {
    std::string folder = fxx::System::getTempPath().str();
    // A slash in the name would move the socket into another folder, so such a name is refused
    // like an empty one. Callers must treat an empty result as failure.
    if (folder.empty() || !name || !*name || std::strchr(name, '/')) return std::string();
    if (folder.back() != '/') folder += '/';
    std::string const path = folder + kSocketPrefix + name + "-ipc";
    // The whole path must fit the address, terminator included: a cut path would name another file.
    if (path.size() >= sizeof(sockaddr_un::sun_path) || path.size() > 127) return std::string();
    return path;
}

// Both sides derive the block's name from the transport name alone, so it is never sent over the
// socket. Changing the pattern on one side only would make the client's shm_open fail.
std::string PosixIPC::sharedNameFor(char const* name) {
    if (!name || !*name || std::strchr(name, '/')) return std::string();
    std::string const shm = std::string("/hvd-") + name + "-shm";
    return shm.size() > 127 ? std::string() : shm;
}

// Lets the rest of the class call the delegate without a null check. The fallback is one static
// object shared by every instance, so it must stay without state.
Server::Delegate& PosixIPC::delegateOrDefault() {
    static DefaultDelegate fallback;
    return delegate_ ? *delegate_ : fallback;
}

void PosixIPC::log(std::string const& text) { delegateOrDefault().log(text.c_str()); }

// ---------------------------------------------------------------------------------------------
// Reading and writing messages

bool PosixIPC::readExactly(void* into, std::size_t count, bool first) {
    auto* out = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < count) {
        // The limit starts anew with each wait: it bounds how long the peer may stay silent, not
        // how long the whole read may take.
        int const w = waitReadable(connection_, timeoutMs_);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) {
                // The only conversation is held by a peer that stopped inside a message: say whose.
                if (role_ == kRole_Server)
                    log("Waited " + std::to_string(timeoutMs_) + " ms inside a message from " + peerText() +
                        ", which holds the conversation; ending it");
                // Set after the log call, which may itself change errno.
                errno = ETIMEDOUT;
            }
            return false;
        }
        ssize_t const n = ::recv(connection_, out + done, count - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (n == 0) errno = (first && done == 0) ? 0 : ECONNRESET;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Returns the length of the message, 0 when the peer hung up between messages, or -1 on failure.
// The first 8 bytes are read alone because they hold the length that says how much follows.
int PosixIPC::readMessage(Message& message, std::size_t bufferSize) {
    bufferSize = std::min<std::size_t>(bufferSize, kMaxMessage);
    // Clearing the whole buffer means that a short message viewed as a larger type shows zeros,
    // not leftovers.
    std::memset(message.bytes, 0, sizeof message.bytes);
    if (connection_ < 0) return -1;
    if (!readExactly(message.bytes, 8, true)) {
        if (errno == 0) return 0;  // the peer hung up between messages
        reportError("frame server read");
        return -1;
    }
    std::uint32_t const length = message.length();
    // Checked before the body is read, so a peer's length can neither run past the buffer nor make
    // `length - 8` wrap below zero. The body of a refused message stays unread in the socket, so
    // the stream is no longer in step after EPROTO.
    if (length < 8 || length > bufferSize) {
        std::fprintf(stderr, "frame server read: message \"%s\" of length %u does not fit %zu bytes\n",
                     codeText(message.code()).c_str(), length, bufferSize);
        errno = EPROTO;
        return -1;
    }
    if (length > 8 && !readExactly(message.bytes + 8, length - 8, false)) {
        reportError("frame server read");
        return -1;
    }
    return int(length);
}

// Reports failures on stderr only and returns nothing: a caller notices a lost peer when its next
// read fails.
void PosixIPC::send(Message const& message) {
    std::uint32_t const length = message.length();
    if (connection_ < 0 || length < 8 || length > kMaxMessage) {
        std::fprintf(stderr, "frame server send: no connection or a message length of %u\n", length);
        return;
    }
    // One call may take only part of the message, so the rest is sent from where it stopped.
    std::size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL: a peer that has gone must not take the service with it (SIGPIPE).
        ssize_t const n = ::send(connection_, message.bytes + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reportError("frame server send");
            return;
        }
        done += std::size_t(n);
    }
}

// Leaves `code` untouched when nothing was read; callers set it beforehand.
fxx::StringBuffer PosixIPC::receive(std::uint32_t& code) {
    Message m;
    int const n = readMessage(m);
    if (n <= 0) return fxx::StringBuffer();
    code = m.code();
    return fxx::StringBuffer::fromData(m.bytes, std::size_t(n));
}

// Takes in exactly one StatusMessage and ignores its content: its arrival alone means that the
// peer has finished with the block. Since `first` is false, a hang-up here counts as an error.
bool PosixIPC::awaitAcknowledgement() {
    unsigned char ack[sizeof(StatusMessage)];
    return readExactly(ack, sizeof ack, false);
}

void PosixIPC::acknowledge() { Client::sendStatus(kStatus_OK); }

// ---------------------------------------------------------------------------------------------
// The chunked transfer, the same for images, audio and blobs

template <class Header, class Copy>
void PosixIPC::sendChunks(Header header, Copy const& copyChunk) {
    ChunkPlan const plan = chunkPlan(header.total);
    header.chunkSize = plan.chunkSize;
    header.chunkCount = plan.chunkCount;
    // An empty payload is a lone header with no acknowledgement; the receivers return on a total
    // of 0 without sending one, so waiting here would stall.
    if (header.total == 0) {
        send(Message::of(header));
        return;
    }
    for (std::uint32_t i = 0; i < plan.chunkCount; ++i) {
        // The bytes must be in the block before the header goes out, since the header tells the
        // peer to read them. With a plan of three chunks of 1000 bytes for a total of 2500, the
        // offsets are 0, 1000 and 2000.
        copyChunk(std::uint64_t(i) * plan.chunkSize, plan.bytesOf(i, header.total));
        header.chunkIndex = i;
        send(Message::of(header));
        // The next round overwrites the block, so it must not begin before the peer has copied
        // this chunk. Without an answer the transfer is given up and the remaining chunks are not
        // sent.
        if (!awaitAcknowledgement()) return;
    }
}

template <class Header, class Copy>
bool PosixIPC::receiveChunks(Header const& first, Copy const& copyChunk) {
    // The count of chunks comes from the total, never from the header: a header announcing more
    // cannot keep the receiver reading, and no copy is larger than the bytes left or the block.
    ChunkPlan const plan = chunkPlan(first.total);
    std::uint64_t done = copyLimit(first.chunkSize, first.total);
    copyChunk(0, std::uint32_t(done));
    // Sent only after the copy: from here on the sender may overwrite the block.
    acknowledge();
    for (std::uint32_t i = 1; i < plan.chunkCount && done < first.total; ++i) {
        Message m;
        int const n = readMessage(m, sizeof(Header));
        if (n <= 0) return false;
        // A header of another size (or, for blobs, another code) is skipped without a copy.
        if (n != int(sizeof(Header)) || (std::is_same_v<Header, SetDataMessage> && m.code() != kSetData)) continue;
        // Limited by what is missing, not by the header alone: at 2000 of 2500 bytes, a header
        // announcing 1000 yields at most 500.
        std::uint32_t const count = copyLimit(m.as<Header>().chunkSize, first.total - done);
        copyChunk(done, count);
        done += count;
        acknowledge();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sending

void PosixIPC::sendImage(boost::intrusive_ptr<fxx::Image> const& image) {
    if (!image) {
        send(Message::of(noImage()));
        return;
    }
    fxx::Image const& im = *image;
    SetImageMessage header;
    header.width = im.size.width;
    header.height = im.size.height;
    header.box = im.dod;
    header.format = std::uint16_t(im.format);
    header.channels = std::uint16_t(im.channelMask);
    header.rowBytes = std::uint32_t(im.rowBytes);
    // Counts packed rows without padding; gatherRows drops the padding while copying. 3200 bytes
    // over 8 rows give a rowLength of 400, whatever the stride.
    std::uint64_t const bytes = imageBytes(header.format, header.channels, im.dod);
    std::size_t const rows = std::size_t(fxx::Image::boxHeight(im.dod));
    std::size_t const rowLength = rows ? std::size_t(bytes / rows) : 0;
    // Widened to 64 bits before the sign is turned, because the lowest 32-bit value has no
    // positive counterpart in 32 bits.
    std::size_t const stride = std::size_t(im.rowBytes < 0 ? -std::int64_t(im.rowBytes) : im.rowBytes);
    // The count must fit the protocol's 31 bits, and a row as the protocol counts it must lie
    // within the image's own row, or the copy would read memory the image does not own.
    // Pixels that are not in host memory (a device image) cannot go through the block.
    if ((bytes > 0 && !im.data) || bytes >= (std::uint64_t(1) << 31) || std::uint32_t(im.format) > 0xffff || std::uint32_t(im.channelMask) > 0xffff ||
        (bytes > 0 && (rowLength > stride || rowLength > std::size_t(im.dodWidth()) * std::size_t(fxx::Image::pixelSize(im.format, im.channelMask))))) {
        send(Message::of(noImage()));
        return;
    }
    header.total = std::uint32_t(bytes);
    sendChunks(header, [&](std::uint64_t at, std::uint32_t n) { gatherRows(im, rowLength, at, n, sharedBlock_); });
}

void PosixIPC::sendAudio(boost::intrusive_ptr<fxx::Audio> const& audio) {
    SetAudioMessage header;
    if (!audio) {
        send(Message::of(header));
        return;
    }
    fxx::Audio::Descriptor const& d = audio->descriptor;
    // A non-zero status travels in `kind` with no samples; receiveAudio turns it back into an
    // Audio that holds just that status.
    if (d.status != 0) {
        header.kind = d.status;
        send(Message::of(header));
        return;
    }
    // Negative counts become 0 before the cast, which would otherwise turn them into huge numbers.
    // Two channels of 48000 samples at 4 bytes each give 96000 samples and 384000 bytes.
    std::uint64_t const samples = std::uint64_t(std::max(d.channels, 0)) * std::uint64_t(std::max(d.sampleCount, 0));
    std::uint64_t const bytes = samples * bytesPerSample(std::uint32_t(d.format));
    // The descriptor must describe the samples held, and the count must fit the protocol.
    if (samples != audio->samples.size() || bytes >= (std::uint64_t(1) << 31)) {
        send(Message::of(header));
        return;
    }
    header.channelCount = d.channels;
    header.sampleCount = d.sampleCount;
    header.sampleRate = d.sampleRate;
    header.bytesPerSample = std::int32_t(bytesPerSample(std::uint32_t(d.format)));
    // The bytes of one sample across all channels: 2 channels of 4 bytes make 8.
    header.frameBytes = header.channelCount * header.bytesPerSample;
    header.sampleFormat = std::uint16_t(d.format);
    header.total = std::uint32_t(bytes);
    auto const* from = reinterpret_cast<unsigned char const*>(audio->samples.data());
    sendChunks(header, [&](std::uint64_t at, std::uint32_t n) { std::memcpy(sharedBlock_, from + at, n); });
}

void PosixIPC::sendData(fxx::String const& key, fxx::StringBuffer const& bytes) {
    SetDataMessage header;
    setText(header.key, key.view());
    std::size_t const size = bytes.empty() ? 0 : bytes.size();
    // The total must stay within 31 bits, so a longer blob is cut at 2147483647 bytes.
    header.total = std::uint32_t(std::min<std::size_t>(size, 0x7fffffff));
    sendChunks(header, [&](std::uint64_t at, std::uint32_t n) { std::memcpy(sharedBlock_, bytes.ptr() + at, n); });
}

// ---------------------------------------------------------------------------------------------
// Receiving

boost::intrusive_ptr<fxx::Image> PosixIPC::receiveImage(SetImageMessage const& first) {
    if (first.total == 0 || !sharedBlock_) return nullptr;
    // The header must announce what its own fields give, before anything is allocated.
    std::uint64_t const bytes = imageBytes(first.format, first.channels, first.box);
    if (first.format > fxx::Image::kFormat_Half || bytes != first.total || bytes >= (std::uint64_t(1) << 31)) {
        std::fprintf(stderr, "frame server: image header announces %u bytes, its fields give %llu\n", first.total,
                     static_cast<unsigned long long>(bytes));
        return nullptr;
    }
    auto const format = fxx::Image::Format(first.format);
    auto const mask = fxx::Image::ChannelMask(first.channels);
    std::size_t const rows = std::size_t(fxx::Image::boxHeight(first.box));
    std::size_t const rowLength = std::size_t(bytes / rows);
    // scatterRows writes rowLength bytes into each row, so this length must be exactly what width
    // and pixel size give.
    if (rowLength != std::size_t(fxx::Image::boxWidth(first.box)) * std::size_t(fxx::Image::pixelSize(format, mask))) {
        std::fprintf(stderr, "frame server: image header's channels %u do not describe its rows\n", first.channels);
        return nullptr;
    }
    boost::intrusive_ptr<fxx::Image> image;
    try {
        fxx::Image::Descriptor d;
        d.size = fxx::Size{first.width, first.height};
        d.format = format;
        d.channelMask = mask;
        // sendImage puts no alpha type in the header, so it is chosen from the channels: straight
        // for full RGBA, opaque for every other mask.
        d.alphaType = first.channels == fxx::Image::kChannelMask_RGBA ? fxx::Image::ALPHA_STRAIGHT
                                                                      : fxx::Image::ALPHA_OPAQUE;
        d.dod = first.box;
        // A frame of the same shape the caller has let go of is filled again: a fresh 4K float
        // frame costs its page faults, about as long as the copies themselves.
        if (!frames_) frames_ = std::make_unique<fxx::ImageCache>(kFramePoolBytes);
        image = frames_->find(d);
        if (!image) image = frames_->add(boost::intrusive_ptr<fxx::Image>(new fxx::Image(d)));
    } catch (std::bad_alloc const&) {
        std::fprintf(stderr, "frame server: no memory for an image of %u bytes\n", first.total);
        return nullptr;
    }
    bool const complete = receiveChunks(
        first, [&](std::uint64_t at, std::uint32_t n) { scatterRows(*image, rowLength, at, n, sharedBlock_); });
    // A partly filled frame is not handed out.
    return complete ? image : nullptr;
}

// For callers that have not read the header yet: takes the next message, which must be an image
// header, and goes on as above. A message of another kind is consumed and lost.
boost::intrusive_ptr<fxx::Image> PosixIPC::receiveImage() {
    std::uint32_t code = 0;
    fxx::StringBuffer const m = receive(code);
    if (code != kSetImage || m.size() < sizeof(SetImageMessage)) return nullptr;
    return receiveImage(Message(m.ptr(), m.size()).as<SetImageMessage>());
}

boost::intrusive_ptr<fxx::Audio> PosixIPC::receiveAudio(SetAudioMessage const& first) {
    if (first.kind != 0) {
        fxx::Audio::Descriptor d;
        d.status = first.kind;
        return new fxx::Audio(d);
    }
    if (first.total == 0 || !sharedBlock_) return nullptr;
    std::uint64_t const samples = std::uint64_t(std::max(first.channelCount, 0)) * std::uint64_t(std::max(first.sampleCount, 0));
    // The sample limit is tested before the multiplication by 4, so the product cannot wrap round
    // and match a small total. For 2 channels of 48000 samples the total must be 384000.
    if (first.sampleFormat != fxx::Audio::kFormat_Float || samples == 0 || samples > std::uint64_t(fxx::Audio::kMaxSamples) ||
        samples * 4 != first.total) {
        std::fprintf(stderr, "frame server: audio header announces %u bytes, its fields give %llu\n", first.total,
                     static_cast<unsigned long long>(samples * 4));
        return nullptr;
    }
    fxx::Audio::Descriptor d;
    d.channels = first.channelCount;
    d.sampleCount = first.sampleCount;
    d.sampleRate = first.sampleRate;
    boost::intrusive_ptr<fxx::Audio> audio;
    try {
        audio.reset(new fxx::Audio(d));
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    // The copies below trust the buffer to hold `samples` floats, so its real size is compared
    // first.
    if (audio->samples.size() != samples) return nullptr;
    auto* to = reinterpret_cast<unsigned char*>(audio->samples.data());
    bool const complete =
        receiveChunks(first, [&](std::uint64_t at, std::uint32_t n) { std::memcpy(to + at, sharedBlock_, n); });
    return complete ? audio : nullptr;
}

fxx::StringBuffer PosixIPC::receiveData(SetDataMessage const& first) {
    if (first.total == 0 || !sharedBlock_) return fxx::StringBuffer();
    // Beyond the cap (or without memory) the chunks are still taken in, so that the sender's
    // transfer ends in step, and dropped.
    bool keep = first.total <= maxReceivedData_ && first.total < 0x80000000u;
    fxx::StringBuffer blob;
    if (keep) {
        try {
            blob = fxx::StringBuffer(std::size_t(first.total));
        } catch (std::bad_alloc const&) {
            keep = false;
        }
    }
    if (!keep)
        std::fprintf(stderr, "frame server: a blob of %u bytes for \"%s\" is beyond %u bytes and dropped\n", first.total,
                     text(first.key).c_str(), maxReceivedData_);
    bool const complete = receiveChunks(first, [&](std::uint64_t at, std::uint32_t n) {
        // With `keep` false the chunk is still acknowledged by receiveChunks, just not stored.
        if (keep) std::memcpy(blob.ptr() + at, sharedBlock_, n);
    });
    return complete && keep ? blob : fxx::StringBuffer();
}

fxx::StringBuffer PosixIPC::receiveData() {
    std::uint32_t code = 0;
    fxx::StringBuffer const m = receive(code);
    if (code != kSetData || m.size() < sizeof(SetDataMessage)) return fxx::StringBuffer();
    return receiveData(Message(m.ptr(), m.size()).as<SetDataMessage>());
}

// ---------------------------------------------------------------------------------------------
// The client's side

bool PosixIPC::connect(char const* name) {
    std::string const path = socketPathFor(name);
    if (path.empty()) {
        std::fprintf(stderr, "frame server: no socket path for \"%s\"\n", name ? name : "");
        return false;
    }
    if (connection_ < 0) {
        connection_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection_ < 0) {
            reportError("frame server socket");
            return false;
        }
    }
    sockaddr_un const address = addressOf(path);
    if (::connect(connection_, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        reportError("frame server connect");
        return false;
    }
    // Set before the echo is read, because handleMessage accepts it in this state only.
    state_ = kState_Connecting;
    send(Message::of(ConnectMessage{}));
    Message echo;
    // The server creates the block in listen and echoes later, in run, so once the echo is here
    // the block exists.
    if (readMessage(echo) <= 0 || !handleMessage(echo)) return false;
    std::string const shm = sharedNameFor(name);
    sharedFd_ = ::shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (sharedFd_ < 0) {
        reportError("frame server shared memory");
        return false;
    }
    // The block must really have its size, or touching its end would fault.
    struct stat st;
    if (::fstat(sharedFd_, &st) != 0 || st.st_size < off_t(kBlockSize)) {
        std::fprintf(stderr, "frame server shared memory: the block is smaller than %u bytes\n", kBlockSize);
        return false;
    }
    // MAP_SHARED is what makes one side's writes visible to the other; a private mapping would
    // keep them local.
    void* block = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd_, 0);
    if (block == MAP_FAILED) {
        reportError("frame server mmap");
        return false;
    }
    sharedBlock_ = static_cast<unsigned char*>(block);
    return true;
}

// Accepts one thing only: the echoed connect message while this client is connecting, which
// completes the hand-shake. Everything else is refused, and connect then fails.
bool PosixIPC::handleMessage(Message const& message) {
    if (role_ == kRole_Client && state_ == kState_Connecting && message.code() == kConnect) {
        state_ = kState_Connected;
        return true;
    }
    return false;
}

// A client only says "quit" and keeps its socket open until it is destroyed; a server closes the
// socket and can go through run again for another client.
void PosixIPC::close() {
    if (role_ == kRole_Client) {
        if (connection_ >= 0) send(Message::of(QuitMessage{}));
        state_ = kState_Idle;
        return;
    }
    // The server hangs up on the client it served and, while it still listens, is ready for the next.
    if (connection_ >= 0) {
        ::close(connection_);
        connection_ = -1;
    }
    state_ = listenSocket_ >= 0 ? kState_Listening : kState_Idle;
}

void PosixIPC::request(Message const& message, std::function<bool(Message const&)> const& handler) {
    // Thrown before anything is sent, so no answer is left in the stream that nobody reads.
    if (!handler) throw std::bad_function_call();
    send(message);
    for (;;) {
        // Messages the handler declines are dropped and the next one is read. The loop ends when
        // it accepts one or when the connection fails, and the caller cannot tell which from here.
        Message m;
        if (readMessage(m) <= 0) return;
        if (handler(m)) return;
    }
}

// An empty result has several meanings: the peer has no data, the blob was dropped, or the
// connection failed.
fxx::StringBuffer PosixIPC::getData(fxx::String const& key) {
    GetDataMessage m;
    setText(m.key, key.view());
    fxx::StringBuffer blob;
    request(Message::of(m), [&](Message const& answer) {
        // The exact length is checked before the message is viewed as a SetDataMessage; anything
        // else is skipped and the wait goes on.
        if (answer.code() != kSetData || answer.length() != sizeof(SetDataMessage)) return false;
        blob = receiveData(answer.as<SetDataMessage>());
        return true;
    });
    return blob;
}

// ---------------------------------------------------------------------------------------------
// The server's side

bool PosixIPC::listen(char const* name) {
    std::string const path = socketPathFor(name);
    if (path.empty()) {
        log(std::string("No socket path for \"") + (name ? name : "") + "\" (no private folder, or too long)");
        return false;
    }
    ::unlink(path.c_str());
    listenSocket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket_ < 0) {
        reportError("frame server socket");
        return false;
    }
    sockaddr_un const address = addressOf(path);
    if (::bind(listenSocket_, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        log("The socket " + path + " cannot be made: " + std::strerror(errno));
        return false;
    }
    socketPath_ = path;  // ours from here: removed when the server ends, never before
    // Only the user may connect, whatever the folder allows; the peer check after accept stands
    // behind this.
    ::chmod(path.c_str(), 0600);
    // Until this call no client can connect to the bound path, so the mode set above is in force
    // before the first one arrives.
    if (::listen(listenSocket_, 1) != 0) {
        log(std::strerror(errno));
        return false;
    }
    sharedName_ = sharedNameFor(name);
    // A stale block of our own under this name is replaced; one of another user's stays, and the
    // exclusive create below fails on it: the block is never one someone else made.
    ::shm_unlink(sharedName_.c_str());
    sharedFd_ = ::shm_open(sharedName_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (sharedFd_ < 0) {
        log("The shared memory name " + sharedName_ + " cannot be created: " + std::strerror(errno));
        sharedName_.clear();  // not ours: never unlinked
        return false;
    }
    // A new shared memory object has size 0, so it must be given its size before it is mapped and
    // touched; connect checks the same size on its side.
    if (::ftruncate(sharedFd_, off_t(kBlockSize)) != 0) {
        log(std::strerror(errno));
        return false;
    }
    void* block = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd_, 0);
    if (block == MAP_FAILED) {
        log(std::strerror(errno));
        return false;
    }
    sharedBlock_ = static_cast<unsigned char*>(block);
    std::printf("server shmem fs=%d\n", sharedFd_);
    // Output to a pipe is buffered, and without the flush the line could stay unseen while the
    // server waits for a client.
    std::fflush(stdout);
    state_ = kState_Listening;
    return true;
}

// False means that accepting itself failed and run must stop. A refused client or a passing error
// gives true with connection_ still unset, so run simply waits for the next one.
bool PosixIPC::acceptClient() {
    int const fd = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return true;
        log(std::strerror(errno));
        return false;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, recorded when the peer connected; the client cannot
    // state them itself in a message.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        log(std::string("Refused a client whose user cannot be read: ") + std::strerror(errno));
        ::close(fd);
        return true;
    }
    if (peer.uid != servedUser_) {
        log("Refused a client of user " + std::to_string(peer.uid) + " (process " + std::to_string(peer.pid) +
            "): the frame server serves user " + std::to_string(servedUser_) + " only");
        ::close(fd);
        return true;
    }
    connection_ = fd;
    peerProcess_ = peer.pid;
    peerUser_ = peer.uid;
    return true;
}

std::string PosixIPC::peerText() const {
    return "process " + std::to_string(peerProcess_) + " of user " + std::to_string(peerUser_);
}

// Serves one conversation: waits for a client, shakes hands, then stays in serve. The delegate's
// heartbeat is asked after each wait and ends the waiting when it returns false, so `timeoutMs`
// sets how often it is asked, not how long run lasts.
bool PosixIPC::run(std::int64_t timeoutMs) {
    // poll takes an int, so 3000000000 ms becomes 2147483647, and any negative value becomes -1,
    // no limit.
    int const waitMs = timeoutMs < 0 ? -1 : int(std::min<std::int64_t>(timeoutMs, 0x7fffffff));
    Server::Delegate& d = delegateOrDefault();
    if (listenSocket_ < 0 && connection_ < 0) {
        log("Not listening");
        return false;
    }
    if (d.heartbeat()) {
        while (connection_ < 0) {
            int const w = waitReadable(listenSocket_, waitMs);
            if (w < 0 && errno != EINTR) {
                log(std::strerror(errno));
                return false;
            }
            if (w > 0 && !acceptClient()) return false;
            // Reached after a timeout, a signal or a refused client too. If a client has just been
            // accepted, leaving the loop here still goes on to the hand-shake.
            if (!d.heartbeat()) break;
        }
    }
    if (connection_ < 0) {
        log("Timed out waiting for client");
        return false;
    }
    log("Client connected: " + peerText());
    // The hand-shake: the first message, whatever it is, is handed on and echoed.
    while (state_ == kState_Listening) {
        int const w = waitReadable(connection_, waitMs);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            log(std::strerror(errno));
            return false;
        }
        if (w == 0) {
            if (!d.heartbeat()) {
                // The only conversation was held by a client that never spoke: say whose it was.
                log("The conversation was held by " + peerText() + ", which sent nothing");
                return false;
            }
            continue;
        }
        log("Waiting for client...");
        Message m;
        int const n = readMessage(m);
        if (n <= 0) {
            log(n == 0 ? "Client hung up" : std::strerror(errno));
            return false;
        }
        log("Client connected");
        // The delegate sees the message before the echo goes out, so its work on it is done by the
        // time the client continues.
        d.handleMessage(*this, m);
        send(m);
        state_ = kState_Connected;
    }
    if (state_ != kState_Connected) return false;
    return serve(timeoutMs);
}

// Hands messages to the delegate one at a time until the conversation ends. True means an orderly
// end, by "quit" or by the heartbeat; false means a hang-up or an error. The connection stays open
// here; close ends it.
bool PosixIPC::serve(std::int64_t timeoutMs) {
    int const waitMs = timeoutMs < 0 ? -1 : int(std::min<std::int64_t>(timeoutMs, 0x7fffffff));
    Server::Delegate& d = delegateOrDefault();
    if (!d.heartbeat()) return true;
    for (;;) {
        int const w = waitReadable(connection_, waitMs);
        if (w < 0 && errno != EINTR) {
            log(std::strerror(errno));
            return false;
        }
        if (w > 0) {
            Message m;
            int const n = readMessage(m);
            if (n == 0) {
                // Every further read would give nothing: the conversation is over without "quit".
                log("Client hung up");
                d.disconnect();
                return false;
            }
            if (n < 0) {
                log(std::strerror(errno));
                return false;
            }
            // "quit" is not passed on to the delegate, and its disconnect is not called for it
            // either.
            if (m.code() == kQuit) return true;
            d.handleMessage(*this, m);
        }
        // Also asked after each handled message and after an interrupted wait, not only when the
        // time has passed.
        if (!d.heartbeat()) return true;
    }
}

namespace {

// The same class backs both factory functions; the role given here decides how close,
// handleMessage and the destructor behave.
Client* createPosixClient() { return new PosixIPC(PosixIPC::kRole_Client); }
Server* createPosixServer() { return new PosixIPC(PosixIPC::kRole_Server); }

// The transport registers when the library loads, before any frame server runs.
std::size_t const g_posixEntry =
    ClientServerFactory::get().add(ClientServerFactory::Entry{fxx::String("posix"), createPosixClient, createPosixServer});

}  // namespace
