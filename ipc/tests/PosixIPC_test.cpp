#include "ipc/PosixIPC.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/System.h"
#include "tests/support/TempDir.h"

namespace fxx::PosixIPC_test {

namespace {

using namespace KyrServerProtocol;

// Records what the dispatch hands it and answers from what the test gives.
class RecordingDelegate : public Server::Delegate {
public:
    void log(char const* text) override {
        std::lock_guard<std::mutex> const lock(mutex);
        lines.emplace_back(text);
    }
    bool heartbeat() override {
        ++beats;
        return beatsLeft < 0 || beatsLeft-- > 0;
    }
    fxx::StringBuffer getData(fxx::String const& key) override {
        return key.str() == "blob" ? blob : fxx::StringBuffer();
    }
    void setData(fxx::String const& key, fxx::StringBuffer const& bytes) override {
        setKey = key.str();
        setBytes = bytes;
        ++sets;
    }
    boost::intrusive_ptr<fxx::Image> getImage(GetImageMessage const& request) override {
        lastImageRequest = request;
        return image;
    }
    boost::intrusive_ptr<fxx::Audio> getAudio(GetAudioMessage const&) override { return audio; }
    bool logged(std::string const& start) {
        std::lock_guard<std::mutex> const lock(mutex);
        for (auto const& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    int beats = 0;
    int beatsLeft = -1;  // negative: always go on
    fxx::StringBuffer blob;
    std::string setKey;
    fxx::StringBuffer setBytes;
    int sets = 0;
    GetImageMessage lastImageRequest;
    boost::intrusive_ptr<fxx::Image> image;
    boost::intrusive_ptr<fxx::Audio> audio;
};

// A server and a client joined by a socket pair, sharing one block of their own: the transport's
// conversation without a listening socket. The server serves on a thread of its own.
class Pair {
public:
    Pair() : block_(static_cast<unsigned char*>(::mmap(nullptr, PosixIPC::kBlockSize, PROT_READ | PROT_WRITE,
                                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = std::make_unique<PosixIPC>(PosixIPC::kRole_Server, fds[0], block_);
        client = std::make_unique<PosixIPC>(PosixIPC::kRole_Client, fds[1], block_);
        server->setDelegate(&delegate);
    }
    ~Pair() {
        stop();
        client.reset();
        server.reset();
        ::munmap(block_, PosixIPC::kBlockSize);
    }
    void serve() {
        thread_ = std::thread([this] { served = server->serve(-1); });
    }
    void stop() {
        if (!thread_.joinable()) return;
        client->close();  // "quit"
        thread_.join();
    }

    RecordingDelegate delegate;
    std::unique_ptr<PosixIPC> server, client;
    bool served = false;

private:
    unsigned char* block_;
    std::thread thread_;
};

boost::intrusive_ptr<fxx::Image> patternImage(int w, int h, fxx::Image::Format format, fxx::Image::ChannelMask mask,
                                              fxx::Box dod, unsigned seed) {
    fxx::Image::Descriptor d;
    d.size = fxx::Size{w, h};
    d.format = format;
    d.channelMask = mask;
    d.alphaType = fxx::Image::ALPHA_STRAIGHT;
    d.dod = dod;
    boost::intrusive_ptr<fxx::Image> im(new fxx::Image(d));
    std::uint64_t const n = im->byteSize();
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        im->data[i] = static_cast<std::uint8_t>(x);
    }
    return im;
}

// The data box's bytes, rows packed, read through the image's own stride.
std::vector<unsigned char> packed(fxx::Image const& im) {
    std::size_t const row = std::size_t(im.dodWidth()) * fxx::Image::pixelSize(im.format, im.channelMask);
    std::vector<unsigned char> out;
    for (int y = 0; y < im.dodHeight(); ++y) {
        unsigned char const* r = im.data + std::ptrdiff_t(y) * im.rowBytes;
        out.insert(out.end(), r, r + row);
    }
    return out;
}

Message getImageRequest(char const* id = "input") {
    GetImageMessage m;
    setText(m.id, id);
    m.format = 2;
    m.channels = 15;
    return Message::of(m);
}

TEST(PosixTransport, LargeFrameArrivesByteEqualInNineChunks) {
    Pair p;
    p.delegate.image = patternImage(4096, 2160, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA,
                                    fxx::Box{0, 0, 4096, 2160}, 1);
    p.serve();
    // Count the headers as they come: the client reads the first, the transport the rest.
    p.client->send(getImageRequest());
    Message first;
    ASSERT_EQ(p.client->readMessage(first), 56);
    SetImageMessage const h = first.as<SetImageMessage>();
    EXPECT_EQ(h.total, 135u << 20);
    EXPECT_EQ(h.chunkSize, 16u << 20);
    EXPECT_EQ(h.chunkCount, 9u);
    EXPECT_EQ(h.chunkIndex, 0u);
    EXPECT_EQ(h.box, (fxx::Box{0, 0, 4096, 2160}));
    auto got = p.client->receiveImage(h);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->alphaType, fxx::Image::ALPHA_STRAIGHT);
    EXPECT_TRUE(packed(*got) == packed(*p.delegate.image));
    p.delegate.image.reset();
    p.stop();
    EXPECT_TRUE(p.served);
}

// The receiver fills a frame of the same shape its caller has let go of, and never one still held:
// each frame received is byte-equal to what was sent, the one kept unchanged by the next.
TEST(PosixTransport, FramesLetGoOfAreFilledAgainHeldOnesNever) {
    Pair p;
    p.serve();
    fxx::Box const box{0, 0, 64, 32};
    auto receive = [&](unsigned seed) {
        p.delegate.image = patternImage(64, 32, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA, box, seed);
        p.client->send(getImageRequest());
        return p.client->receiveImage();
    };
    auto first = receive(1);
    ASSERT_TRUE(first);
    std::vector<unsigned char> const firstBytes = packed(*first);
    EXPECT_TRUE(firstBytes == packed(*p.delegate.image));
    auto second = receive(2);  // the first is still held
    ASSERT_TRUE(second);
    EXPECT_NE(second->data, first->data);
    EXPECT_TRUE(packed(*second) == packed(*p.delegate.image));
    EXPECT_TRUE(packed(*first) == firstBytes);
    std::uint8_t const* const pixels = first->data;
    first.reset();
    auto third = receive(3);  // the first's pixels, let go of, now hold the third frame
    ASSERT_TRUE(third);
    EXPECT_EQ(third->data, pixels);
    EXPECT_EQ(third->alphaType, fxx::Image::ALPHA_STRAIGHT);
    EXPECT_TRUE(packed(*third) == packed(*p.delegate.image));
    // Another shape is a frame of its own.
    p.delegate.image = patternImage(32, 32, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA,
                                    fxx::Box{0, 0, 32, 32}, 4);
    p.client->send(getImageRequest());
    auto other = p.client->receiveImage();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->dodWidth(), 32);
    EXPECT_TRUE(packed(*other) == packed(*p.delegate.image));
    p.delegate.image.reset();
    p.stop();
}

TEST(PosixTransport, BlobsAtTheChunkBoundary) {
    for (std::uint32_t size : {16777216u, 16777217u, 1u}) {
        Pair p;
        p.delegate.blob = fxx::StringBuffer(size);
        for (std::uint32_t i = 0; i < size; ++i) p.delegate.blob.ptr()[i] = static_cast<unsigned char>(i * 7 + (i >> 16));
        p.serve();
        GetDataMessage m;
        setText(m.key, "blob");
        std::vector<std::uint32_t> chunks;
        fxx::StringBuffer got;
        p.client->request(Message::of(m), [&](Message const& answer) {
            SetDataMessage const h = answer.as<SetDataMessage>();
            chunks.push_back(h.chunkCount);
            got = p.client->receiveData(h);
            return true;
        });
        EXPECT_EQ(chunks, (std::vector<std::uint32_t>{size > 16777216u ? 2u : 1u})) << size;
        EXPECT_TRUE(got == p.delegate.blob) << size;
    }
}

TEST(PosixTransport, EmptyAnswersAreSingleMessages) {
    Pair p;
    p.serve();
    // No image: one header with the inverted box, nothing else.
    p.client->send(getImageRequest());
    Message m;
    ASSERT_EQ(p.client->readMessage(m), 56);
    SetImageMessage const none = m.as<SetImageMessage>();
    EXPECT_EQ(none.box, kNoBox);
    EXPECT_EQ(none.width | none.height | none.total | none.chunkSize | none.chunkCount | none.format, 0);

    // Channel mask 0: the descriptive fields, total 0 and no chunk.
    p.delegate.image = new fxx::Image(fxx::Image::Descriptor{fxx::Size{8, 8}, fxx::Image::kFormat_Float,
                                                             fxx::Image::ChannelMask(0), fxx::Image::ALPHA_OPAQUE,
                                                             fxx::Box{0, 0, 8, 8}});
    p.client->send(getImageRequest());
    ASSERT_EQ(p.client->readMessage(m), 56);
    EXPECT_EQ(m.as<SetImageMessage>().width, 8);
    EXPECT_EQ(m.as<SetImageMessage>().total, 0u);
    EXPECT_EQ(m.as<SetImageMessage>().chunkCount, 0u);

    // No audio, and audio without samples (its kind only).
    GetAudioMessage ga;
    p.client->send(Message::of(ga));
    ASSERT_EQ(p.client->readMessage(m), 52);
    unsigned char const zeros[44] = {};
    EXPECT_EQ(std::memcmp(m.bytes + 8, zeros, 44), 0);
    fxx::Audio::Descriptor failed;
    failed.status = 3;
    p.delegate.audio = new fxx::Audio(failed);
    p.client->send(Message::of(ga));
    ASSERT_EQ(p.client->readMessage(m), 52);
    SetAudioMessage const kindOnly = m.as<SetAudioMessage>();
    EXPECT_EQ(kindOnly.kind, 3);
    EXPECT_EQ(kindOnly.total | kindOnly.chunkCount | std::uint32_t(kindOnly.channelCount), 0u);
    EXPECT_EQ(p.client->receiveAudio(kindOnly)->descriptor.status, 3);

    // No region: the inverted box.
    GetDODMessage gd;
    p.client->send(Message::of(gd));
    ASSERT_EQ(p.client->readMessage(m), 24);
    EXPECT_EQ(m.as<SetDODMessage>().dod, kNoBox);

    // A key without data: the 0-byte "setd" with the key echoed.
    EXPECT_EQ(p.client->getData(fxx::String("nothing")).size(), 0u);
    GetDataMessage gk;
    setText(gk.key, "nothing");
    p.client->send(Message::of(gk));
    ASSERT_EQ(p.client->readMessage(m), 56);
    EXPECT_EQ(text(m.as<SetDataMessage>().key), "nothing");
    EXPECT_EQ(m.as<SetDataMessage>().chunkCount, 0u);
    p.delegate.image.reset();
}

TEST(PosixTransport, AudioArrivesSampleEqual) {
    Pair p;
    fxx::Audio::Descriptor d;
    d.channels = 2;
    d.sampleCount = 3000000;  // 24 MB: two chunks
    d.sampleRate = 48000;
    p.delegate.audio = new fxx::Audio(d);
    for (std::size_t i = 0; i < p.delegate.audio->samples.size(); ++i) p.delegate.audio->samples[i] = float(i) * 0.25f;
    p.serve();
    p.client->send(Message::of(GetAudioMessage{}));
    Message m;
    ASSERT_EQ(p.client->readMessage(m), 52);
    SetAudioMessage const h = m.as<SetAudioMessage>();
    EXPECT_EQ(h.chunkCount, 2u);
    EXPECT_EQ(h.frameBytes, 8);
    auto got = p.client->receiveAudio(h);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->descriptor.sampleRate, 48000);
    EXPECT_TRUE(got->samples == p.delegate.audio->samples);
}

TEST(PosixTransport, RowsThatAreNotPackedGoRowByRow) {
    // Padding after each row, and rows at decreasing addresses: the bytes sent are the data box's,
    // never a run past the image's memory.
    int const w = 37, h = 11, px = 16;
    std::vector<unsigned char> memory(std::size_t(w * px + 24) * h);
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<unsigned char>(i * 31);
    struct Case {
        char const* name;
        int rowBytes;
        std::size_t firstRow;
    };
    Case const cases[] = {{"padded", w * px + 24, 0}, {"bottom-up", -(w * px + 24), std::size_t(w * px + 24) * (h - 1)}};
    for (Case const& c : cases) {
        Pair p;
        fxx::Image::Descriptor d{fxx::Size{w, h}, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA,
                                 fxx::Image::ALPHA_STRAIGHT, fxx::Box{3, 4, 3 + w, 4 + h}};
        p.delegate.image = new fxx::Image(d, memory.data() + c.firstRow, c.rowBytes);
        p.serve();
        p.client->send(getImageRequest());
        auto got = p.client->receiveImage();
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->dod, d.dod) << c.name;
        EXPECT_TRUE(packed(*got) == packed(*p.delegate.image)) << c.name;
        p.delegate.image.reset();
    }
}

TEST(PosixTransport, ImagesBeyondTheCountAreNoImage) {
    // 2^31 bytes or more does not fit the count: no image, and the pixels are never read (the
    // borrowed memory here is one pixel).
    float pixel[4] = {};
    Pair p;
    fxx::Image::Descriptor d{fxx::Size{16384, 8192}, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA,
                             fxx::Image::ALPHA_STRAIGHT, fxx::Box{0, 0, 16384, 8192}};
    p.delegate.image = new fxx::Image(d, reinterpret_cast<std::uint8_t*>(pixel), 16384 * 16);
    p.serve();
    p.client->send(getImageRequest());
    Message m;
    ASSERT_EQ(p.client->readMessage(m), 56);
    EXPECT_EQ(m.as<SetImageMessage>().box, kNoBox);
    EXPECT_EQ(m.as<SetImageMessage>().total, 0u);
    p.delegate.image.reset();
}

TEST(PosixTransport, DispatchAnswersOnlyTheFiveRequests) {
    Pair p;
    p.serve();
    // Codes other than the five requests get no answer: the "gdod" after them is answered first.
    for (char const* code : {"stat", "conn", "seti", "sdod", "zzzz"}) {
        Message m;
        std::memcpy(m.bytes, code, 4);
        std::uint32_t const length = 12;
        std::memcpy(m.bytes + 4, &length, 4);
        p.client->send(m);
    }
    p.client->send(Message::of(GetDODMessage{}));
    Message answer;
    ASSERT_EQ(p.client->readMessage(answer), 24);
    EXPECT_EQ(answer.code(), kSetDOD);

    RecordingDelegate d;
    PosixIPC dummy(PosixIPC::kRole_Server);
    for (char const* code : {"stat", "conn", "quit", "abcd"}) {
        Message m;
        std::memcpy(m.bytes, code, 4);
        EXPECT_FALSE(d.handleMessage(dummy, m)) << code;
    }
}

TEST(PosixTransport, ReceiveStatus) {
    Pair p;
    p.client->Client::sendStatus(kStatus_OK);
    EXPECT_EQ(p.server->Server::receiveStatus(), 0u);
    p.client->send(Message::of(QuitMessage{}));
    EXPECT_EQ(p.server->Server::receiveStatus(), 4u);
}

TEST(PosixTransport, SetDataIsAcknowledgedAndCapped) {
    struct Case {
        std::uint32_t size;
        std::uint32_t cap;
        bool kept;
    };
    Case const cases[] = {{1000, 4096, true}, {20000000, 32u << 20, true}, {5000, 4096, false}, {17000000, 1u << 20, false}};
    for (Case const& c : cases) {
        Pair p;
        p.server->setMaxReceivedData(c.cap);
        p.serve();
        fxx::StringBuffer blob(c.size);
        for (std::uint32_t i = 0; i < c.size; ++i) blob.ptr()[i] = static_cast<unsigned char>(i % 251);
        p.client->sendData(fxx::String("key"), blob);
        // The next request is answered: the transfer ended in step.
        p.client->send(Message::of(GetDODMessage{}));
        Message answer;
        ASSERT_EQ(p.client->readMessage(answer), 24) << c.size;
        EXPECT_EQ(p.delegate.sets, 1) << c.size;
        EXPECT_EQ(p.delegate.setKey, "key");
        if (c.kept) EXPECT_TRUE(p.delegate.setBytes == blob) << c.size;
        else EXPECT_EQ(p.delegate.setBytes.size(), 0u) << c.size;
    }
}

TEST(PosixTransport, AnnouncedChunkFieldsNeverWidenACopy) {
    // A "setd" whose chunk size and count are far beyond its total: the server copies the total
    // once, acknowledges once, and answers the next request.
    Pair p;
    p.serve();
    std::memset(p.client->sharedBlock(), 0x5a, 1000);
    SetDataMessage h;
    setText(h.key, "wide");
    h.total = 1000;
    h.chunkSize = 0xffffffffu;
    h.chunkCount = 0xffffffffu;
    p.client->send(Message::of(h));
    EXPECT_EQ(p.client->Client::receiveStatus(), 0u);
    p.client->send(Message::of(GetDODMessage{}));
    Message answer;
    ASSERT_EQ(p.client->readMessage(answer), 24);
    EXPECT_EQ(p.delegate.sets, 1);
    ASSERT_EQ(p.delegate.setBytes.size(), 1000u);
    EXPECT_EQ(p.delegate.setBytes.ptr()[999], 0x5a);
}

TEST(PosixTransport, LengthsOutsideTheBufferFailTheRead) {
    struct Case {
        std::uint32_t length;
        std::size_t buffer;
        int result;
    };
    Case const cases[] = {{8, 256, 8}, {7, 256, -1}, {0, 256, -1}, {257, 256, -1}, {0xffffffffu, 256, -1}, {60, 56, -1}, {56, 56, 56}};
    for (Case const& c : cases) {
        Pair p;
        unsigned char bytes[264] = {'a', 'b', 'c', 'd'};
        std::memcpy(bytes + 4, &c.length, 4);
        ASSERT_EQ(::send(p.client->connection(), bytes, sizeof bytes, 0), ssize_t(sizeof bytes));
        Message m;
        EXPECT_EQ(p.server->readMessage(m, c.buffer), c.result) << c.length;
    }
    // A peer that hangs up: 0; one that stops inside a message: a failed read, after the time-out.
    Pair p;
    p.server->setTimeoutMs(200);
    unsigned char half[10] = {'g', 'e', 't', 'd', 40};
    ASSERT_EQ(::send(p.client->connection(), half, sizeof half, 0), 10);
    Message m;
    auto const start = std::chrono::steady_clock::now();
    EXPECT_LT(p.server->readMessage(m), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    p.client.reset();
    EXPECT_EQ(p.server->readMessage(m), 0);
}

TEST(PosixTransport, HeadersThatDisagreeWithTheirFieldsAllocateNothing) {
    Pair p;
    SetImageMessage h;
    h.width = h.height = 100000;
    h.box = fxx::Box{0, 0, 100000, 100000};
    h.format = 2;
    h.channels = 15;
    h.total = 64;  // far below what the box gives
    h.chunkSize = 64;
    h.chunkCount = 1;
    EXPECT_FALSE(p.client->receiveImage(h));
    SetAudioMessage a;
    a.channelCount = 1 << 20;
    a.sampleCount = 1 << 20;
    a.total = 16;
    a.chunkSize = 16;
    a.chunkCount = 1;
    EXPECT_FALSE(p.client->receiveAudio(a));
}

// A real listening server: a temporary folder of the test's own.
class Listening : public ::testing::Test {
protected:
    static std::string uniqueName() {
        static std::atomic<int> n{0};
        return "posix_test." + std::to_string(::getpid()) + "." + std::to_string(n++);
    }
};

TEST_F(Listening, RunWaitsInSlicesAndGivesUpWhenTheHeartbeatSaysSo) {
    PosixIPC server(PosixIPC::kRole_Server);
    RecordingDelegate d;
    server.setDelegate(&d);
    std::string const name = uniqueName();
    ASSERT_TRUE(server.listen(name.c_str()));
    EXPECT_EQ(server.sharedName(), "/hvd-" + name + "-shm");
    std::string folder = fxx::System::getTempPath().str();
    if (folder.back() != '/') folder += '/';
    EXPECT_EQ(server.socketPath(), folder + "com.halvard.frameserver." + name + "-ipc");
    // True on the first call, false on the second: one wait of 2.5 s, then the time-out.
    d.beatsLeft = 1;
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.run(2500));
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 2.4);
    EXPECT_LT(seconds, 6.0);
    EXPECT_EQ(d.beats, 2);
    EXPECT_TRUE(d.logged("Timed out waiting for client"));
}

