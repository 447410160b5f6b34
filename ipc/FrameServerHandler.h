#pragma once
// The frame server's insides: the handler that runs one browser session over a transport, and the
// delegate that answers the browser's requests from the handler's frame source.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/String.h"
#include "ipc/ClientServer.h"
#include "ipc/FrameServer.h"

class FrameServerHandler {
public:
    FrameServerHandler(FrameServer::Source* source, boost::intrusive_ptr<fxx::Image> image);

    // The base has no browser to run.
    virtual bool browse(fxx::String const& tool, std::vector<std::string> const& arguments, fxx::String& result);

    FrameServer::Source* source() const { return source_; }
    fxx::String const& portName() const { return portName_; }

protected:
    ~FrameServerHandler() = default;

    FrameServer::Source* source_;                  // not owned
    boost::intrusive_ptr<fxx::Image> proxyImage_;  // kept while the handler lives
    fxx::String portName_;
};

class FrameServerHandlerIPC final : public FrameServerHandler, public FrameServer::Source {
public:
    FrameServerHandlerIPC(FrameServer::Source* source, boost::intrusive_ptr<fxx::Image> image);
    ~FrameServerHandlerIPC() = default;

    // Serves the browser at `tool`, started with `arguments` and the transport's three: see
    // FrameServer::browser. `result` gets the reason when it answers false.
    bool browse(fxx::String const& tool, std::vector<std::string> const& arguments, fxx::String& result) override;

    // As a source: the snapshot taken when the handler was made, and the wrapped source's frames.
    fxx::String hostName() const override { return fxx::String("ipc-host"); }
    double duration() const override { return info_.output.duration; }
    double frameRate() const override { return info_.output.frameRate; }
    int startFrame() const override { return int(info_.output.startFrame); }
    int trimStart() const override { return int(info_.output.trimStart); }
    int trimEnd() const override { return int(info_.output.trimEnd); }
    bool prefetch() const override { return true; }
    FrameServer::HostInfo hostInfo() const override { return info_; }
    fxx::Box getDOD(fxx::String const& input, double time) const override;
    boost::intrusive_ptr<fxx::Image> getImage(fxx::String const& input, double frame, fxx::Box region, float scale,
                                              fxx::Image::Format format, fxx::Image::ChannelMask channels,
                                              bool flag) const override;
    boost::intrusive_ptr<fxx::Audio> getAudio(fxx::String const& input, double time, double duration) const override;

    FrameServer::HostInfo const& info() const { return info_; }
    // The name of the last run's transport ("<ipcName>.<uid>.<pid>.<random>").
    fxx::String const& transportName() const { return transport_; }

    // How long a started browser may take to connect before it counts as hung, and how long it
    // may take to exit after the conversation, before it is killed.
    void setConnectLimit(std::chrono::milliseconds limit) { connectLimit_ = limit; }
    void setExitGrace(std::chrono::milliseconds grace) { exitGrace_ = grace; }
    // Where the last part of each transport name tried comes from: by default the kernel's random
    // generator; a caller may give names it has taken first, to see a launch draw again.
    void setNameSource(std::function<std::string()> next) { nameSource_ = std::move(next); }
    // The slice in which the serving loop looks at the browser process.
    static constexpr std::int64_t kWaitSliceMs = 100;

private:
    FrameServer::HostInfo info_;
    fxx::String transport_;
    std::chrono::milliseconds connectLimit_{60000};
    std::chrono::milliseconds exitGrace_{3000};
    std::function<std::string()> nameSource_;
};

// The bytes answered for "host_info": the record field by field as value records.
fxx::StringBuffer serializeHostInfo(FrameServer::HostInfo const& info);

// Answers the browser's requests for one handler; log, heartbeat and disconnect are the base's.
class ServerDelegate : public Server::Delegate {
public:
    explicit ServerDelegate(FrameServerHandlerIPC* handler) : handler_(handler) {}
    virtual ~ServerDelegate() = default;

    bool handleMessage(Server& server, KyrServerProtocol::Message const& message) override;
    fxx::StringBuffer getData(fxx::String const& key) override;
    void setData(fxx::String const& key, fxx::StringBuffer const& bytes) override;
    boost::intrusive_ptr<fxx::Image> getImage(KyrServerProtocol::GetImageMessage const& request) override;
    boost::intrusive_ptr<fxx::Audio> getAudio(KyrServerProtocol::GetAudioMessage const& request) override;
    fxx::Box getDOD(KyrServerProtocol::GetDODMessage const& request) override;

protected:
    FrameServerHandlerIPC* handler_;
};
