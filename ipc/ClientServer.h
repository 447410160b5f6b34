#pragma once
// The two sides of the frame-server conversation, independent of the transport that carries it:
// `Client` is the browser application's side, `Server` the service's. A server hands every request
// it reads to its `Server::Delegate`, whose `handleMessage` turns the request into calls of the
// delegate's callbacks and into answers sent back through the server. Transports register by name
// in `ClientServerFactory` when their library loads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/Audio.h"
#include "core/Geometry.h"
#include "core/String.h"
#include "image/Image.h"
#include "ipc/KyrServerProtocol.h"

class Client {
public:
    virtual ~Client() = default;

    // True when connected and the shared block is mapped.
    virtual bool connect(char const* name) = 0;
    // Ends the conversation.
    virtual void close() = 0;
    virtual void send(KyrServerProtocol::Message const& message) = 0;
    // Sends, then reads messages until the handler accepts one (true) or a read fails.
    virtual void request(KyrServerProtocol::Message const& message,
                         std::function<bool(KyrServerProtocol::Message const&)> const& handler) = 0;
    virtual void sendImage(boost::intrusive_ptr<fxx::Image> const& image) = 0;
    virtual void sendAudio(boost::intrusive_ptr<fxx::Audio> const& audio) = 0;
    virtual void sendData(fxx::String const& key, fxx::StringBuffer const& bytes) = 0;
    // The whole next message (empty when the read failed) and its code.
    virtual fxx::StringBuffer receive(std::uint32_t& code) = 0;
    virtual boost::intrusive_ptr<fxx::Image> receiveImage() = 0;
    virtual boost::intrusive_ptr<fxx::Image> receiveImage(KyrServerProtocol::SetImageMessage const& header) = 0;
    virtual boost::intrusive_ptr<fxx::Audio> receiveAudio(KyrServerProtocol::SetAudioMessage const& header) = 0;
    virtual fxx::StringBuffer getData(fxx::String const& key) = 0;
    virtual bool handleMessage(KyrServerProtocol::Message const&) { return false; }

    void sendStatus(KyrServerProtocol::Status status);
    // The next message's status when it is a "stat", else kStatus_NotStatus.
    std::uint32_t receiveStatus();
};

class Server {
public:
    class Delegate {
    public:
        // Writes the text and a newline to standard output.
        virtual void log(char const* text);
        // The request dispatch: answers "getd", "gdod", "geti", "setd" and "geta" (true); any
        // other code is left unanswered (false).
        virtual bool handleMessage(Server& server, KyrServerProtocol::Message const& message);
        // False ends the server's wait for a client and its serving loop.
        virtual bool heartbeat() { return true; }
        virtual void disconnect() {}
        virtual fxx::StringBuffer getData(fxx::String const& key);
        virtual void setData(fxx::String const& key, fxx::StringBuffer const& bytes);
        virtual boost::intrusive_ptr<fxx::Image> getImage(KyrServerProtocol::GetImageMessage const& request);
        virtual boost::intrusive_ptr<fxx::Audio> getAudio(KyrServerProtocol::GetAudioMessage const& request);
        virtual fxx::Box getDOD(KyrServerProtocol::GetDODMessage const& request);

    protected:
        ~Delegate() = default;
    };

    virtual ~Server() = default;

    // True when ready to accept.
    virtual bool listen(char const* name) = 0;
    // Ends the conversation.
    virtual void close() = 0;
    // Serves one client; the time-out (milliseconds, negative for none) bounds each wait, after
    // which the delegate's heartbeat decides whether to go on. True when the conversation ended
    // normally.
    virtual bool run(std::int64_t timeoutMs) = 0;
    virtual void send(KyrServerProtocol::Message const& message) = 0;
    virtual void sendImage(boost::intrusive_ptr<fxx::Image> const& image) = 0;
    virtual void sendAudio(boost::intrusive_ptr<fxx::Audio> const& audio) = 0;
    virtual void sendData(fxx::String const& key, fxx::StringBuffer const& bytes) = 0;
    virtual fxx::StringBuffer receive(std::uint32_t& code) = 0;
    virtual boost::intrusive_ptr<fxx::Image> receiveImage() = 0;
    virtual fxx::StringBuffer receiveData() = 0;
    virtual fxx::StringBuffer receiveData(KyrServerProtocol::SetDataMessage const& header) = 0;
    virtual bool handleMessage(KyrServerProtocol::Message const&) { return false; }

    void setDelegate(Delegate* delegate) { delegate_ = delegate; }
    Delegate* delegate() const { return delegate_; }

    void sendStatus(KyrServerProtocol::Status status);
    std::uint32_t receiveStatus();

protected:
    Delegate* delegate_ = nullptr;
};

// The process-wide list of transports, in the order they registered.
class ClientServerFactory {
public:
    struct Entry {
        fxx::String name;
        Client* (*createClient)() = nullptr;  // a new client, owned by the caller
        Server* (*createServer)() = nullptr;  // a new server, owned by the caller
    };

    // A list of its own (the process-wide one is get()'s).
    ClientServerFactory() = default;
    static ClientServerFactory& get();

    // Appends a copy; its index.
    std::size_t add(Entry const& entry);
    std::optional<Entry> find(char const* name) const;
    // The entry at `index`; std::out_of_range beyond the list.
    Entry at(std::size_t index) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};