TEST_F(Listening, ConversationOverTheSocketAndAFreshServerReplacesTheOld) {
    std::string const name = uniqueName();
    auto first = std::make_unique<PosixIPC>(PosixIPC::kRole_Server);
    ASSERT_TRUE(first->listen(name.c_str()));
    // A second server of the same name replaces the socket file and the block.
    PosixIPC server(PosixIPC::kRole_Server);
    RecordingDelegate d;
    server.setDelegate(&d);
    ASSERT_TRUE(server.listen(name.c_str()));
    first.release();  // its names now belong to the second; leave them be (the process ends soon)

    bool served = false;
    std::thread t([&] { served = server.run(1000); });
    PosixIPC client(PosixIPC::kRole_Client);
    ASSERT_TRUE(client.connect(name.c_str()));
    EXPECT_EQ(client.state(), PosixIPC::kState_Connected);
    d.blob = fxx::StringBuffer::fromData("hello", 5);
    fxx::StringBuffer const got = client.getData(fxx::String("blob"));
    EXPECT_EQ(got.view(), "hello");
    client.close();
    t.join();
    EXPECT_TRUE(served);
    EXPECT_TRUE(d.logged("Client connected"));
}

TEST_F(Listening, AFirstMessageOtherThanConnectStillEchoes) {
    std::string const name = uniqueName();
    PosixIPC server(PosixIPC::kRole_Server);
    RecordingDelegate d;
    server.setDelegate(&d);
    ASSERT_TRUE(server.listen(name.c_str()));
    std::thread t([&] { server.run(1000); });
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server.socketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Message stat = Message::of(StatusMessage{});
    ASSERT_EQ(::send(fd, stat.bytes, 12, 0), 12);
    unsigned char echo[12];
    ASSERT_EQ(::recv(fd, echo, 12, MSG_WAITALL), 12);
    EXPECT_EQ(std::memcmp(echo, "stat", 4), 0);
    ::close(fd);  // hangs up without "quit": run ends
    t.join();
    EXPECT_TRUE(d.logged("Client hung up"));
}

