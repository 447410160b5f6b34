// A 3840x2160 float RGBA frame through the shared-memory channel (server to client, one process,
// two threads) against two memcpy's of its bytes in the same run: the channel copies once into
// the queue and hands the record to the receiver in place.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Channel.h"

namespace {

constexpr std::size_t kFrameBytes = std::size_t(3840) * 2160 * 4 * sizeof(float);

void BM_TwoMemcpys(benchmark::State& state) {
    std::vector<std::uint8_t> a(kFrameBytes, 1), b(kFrameBytes), c(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kFrameBytes);
        std::memcpy(c.data(), b.data(), kFrameBytes);
        benchmark::DoNotOptimize(c.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_TwoMemcpys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameThroughChannel(benchmark::State& state) {
    using namespace fxx::IPC;
    std::string const name = "/fxx-chbench-" + std::to_string(::getpid());
    BufferSizes const sizes{4096, kFrameBytes + 4096};
    Channel server(name, ServerRole, sizes);
    Channel client(name, ClientRole, {0, 0});
    std::vector<std::uint8_t> frame(kFrameBytes, 1);
    Buffer const message(frame.data(), frame.size());
    // The receiver takes frames as they come; each receive lets the previous frame's record go,
    // which makes room for the next send.
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> wrong{0};
    std::thread receiver([&] {
        while (!stop.load()) {
            Buffer received = client.receiveMessage(boost::posix_time::milliseconds(200));
            if (received.empty()) continue;
            if (received.size() != kFrameBytes) ++wrong;
            benchmark::DoNotOptimize(received.data()[kFrameBytes - 1]);
        }
    });
    for (auto _ : state)
        if (server.sendMessage(message, true) != 1) state.SkipWithError("send failed");
    stop = true;
    receiver.join();
    if (wrong.load()) state.SkipWithError("frame altered");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_FrameThroughChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
