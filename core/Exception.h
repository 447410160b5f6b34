#pragma once
// The exceptions of the system. They are thrown by value and caught by reference; the host layer
// catches them per host call, logs an "ERROR: " line and falls back.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace fxx {

// Keeps a pointer to its message without copying it: pass static text only.
class Exception : public std::exception {
public:
    explicit Exception(char const* message) noexcept : message(message) {}
    char const* what() const noexcept override { return message; }

    char const* message;
};

// An exception whose message is composed at run time, such as "<operator>: <what went wrong>".
class MessageException : public Exception {
public:
    explicit MessageException(std::string message) : Exception(nullptr), text(std::move(message)) {}
    char const* what() const noexcept override { return text.c_str(); }

    std::string text;
};

namespace ocl {

// An OpenCL failure with its status code (such as -5); the message is copied.
class Exception : public fxx::Exception {
public:
    Exception(int code, char const* message) : fxx::Exception(nullptr), code(code), text(message ? message : "") {}
    Exception(int code, std::string const& message) : fxx::Exception(nullptr), code(code), text(message) {}
    char const* what() const noexcept override { return text.c_str(); }

    std::int32_t code;
    std::string text;
};

}  // namespace ocl
}  // namespace fxx
