#include "host/fxservice/FrameWrite.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

namespace fxservice {

namespace {

// The temporary files being written, removed when a signal ends the process: a few fixed slots a
// signal handler may read (0 free, 1 the file being made, 2 holding the file's path). A thread
// that makes a file counts itself in `g_making` first and makes none once `g_ending` is set; the
// handler sets `g_ending` first and waits for the count to fall to 0, so that every file made
// is in a slot when it looks.
struct TemporarySlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
TemporarySlot g_temporaries[8];
std::atomic<int> g_making{0};
std::atomic<bool> g_ending{false};

int const kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporaries(int signal) {
    g_ending = true;
    for (int wait = 0; g_making.load() > 0 && wait < 10000; ++wait) {
        struct timespec const pause = {0, 100000};
        ::nanosleep(&pause, nullptr);
    }
    for (TemporarySlot& slot : g_temporaries)
        if (slot.state.load() == 2) ::unlink(slot.path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Removal at the signals that end a run from outside (interrupt, termination, hang-up), where the
// process has no handler of its own for them.
void removeTemporariesAtSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int const s : kEndingSignals) {
            struct sigaction old = {};
            if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
            struct sigaction now = {};
            now.sa_handler = removeTemporaries;
            sigemptyset(&now.sa_mask);
            ::sigaction(s, &now, nullptr);
        }
    });
}

// A new empty file beside `path` under a hidden name of its own (its name in `name`), held in a
// slot until destroyed (not held when all are taken: the file is then only not removed at a
// signal). The file is made with the ending signals blocked on this thread, so that a handler
// never waits for it on the thread that makes it.
class Temporary {
public:
    explicit Temporary(std::string const& path) {
        std::size_t const slash = path.find_last_of('/');
        name = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
               path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
        int fd = -1;
        sigset_t ending, before;
        sigemptyset(&ending);
        for (int const s : kEndingSignals) sigaddset(&ending, s);
        ::pthread_sigmask(SIG_BLOCK, &ending, &before);
        ++g_making;
        if (g_ending) {
            error = EINTR;
        } else {
            if (name.size() < PATH_MAX)
                for (TemporarySlot& slot : g_temporaries) {
                    int free = 0;
                    if (slot.state.compare_exchange_strong(free, 1)) {
                        slot_ = &slot;
                        break;
                    }
                }
            fd = ::mkstemp(name.data());
            error = fd < 0 ? errno : 0;
            if (slot_) {
                std::memcpy(slot_->path, name.c_str(), name.size() + 1);
                slot_->state = fd < 0 ? 0 : 2;
                if (fd < 0) slot_ = nullptr;
            }
        }
        --g_making;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (fd >= 0) {
            ::fchmod(fd, newFileMode());
            ::close(fd);
        }
    }
    ~Temporary() {
        if (slot_) slot_->state = 0;
    }
    Temporary(Temporary const&) = delete;
    Temporary& operator=(Temporary const&) = delete;

    std::string name;
    int error = 0;  // errno when the file could not be made

private:
    static mode_t newFileMode();

    TemporarySlot* slot_ = nullptr;
};

// The permissions a new file gets: read and write for all, less the process's mask, read once
// while the program loads (reading it takes setting it, which must not race with other threads'
// file creation).
mode_t const g_newFileMode = [] {
    mode_t const mask = ::umask(022);
    ::umask(mask);
    return mode_t(0666 & ~mask);
}();

mode_t Temporary::newFileMode() { return g_newFileMode; }

}  // namespace

std::optional<ExrCompression> parseExrCompression(std::string const& text) {
    if (text == "none") return ExrCompression::kNone;
    if (text == "zip") return ExrCompression::kZip;
    if (text == "piz") return ExrCompression::kPiz;
    if (text == "dwaa") return ExrCompression::kDwaa;
    return std::nullopt;
}

std::optional<OutputFormat> outputFormatOf(std::string const& path, Depth depth, bool asked, std::string* error) {
    std::string const ext = fileExtension(path);
    OutputFormat f;
    if (ext == "png") f.kind = FileKind::kPng;
    else if (ext == "jpg" || ext == "jpeg") f.kind = FileKind::kJpeg;
    else if (ext == "tif" || ext == "tiff") f.kind = FileKind::kTiff;
    else if (ext == "exr") f.kind = FileKind::kExr;
    else {
        if (error) *error = "cannot write " + path + ": " + kUnknownOutput;
        return std::nullopt;
    }
    f.sixteen = depth != Depth::k8;
    f.exrFloat = asked && depth == Depth::kFloat;
    return f;
}

bool writeFrame(IOSurfaceRef const& frame, std::string const& path, OutputFormat const& format, std::string* error) {
    auto failed = [&](std::string const& failure) {
        if (error) *error = "cannot write " + path + (failure.empty() ? "" : ": " + failure);
        return false;
    };
    if (!format.replace && ::access(path.c_str(), F_OK) == 0) return failed("the file exists (-n replaces no file)");
    removeTemporariesAtSignals();
    Temporary const held(path);
    if (held.error) return failed(std::strerror(held.error));
    std::string const& temporary = held.name;
    std::string failure;
    bool ok = false;
    switch (format.kind) {
    case FileKind::kPng: ok = detail::writePng(frame, temporary, format.sixteen, format.pngLevel, &failure); break;
    case FileKind::kJpeg: ok = detail::writeJpeg(frame, temporary, &failure); break;
    case FileKind::kTiff: ok = detail::writeTiff(frame, temporary, format.sixteen, &failure); break;
    case FileKind::kExr: ok = detail::writeExr(frame, temporary, format.exrFloat, format.exrCompression, &failure); break;
    }
    if (ok) {
        // -n: a file that appeared meanwhile is kept (the rename refuses to replace it).
        int const renamed = format.replace ? ::rename(temporary.c_str(), path.c_str())
                                           : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (renamed == 0) return true;
        failure = errno == EEXIST ? "the file exists (-n replaces no file)" : std::strerror(errno);
    }
    ::unlink(temporary.c_str());
    return failed(failure);
}

}  // namespace fxservice
