// fuzz-links: fxx_ipc
// The browser's side reads whatever the service answers: any answer stream (image, audio and data
// headers with their chunks, or anything else) must come to a target of the announced size or to
// nothing, never to a read or write outside the buffers, the shared block or the target. The first
// byte chooses which answer is awaited.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc/PosixIPC.h"
#include "tests/fuzz/FrameServerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    unsigned char* const block = framefuzz::block();
    if (size < 1 || !block) return 0;
    std::uint8_t const which = data[0];
    ++data;
    --size;
    int fds[2];
    if (!framefuzz::feed(data, size, fds)) return 0;
    {
        PosixIPC client(PosixIPC::kRole_Client, fds[0], block);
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
