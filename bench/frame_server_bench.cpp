// One 3840x2160 float RGBA frame ("geti") from the frame server to the browser's side over the
// real socket and shared block, beside the yardstick of two memcpys of its bytes (into the block,
// out of it) in the same run. The transport adds one header and one acknowledgement per 16 MiB
// chunk to those two copies; it should stay within 1.5 times the yardstick.
//
//   build-*/bench/frame_server_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/PosixIPC.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

boost::intrusive_ptr<fxx::Image> frame() {
    static boost::intrusive_ptr<fxx::Image> const image = [] {
        boost::intrusive_ptr<fxx::Image> im(new fxx::Image(kWidth, kHeight, fxx::Image::kFormat_Float,
                                                           fxx::Image::kChannelMask_RGBA));
        std::uint64_t const n = im->byteSize();
        for (std::uint64_t i = 0; i < n; ++i) im->data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        return im;
    }();
    return image;
}

class FrameDelegate final : public Server::Delegate {
public:
    void log(char const*) override {}
    boost::intrusive_ptr<fxx::Image> getImage(KyrServerProtocol::GetImageMessage const&) override { return frame(); }
};

KyrServerProtocol::Message request() {
    KyrServerProtocol::GetImageMessage m;
    KyrServerProtocol::setText(m.id, "input");
    m.format = fxx::Image::kFormat_Float;
    m.channels = fxx::Image::kChannelMask_RGBA;
    return KyrServerProtocol::Message::of(m);
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame()->byteSize()));
}

void BM_GetImageOverTheTransport(benchmark::State& state) {
    std::string const name = "frame_server_bench." + std::to_string(::getpid());
    PosixIPC server(PosixIPC::kRole_Server);
    FrameDelegate delegate;
    server.setDelegate(&delegate);
    if (!server.listen(name.c_str())) {
        state.SkipWithError("the server cannot listen (no private temporary folder?)");
        return;
    }
    frame();
    std::thread serving([&] { server.run(1000); });
    PosixIPC client(PosixIPC::kRole_Client);
    if (!client.connect(name.c_str())) {
        state.SkipWithError("the client cannot connect");
        serving.join();
        return;
    }
    for (auto _ : state) {
        client.send(request());
        auto image = client.receiveImage();
        if (!image) {
            state.SkipWithError("no frame arrived");
            break;
        }
        benchmark::DoNotOptimize(image->data);
    }
    client.close();
    serving.join();
    setBytes(state);
}
BENCHMARK(BM_GetImageOverTheTransport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: into a 16 MiB block and out to a frame of the receiver's, chunk by chunk; the
// receiver's frame is new each time, as the transport's is.
void BM_TwoMemcpys(benchmark::State& state) {
    std::vector<unsigned char> block(16u << 20);
    auto const source = frame();
    std::size_t const total = std::size_t(source->byteSize());
    for (auto _ : state) {
        boost::intrusive_ptr<fxx::Image> target(
            new fxx::Image(kWidth, kHeight, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA));
        for (std::size_t at = 0; at < total; at += block.size()) {
            std::size_t const n = std::min(block.size(), total - at);
            std::memcpy(block.data(), source->data + at, n);
            std::memcpy(target->data + at, block.data(), n);
        }
        benchmark::DoNotOptimize(target->data);
    }
    setBytes(state);
}
BENCHMARK(BM_TwoMemcpys)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