// A client of our own user that connects and never speaks holds the only conversation until the
// heartbeat ends it: the log says whose process it was.
TEST_F(Listening, ASilentClientIsNamedInTheLog) {
    std::string const name = uniqueName();
    PosixIPC server(PosixIPC::kRole_Server);
    RecordingDelegate d;
    server.setDelegate(&d);
    ASSERT_TRUE(server.listen(name.c_str()));
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server.socketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    d.beatsLeft = 4;
    EXPECT_FALSE(server.run(50));
    ::close(fd);
    std::string const who = "process " + std::to_string(::getpid()) + " of user " + std::to_string(::geteuid());
    EXPECT_TRUE(d.logged("Client connected: " + who));
    EXPECT_TRUE(d.logged("The conversation was held by " + who + ", which sent nothing"));
}

// A client of our own user that stops inside a message holds the conversation for the read's
// time-out (30 s unless set): the log says whose process it was, and the conversation ends.
TEST_F(Listening, AClientStalledInsideAMessageIsNamedInTheLog) {
    std::string const name = uniqueName();
    PosixIPC server(PosixIPC::kRole_Server);
    RecordingDelegate d;
    server.setDelegate(&d);
    server.setTimeoutMs(200);
    ASSERT_TRUE(server.listen(name.c_str()));
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server.socketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Message const connect = Message::of(ConnectMessage{});
    ASSERT_EQ(::send(fd, connect.bytes, 4, 0), 4);  // a third of its header, then nothing
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.run(100));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    ::close(fd);
    std::string const who = "process " + std::to_string(::getpid()) + " of user " + std::to_string(::geteuid());
    EXPECT_TRUE(d.logged("Waited 200 ms inside a message from " + who + ", which holds the conversation; ending it"));
}

