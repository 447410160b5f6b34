#pragma once
// The one parallel-for shape of all CPU pixel work: a range of rows is cut into contiguous bands
// of equal height before anything runs; every band but the last goes to a worker, the calling
// thread works the last band itself, and the call returns when every band is done.
//
// Bands run on a persistent pool of workers (hardware threads less one) rather than on threads
// started per call: the split, and therefore which rows a band holds, is exactly the same, only
// the cost of starting threads is gone. A caller waiting for its bands works its own queued bands,
// so a row body may itself run bands (nested calls) without deadlock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace fxx {

class Parallel {
public:
    // A band of rows [begin, end).
    struct Band {
        int begin;
        int end;
        bool operator==(Band const&) const = default;
    };

    // Number of logical processors the platform reports (1 when it reports none).
    static int hardwareThreads();

    // Band height for a range: (end - first) / n, raised to minimumHeight, and 1 when below 2;
    // n is workers + 1, or the hardware thread count when workers is negative.
    static int bandHeight(int first, int end, int workers = -1, int minimumHeight = 1);

    // The fewest rows of `values` numbers each worth a band of their own, for minimumHeight: a band
    // of fewer than some 16,000 numbers takes less time to work than to hand to a worker and wait
    // for (a small tile's rows), so such a range runs on the calling thread.
    static int rowsWorthABand(std::int64_t values) {
        return values <= 0 ? 1 : int(std::clamp<std::int64_t>((16384 + values - 1) / values, 1, 1 << 20));
    }

    // The bands a call would run, in order; the last one is the calling thread's.
    static std::vector<Band> bands(int first, int end, int workers = -1, int minimumHeight = 1);

    // Runs body(begin, end) for every band of [first, end). Rows of one band are contiguous, so a
    // body can keep per-band state (pointers, scratch rows) across its rows.
    template <class Body>
    static void forEachBand(int first, int end, Body&& body, int workers = -1, int minimumHeight = 1) {
        using Fn = std::remove_reference_t<Body>;
        run(first, end, workers, minimumHeight,
            [](void* ctx, int b, int e) { (*static_cast<Fn*>(ctx))(b, e); }, &body);
    }

    // Runs body(row) for every row of [first, end), each band in ascending row order.
    template <class Body>
    static void forEachRow(int first, int end, Body&& body, int workers = -1, int minimumHeight = 1) {
        forEachBand(
            first, end,
            [&body](int b, int e) {
                for (int row = b; row < e; ++row) body(row);
            },
            workers, minimumHeight);
    }

    // While one lives on a thread, every call made on that thread runs its whole range there, in
    // order, as one band: for work already split among the pool (bands of a frame, one task each),
    // whose own row loops would otherwise queue bands of bands behind the other tasks.
    class Inline {
    public:
        Inline();
        ~Inline();
        Inline(Inline const&) = delete;
        Inline& operator=(Inline const&) = delete;

    private:
        bool previous_;
    };

    // The untyped band callback the templates reduce to.
    using BandFn = void (*)(void* ctx, int begin, int end);
    // Runs body(i) for i in [0, count): one task per index, the calling thread taking the last.
    // For passes that give each thread its own slice of working memory.
    template <class Body>
    static void forEachTask(int count, Body&& body) {
        forEachBand(
            0, count,
            [&body](int b, int e) {
                for (int i = b; i < e; ++i) body(i);
            },
            count - 1);
    }

    // Runs body(begin, end) for the bands of `height` rows of [first, end) (the last one shorter),
    // one task a band, each taken by whichever thread comes free: for rows whose work differs
    // widely, where equal shares would leave the threads with the lightest waiting on the heaviest.
    template <class Body>
    static void forEachBandOf(int height, int first, int end, Body&& body) {
        if (end <= first) return;
        forEachTask((end - first + height - 1) / height, [&](int i) {
            int const begin = first + i * height;
            body(begin, end - begin < height ? end : begin + height);
        });
    }

    // Runs body(claim) on `threads` threads (no more than there are chunks), where claim(begin, end)
    // hands the calling thread the next chunk of `chunk` indices of [0, count) and is false once
    // none is left: whichever thread comes free takes the next chunk, and each thread keeps what
    // body holds (its working memory) across the chunks it takes. For passes whose chunks cost
    // unequal work and each need working memory too large to make a chunk.
    template <class Body>
    static void forEachClaim(int threads, int count, int chunk, Body const& body) {
        if (count <= 0) return;
        int const chunks = (count + chunk - 1) / chunk;
        std::atomic<int> next{0};
        forEachTask(std::max(1, std::min(chunks, threads)), [&](int) {
            body([&](int& begin, int& end) {
                int const c = next.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks) return false;
                begin = c * chunk;
                end = std::min(count, begin + chunk);
                return true;
            });
        });
    }

private:
    static void run(int first, int end, int workers, int minimumHeight, BandFn fn, void* ctx);
};

}  // namespace fxx
