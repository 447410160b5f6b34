/*
 * Drives Channel, a message link over a shared-memory segment, with its two ends in one process or
 * split between the test and a spawned peer program. A test takes a fresh segment name and makes
 * the server end first, since a client cannot open a segment that does not exist yet. Messages
 * then cross and are compared with generated patterns, while the lines Peer reads from the other
 * program tell what that side saw or that it is ready. Several tests also bound the elapsed time,
 * so a wait that ends too early or too late fails them.
 */
#include "ipc/Channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/tests/peer/ChannelPattern.h"

// POSIX leaves this declaration to the program. Peer hands the array to posix_spawn, so a variable
// set with setenv before the start reaches the child.
extern char** environ;

namespace fxx::Channel_test {

namespace {

using namespace fxx::IPC;
namespace pt = boost::posix_time;

// The process id keeps test runs side by side from sharing a segment, and the counter separates
// the names within one run. The leading slash is what shm_open expects of a portable name.
std::string segmentName() {
    static std::atomic<int> n{0};
    return "/fxx-ch-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// The peer program, started with an argument vector; its standard output comes back line by line.
class Peer {
public:
    // The program path goes in front as argv[0] before the pointers are collected, because a later
    // change to args could move the strings they point into.
    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), FXX_CHANNEL_PEER);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // posix_spawn returns its error number instead of setting errno, so rc is kept and looked
        // at after the actions are destroyed and the write end is closed.
        int const rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // With the parent's copy of the write end closed, a read here reports end of file once the
        // peer has gone, and line() need not sit out its whole time.
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
    }
    // A failed assertion can leave the peer running, so it is killed and reaped here. The test on
    // pid_ matters after wait() has set it to -1: kill with -1 would signal every process this
    // user may signal.
    ~Peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // The next line, or "" when none came within the time.
    std::string line(int timeoutMs = 30000) {
        // The end is fixed once, so output that trickles in without a newline cannot stretch the
        // wait beyond timeoutMs.
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // One read may bring several lines. What follows the first newline stays in pending_
            // and is served by later calls without touching the pipe.
            if (auto at = pending_.find('\n'); at != std::string::npos) {
                std::string l = pending_.substr(0, at);
                pending_.erase(0, at + 1);
                return l;
            }
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
            char buf[4096];
            ssize_t const n = ::read(out_, buf, sizeof buf);
            // End of file and a read error also give "". A last piece without a newline stays in
            // pending_ and is not returned.
            if (n <= 0) return "";
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    pid_t pid() const { return pid_; }
    // Blocks until the peer ends and gives its exit code, or -1 when a signal ended it. Afterwards
    // pid() is -1, so a caller that needs the id must take it first.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

bool matches(Buffer const& b, std::vector<std::uint8_t> const& expected) {
    return b.size() == expected.size() && (expected.empty() || std::memcmp(b.data(), expected.data(), b.size()) == 0);
}

// Gives the text of the expected exception type, or "(nothing)" when f returns normally. An
// exception of another type passes through and fails the test.
template <typename E, typename F>
std::string thrown(F&& f) {
    try {
        f();
    } catch (E const& e) {
        return e.what();
    }
    return "(nothing)";
}

TEST(ChannelSegment, SizesNamesAndRefusals) {
    EXPECT_EQ(thrown<Channel::InvalidNameException>([] { Channel("", ServerRole, {4096, 4096}); }),
              "InvalidNameException[\"\"]: Segment name cannot be empty");
    std::string const missing = segmentName();
    try {
        // A client passes zero sizes because it takes them from the segment the server made; here
        // there is none, so the constructor must throw.
        Channel(missing, ClientRole, {0, 0});
        ADD_FAILURE() << "opened a segment nobody created";
    } catch (Channel::InvalidNameException const& e) {
        EXPECT_EQ(e.name(), missing);
        EXPECT_NE(std::string(e.what()).find("InvalidNameException[\"" + missing + "\"]: "), std::string::npos);
    }
    for (BufferSizes sizes : {BufferSizes{0, 4096}, BufferSizes{4096, 0}})
        EXPECT_EQ(thrown<Channel::BufferSizeException>([&] { Channel(segmentName(), ServerRole, sizes); }),
                  "Buffer sizes must be > 0");
    // A record costs 64 bytes of header and one flag byte, so a 65-byte buffer leaves 0 bytes for
    // the message.
    for (BufferSizes sizes : {BufferSizes{65, 4096}, BufferSizes{4096, 1}})
        EXPECT_NE(thrown<Channel::BufferSizeException>([&] { Channel(segmentName(), ServerRole, sizes); }), "(nothing)")
            << "no fragment could carry a byte";

    std::string const name = segmentName();
    Channel server(name, ServerRole, {4096, 8192});
    Channel client(name, ClientRole, {0, 0});
    EXPECT_EQ(server.mappedSize(), sizeof(SharedHeader) + 12288);
    // The first size is the client-to-server queue, the second the way back, so one side's Write
    // limit equals the other's Read limit: 4096 - 65 = 4031 and 8192 - 65 = 8127.
    EXPECT_EQ(client.maxMessageSize(Channel::Write), 4031u);
    EXPECT_EQ(server.maxMessageSize(Channel::Read), 4031u);
    EXPECT_EQ(client.maxMessageSize(Channel::Read), 8127u);
    EXPECT_EQ(server.maxMessageSize(Channel::Write), 8127u);
    EXPECT_EQ(&client.header(), &client.header());
    EXPECT_EQ(client.header().serverPid, ::getpid());
    EXPECT_EQ(client.header().clientPid, ::getpid());
    EXPECT_EQ(client.getName(), name);
    // Owner-only, whatever the umask or the library's default.
    struct stat st {};
    // On Linux a shared-memory object shows up as a file under /dev/shm, which lets stat read its
    // mode.
    std::string const path = "/dev/shm" + name;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ChannelSegment, RestartedServerStartsFreshAndDeadHeaderFails) {
    std::string const name = segmentName();
    {
        Channel old(name, ServerRole, {4096, 4096});
        Channel client(name, ClientRole, {0, 0});
        EXPECT_EQ(client.sendMessage(Buffer("left over"), false), 1u);
        // A server that starts again under the name removes the old object first.
        Channel fresh(name, ServerRole, {4096, 4096});
        // The older pair still maps the removed object with its queued message. The name now leads
        // to a new object, so neither the new server nor a new client sees "left over".
        EXPECT_TRUE(fresh.recvQueue().isEmpty());
        Channel client2(name, ClientRole, {0, 0});
        EXPECT_TRUE(client2.sendQueue().isEmpty());
    }
    auto server = std::make_unique<Channel>(name, ServerRole, BufferSizes{4096, 4096});
    Channel client(name, ClientRole, {0, 0});
    EXPECT_EQ(server->sendMessage(Buffer("still readable"), true), 1u);
    server.reset();
    // The client's mapping outlives the server, so the header can still be read, but it no longer
    // passes the check. The queued message is not delivered either, and a send reports 0
    // fragments.
    EXPECT_EQ(thrown<std::runtime_error>([&] { client.header(); }),
              "Channel: shared header is uninitialised or invalid");
    EXPECT_EQ(client.sendMessage(Buffer("x"), true), 0u);
    EXPECT_EQ(std::string(client.receiveMessage(pt::milliseconds(100))), "")
        << "a receive fails its header check once the server is gone";
    struct stat st {};
    EXPECT_NE(::stat(("/dev/shm" + name).c_str(), &st), 0) << "the server removed its segment";
}

TEST(ChannelSegment, TeardownOfADeadHeaderOnlyUnmapsAndRemoves) {
    // Something already marked the header dead (a second teardown, a peer's stray write): the
    // server's destructor must still unmap and remove the segment, and this process lives on.
    std::string const name = segmentName();
    auto server = std::make_unique<Channel>(name, ServerRole, BufferSizes{4096, 4096});
    SharedHeader& h = server->header();
    h.magic = kDeadMagic;
    server.reset();
    struct stat st {};
    EXPECT_NE(::stat(("/dev/shm" + name).c_str(), &st), 0);
    // A client must be refused here: a result of "(nothing)" would mean that the name could still
    // be opened.
    EXPECT_EQ(thrown<Channel::InvalidNameException>([&] { Channel(name, ClientRole, {0, 0}); }).find("(nothing)"),
              std::string::npos);
}

TEST(ChannelSegment, PassedWriteDeadlineThrowsAtOnce) {
    std::string const name = segmentName();
    Channel server(name, ServerRole, {4096, 4096});
    Channel client(name, ClientRole, {0, 0});
    // The undelivered message keeps the client's write queue occupied, so the wait for Write below
    // has something to wait for.
    ASSERT_EQ(client.sendMessage(Buffer("full"), false), 1u);
    pt::ptime const past = pt::microsec_clock::universal_time() - pt::seconds(1);
    auto const start = std::chrono::steady_clock::now();
    try {
        client.waitForData(Channel::Write, past, 5000);
        ADD_FAILURE() << "no WaitException";
    } catch (Channel::WaitException const& e) {
        EXPECT_EQ(e.reason(), Channel::WaitException::Timeout);
        EXPECT_STREQ(e.what(), "Wait failed: Time out");
    }
    client.waitForData(Channel::Read, past, 5000);  // returns: the caller sees the empty queue
    // The bound covers both waits: a deadline already past must win over the 5000 given as the
    // last argument.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(Channel::WaitException::description(Channel::WaitException::RemoteProcessDied),
              "Wait failed: Remote process died");
}

TEST(ChannelSegment, DebugFilesNameTheirRoleAndProcess) {
    // The template is read once per process: the peers get it through their environment.
    std::string const dir = ::testing::TempDir();
    std::string const name = segmentName();
    ::setenv("QUIRE_SHMEM_DEBUG", (dir + "ch-%role-%pid.log").c_str(), 1);
    // The server is started first and must say "ready" before the client looks for the segment.
    // The variable can be unset once both are started, since each child has its own copy of the
    // environment.
    Peer server({"serve", name});
    ASSERT_EQ(server.line(), "ready");
    Peer client({"say", name, "bye"});
    ::unsetenv("QUIRE_SHMEM_DEBUG");
    EXPECT_EQ(client.line(), "sent 1");
    EXPECT_EQ(server.line(), "got bye");
    struct Case {
        Peer* peer;
        char const* file;
        char const* mark;
        char const* line;
    };
    // File names and coloured marks are compared letter for letter, "clent" included, so a change
    // to the log's text has to be made here as well.
    Case const cases[] = {{&server, "ch-server-", "\33[36m SERVER \33[0m", "receiveMessage\33[37m/return \33[0m"},
                          {&client, "ch-clent-", "\33[32m CLIENT \33[0m", "sendMessage \33[0m"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        // The id is part of the file name and wait() clears it. The file is read after the peer
        // has exited, when its log is complete.
        pid_t const pid = c.peer->pid();
        std::string const path = dir + c.file + std::to_string(pid) + ".log";
        EXPECT_EQ(c.peer->wait(), 0);
        std::ifstream in(path);
        ASSERT_TRUE(in.good()) << path;
        std::stringstream text;
        text << in.rdbuf();
        std::string const prefix = std::string(c.mark) + "[" + std::to_string(pid) + "] \33[91m";
        EXPECT_NE(text.str().find(prefix + c.line), std::string::npos) << text.str();
        EXPECT_NE(text.str().find("\"bye\""), std::string::npos);
        std::remove(path.c_str());
    }
}

TEST(ChannelMessages, FragmentsAsTheyLieInTheQueue) {
    // A raw reader in the other process reports each record: payload length (flag byte included)
    // and flag byte.
    std::string const name = segmentName();
    // 1000 message bytes, 1 flag byte and a 64-byte header make 1065, so a full fragment fills the
    // queue by itself and the next one needs the reader to have emptied it.
    Channel server(name, ServerRole, {1065, 1065});
    ASSERT_EQ(server.maxMessageSize(Channel::Write), 1000u);
    Peer reader({"raw-reader", name, "6"});
    struct Case {
        std::size_t size, fragments;
        std::vector<std::string> records;
    };
    // Flag 0 marks a message in one piece, 1 a first fragment and 2 the last of several. 1001
    // bytes split into 1000 + 1, seen as payloads of 1001 and 2. An empty message still sends its
    // flag byte. The four cases make 6 records, the number the reader was told to expect.
    Case const cases[] = {{1000, 1, {"1001 0"}},
                          {1001, 2, {"1001 1", "2 2"}},
                          {2000, 2, {"1001 1", "1001 2"}},
                          {0, 1, {"1 0"}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<std::uint8_t> const bytes = channelpattern::bytes(1, c.size);
        EXPECT_EQ(server.sendMessage(Buffer(bytes.data(), bytes.size()), true), c.fragments);
        for (auto const& r : c.records) EXPECT_EQ(reader.line(), r);
    }
    EXPECT_EQ(reader.wait(), 0);
}

TEST(ChannelMessages, MessagesArriveWholeAndKeptOnesAreReleased) {
    std::string const name = segmentName();
    Channel server(name, ServerRole, {1065, 1065});
    Peer sender({"send", name, "1000", "1001", "2999", "0", "5", "6", "7"});
    for (std::size_t i = 0; i < 4; ++i) {
        // 2999 bytes take three fragments, 1000 + 1000 + 999, matching "sent 3" below. The pattern
        // depends on the message's index, so a swapped or repeated message would not match.
        std::size_t const sizes[] = {1000, 1001, 2999, 0};
        Buffer m = server.receiveMessage(pt::seconds(20));
        EXPECT_TRUE(matches(m, channelpattern::bytes(i, sizes[i]))) << "message " << i << " size " << m.size();
    }
    Buffer kept = server.receiveMessage(pt::seconds(20));
    EXPECT_TRUE(matches(kept, channelpattern::bytes(4, 5)));
    EXPECT_TRUE(kept.isShallowRef()) << "a single fragment is handed out in place";
    Buffer detached = server.receiveMessage(pt::seconds(20));
    EXPECT_TRUE(kept.empty()) << "the next receive empties a kept message";
    // Detaching must come before the next receive, which empties a message still held as a
    // reference into the queue, as just seen with kept.
    detached.detach();
    Buffer last = server.receiveMessage(pt::seconds(20));
    EXPECT_TRUE(matches(detached, channelpattern::bytes(5, 6))) << "a detached message survives";
    EXPECT_TRUE(matches(last, channelpattern::bytes(6, 7)));
    // Sending a received message back does not empty it.
    EXPECT_EQ(server.sendMessage(last, true), 1u);
    EXPECT_TRUE(matches(last, channelpattern::bytes(6, 7)));
    for (char const* sent : {"sent 1", "sent 2", "sent 3", "sent 1", "sent 1", "sent 1", "sent 1"})
        EXPECT_EQ(sender.line(), sent);
    EXPECT_EQ(sender.line(), "echo 7 same");
    EXPECT_EQ(sender.wait(), 0);
}

TEST(ChannelMessages, BadFlagsGiveAnEmptyMessageThenTrafficGoesOn) {
    std::string const name = segmentName();
    Channel server(name, ServerRole, {1065, 1065});
    Peer peer({"badflag", name});
    // The malformed record costs one empty result and must leave the queue usable: the next
    // receive returns the proper message sent after it.
    EXPECT_TRUE(server.receiveMessage(pt::seconds(10)).empty());
    EXPECT_EQ(std::string(server.receiveMessage(pt::seconds(10))), "after");
    EXPECT_EQ(peer.line(), "sent 1");
    EXPECT_EQ(peer.wait(), 0);
}

TEST(ChannelMessages, StalledSenderGivesWhatCameAfterTheTimeout) {
    std::string const name = segmentName();
    Channel server(name, ServerRole, {1065, 1065});
    Peer peer({"stall", name, "6500"});
    std::vector<std::uint8_t> const whole = channelpattern::bytes(0, 2500);
    auto const start = std::chrono::steady_clock::now();
    // The 2500 bytes travel as 1000 + 1000 + 500. With the sender stalled after the first
    // fragment, the receive gives up after its 5 seconds and hands over the 1000 bytes it has. The
    // upper bound of 6400 ms lies below the 6500 given to the peer.
    Buffer first = server.receiveMessage(pt::seconds(5));
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(6400));
    EXPECT_TRUE(matches(first, {whole.begin(), whole.begin() + 1000}));
    // The late fragments come as a message of their own, 1500 bytes long, although the receiver
    // has already given away their beginning.
    Buffer rest = server.receiveMessage(pt::seconds(20));
    EXPECT_TRUE(matches(rest, {whole.begin() + 1000, whole.end()}));
    EXPECT_EQ(peer.line(), "first");
    EXPECT_EQ(peer.line(), "rest");
    EXPECT_EQ(peer.wait(), 0);
}

TEST(ChannelMessages, ReceiveTimeoutZeroLooksOnce) {
    std::string const name = segmentName();
    Channel server(name, ServerRole, {4096, 4096});
    Channel client(name, ClientRole, {0, 0});
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.receiveMessage(pt::milliseconds(0)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The empty second buffer adds nothing to the count, unlike an empty message given to
    // sendMessage, which takes one fragment.
    EXPECT_EQ(client.sendMessages(Buffer("one"), Buffer()), 1u);
    EXPECT_EQ(std::string(server.receiveMessage(pt::milliseconds(0))), "one");
    EXPECT_TRUE(server.receiveMessage(pt::milliseconds(0)).empty());
}

TEST(ChannelHandshake, SameUserShakesHandsAnotherDoesNot) {
    {
        std::string const name = segmentName();
        Channel server(name, ServerRole, {4096, 4096});
        Peer client({"handshake", name});
        // The server listens first and answers afterwards; the client's printed result depends on
        // that answer.
        EXPECT_TRUE(server.receiveHandshake(pt::milliseconds(2000), 5));
        EXPECT_GT(server.sendHandshake(), 0u);
        EXPECT_EQ(client.line(), "handshake 1");
        EXPECT_EQ(client.wait(), 0);
    }
    {
        // A server whose reply names another user: the client refuses it.
        std::string const name = segmentName();
        Channel server(name, ServerRole, {4096, 4096});
        Peer client({"handshake", name});
        EXPECT_TRUE(server.receiveHandshake(pt::milliseconds(2000), 5));
        std::string const user = Channel::getUserString();
        // The reply has the expected form but a user number one higher than the real one, so the
        // refusal can come from nothing but the user comparison.
        std::string const forged = "FXOKAY," + std::to_string(std::stoll(user) + 1);
        EXPECT_EQ(server.sendMessage(Buffer(forged), true), 1u);
        EXPECT_EQ(client.line(), "handshake 0");
        EXPECT_EQ(client.wait(), 0);
    }
}

TEST(ChannelLoad, EightSendersTenThousandMessagesEach) {
    constexpr std::size_t kSenders = 8, kMessages = 10000;
    // Declared before peers so that it is destroyed after them: the peers are killed and reaped
    // while their segments still exist.
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<std::unique_ptr<Peer>> peers;
    for (std::size_t s = 0; s < kSenders; ++s) {
        std::string const name = segmentName();
        channels.push_back(std::make_unique<Channel>(name, ServerRole, BufferSizes{1065, 1065}));
        peers.push_back(std::make_unique<Peer>(
            std::vector<std::string>{"load", name, std::to_string(s), std::to_string(kMessages)}));
    }
    // Each thread touches its own channel and its own elements, so no lock is needed, and the
    // counts are read after the joins.
    std::vector<std::size_t> received(kSenders), wrong(kSenders), lost(kSenders);
    std::vector<std::thread> threads;
    for (std::size_t s = 0; s < kSenders; ++s)
        threads.emplace_back([&, s] {
            for (std::size_t i = 0; i < kMessages; ++i) {
                Buffer m = channels[s]->receiveMessage(pt::seconds(60));
                // An empty result means that 60 seconds passed without a message. The thread then
                // books all the rest as lost instead of waiting again for each.
                if (m.empty()) {
                    lost[s] = kMessages - i;
                    return;
                }
                ++received[s];
                if (!matches(m, channelpattern::loadMessage(s, i))) ++wrong[s];
            }
        });
    for (auto& t : threads) t.join();
    for (std::size_t s = 0; s < kSenders; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(lost[s], 0u);
        EXPECT_EQ(received[s], kMessages);
        EXPECT_EQ(wrong[s], 0u) << "out of order or altered";
        EXPECT_EQ(peers[s]->line(), "failed 0");
        EXPECT_EQ(peers[s]->wait(), 0);
    }
}

}  // namespace

}  // namespace fxx::Channel_test
