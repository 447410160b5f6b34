#pragma once
// What the frame-server fuzz targets share: a private block standing in for the shared one, and a
// connection whose peer has said everything it will say (the input) and hung up.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "ipc/PosixIPC.h"

namespace framefuzz {

inline unsigned char* block() {
    static void* const b =
        ::mmap(nullptr, PosixIPC::kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return b == MAP_FAILED ? nullptr : static_cast<unsigned char*>(b);
}

// fds[0] reads the input, then the end of the stream; fds[1] stays open for the answers.
inline bool feed(std::uint8_t const* data, std::size_t size, int (&fds)[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    std::size_t written = 0;
    while (written < size) {
        ssize_t const n = ::send(fds[1], data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    return true;
}

}  // namespace framefuzz