TEST_F(Listening, AnotherUsersClientIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another user";
    passwd const* nobody = ::getpwnam("nobody");
    uid_t const other = nobody ? nobody->pw_uid : 65534;
    gid_t const otherGroup = nobody ? nobody->pw_gid : 65534;
    std::string const name = uniqueName();
    PosixIPC server(PosixIPC::kRole_Server);
    RecordingDelegate d;
    server.setDelegate(&d);
    ASSERT_TRUE(server.listen(name.c_str()));
    // The socket's file mode keeps other users out; the test opens it so that only the peer check
    // stands between the other user and the server.
    ::chmod(server.socketPath().c_str(), 0666);
    std::string const folder = fxx::System::getTempPath().str();
    ::chmod(folder.c_str(), 0755);
    std::string const path = server.socketPath();
    std::string const file = path.substr(path.rfind('/') + 1);
    pid_t const child = ::fork();
    if (child == 0) {
        // From inside the folder, so that the folders above it (private to root) need not be
        // opened to the other user.
        if (::chdir(folder.c_str()) != 0 || ::setgid(otherGroup) != 0 || ::setuid(other) != 0) ::_exit(3);
        int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, file.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        unsigned char conn[72] = {'c', 'o', 'n', 'n', 72};
        (void)!::send(fd, conn, sizeof conn, MSG_NOSIGNAL);
        unsigned char echo[72];
        // Refused: the server hangs up (or resets) and never echoes.
        ::_exit(::recv(fd, echo, sizeof echo, MSG_WAITALL) <= 0 ? 0 : 5);
    }
    // The server waits while the child lives (at most 20 s); then nobody is left to serve.
    struct UntilTheChildEnds : RecordingDelegate {
        pid_t child = 0;
        int status = 0;
        bool ended = false;
        std::chrono::steady_clock::time_point const limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool heartbeat() override {
            if (!ended && ::waitpid(child, &status, WNOHANG) == child) ended = true;
            return !ended && std::chrono::steady_clock::now() < limit;
        }
    } watcher;
    watcher.child = child;
    server.setDelegate(&watcher);
    bool const served = server.run(100);
    if (!watcher.ended) ::waitpid(child, &watcher.status, 0);
    int const status = watcher.status;
    ::chmod(folder.c_str(), 0700);
    for (auto const& line : watcher.lines) d.log(line.c_str());
    EXPECT_FALSE(served);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(d.logged("Refused a client of user " + std::to_string(other)));
    EXPECT_FALSE(d.logged("Client connected."));
}

