#pragma once
// The process-wide text log. A log hands every item written to it (texts, numbers, characters)
// to each of its handlers in turn, on the calling thread; a log also owns a file handler (see the
// constructor for where it writes). The first log made becomes the process-wide instance. Lines
// carry no time stamp: callers write their own prefix ("ERROR: ") and their own line feed (the
// user's shared file leads each line with the process's number). Code that may run before the
// process log exists tests enabled().
#include <cstdint>
#include <mutex>
#include <string>

namespace fxx {

class String;
class LogPrivate;

// An output sink. Only the text operation must be supplied: the number and character defaults
// format into a short text and pass it on. A class that overrides some of the operations should
// say `using LogHandler::operator<<;` to keep the others visible.
class LogHandler {
public:
    virtual ~LogHandler() = default;

    virtual LogHandler& operator<<(char const* text) = 0;
    virtual LogHandler& operator<<(int value);                 // "%d"
    virtual LogHandler& operator<<(long value);                // "%ld"
    virtual LogHandler& operator<<(long long value);           // "%lld"
    virtual LogHandler& operator<<(unsigned long value);       // "%lu"
    virtual LogHandler& operator<<(unsigned long long value);  // "%llu"
    virtual LogHandler& operator<<(float value);               // "%g" of the value as a double
    virtual LogHandler& operator<<(double value);              // "%lg"
    virtual LogHandler& operator<<(char value);                // the character alone
};

class Log {
public:
    // Writes to a new (truncated) file at `path`, flushed after every item. When the path is null
    // or empty, to ".fxx.log" in the user's state folder ($XDG_STATE_HOME, else ~/.local/state),
    // which every process of the user shares: appended to (kept once as ".fxx.log.1" past 8 MB),
    // a line at a time when it is complete, each line led by the process's number in brackets
    // ("[4242] "). A file that cannot be opened drops its items silently.
    explicit Log(char const* path);
    // Writes to `handler` alone (to nothing when it is null); no file.
    explicit Log(LogHandler* handler);
    // Writes to its own file at `path` and to the handlers `parent` has now (not the parent's own
    // file); later changes to the parent's handlers do not reach this log.
    Log(Log const& parent, char const* path);
    ~Log();
    Log(Log const&) = delete;
    Log& operator=(Log const&) = delete;

    // The first log made while there was none; null when there is no log.
    static Log* instance() noexcept;
    static bool enabled() noexcept { return instance() != nullptr; }

    // Handlers are not owned. A handler added twice receives every item twice; removal removes
    // every occurrence. Change the list only while no other thread writes through this log.
    void addHandler(LogHandler* handler);
    void removeHandler(LogHandler* handler);

    // A null text arrives as "NULL".
    Log& operator<<(char const* text);
    Log& operator<<(std::string const& text);
    Log& operator<<(String const& text);
    Log& operator<<(int value);
    Log& operator<<(unsigned int value);
    Log& operator<<(long value);
    Log& operator<<(long long value);
    Log& operator<<(unsigned long value);
    Log& operator<<(unsigned long long value);
    Log& operator<<(float value);
    Log& operator<<(double value);
    Log& operator<<(char value);

    // A handler that collects characters and reports whole lines (without the line feed) to
    // writeLine; characters after the last line feed wait for the next item.
    class LineAdapter : public LogHandler {
    public:
        using LogHandler::operator<<;
        LogHandler& operator<<(char const* text) override;
        virtual void writeLine(char const* line) = 0;

    private:
        std::mutex mutex_;
        std::string pending_;
    };

private:
    template <class T>
    Log& forward(T value);

    LogPrivate* d_;
};

// The line a button's analysis logs when it finds nothing to write (a key without a backing, a
// track without features): "ERROR: analysis failed: OPERATOR: why". The host's protocol gives a
// press no answer; a host without a viewer reads this line to say that the press failed, and why.
inline constexpr char kAnalysisFailedMark[] = "ERROR: analysis failed: ";

}  // namespace fxx
