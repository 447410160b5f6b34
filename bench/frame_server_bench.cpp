// One 3840x2160 float RGBA frame ("geti") from the frame server to the browser's side over the
// real socket and shared block, beside the yardstick of two memcpys of its bytes (into the block,
// out of it into a frame the receiver reuses) in the same run. The receiver takes its frames from
// its pool as the transport's client does (each frame let go of before the next); the transport
// adds one header and one acknowledgement per 16 MiB chunk to those two copies, and should stay
// within 1.5 times the yardstick. The copies into a fresh frame each time are timed beside them:
// what a receiver without a pool pays in page faults.
//
//   build-*/bench/frame_server_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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

// The yardstick: into a 16 MiB block and out to the receiver's frame, chunk by chunk; the
// receiver's frame is made once and filled again each time, as the transport's pool does.
void twoMemcpys(benchmark::State& state, bool freshFrame) {
    std::vector<unsigned char> block(16u << 20);
    auto const source = frame();
    std::size_t const total = std::size_t(source->byteSize());
    boost::intrusive_ptr<fxx::Image> target;
    for (auto _ : state) {
        if (freshFrame || !target)
            target.reset(new fxx::Image(kWidth, kHeight, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA));
        for (std::size_t at = 0; at < total; at += block.size()) {
            std::size_t const n = std::min(block.size(), total - at);
            std::memcpy(block.data(), source->data + at, n);
            std::memcpy(target->data + at, block.data(), n);
        }
        benchmark::DoNotOptimize(target->data);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
void BM_TwoMemcpys(benchmark::State& state) { twoMemcpys(state, false); }
BENCHMARK(BM_TwoMemcpys)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_TwoMemcpysIntoAFreshFrame(benchmark::State& state) { twoMemcpys(state, true); }
BENCHMARK(BM_TwoMemcpysIntoAFreshFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's fastest wall time per iteration.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                if (auto at = name.find('/'); at != std::string::npos) name.erase(at);
                auto [it, fresh] = times.emplace(name, r.GetAdjustedRealTime());
                if (!fresh) it->second = std::min(it->second, r.GetAdjustedRealTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto const transport = reporter.times.find("BM_GetImageOverTheTransport");
    auto const yardstick = reporter.times.find("BM_TwoMemcpys");
    if (transport != reporter.times.end() && yardstick != reporter.times.end() && yardstick->second > 0) {
        double const ratio = transport->second / yardstick->second;
        std::printf("\nthe transport %.2f ms, two memcpys into a reused frame %.2f ms: %.2fx (target <= 1.5x: %s)\n",
                    transport->second, yardstick->second, ratio, ratio <= 1.5 ? "met" : "NOT MET");
    }
    return 0;
}
