// The effect browser application's stand-in. The service starts it with
//   Cadenzo -browser -info <request file> [-no_splash -host ipc=posix:<server name>]
// and waits for it; the browser answers by rewriting the request file and leaving.
// Nobody browses here: what it does is scripted through the environment.
//
//   FXX_BROWSER_RECORD   a file to which every run appends lines (tab-separated, \t \n \\ escaped):
//                          args <argument 1> <argument 2> ...
//                          request <the request file's bytes as found at start>
//                          pid <process id>                      (when it talks to the server)
//                          connect <server name> ok|failed
//                          and one line per scripted request (below)
//   FXX_BROWSER_ANSWER   a file whose bytes replace the request file (the answer); without it the
//                        request file is left as it was (unless the script answers)
//   FXX_BROWSER_EXIT     the exit status (default 0)
//   FXX_BROWSER_CONNECT  "1": connect to the frame server named on the command line and make the
//                        hand-shake; without a script it then hangs up
//   FXX_BROWSER_SCRIPT   requests to the frame server, separated by ";", words by spaces:
//                          getd <key>                 -> getd <key> <total> <chunks>
//                          geti <id> <time> <format> <channels> <x0> <y0> <x1> <y1> <flags>
//                                                     -> geti <width> <height> <x0> <y0> <x1> <y1>
//                                                        <format> <channels> <total> <chunks>
//                          geta <id> <start> <duration>
//                                                     -> geta <channels> <samples> <rate> <kind>
//                                                        <total> <chunks>
//                          gdod <id> <time>           -> gdod <x0> <y0> <x1> <y1>
//                          setd <key> <bytes>         -> setd <key> <bytes> <acknowledged chunks>
//                                                        (byte i is i mod 251)
//                          answer <parameter>         the answer gets "<parameter> <n>", n the
//                                                        payload bytes received so far
//                          sleep <ms>
//                          quit | hangup (no "quit") | hang (sleeps until killed)
//   FXX_BROWSER_DUMP     a folder: the payload of request k (counted from 0) goes to <k>.bin
//   FXX_BROWSER_STALL    "1": records its pid, then sleeps until killed without connecting
//
// The stand-in's client is its own, written from the protocol's byte tables (offsets, lengths,
// codes) without the service's headers, so that a mistake in the service's message layout shows
// as a disagreement rather than being shared by both ends.
//
// A run without "-info" and a file after it leaves with status 2.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace {

constexpr std::size_t kMaxFile = 128 << 20;
constexpr std::uint32_t kBlock = 16u << 20;

