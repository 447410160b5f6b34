// fuzz-links: fxx_ipc
// A client's receive reads whatever the server side left in the segment: any header fields
// (validity word, offsets, capacities, indices) and any records (lengths, fragment flags, bytes)
// must give a refused open, an empty message or a message inside the segment, never a read or
// write outside the mapping. The header's synchronisation objects are left alone: a peer that
// scribbles over them can stall this side (its waits are bounded) but not make it read astray.
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ipc/Channel.h"

using namespace fxx::IPC;

namespace {

constexpr std::uint64_t kArea = 1065;

struct Fields {
    std::uint32_t magic;
    std::int32_t clientPid, serverPid;
    std::uint64_t c2sOffset;
    CircularQueueIndices c2s;
    std::uint64_t s2cOffset;
    CircularQueueIndices s2c;
};

Channel& server() {
    static std::unique_ptr<Channel> channel =
        std::make_unique<Channel>("/fxx-chfuzz-" + std::to_string(::getpid()), ServerRole, BufferSizes{kArea, kArea});
    return *channel;
}

void put(SharedHeader& h, Fields const& f) {
    h.magic = f.magic;
    h.clientPid = f.clientPid;
    h.serverPid = f.serverPid;
    h.clientToServerOffset = f.c2sOffset;
    h.clientToServerIndices = f.c2s;
    h.serverToClientOffset = f.s2cOffset;
    h.serverToClientIndices = f.s2c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Channel& s = server();
    SharedHeader& h = s.header();
    auto* const base = reinterpret_cast<std::uint8_t*>(&h);
    Fields const fresh{kSharedMagic, 0, ::getpid(), sizeof(SharedHeader), {kArea, kArea, 0, 0},
                       sizeof(SharedHeader) + kArea, {kArea, kArea, 0, 0}};
    // The input: one byte choosing which header fields come from it (the others stay sound, so
    // that the records behind a valid header are reached), the fields, then the server-to-client
    // area (records as the server would have written them).
    if (size < 1) return 0;
    std::uint8_t const choose = data[0];
    ++data;
    --size;
    Fields given = fresh;
    std::size_t const head = std::min(size, sizeof(Fields));
    std::memcpy(&given, data, head);
    Fields f = fresh;
    if (choose & 1) f.magic = given.magic;
    if (choose & 2) f.c2sOffset = given.c2sOffset, f.s2cOffset = given.s2cOffset;
    if (choose & 4) f.c2s = given.c2s;
    if (choose & 8) f.s2c = given.s2c;
    std::memset(base + sizeof(SharedHeader), 0, 2 * kArea);
    if (size > head)
        std::memcpy(base + sizeof(SharedHeader) + kArea, data + head, std::min<std::size_t>(size - head, kArea));
    put(h, f);
    try {
        Channel client(s.getName(), ClientRole, BufferSizes{0, 0});
        for (int i = 0; i < 4; ++i) {
            Buffer m = client.receiveMessage(boost::posix_time::milliseconds(0));
            if (!m.empty()) {
                volatile std::uint8_t first = m[0], last = m.back();
                (void)first;
                (void)last;
            }
        }
    } catch (std::exception const&) {
    }
    put(h, fresh);
    return 0;
}
