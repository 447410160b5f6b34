#pragma once
// The frame server's transport, registered as "posix": messages over a local stream socket, bulk
// bytes through one 16 MiB POSIX shared-memory block that the server makes and the client maps.
// One object is either side (its role is fixed when it is made) and serves one conversation at a
// time; it is not shared between threads.
//
// For a transport name N the socket is "<private temporary folder>/com.halvard.frameserver.<N>-ipc"
// (the folder is the user's own, mode 0700) and the block is "/hvd-<N>-shm", made exclusive with
// mode 0600.
//
// Beyond the bare protocol the transport defends the service against its peer:
//   - the server serves only its own user: after accept it reads the peer's uid (SO_PEERCRED) and
//     refuses, and logs, any other; the one it serves is named in the log (process and user),
//     also when it held the conversation without a word until the heartbeat ended it;
//   - no wait is unbounded: inside a message or a transfer a read waits at most timeoutMs() for
//     its bytes; between requests the server waits in slices of run()'s time-out and asks the
//     delegate's heartbeat whether to go on; a peer that hangs up ends run();
//   - a message whose length is below 8 or beyond the reading buffer fails the read;
//   - a received blob larger than maxReceivedData() is acknowledged chunk by chunk and dropped,
//     and every copy out of the block is at most min(chunkSize, bytes left, 16 MiB);
//   - a received image or audio header must announce the byte count its own fields give before
//     anything is allocated;
//   - image rows that are not packed (padding, negative stride) are copied row by row from the
//     data box; an image of 2^31 bytes or more is answered as no image.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "image/ImageCache.h"
#include "ipc/ClientServer.h"

class PosixIPC : public Client, public Server {
public:
    enum Role : std::uint32_t { kRole_Client = 0, kRole_Server = 1 };
    enum State : std::uint32_t { kState_Idle = 0, kState_Listening = 1, kState_Connecting = 2, kState_Connected = 3 };

    static constexpr std::uint32_t kBlockSize = KyrServerProtocol::kChunkLimit;
    // What a received blob may hold at most; a larger one is acknowledged and dropped.
    static constexpr std::uint32_t kMaxReceivedData = 64u << 20;
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit PosixIPC(Role role);
    ~PosixIPC() override;
    PosixIPC(PosixIPC const&) = delete;
    PosixIPC& operator=(PosixIPC const&) = delete;

    // A side already connected over `connection` (taken over) with `block` (kBlockSize bytes, not
    // taken over) as the shared block: for tests and fuzzing without a listening socket.
    PosixIPC(Role role, int connection, unsigned char* block);

    // The names made from a transport name; empty when the socket path does not fit the address.
    static std::string socketPathFor(char const* name);
    static std::string sharedNameFor(char const* name);

    // Client
    bool connect(char const* name) override;
    void close() override;
    void send(KyrServerProtocol::Message const& message) override;
    void request(KyrServerProtocol::Message const& message,
                 std::function<bool(KyrServerProtocol::Message const&)> const& handler) override;
    void sendImage(boost::intrusive_ptr<fxx::Image> const& image) override;
    void sendAudio(boost::intrusive_ptr<fxx::Audio> const& audio) override;
    void sendData(fxx::String const& key, fxx::StringBuffer const& bytes) override;
    fxx::StringBuffer receive(std::uint32_t& code) override;
    boost::intrusive_ptr<fxx::Image> receiveImage() override;
    boost::intrusive_ptr<fxx::Image> receiveImage(KyrServerProtocol::SetImageMessage const& header) override;
    boost::intrusive_ptr<fxx::Audio> receiveAudio(KyrServerProtocol::SetAudioMessage const& header) override;
    fxx::StringBuffer getData(fxx::String const& key) override;
    bool handleMessage(KyrServerProtocol::Message const& message) override;

    // Server
    fxx::StringBuffer receiveData(KyrServerProtocol::SetDataMessage const& header) override;
    fxx::StringBuffer receiveData() override;
    bool listen(char const* name) override;
    bool run(std::int64_t timeoutMs) override;
    // The serving loop alone, over a connection that has made its hand-shake.
    bool serve(std::int64_t timeoutMs);

    // Reads one message into `message`, at most `bufferSize` bytes: its length; 0 when the peer
    // hung up before a whole header; negative when a read failed, timed out or the length does not
    // fit (below 8, beyond the buffer).
    int readMessage(KyrServerProtocol::Message& message, std::size_t bufferSize = KyrServerProtocol::kMaxMessage);

    Role role() const { return role_; }
    State state() const { return state_; }
    std::string const& socketPath() const { return socketPath_; }
    std::string const& sharedName() const { return sharedName_; }
    int connection() const { return connection_; }
    unsigned char* sharedBlock() const { return sharedBlock_; }

    int timeoutMs() const { return timeoutMs_; }
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    std::uint32_t maxReceivedData() const { return maxReceivedData_; }
    void setMaxReceivedData(std::uint32_t bytes) { maxReceivedData_ = bytes; }
    // The uid the server accepts (its own effective uid unless a test says otherwise).
    void setServedUser(uid_t uid) { servedUser_ = uid; }

private:
    Server::Delegate& delegateOrDefault();
    void log(std::string const& text);
    bool readExactly(void* into, std::size_t count, bool first);
    bool awaitAcknowledgement();
    void acknowledge();
    bool acceptClient();
    // "process <pid> of user <uid>": the accepted client, for the log.
    std::string peerText() const;
    // Sends `header`'s payload (its total set) chunk by chunk; copyChunk(offset, bytes) fills
    // the block.
    template <class Header, class Copy>
    void sendChunks(Header header, Copy const& copyChunk);
    // Takes in the chunks behind the first header; copyChunk(offset, bytes) empties the block.
    // False when a read failed on the way.
    template <class Header, class Copy>
    bool receiveChunks(Header const& first, Copy const& copyChunk);

    Role role_;
    State state_ = kState_Idle;
    std::string socketPath_;
    int listenSocket_ = -1;
    int connection_ = -1;
    int sharedFd_ = -1;
    unsigned char* sharedBlock_ = nullptr;
    bool ownsBlock_ = true;
    std::string sharedName_;
    int timeoutMs_ = kDefaultTimeoutMs;
    std::uint32_t maxReceivedData_ = kMaxReceivedData;
    uid_t servedUser_;
    // The received frames, recycled when their holders let go: up to three 4K float frames.
    static constexpr std::uint64_t kFramePoolBytes = std::uint64_t(400) << 20;
    std::unique_ptr<fxx::ImageCache> frames_;
    pid_t peerProcess_ = 0;
    uid_t peerUser_ = 0;
};