TEST_F(Listening, SixteenClientsInTurnLoseNoFrame) {
    // The transport serves one conversation at a time: sixteen clients start together and are
    // served in turn, each asking 200 frames. The frames are 480 x 270 float RGBA (2 MB) rather
    // than 4K, so that the 3200 frames stay within seconds on a small machine; every frame still
    // travels through the block and the acknowledgements as a 4K one does, in one chunk.
    constexpr int kClients = 16, kFrames = 200, kW = 480, kH = 270;
    std::string const name = uniqueName();
    PosixIPC server(PosixIPC::kRole_Server);
    RecordingDelegate d;
    d.image = patternImage(kW, kH, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA, fxx::Box{0, 0, kW, kH}, 9);
    std::vector<unsigned char> const source = packed(*d.image);
    server.setDelegate(&d);
    ASSERT_TRUE(server.listen(name.c_str()));

    std::atomic<int> lost{0}, differing{0}, received{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            PosixIPC client(PosixIPC::kRole_Client);
            client.setTimeoutMs(120000);  // waiting for its turn
            if (!client.connect(name.c_str())) {
                lost += kFrames;
                return;
            }
            for (int f = 0; f < kFrames; ++f) {
                client.send(getImageRequest());
                auto im = client.receiveImage();
                if (!im) {
                    ++lost;
                    continue;
                }
                ++received;
                if (packed(*im) != source) ++differing;
            }
            client.close();
        });
    }
    int served = 0;
    for (int c = 0; c < kClients; ++c) {
        if (server.run(1000)) ++served;
        server.close();  // ready for the next
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(served, kClients);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(differing.load(), 0);
    EXPECT_EQ(received.load(), kClients * kFrames);
    d.image.reset();
}

}  // namespace

}  // namespace fxx::PosixIPC_test
