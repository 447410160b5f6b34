#pragma once
// The frame server: while the effect browser application runs, it serves the application the
// effect's frames, regions, audio and host information from a frame source over a local stream
// socket. The host layer makes one per browser run (Platform::FrameServer), writes its port into
// the request file, and calls browser(), which starts the application and returns when it has
// quit.
//
// The server's socket lives in the user's private temporary folder (mode 0700, owned by the
// user) under a name made of the source's ipcName, the user, the process and a counter, so no
// other user's process can take or reach it and two services never share one. The application
// learns the name from its command line ("ipc=posix:<name>").
//
// So far the server accepts the application's connections and answers no request; the protocol
// of the conversation is still to come.
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "core/Audio.h"
#include "core/Geometry.h"
#include "core/String.h"
#include "core/Value.h"
#include "image/Image.h"

class FrameServerHandler;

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

    // Starts the program with the arguments "-browser", "-info", the request file, "-no_splash",
    // "-host" and "ipc=posix:" followed by the transport name (an argument vector, no shell),
    // serves it until it quits and answers true when it exited with status 0. On failure the error
    // text says why (the program could not be started, the socket could not be made, the exit
    // status or signal).
    bool browser(char const* programPath, char const* requestPath, fxx::String& error);

private:
    std::unique_ptr<FrameServerHandler> handler_;
};
