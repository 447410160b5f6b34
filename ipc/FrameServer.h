#pragma once
// The frame server: while the effect browser application runs, it serves the application the
// effect's frames, regions, audio and host information from a frame source. The host layer makes
// one per browser run (Platform::FrameServer), writes its port into the request file, and calls
// browser(), which starts the application and returns when it is done.
//
// The conversation (ipc/KyrServerProtocol.h) goes through the first transport of
// ClientServerFactory ("posix", ipc/PosixIPC.h) under a name made of the source's ipcName, the
// user, the process and 96 random bits ("<ipcName>.<uid>.<pid>.<24 hex digits>"), so two services
// never share one and no other user can take it first (a taken name is drawn again);
// its socket lives in the user's private temporary folder. The application learns the name from
// its command line ("ipc=posix:<name>").
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "core/Audio.h"
#include "core/Geometry.h"
#include "core/String.h"
#include "core/Value.h"
#include "image/Image.h"

class FrameServerHandlerIPC;

class FrameServer {
public:
    // What the server sends for the data request "host_info": the host, the effect's output clip
    // and up to ten inputs.
    struct HostInfo {
        struct Clip {
            fxx::String id;
            fxx::String label;
            std::int32_t outputFlag = 0;
            std::int32_t duration = 0;
            std::int32_t valueA = 0;
            std::int32_t valueB = 0;
            fxx::Size frameSize{0, 0};
            fxx::Point2D scale{0, 0};
            double aspect = 0;
            double frameRate = 0;
            double currentFrame = 0;
            double startFrame = 0;
            double trimStart = 0;
            double trimEnd = 0;
            fxx::String colorSpace;
        };
        static constexpr int kMaxInputs = 10;

        std::int32_t recordKind = 0;
        std::int32_t recordVariant = 0;
        fxx::String hostProducts;
        fxx::String hostIdentifier;
        fxx::String hostApi;
        fxx::String hostVersion;
        fxx::String text5;
        fxx::String text6;
        fxx::ValueMap properties;
        Clip output;
        std::int32_t inputCount = 0;
        Clip inputs[kMaxInputs];
    };

    // The frame source the server reads; the server never deletes it.
    class Source {
    public:
        virtual fxx::String hostName() const = 0;
        virtual double duration() const = 0;  // frames
        virtual double frameRate() const = 0;
        virtual int startFrame() const = 0;
        virtual int trimStart() const = 0;
        virtual int trimEnd() const = 0;
        virtual bool prefetch() const = 0;
        // The base of the server's transport name: "kyr_ipc_" and the host name.
        virtual fxx::String ipcName() const;
        virtual HostInfo hostInfo() const = 0;
        virtual fxx::Box getDOD(fxx::String const& input, double time) const = 0;
        virtual boost::intrusive_ptr<fxx::Image> getImage(fxx::String const& input, double frame, fxx::Box region,
                                                          float scale, fxx::Image::Format format,
                                                          fxx::Image::ChannelMask channels, bool flag) const = 0;
        virtual boost::intrusive_ptr<fxx::Audio> getAudio(fxx::String const& input, double time,
                                                          double duration) const = 0;

    protected:
        ~Source() = default;
    };

    // Reads the source's host name and host information now; keeps the first frame until it goes.
    FrameServer(Source* source, boost::intrusive_ptr<fxx::Image> firstFrame);
    ~FrameServer();
    FrameServer(FrameServer const&) = delete;
    FrameServer& operator=(FrameServer const&) = delete;

    // "slx-ipc-" followed by the source's host name (the name the request file carries).
    fxx::String port() const;
    // The socket's name in the user's private temporary folder, as the application is told it.
    fxx::String transportName() const;
    // The host information read when the server was made.
    HostInfo const& hostInfo() const;

    // Listens, then starts the program at `programPath` with the arguments "-browser", "-info",
    // the request file, "-no_splash", "-host" and "ipc=posix:" followed by the transport name (an
    // executable and an argument vector, never a shell), serves it until it quits, hangs up or
    // exits, and makes sure it has ended (a browser still running a while after the conversation
    // is killed and reaped). True when the browser ended with status 0, or had to be killed after
    // it said "quit". False, with the reason in `error`, when the server cannot listen, the
    // program cannot be started (the log then gets "Could not launch or connect to process: " and
    // the reason), the browser exited with another status or by a signal, or was killed without
    // having said "quit".
    bool browser(char const* programPath, char const* requestPath, fxx::String& error);

    // The handler that serves the runs (ipc/FrameServerHandler.h).
    FrameServerHandlerIPC& handler() { return *handler_; }

private:
    std::unique_ptr<FrameServerHandlerIPC> handler_;
};
