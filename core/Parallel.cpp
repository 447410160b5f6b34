#include "core/Parallel.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <sched.h>

namespace fxx {

namespace {

// One call's bands that pool workers may take. Bands are claimed by index under the pool's lock,
// so no worker ever holds a batch without a claimed band: once every band is finished the caller
// may drop the batch.
struct Batch {
    Parallel::BandFn fn;
    void* ctx;
    int first;
    int height;
    int count;  // bands handed to the pool (all but the caller's last one)
    int next = 0;  // next unclaimed band; guarded by the pool's lock
    int done = 0;  // finished bands; guarded by `mutex`
    std::mutex mutex;
    std::condition_variable finished;
    std::exception_ptr error;

    void runBand(int index) {
        int b = first + index * height;
        std::exception_ptr failure;
        try {
            fn(ctx, b, b + height);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (failure && !error) error = failure;
        if (++done == count) finished.notify_all();
    }
};

class Pool {
public:
    static Pool& get() {
        // Never destroyed: workers stay parked while static destructors run.
        static Pool* pool = new Pool();
        return *pool;
    }

    bool hasWorkers() const { return workers_ > 0; }

    // One worker is woken, and each worker that takes a band wakes the next while bands are left:
    // bands of a few microseconds (the rows of a small tile) are mostly worked by the caller before
    // a woken worker arrives, so a call no longer costs a wake-up of every worker, while long bands
    // have every worker busy a few wake-ups later.
    void submit(Batch* batch) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(batch);
        }
        wake_.notify_one();
    }

    // Claims the next band of the batch for the calling thread, or -1 when every band is claimed
    // (the batch then leaves the queue).
    int claim(Batch* batch) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (batch->next < batch->count) {
            int index = batch->next++;
            if (batch->next == batch->count) remove(batch);
            return index;
        }
        remove(batch);
        return -1;
    }

private:
    Pool() {
        int count = Parallel::hardwareThreads() - 1;
        for (int i = 0; i < count; ++i) {
            try {
                std::thread([this] { work(); }).detach();
                ++workers_;
            } catch (std::exception const&) {
                break;  // fewer workers: the calling threads do the rest
            }
        }
    }

    void remove(Batch* batch) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (*it == batch) {
                queue_.erase(it);
                return;
            }
        }
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty(); });
            Batch* batch = queue_.front();
            int index = batch->next++;
            if (batch->next >= batch->count) queue_.pop_front();
            bool const more = !queue_.empty();
            lock.unlock();
            if (more) wake_.notify_one();
            batch->runBand(index);
            lock.lock();
        }
    }

    int workers_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Batch*> queue_;
};

}  // namespace

namespace {
thread_local bool tInline = false;
}  // namespace

Parallel::Inline::Inline() : previous_(tInline) { tInline = true; }
Parallel::Inline::~Inline() { tInline = previous_; }

int Parallel::hardwareThreads() {
    // The processors this process may run on, not all the machine has: a host that confines the
    // service to some cores (a container's limit, `taskset`) would otherwise get more bands than
    // cores, and the last round of bands would run with most cores idle.
    static int const count = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
        unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : int(n);
    }();
    return count;
}

int Parallel::bandHeight(int first, int end, int workers, int minimumHeight) {
    int n = workers < 0 ? hardwareThreads() : workers + 1;
    int height = (end - first) / n;
    if (height < minimumHeight) height = minimumHeight;
    if (height < 2) height = 1;
    return height;
}

std::vector<Parallel::Band> Parallel::bands(int first, int end, int workers, int minimumHeight) {
    std::vector<Band> result;
    if (end <= first) return result;
    int height = bandHeight(first, end, workers, minimumHeight);
    int row = first;
    for (; row < end - height; row += height) result.push_back({row, row + height});
    result.push_back({row, end});
    return result;
}

void Parallel::run(int first, int end, int workers, int minimumHeight, BandFn fn, void* ctx) {
    if (end <= first) return;
    int height = bandHeight(first, end, workers, minimumHeight);
    // Bands before the last: every one exactly `height` rows.
    int count = 0;
    int last = first;
    while (last < end - height) {
        last += height;
        ++count;
    }
    Pool& pool = Pool::get();
    if (count == 0 || !pool.hasWorkers() || tInline) {
        fn(ctx, first, end);
        return;
    }
    Batch batch;
    batch.fn = fn;
    batch.ctx = ctx;
    batch.first = first;
    batch.height = height;
    batch.count = count;
    pool.submit(&batch);

    std::exception_ptr callerError;
    try {
        fn(ctx, last, end);
    } catch (...) {
        callerError = std::current_exception();
    }
    // Work our own bands that no worker has taken yet, then wait for the ones in flight.
    for (int index; (index = pool.claim(&batch)) >= 0;) batch.runBand(index);
    {
        std::unique_lock<std::mutex> lock(batch.mutex);
        batch.finished.wait(lock, [&] { return batch.done == batch.count; });
    }
    if (callerError) std::rethrow_exception(callerError);
    if (batch.error) std::rethrow_exception(batch.error);
}

}  // namespace fxx
