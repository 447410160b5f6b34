// Worker shares of the engine's frame jobs. The split is fixed by the share's index alone, so a job
// gives the same result on any number of pool workers, or on the calling thread alone.
#include <exception>
#include <system_error>
#include <thread>

#include "core/Parallel.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {
// First element and length of share `index` of n elements over k workers (k below 1 counts as 1).
void shareOf(int index, int workers, int n, int& start, int& count) {
    int k = workers < 1 ? 1 : workers;
    int q = n / k;
    start = index * q;
    count = index == k - 1 ? n - q * (k - 1) : q;
}
}  // namespace

CorvThread::CorvThread(int index, int workers, int n) {
    shareOf(index, workers, n, start, count);
    width = 1;
    height = count;
}

CorvThread::CorvThread(int index, int workers, int w, int h, bool rows) {
    is_2d = true;
    by_rows = rows;
    shareOf(index, workers, rows ? h : w, start, count);
    width = rows ? w : count;
    height = rows ? count : h;
}

CorvThread::~CorvThread() { WaitForExit(); }

void* CorvThread::CorvThreadCallbackFunc(void* worker) {
    try {
        static_cast<CorvThread*>(worker)->run();
    } catch (...) {
        // A share that fails leaves its part of the output incomplete; nothing is reported.
    }
    return nullptr;
}

void CorvThread::StartThread() {
    if (thread) return;
    try {
        thread = new std::thread(CorvThreadCallbackFunc, this);
    } catch (std::exception const&) {
        // No thread to be had: the share runs here, and there is nothing to join.
        thread = nullptr;
        CorvThreadCallbackFunc(this);
    }
}

void CorvThread::WaitForExit() {
    auto* t = static_cast<std::thread*>(thread);
    if (!t) return;
    if (t->joinable()) t->join();
    delete t;
    thread = nullptr;
}

void CorvThread::runShares(CorvThread* const* workers, int count) {
    if (!workers || count <= 0) return;
    Parallel::forEachTask(count, [workers](int i) {
        if (workers[i]) CorvThreadCallbackFunc(workers[i]);
    });
}

}  // namespace fxx::corvale
