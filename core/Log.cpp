#include "core/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/String.h"
#include "core/System.h"

namespace fxx {

namespace {

std::atomic<Log*> g_log{nullptr};

void becomeInstance(Log* log) {
    Log* none = nullptr;
    g_log.compare_exchange_strong(none, log);
}

template <class T>
LogHandler& formatted(LogHandler& handler, char const* format, T value) {
    char text[80];
    std::snprintf(text, sizeof text, format, value);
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
    char text[2] = {value, 0};
    return *this << static_cast<char const*>(text);
}

// ---------------------------------------------------------------------------------------------
// The private part: the handler list and the file handler.

class LogPrivate : public LogHandler {
public:
    using LogHandler::operator<<;

    LogPrivate() = default;
    explicit LogPrivate(char const* path) {
        std::string target = (path && *path) ? std::string(path) : System::getHomePath().str() + "/.fxx.log";
        file_ = std::fopen(target.c_str(), "wb");
    }
    ~LogPrivate() override {
        if (file_) std::fclose(file_);
    }

    LogHandler& operator<<(char const* text) override {
        if (!file_) return *this;
        std::lock_guard<std::mutex> lock(mutex_);
        std::fputs(text, file_);
        std::fflush(file_);
        return *this;
    }

    std::vector<LogHandler*> handlers;

private:
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

// ---------------------------------------------------------------------------------------------
// Log

Log::Log(char const* path) : d_(new LogPrivate(path)) {
    d_->handlers.push_back(d_);
    becomeInstance(this);
}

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

template <class T>
Log& Log::forward(T value) {
    for (LogHandler* h : d_->handlers) *h << value;
    return *this;
}

Log& Log::operator<<(char const* text) { return forward<char const*>(text ? text : "NULL"); }
Log& Log::operator<<(std::string const& text) { return forward<char const*>(text.c_str()); }
Log& Log::operator<<(String const& text) { return forward<char const*>(text.c_str()); }
Log& Log::operator<<(int value) { return forward(value); }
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
    std::lock_guard<std::mutex> lock(mutex_);
    for (char const* p = text; *p; ++p) {
        if (*p == '\n') {
            writeLine(pending_.c_str());
            pending_.clear();
        } else {
            pending_.push_back(*p);
        }
    }
    return *this;
}

}  // namespace fxx
