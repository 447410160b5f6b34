// fuzz-links: fxx_ipc
// The frame server reads whatever the browser process sends: any byte stream on its connection
// (requests, chunk headers of a blob it receives, acknowledgements it awaits) must be answered or
// refused without reading or writing outside its buffers, the shared block or the targets it
// allocates. The first byte chooses whether the stream starts inside a "setd" transfer (the header
// then comes from the input) or at a request.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc/PosixIPC.h"
#include "tests/fuzz/FrameServerFuzz.h"

namespace {

using namespace KyrServerProtocol;

// Answers with small real payloads, so that the transfers and their acknowledgements run.
class Delegate final : public Server::Delegate {
public:
    void log(char const*) override {}
    fxx::StringBuffer getData(fxx::String const&) override { return fxx::StringBuffer::fromData("host", 4); }
    boost::intrusive_ptr<fxx::Image> getImage(GetImageMessage const& request) override {
        if (request.flags & 2) return nullptr;
        fxx::Image::Descriptor d{fxx::Size{3, 2}, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA,
                                 fxx::Image::ALPHA_STRAIGHT, fxx::Box{0, 0, 3, 2}};
        boost::intrusive_ptr<fxx::Image> im(new fxx::Image(d));
        std::memset(im->data, 7, std::size_t(im->byteSize()));
        return im;
    }
    boost::intrusive_ptr<fxx::Audio> getAudio(GetAudioMessage const&) override {
        fxx::Audio::Descriptor d;
        d.channels = 1;
        d.sampleCount = 5;
        return new fxx::Audio(d);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    unsigned char* const block = framefuzz::block();
    if (size < 1 || !block) return 0;
    bool const inTransfer = data[0] & 1;
    ++data;
    --size;
    int fds[2];
    if (!framefuzz::feed(data, size, fds)) return 0;
    {
        PosixIPC server(PosixIPC::kRole_Server, fds[0], block);
        server.setTimeoutMs(50);
        server.setMaxReceivedData(1 << 20);
        Delegate delegate;
        server.setDelegate(&delegate);
        if (inTransfer) {
            SetDataMessage header;
            std::memcpy(&header, data, std::min(size, sizeof header));
            server.receiveData(header);
        }
        server.serve(50);
    }
    ::close(fds[1]);
    return 0;
}
