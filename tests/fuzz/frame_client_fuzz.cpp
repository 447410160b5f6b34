// fuzz-links: fxx_ipc
// The browser's side reads whatever the service answers: any answer stream (image, audio and data
// headers with their chunks, or anything else) must come to a target of the announced size or to
// nothing, never to a read or write outside the buffers, the shared block or the target. The first
// byte chooses which answer is awaited.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc/PosixIPC.h"

namespace {

unsigned char* block() {
    static unsigned char* const b = static_cast<unsigned char*>(
        ::mmap(nullptr, PosixIPC::kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1 || !block() || block() == MAP_FAILED) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    std::uint8_t const which = data[0];
    ++data;
    --size;
    std::size_t written = 0;
    while (written < size) {
        ssize_t const n = ::send(fds[1], data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    {
        PosixIPC client(PosixIPC::kRole_Client, fds[0], block());
        client.setTimeoutMs(50);
        client.setMaxReceivedData(1 << 20);
        switch (which % 4) {
        case 0: {
            auto image = client.receiveImage();
            if (image && image->data) {
                // The target holds exactly what its data box announces.
                volatile std::uint8_t last = image->data[image->byteSize() - 1];
                (void)last;
            }
            break;
        }
        case 1: {
            std::uint32_t code = 0;
            fxx::StringBuffer const m = client.receive(code);
            if (code == KyrServerProtocol::kSetAudio && m.size() >= sizeof(KyrServerProtocol::SetAudioMessage))
                client.receiveAudio(KyrServerProtocol::Message(m.ptr(), m.size()).as<KyrServerProtocol::SetAudioMessage>());
            break;
        }
        case 2: client.getData(fxx::String("host_info")); break;
        default: client.Client::receiveStatus(); break;
        }
    }
    ::close(fds[1]);
    return 0;
}
