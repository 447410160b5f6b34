/*
 * Passes each item written to a Log on to its handlers, with the file handler as one of them.
 * Log::forward walks the list held by LogPrivate, which is both the owner of that list and the
 * file handler; a log made with a path puts its LogPrivate first in its own list. Number and
 * character defaults end in the text operation, where the file handler either writes to a stdio
 * file at once or gathers text until a line is complete. The g_log slot goes to a log made while
 * it is empty and is cleared when that log is destroyed.
 */
#include "core/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/String.h"
#include "core/System.h"

namespace fxx {

namespace {

std::atomic<Log*> g_log{nullptr};

// The exchange succeeds only while the slot holds null, so a later log leaves the current instance
// in place, even when two are made at once.
void becomeInstance(Log* log) {
    Log* none = nullptr;
    g_log.compare_exchange_strong(none, log);
}

template <class T>
LogHandler& formatted(LogHandler& handler, char const* format, T value) {
    // Room for the longest results: a 64-bit integer takes 20 characters and a terminator, and %g
    // with its six digits and exponent takes fewer.
    char text[80];
    std::snprintf(text, sizeof text, format, value);
    // Goes through the virtual text operation, so a handler that overrides only that one still
    // gets its numbers: 42 arrives as "42".
    return handler << static_cast<char const*>(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LogHandler defaults

LogHandler& LogHandler::operator<<(int value) { return formatted(*this, "%d", value); }
LogHandler& LogHandler::operator<<(long value) { return formatted(*this, "%ld", value); }
LogHandler& LogHandler::operator<<(long long value) { return formatted(*this, "%lld", value); }
LogHandler& LogHandler::operator<<(unsigned long value) { return formatted(*this, "%lu", value); }
LogHandler& LogHandler::operator<<(unsigned long long value) { return formatted(*this, "%llu", value); }
LogHandler& LogHandler::operator<<(float value) { return formatted(*this, "%g", static_cast<double>(value)); }
LogHandler& LogHandler::operator<<(double value) { return formatted(*this, "%lg", value); }

LogHandler& LogHandler::operator<<(char value) {
    // The second element ends the text; a zero character therefore arrives as an empty text.
    char text[2] = {value, 0};
    return *this << static_cast<char const*>(text);
}

// ---------------------------------------------------------------------------------------------
// The private part: the handler list and the file handler.

class LogPrivate : public LogHandler {
public:
    using LogHandler::operator<<;

    LogPrivate() = default;
    // Sets file_ or fd_, not both, and the other functions tell the two modes apart by them. When
    // opening fails both keep their initial values and operator<< drops what it gets.
    explicit LogPrivate(char const* path) {
        if (path && *path) {
            file_ = std::fopen(path, "wb");
            return;
        }
        // The shared file of every process of the user, appended to in whole lines, each with its
        // process's number.
        std::string const folder = stateFolder();
        if (folder.empty()) return;
        std::string const target = folder + "/.fxx.log";
        struct stat st;
        // Done before the open, so this process starts a new file. A process that already has the
        // old one open goes on writing to it under its new name, and an earlier ".1" is replaced.
        if (::stat(target.c_str(), &st) == 0 && st.st_size > kKeptBytes) ::rename(target.c_str(), (target + ".1").c_str());
        // O_APPEND puts each write at the end the file has at that moment, whichever process wrote
        // last; O_CLOEXEC keeps the descriptor out of programs started from here.
        fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        prefix_ = "[" + std::to_string(::getpid()) + "] ";
    }
    ~LogPrivate() override {
        if (file_) std::fclose(file_);
        if (fd_ >= 0) {
            // An unfinished last line gets its line feed here, or the next process's line would
            // run on from it.
            if (!pending_.empty()) writeLine(pending_ + "\n");
            ::close(fd_);
        }
    }

    LogHandler& operator<<(char const* text) override {
        // Read without the lock: both are set in the constructor and stay as they are until
        // destruction.
        if (!file_ && fd_ < 0) return *this;
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_) {
            std::fputs(text, file_);
            // Hands the item to the system now, so a crash of the process does not lose it in the
            // stdio buffer.
            std::fflush(file_);
            return *this;
        }
        // A line goes out when it is complete, in one write: the lines of processes writing at
        // once do not mix.
        for (char const* p = text; *p;) {
            // With "x" pending, the text "a\nb" writes "xa\n" and leaves "b" waiting.
            char const* end = std::strchr(p, '\n');
            if (!end) {
                pending_ += p;
                break;
            }
            pending_.append(p, std::size_t(end - p) + 1);
            writeLine(pending_);
            pending_.clear();
            p = end + 1;
        }
        return *this;
    }

    // The pointers are not owned. In a log with a path the first one is this object, so deleting
    // the list's entries would delete it twice.
    std::vector<LogHandler*> handlers;

private:
    // A file grown past this is kept once as ".fxx.log.1" when a process opens the log.
    static constexpr off_t kKeptBytes = off_t(8) << 20;

    // $XDG_STATE_HOME when it is absolute, else ~/.local/state; made when missing. Empty when
    // there is no such folder to be had.
    static std::string stateFolder() {
        char const* state = std::getenv("XDG_STATE_HOME");
        std::string folder = state && state[0] == '/' ? std::string(state) : std::string();
        if (folder.empty()) {
            std::string const home = System::getHomePath().str();
            if (home.empty()) return {};
            folder = home + "/.local/state";
        }
        // These forms report failure through the code instead of throwing. Only the folder test
        // that follows decides, so a failed creation does not matter if the folder is there.
        std::error_code failed;
        std::filesystem::create_directories(folder, failed);
        return std::filesystem::is_directory(folder, failed) ? folder : std::string();
    }

    void writeLine(std::string const& line) {
        std::string const whole = prefix_ + line;
        // One write may take only part of the line, so the loop goes on from where it stopped. An
        // interrupted call is repeated; another error gives up the rest of the line.
        for (std::size_t written = 0; written < whole.size();) {
            ssize_t const n = ::write(fd_, whole.data() + written, whole.size() - written);
            if (n <= 0 && errno != EINTR) return;
            if (n > 0) written += std::size_t(n);
        }
    }

    std::FILE* file_ = nullptr;
    int fd_ = -1;
    std::string prefix_, pending_;
    // Guards pending_ and keeps the writes of one text together.
    std::mutex mutex_;
};

// ---------------------------------------------------------------------------------------------
// Log

Log::Log(char const* path) : d_(new LogPrivate(path)) {
    d_->handlers.push_back(d_);
    becomeInstance(this);
}

// The file handler is made without a file and stays out of the list; it only holds the list here.
Log::Log(LogHandler* handler) : d_(new LogPrivate()) {
    if (handler) d_->handlers.push_back(handler);
    becomeInstance(this);
}

Log::Log(Log const& parent, char const* path) : d_(new LogPrivate(path)) {
    d_->handlers.push_back(d_);
    // The parent's own file handler dies with the parent: only the outside handlers are shared.
    for (LogHandler* h : parent.d_->handlers) {
        if (h != parent.d_) d_->handlers.push_back(h);
    }
    becomeInstance(this);
}

Log::~Log() {
    Log* self = this;
    // Clears the slot only if this log holds it, and before the delete, so instance() stops
    // answering with a log whose handlers are going. No other living log moves up; the next one
    // made takes the slot.
    g_log.compare_exchange_strong(self, nullptr);
    delete d_;
}

Log* Log::instance() noexcept { return g_log.load(); }

void Log::addHandler(LogHandler* handler) {
    if (handler) d_->handlers.push_back(handler);
}

void Log::removeHandler(LogHandler* handler) {
    if (!handler) return;
    auto& list = d_->handlers;
    list.erase(std::remove(list.begin(), list.end(), handler), list.end());
}

// T picks the handler's overload. No lock is held over the loop, so items that threads write at
// the same time can interleave, and each handler must guard its own state.
template <class T>
Log& Log::forward(T value) {
    for (LogHandler* h : d_->handlers) *h << value;
    return *this;
}

Log& Log::operator<<(char const* text) { return forward<char const*>(text ? text : "NULL"); }
Log& Log::operator<<(std::string const& text) { return forward<char const*>(text.c_str()); }
Log& Log::operator<<(String const& text) { return forward<char const*>(text.c_str()); }
Log& Log::operator<<(int value) { return forward(value); }
// LogHandler has no unsigned int operation, and without the cast the call would be ambiguous
// between the integer ones.
Log& Log::operator<<(unsigned int value) { return forward(static_cast<unsigned long>(value)); }
Log& Log::operator<<(long value) { return forward(value); }
Log& Log::operator<<(long long value) { return forward(value); }
Log& Log::operator<<(unsigned long value) { return forward(value); }
Log& Log::operator<<(unsigned long long value) { return forward(value); }
Log& Log::operator<<(float value) { return forward(value); }
Log& Log::operator<<(double value) { return forward(value); }
Log& Log::operator<<(char value) { return forward(value); }

// ---------------------------------------------------------------------------------------------
// LineAdapter

LogHandler& Log::LineAdapter::operator<<(char const* text) {
    if (!text) return *this;
    // writeLine runs with this lock held, so an override must not write to the same adapter: the
    // mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    for (char const* p = text; *p; ++p) {
        if (*p == '\n') {
            // The text is pending_'s own storage and changes after the call, so an override that
            // needs it later must copy it. Two line feeds in a row report an empty line.
            writeLine(pending_.c_str());
            pending_.clear();
        } else {
            pending_.push_back(*p);
        }
    }
    return *this;
}

}  // namespace fxx
