#include "host/fxservice/TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "host/fxservice/Pipeline.h"

namespace fxservice {

namespace {

constexpr char kMark[] = ".fxservice-";
constexpr std::size_t kRandom = 6;  // mkstemp's characters

// The temporary files being written, removed when a signal ends the process: a few fixed slots a
// signal handler may read (0 free, 1 the file being made, 2 holding the file's path). A thread
// that makes a file counts itself in `g_making` first and makes none once `g_ending` is set; the
// handler sets `g_ending` first and waits for the count to fall to 0, so that every file made
// is in a slot when it looks.
struct TemporarySlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
TemporarySlot g_temporaries[16];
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

// Removal at the signals that end a run from outside, where the process has no handler of its own
// for them.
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

// The permissions a new file gets: read and write for all, less the process's mask, read once
// while the program loads (reading it takes setting it, which must not race with other threads'
// file creation).
mode_t const g_newFileMode = [] {
    mode_t const mask = ::umask(022);
    ::umask(mask);
    return mode_t(0666 & ~mask);
}();

std::pair<std::string, std::string> folderAndName(std::string const& path) {
    std::size_t const slash = path.find_last_of('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool mkstempCharacters(char const* text, std::size_t n) {
    if (std::strlen(text) != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

std::string sizeText(off_t bytes) {
    char text[32];
    if (bytes >= (off_t(1) << 30)) std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(1 << 30));
    else if (bytes >= (off_t(1) << 20)) std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1 << 20));
    else std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
    return text;
}

// The hidden files of one folder that may be temporaries of outputs, by the output's name, as
// the folder was when this run first wrote into it.
struct Leftover {
    std::string file;  // the name in the folder
    bool ours;         // of this version's pattern, else of the earlier one
};
std::mutex g_foldersMutex;
std::map<std::pair<dev_t, ino_t>, std::multimap<std::string, Leftover>> g_folders;

std::multimap<std::string, Leftover> readFolder(std::string const& folder) {
    std::multimap<std::string, Leftover> found;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return found;
    while (dirent* e = ::readdir(dir)) {
        std::string const file = e->d_name;
        if (file.size() < 2 + kRandom || file[0] != '.') continue;
        std::size_t const mark = file.rfind(kMark);
        if (mark != std::string::npos && mark > 1 && mkstempCharacters(file.c_str() + mark + sizeof kMark - 1, kRandom)) {
            found.emplace(file.substr(1, mark - 1), Leftover{file, true});
            continue;
        }
        std::size_t const dot = file.size() - kRandom - 1;
        if (file[dot] == '.' && dot > 1 && mkstempCharacters(file.c_str() + dot + 1, kRandom))
            found.emplace(file.substr(1, dot - 1), Leftover{file, false});
    }
    ::closedir(dir);
    return found;
}

// Removes a temporary no run holds any more (one of ours that nothing locks): true when removed.
bool removeIfStale(std::string const& path, off_t* size) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat held {}, named {};
    bool removed = false;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
        *size = held.st_size;
        removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);  // and the lock with it
    return removed;
}

}  // namespace

TemporaryFile::TemporaryFile(std::string const& path) {
    removeTemporariesAtSignals();
    auto const [folder, name] = folderAndName(path);
    std::string const pattern = folder + "." + name + kMark + std::string(kRandom, 'X');
    if (pattern.size() >= PATH_MAX) {
        error_ = ENAMETOOLONG;
        return;
    }
    // Made with the ending signals blocked on this thread, so that a handler never waits for it
    // on the thread that makes it; locked before anything else can find it unlocked for long,
    // and made again in the rare case that a later run's sweep removed it in between.
    for (int attempt = 0; attempt < 4 && fd_ < 0 && !error_; ++attempt) {
        sigset_t ending, before;
        sigemptyset(&ending);
        for (int const s : kEndingSignals) sigaddset(&ending, s);
        ::pthread_sigmask(SIG_BLOCK, &ending, &before);
        ++g_making;
        if (g_ending) {
            error_ = EINTR;
        } else {
            TemporarySlot* slot = nullptr;
            for (TemporarySlot& s : g_temporaries) {
                int free = 0;
                if (s.state.compare_exchange_strong(free, 1)) {
                    slot = &s;
                    break;
                }
            }
            std::string made = pattern;
            int const fd = ::mkostemp(made.data(), O_CLOEXEC);
            error_ = fd < 0 ? errno : 0;
            if (slot) {
                std::memcpy(slot->path, made.c_str(), made.size() + 1);
                slot->state = fd < 0 ? 0 : 2;
            }
            // (Where the file system takes no lock, a sweep cannot take one either: it removes
            // nothing there, and the file is written unlocked.)
            struct stat st {};
            if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0) {
                ::close(fd);
                if (slot) slot->state = 0;
            } else if (fd >= 0) {
                fd_ = fd;
                name_ = made;
                slot_ = slot;
            }
        }
        --g_making;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (fd_ >= 0) ::fchmod(fd_, g_newFileMode);
    else if (!error_) error_ = EAGAIN;
}

TemporaryFile::~TemporaryFile() {
    if (slot_) static_cast<TemporarySlot*>(slot_)->state = 0;
    if (fd_ >= 0) ::close(fd_);
}

void removeStaleTemporaries(std::string const& path) {
    auto const [folder, name] = folderAndName(path);
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return;
    std::vector<Leftover> mine;
    {
        std::lock_guard lock(g_foldersMutex);
        auto [at, fresh] = g_folders.try_emplace({st.st_dev, st.st_ino});
        if (fresh) at->second = readFolder(folder);
        auto const [first, last] = at->second.equal_range(name);
        for (auto it = first; it != last; ++it) mine.push_back(it->second);
        at->second.erase(first, last);
    }
    for (Leftover const& l : mine) {
        std::string const file = folder + l.file;
        off_t size = 0;
        if (l.ours) {
            if (removeIfStale(file, &size))
                reportLine("fxservice: removed " + file + " (" + sizeText(size) + "), left by a stopped render of " + path);
            continue;
        }
        struct stat old {};
        if (::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == ::geteuid() && (old.st_mode & 0777) == 0600)
            reportLine("fxservice: warning: " + file + " (" + sizeText(old.st_size) + ") may be left by a stopped render of " +
                       path + " (an earlier version's temporary file): remove it if it is not yours");
    }
}

}  // namespace fxservice
