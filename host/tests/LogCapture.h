/*
 * Adds itself to the process log on construction and removes itself on destruction, appending the
 * text it is handed to one buffer under a mutex. Without a log instance it stays empty.
 */
#pragma once
// Collects what the process log receives while the object lives.
#include <mutex>
#include <string>

#include "core/Log.h"

namespace hosttest {

class LogCapture : public fxx::LogHandler {
public:
    LogCapture() {
        if (fxx::Log* log = fxx::Log::instance()) log->addHandler(this);
    }
    ~LogCapture() override {
        if (fxx::Log* log = fxx::Log::instance()) log->removeHandler(this);
    }
    using fxx::LogHandler::operator<<;
    fxx::LogHandler& operator<<(char const* text) override {
        std::lock_guard lock(mutex_);
        text_ += text;
        return *this;
    }
    // Returns a copy made under the lock, so contains() searches a stable snapshot.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    bool contains(std::string const& part) const { return text().find(part) != std::string::npos; }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace hosttest
