#include "ipc/FrameServer.h"

#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>

#include "core/DataStream.h"
#include "core/Log.h"
#include "core/Value.h"
#include "ipc/FrameServerHandler.h"

namespace bp = boost::process;
using namespace KyrServerProtocol;

namespace {

// The unpredictable part of a transport's name: 96 bits from the kernel's generator, as hex. Another
// local user who could guess the name could take the socket's or the shared block's name first.
std::string randomPart() {
    unsigned char bytes[12];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t const n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += std::size_t(n);
        else if (n < 0 && errno != EINTR) break;
    }
    if (got < sizeof bytes) {
        // No generator (a very old kernel): the clock's and the address space's bits, still never
        // the plain counter an observer could follow.
        std::uint64_t const t = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        std::uint64_t const a = std::uint64_t(reinterpret_cast<std::uintptr_t>(&got));
        for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = std::uint8_t((t >> (8 * (i % 8))) ^ (a >> (8 * (i % 6))) ^ i);
    }
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char const b : bytes) out += digits[b >> 4], out += digits[b & 15];
    return out;
}

// How many fresh names a launch tries when the one drawn is taken.
constexpr int kNameTries = 8;

void writeClip(fxx::DataStream& out, FrameServer::HostInfo::Clip const& c) {
    out.write(c.id);
    out.write(c.label);
    out.write(fxx::Value(c.outputFlag));
    out.write(fxx::Value(c.duration));
    out.write(fxx::Value(c.valueA));
    out.write(fxx::Value(c.valueB));
    out.write(fxx::Value(c.frameSize));
    // The stream carries aspect and frame rate before the scale, unlike the members.
    out.write(fxx::Value(c.aspect));
    out.write(fxx::Value(c.frameRate));
    out.write(fxx::Value(c.scale));
    out.write(fxx::Value(c.currentFrame));
    out.write(fxx::Value(c.startFrame));
    out.write(fxx::Value(c.trimStart));
    out.write(fxx::Value(c.trimEnd));
    out.write(c.colorSpace);
}

bool knownMask(std::uint32_t mask) {
    switch (mask) {
    case fxx::Image::kChannelMask_A:
    case fxx::Image::kChannelMask_R:
    case fxx::Image::kChannelMask_G:
    case fxx::Image::kChannelMask_B:
    case fxx::Image::kChannelMask_RGB:
    case fxx::Image::kChannelMask_RGBA:
    case fxx::Image::kChannelMask_Dual: return true;
    default: return false;
    }
}

// The delegate of one browser run: answers as ServerDelegate, and ends the waits when the browser
// has exited, or has not connected within the handler's limit.
class BrowserRunDelegate final : public ServerDelegate {
public:
    BrowserRunDelegate(FrameServerHandlerIPC* handler, bp::child& child, std::chrono::milliseconds connectLimit)
        : ServerDelegate(handler), child_(child), connectLimit_(connectLimit),
          started_(std::chrono::steady_clock::now()) {}

    bool handleMessage(Server& server, Message const& message) override {
        connected_ = true;
        return ServerDelegate::handleMessage(server, message);
    }

    bool heartbeat() override {
        std::error_code ec;
        if (!child_.running(ec)) return false;
        if (!connected_ && std::chrono::steady_clock::now() - started_ > connectLimit_) {
            log(("The browser has not connected within " + std::to_string(connectLimit_.count()) + " ms").c_str());
            return false;
        }
        return true;
    }

private:
    bp::child& child_;
    std::chrono::milliseconds connectLimit_;
    std::chrono::steady_clock::time_point started_;
    bool connected_ = false;
};

}  // namespace