std::string escape(std::string const& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

void record(std::vector<std::string> const& fields) {
    char const* path = std::getenv("FXX_BROWSER_RECORD");
    if (!path || !*path) return;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + escape(fields[i]);
    line += '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    close(fd);
}

std::string text(fxx::platform::Bytes const& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> split(std::string const& s, char at) {
    std::vector<std::string> out;
    std::string part;
    for (char c : s) {
        if (c == at) {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

// Little-endian fields at byte offsets.
void put32(std::vector<unsigned char>& m, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(std::vector<unsigned char>& m, std::size_t at, std::uint16_t v) {
    m[at] = static_cast<unsigned char>(v);
    m[at + 1] = static_cast<unsigned char>(v >> 8);
}
void putF64(std::vector<unsigned char>& m, std::size_t at, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) m[at + i] = static_cast<unsigned char>(bits >> (8 * i));
}
void putF32(std::vector<unsigned char>& m, std::size_t at, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(m, at, bits);
}
void putText(std::vector<unsigned char>& m, std::size_t at, std::size_t width, std::string const& s) {
    for (std::size_t i = 0; i < width; ++i) m[at + i] = i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}
std::uint32_t get32(std::vector<unsigned char> const& m, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(m[at + i]) << (8 * i);
    return v;
}
std::int32_t geti32(std::vector<unsigned char> const& m, std::size_t at) { return std::int32_t(get32(m, at)); }
std::uint16_t get16(std::vector<unsigned char> const& m, std::size_t at) {
    return static_cast<std::uint16_t>(m[at] | m[at + 1] << 8);
}

// A message: its four-character code and its length, the rest zeros.
std::vector<unsigned char> message(char const* code, std::uint32_t length) {
    std::vector<unsigned char> m(length, 0);
    std::memcpy(m.data(), code, 4);
    put32(m, 4, length);
    return m;
}

class Conversation {
public:
    ~Conversation() {
        if (block_) munmap(block_, kBlock);
        if (fd_ >= 0) close(fd_);
    }

    bool connect(std::string const& name) {
        std::string folder = fxx::platform::userTemporaryFolder();
        if (!folder.empty() && folder.back() != '/') folder += '/';
        std::string const path = folder + "com.halvard.frameserver." + name + "-ipc";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.empty() || name.find('/') != std::string::npos || path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) return false;
        if (!send(message("conn", 72))) return false;
        std::vector<unsigned char> echo;
        if (!read(echo) || std::memcmp(echo.data(), "conn", 4) != 0 || echo.size() != 72) return false;
        int const shm = shm_open(("/hvd-" + name + "-shm").c_str(), O_RDWR, 0);
        if (shm < 0) return false;
        void* p = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, shm, 0);
        close(shm);
        if (p == MAP_FAILED) return false;
        block_ = static_cast<unsigned char*>(p);
        return true;
    }

    bool send(std::vector<unsigned char> const& m) {
        std::size_t done = 0;
        while (done < m.size()) {
            ssize_t n = ::send(fd_, m.data() + done, m.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }

    bool readExactly(unsigned char* into, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::recv(fd_, into + done, count - done, 0);
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }

    // One whole message.
    bool read(std::vector<unsigned char>& m) {
        m.assign(8, 0);
        if (!readExactly(m.data(), 8)) return false;
        std::uint32_t const length = get32(m, 4);
        if (length < 8 || length > 256) return false;
        m.resize(length, 0);
        return readExactly(m.data() + 8, length - 8);
    }

    bool acknowledge() {
        auto ack = message("stat", 12);
        return send(ack);
    }

    // The payload behind a chunked answer: `first` is its first header; the count, chunk size and
    // index sit at the offsets the answer's table gives. Checks that the chunks come as announced.
    bool payload(std::vector<unsigned char> const& first, std::size_t totalAt, std::vector<unsigned char>& out,
                 std::uint32_t& chunks) {
        std::uint32_t const total = get32(first, totalAt), chunkSize = get32(first, totalAt + 4);
        chunks = get32(first, totalAt + 8);
        out.clear();
        if (total == 0) return chunks == 0;
        if (chunkSize == 0 || chunkSize > kBlock || total > (1u << 31)) return false;
        out.reserve(total);
        std::vector<unsigned char> header = first;
        for (std::uint32_t i = 0; i < chunks; ++i) {
            if (i > 0 && (!read(header) || header.size() != first.size() || get32(header, totalAt + 12) != i))
                return false;
            std::uint32_t const n = std::min<std::uint32_t>(chunkSize, total - std::uint32_t(out.size()));
            out.insert(out.end(), block_, block_ + n);
            if (!acknowledge()) return false;
        }
        return out.size() == total;
    }

    bool sendData(std::string const& key, std::uint32_t total, std::uint32_t& acknowledged) {
        acknowledged = 0;
        std::uint32_t const chunk = std::min(total, kBlock);
        std::uint32_t const count = chunk ? (total + chunk - 1) / chunk : 0;
        auto m = message("setd", 56);
        putText(m, 8, 32, key);
        put32(m, 40, total);
        put32(m, 44, chunk);
        put32(m, 48, count);
        if (count == 0) return send(m);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t const n = std::min(chunk, total - i * chunk);
            for (std::uint32_t k = 0; k < n; ++k) block_[k] = static_cast<unsigned char>((std::uint64_t(i) * chunk + k) % 251);
            put32(m, 52, i);
            unsigned char ack[12];
            if (!send(m) || !readExactly(ack, 12)) return false;
            ++acknowledged;
        }
        return true;
    }

    void hangUp() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    unsigned char* block_ = nullptr;
};

void dump(int index, std::vector<unsigned char> const& bytes) {
    char const* folder = std::getenv("FXX_BROWSER_DUMP");
    if (!folder || !*folder) return;
    fxx::platform::writeFileAtomically(std::string(folder) + "/" + std::to_string(index) + ".bin",
                                       fxx::platform::Bytes(bytes.begin(), bytes.end()));
}

double number(std::vector<std::string> const& w, std::size_t i) { return i < w.size() ? std::atof(w[i].c_str()) : 0; }

// Runs the script; false when the conversation broke.
bool runScript(Conversation& c, std::string const& script, std::string& answer) {
    std::uint64_t received = 0;
    int index = 0;
    for (std::string const& step : split(script, ';')) {
        std::vector<std::string> const w = split(step, ' ');
        if (w.empty()) continue;
        std::string const& verb = w[0];
        std::vector<unsigned char> m, bytes;
        std::uint32_t chunks = 0;
        if (verb == "getd" && w.size() > 1) {
            m = message("getd", 40);
            putText(m, 8, 32, w[1]);
            if (!c.send(m) || !c.read(m) || std::memcmp(m.data(), "setd", 4) != 0 || m.size() != 56) return false;
            if (!c.payload(m, 40, bytes, chunks)) return false;
            record({"getd", w[1], std::to_string(bytes.size()), std::to_string(chunks)});
        } else if (verb == "geti" && w.size() > 9) {
            m = message("geti", 60);
            putText(m, 8, 16, w[1]);
            putF64(m, 24, number(w, 2));
            putF32(m, 32, 1.0f);
            put16(m, 36, std::uint16_t(number(w, 3)));
            put16(m, 38, std::uint16_t(number(w, 4)));
            for (int k = 0; k < 4; ++k) put32(m, 40 + 4 * k, std::uint32_t(std::int32_t(number(w, 5 + k))));
            put32(m, 56, std::uint32_t(number(w, 9)));
            if (!c.send(m) || !c.read(m) || std::memcmp(m.data(), "seti", 4) != 0 || m.size() != 56) return false;
            if (!c.payload(m, 40, bytes, chunks)) return false;
            record({"geti", std::to_string(geti32(m, 8)), std::to_string(geti32(m, 12)), std::to_string(geti32(m, 16)),
                    std::to_string(geti32(m, 20)), std::to_string(geti32(m, 24)), std::to_string(geti32(m, 28)),
                    std::to_string(get16(m, 32)), std::to_string(get16(m, 34)), std::to_string(bytes.size()),
                    std::to_string(chunks)});
        } else if (verb == "geta" && w.size() > 3) {
            m = message("geta", 40);
            putText(m, 8, 16, w[1]);
            putF64(m, 24, number(w, 2));
            putF64(m, 32, number(w, 3));
            if (!c.send(m) || !c.read(m) || std::memcmp(m.data(), "seta", 4) != 0 || m.size() != 52) return false;
            if (geti32(m, 48) == 0 && !c.payload(m, 32, bytes, chunks)) return false;
            record({"geta", std::to_string(geti32(m, 8)), std::to_string(geti32(m, 12)), std::to_string(geti32(m, 16)),
                    std::to_string(geti32(m, 48)), std::to_string(bytes.size()), std::to_string(chunks)});
        } else if (verb == "gdod" && w.size() > 2) {
            m = message("gdod", 32);
            putText(m, 8, 16, w[1]);
            putF64(m, 24, number(w, 2));
            if (!c.send(m) || !c.read(m) || std::memcmp(m.data(), "sdod", 4) != 0 || m.size() != 24) return false;
            record({"gdod", std::to_string(geti32(m, 8)), std::to_string(geti32(m, 12)), std::to_string(geti32(m, 16)),
                    std::to_string(geti32(m, 20))});
        } else if (verb == "setd" && w.size() > 2) {
            std::uint32_t acked = 0;
            if (!c.sendData(w[1], std::uint32_t(number(w, 2)), acked)) return false;
            record({"setd", w[1], w[2], std::to_string(acked)});
        } else if (verb == "answer" && w.size() > 1) {
            answer += w[1] + " " + std::to_string(received) + "\n";
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(long(number(w, 1))));
        } else if (verb == "quit") {
            c.send(message("quit", 8));
            record({"quit"});
        } else if (verb == "hangup") {
            c.hangUp();
            record({"hangup"});
        } else if (verb == "hang") {
            record({"hang"});
            for (;;) pause();
        }
        received += bytes.size();
        if (verb == "getd" || verb == "geti" || verb == "geta") dump(index, bytes);
        ++index;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = {"args"};
    std::string request, server;
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
        if (std::strcmp(argv[i], "-info") == 0 && i + 1 < argc) request = argv[i + 1];
        if (std::strncmp(argv[i], "ipc=posix:", 10) == 0) server = argv[i] + 10;
    }
    record(args);
    if (request.empty()) return 2;

    auto const found = fxx::platform::readFile(request, kMaxFile);
    record({"request", found ? text(*found) : std::string()});

    if (char const* stall = std::getenv("FXX_BROWSER_STALL"); stall && std::strcmp(stall, "1") == 0) {
        record({"pid", std::to_string(getpid())});
        for (;;) pause();
    }
    char const* connect = std::getenv("FXX_BROWSER_CONNECT");
    char const* script = std::getenv("FXX_BROWSER_SCRIPT");
    std::string answer;
    if ((connect && std::strcmp(connect, "1") == 0) || (script && *script)) {
        record({"pid", std::to_string(getpid())});
        Conversation c;
        bool const ok = c.connect(server);
        record({"connect", server, ok ? "ok" : "failed"});
        if (ok && script && *script && !runScript(c, script, answer)) record({"broken"});
    }

    if (char const* file = std::getenv("FXX_BROWSER_ANSWER"); file && *file) {
        auto const bytes = fxx::platform::readFile(file, kMaxFile);
        if (bytes) fxx::platform::writeFileAtomically(request, *bytes);
    } else if (!answer.empty()) {
        fxx::platform::writeFileAtomically(request, fxx::platform::Bytes(answer.begin(), answer.end()));
    }
    char const* status = std::getenv("FXX_BROWSER_EXIT");
    return status && *status ? std::atoi(status) : 0;
}
