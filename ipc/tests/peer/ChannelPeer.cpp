// The other process of the channel tests: started by the tests with an argument vector
//   <mode> <segment name> [arguments...]
// it opens the segment the test created as a client (or creates one as a server in "serve"), does
// one scripted thing, reports on standard output one line per observation and exits 0.
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Channel.h"
#include "ipc/tests/peer/ChannelPattern.h"

using namespace fxx::IPC;
namespace pt = boost::posix_time;

namespace {

void say(std::string const& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string const mode = argv[1];
    char const* const name = argv[2];
    try {
        if (mode == "raw-reader") {
            // Reads the records themselves, without reassembly: "<payload length> <flags>".
            Channel channel(name, ClientRole, {0, 0});
            int const count = std::atoi(argv[3]);
            for (int i = 0; i < count;) {
                std::uint8_t const* p = nullptr;
                std::size_t const n = channel.recvQueue().read(&p, nullptr);
                if (n == 0) {
                    channel.waitForNotification(Channel::Read, pt::microsec_clock::universal_time() + pt::milliseconds(20));
                    continue;
                }
                say(std::to_string(n) + " " + std::to_string(p[0]));
                channel.recvQueue().remove();
                channel.notifyInternal(Channel::Read);
                ++i;
            }
        } else if (mode == "send") {
            // Sends messages of the given sizes (the pattern of tag i), then waits for one echo.
            Channel channel(name, ClientRole, {0, 0});
            std::vector<std::size_t> sizes;
            for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                std::vector<std::uint8_t> const bytes = channelpattern::bytes(i, sizes[i]);
                say("sent " + std::to_string(channel.sendMessage(Buffer(bytes.data(), bytes.size()), true)));
            }
            Buffer echo = channel.receiveMessage(pt::seconds(20));
            std::vector<std::uint8_t> const last = channelpattern::bytes(sizes.size() - 1, sizes.back());
            bool const same = echo.size() == last.size() && std::memcmp(echo.data(), last.data(), last.size()) == 0;
            say("echo " + std::to_string(echo.size()) + (same ? " same" : " different"));
        } else if (mode == "stall") {
            // The first of three fragments, a pause longer than the receiver's timeout, the rest.
            Channel channel(name, ClientRole, {0, 0});
            std::vector<std::uint8_t> const bytes = channelpattern::bytes(0, 2500);
            Buffer b(bytes.data(), bytes.size());
            channel.sendFragment(b, 0, 1000, FragmentHeader{1}, true);
            say("first");
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
            channel.sendFragment(b, 1000, 1000, FragmentHeader{1}, true);
            channel.sendFragment(b, 2000, 500, FragmentHeader{2}, true);
            say("rest");
        } else if (mode == "badflag") {
            Channel channel(name, ClientRole, {0, 0});
            std::uint8_t const record[] = {4, 'b', 'a', 'd'};
            channel.sendQueue().insert(record, sizeof record, "");
            channel.notifyInternal(Channel::Write);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            say("sent " + std::to_string(channel.sendMessage(Buffer("after"), true)));
        } else if (mode == "handshake") {
            Channel channel(name, ClientRole, {0, 0});
            channel.sendHandshake();
            say(std::string("handshake ") + (channel.receiveHandshake(pt::milliseconds(2000), 3) ? "1" : "0"));
        } else if (mode == "serve") {
            // A server that lives until its client says "bye" (or 20 s), then tears the segment down.
            Channel channel(name, ServerRole, {4096, 8192});
            say("ready");
            Buffer m = channel.receiveMessage(pt::seconds(20));
            say("got " + std::string(m));
        } else if (mode == "say") {
            Channel channel(name, ClientRole, {0, 0});
            say("sent " + std::to_string(channel.sendMessage(Buffer(argv[3]), true)));
        } else if (mode == "load") {
            Channel channel(name, ClientRole, {0, 0});
            std::size_t const sender = std::strtoul(argv[3], nullptr, 10);
            std::size_t const count = std::strtoul(argv[4], nullptr, 10);
            std::size_t failed = 0;
            for (std::size_t i = 0; i < count; ++i) {
                std::vector<std::uint8_t> const bytes = channelpattern::loadMessage(sender, i);
                if (channel.sendMessage(Buffer(bytes.data(), bytes.size()), true) == 0) ++failed;
            }
            // Stay until the receiver has taken everything: the records live in the segment.
            say("failed " + std::to_string(failed));
        } else {
            return 2;
        }
    } catch (std::exception const& e) {
        say(std::string("error ") + e.what());
        return 1;
    }
    return 0;
}