fxx::StringBuffer serializeHostInfo(FrameServer::HostInfo const& info) {
    fxx::DataStream out;
    out.write(fxx::Value(info.recordKind));
    out.write(fxx::Value(info.recordVariant));
    out.write(info.hostProducts);
    out.write(info.hostIdentifier);
    out.write(info.hostApi);
    out.write(info.hostVersion);
    out.write(info.text5);
    out.write(info.text6);
    out.write(info.properties);
    writeClip(out, info.output);
    std::int32_t const count = std::max(0, std::min(info.inputCount, FrameServer::HostInfo::kMaxInputs));
    out.write(fxx::Value(count));
    for (std::int32_t i = 0; i < count; ++i) writeClip(out, info.inputs[i]);
    return out.toBuffer();
}

// ---------------------------------------------------------------------------------------------

FrameServerHandler::FrameServerHandler(FrameServer::Source* source, boost::intrusive_ptr<fxx::Image> image)
    : source_(source), proxyImage_(std::move(image)) {
    if (source_) portName_ = fxx::String("slx-ipc-") + source_->hostName().str();
}

bool FrameServerHandler::browse(fxx::String const&, std::vector<std::string> const&, fxx::String&) { return true; }

FrameServerHandlerIPC::FrameServerHandlerIPC(FrameServer::Source* source, boost::intrusive_ptr<fxx::Image> image)
    : FrameServerHandler(source, std::move(image)) {
    if (source_) info_ = source_->hostInfo();
}

fxx::Box FrameServerHandlerIPC::getDOD(fxx::String const& input, double time) const {
    return source_ ? source_->getDOD(input, time) : kNoBox;
}

boost::intrusive_ptr<fxx::Image> FrameServerHandlerIPC::getImage(fxx::String const& input, double frame, fxx::Box region,
                                                                 float scale, fxx::Image::Format format,
                                                                 fxx::Image::ChannelMask channels, bool flag) const {
    return source_ ? source_->getImage(input, frame, region, scale, format, channels, flag) : nullptr;
}

boost::intrusive_ptr<fxx::Audio> FrameServerHandlerIPC::getAudio(fxx::String const& input, double time,
                                                                 double duration) const {
    return source_ ? source_->getAudio(input, time, duration) : nullptr;
}

bool FrameServerHandlerIPC::browse(fxx::String const& tool, std::vector<std::string> const& arguments,
                                   fxx::String& result) {
    // "<ipcName>.<uid>.<pid>.<random>": who made it stays readable, and no one can name it first.
    // A name that is taken (another user's file of that name, which we may not remove) is drawn
    // again; the shared block is created exclusively (O_EXCL), never opened as found.
    std::string const base = (source_ ? source_->ipcName().str() : std::string("kyr_ipc_")) + "." +
                             std::to_string(::getuid()) + "." + std::to_string(::getpid()) + ".";
    ClientServerFactory::Entry const entry = ClientServerFactory::get().at(0);
    std::unique_ptr<Server> server;
    std::string name;
    // Listen first, so that the browser's first connection finds the socket.
    for (int attempt = 0; attempt < kNameTries && !server; ++attempt) {
        name = base + (nameSource_ ? nameSource_() : randomPart());
        server.reset(entry.createServer());
        ServerDelegate reporter(this);
        server->setDelegate(&reporter);
        bool const listening = server->listen(name.c_str());
        server->setDelegate(nullptr);
        if (!listening) {
            if (fxx::Log::enabled())
                *fxx::Log::instance() << "The frame server could not listen as " << name.c_str()
                                      << (attempt + 1 < kNameTries ? "; trying another name\n" : "\n");
            server.reset();
        }
    }
    transport_ = fxx::String(name);
    if (!server) {
        result = fxx::String("the frame server could not listen as " + name);
        return false;
    }

    std::vector<std::string> args = arguments;
    args.insert(args.end(), {"-no_splash", "-host", "ipc=" + entry.name.str() + ":" + name});
    std::unique_ptr<bp::child> child;
    try {
        // An executable and an argument vector: nothing is ever read by a shell.
        child = std::make_unique<bp::child>(bp::exe = tool.str(), bp::args = args);
    } catch (std::exception const& e) {
        result = fxx::String(std::string("could not start ") + tool.str() + ": " + e.what());
        if (fxx::Log::enabled())
            *fxx::Log::instance() << "Could not launch or connect to process: " << result.c_str() << "\n";
        return false;
    }

    bool served = false;
    {
        BrowserRunDelegate delegate(this, *child, connectLimit_);
        server->setDelegate(&delegate);
        served = server->run(kWaitSliceMs);
        server->setDelegate(nullptr);
    }
    server.reset();  // removes the socket and the shared block

    // A browser leaves by itself after the conversation; one that is still there after the grace
    // is hung and is killed, and every browser is reaped.
    std::error_code ec;
    auto const deadline = std::chrono::steady_clock::now() + exitGrace_;
    while (child->running(ec) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (child->running(ec)) {
        pid_t const pid = child->id();
        child->terminate(ec);
        // terminate() looks for the ended process without waiting for it; reap it here, so that
        // no zombie outlives the run.
        int status = 0;
        while (!ec && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (ec) {
            result = fxx::String("terminate error: " + ec.message());
            if (fxx::Log::enabled())
                *fxx::Log::instance() << "Could not launch or connect to process: " << result.c_str() << "\n";
            return false;
        }
        // Killed after it said "quit": the conversation is complete and its answer stands.
        if (!served) result = fxx::String("browser did not end and was killed");
        return served;
    }
    child->wait(ec);
    // A browser that leaves by itself reports by its exit status: the host applies an answer only
    // from a browser that ended well.
    int const status = child->native_exit_code();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status)) result = fxx::String("browser exited with status " + std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status)) result = fxx::String("browser ended by signal " + std::to_string(WTERMSIG(status)));
    else result = fxx::String("browser ended abnormally");
    return false;
}

// ---------------------------------------------------------------------------------------------

fxx::String FrameServer::Source::ipcName() const { return fxx::String("kyr_ipc_") + hostName().str(); }

FrameServer::FrameServer(Source* source, boost::intrusive_ptr<fxx::Image> firstFrame)
    : handler_(std::make_unique<FrameServerHandlerIPC>(source, std::move(firstFrame))) {}

FrameServer::~FrameServer() = default;

fxx::String FrameServer::port() const { return handler_->portName(); }

fxx::String FrameServer::transportName() const { return handler_->transportName(); }

FrameServer::HostInfo const& FrameServer::hostInfo() const { return handler_->info(); }

bool FrameServer::browser(char const* programPath, char const* requestPath, fxx::String& error) {
    if (!programPath || !*programPath) {
        error = fxx::String("no program");
        return false;
    }
    return handler_->browse(fxx::String(programPath), {"-browser", "-info", requestPath ? requestPath : ""}, error);
}

// ---------------------------------------------------------------------------------------------

bool ServerDelegate::handleMessage(Server& server, Message const& message) {
    return Server::Delegate::handleMessage(server, message);
}

fxx::StringBuffer ServerDelegate::getData(fxx::String const& key) {
    if (key.str() == "host_info") return serializeHostInfo(handler_->info());
    return fxx::StringBuffer();
}

void ServerDelegate::setData(fxx::String const&, fxx::StringBuffer const&) {}

boost::intrusive_ptr<fxx::Image> ServerDelegate::getImage(GetImageMessage const& request) {
    // A format or channel mask that names nothing is answered as no image, never handed on.
    if (request.format > fxx::Image::kFormat_Half || !knownMask(request.channels)) return nullptr;
    return handler_->getImage(fxx::String(text(request.id)), request.time, request.box, request.scale,
                              fxx::Image::Format(request.format), fxx::Image::ChannelMask(request.channels),
                              (request.flags & 1) != 0);
}

boost::intrusive_ptr<fxx::Audio> ServerDelegate::getAudio(GetAudioMessage const& request) {
    return handler_->getAudio(fxx::String(text(request.id)), request.start, request.duration);
}

fxx::Box ServerDelegate::getDOD(GetDODMessage const& request) {
    return handler_->getDOD(fxx::String(text(request.id)), request.time);
}
