/*
 * Requests reach Server::Delegate::handleMessage, which picks a case by message code, calls the
 * matching callback and sends its result back through the same server. The default callbacks give
 * empty, null or kNoBox results, so a delegate overrides just what it can supply. Client and
 * Server share the status helpers, and ClientServerFactory keeps the transports behind one mutex.
 */
#include "ipc/ClientServer.h"

#include <cstdio>
#include <stdexcept>

using namespace KyrServerProtocol;

namespace {

Message statusMessage(Status status) {
    StatusMessage m;
    m.status = status;
    return Message::of(m);
}

std::uint32_t statusOf(fxx::StringBuffer const& message, std::uint32_t code) {
    // The size is checked before the bytes are viewed as a StatusMessage. A failed receive gives
    // an empty buffer, so it too ends as kStatus_NotStatus.
    if (code != kStatus || message.size() < sizeof(StatusMessage)) return kStatus_NotStatus;
    return Message(message.ptr(), message.size()).as<StatusMessage>().status;
}

}  // namespace

void Client::sendStatus(Status status) { send(statusMessage(status)); }

std::uint32_t Client::receiveStatus() {
    std::uint32_t code = 0;
    fxx::StringBuffer const message = receive(code);
    return statusOf(message, code);
}

void Server::sendStatus(Status status) { send(statusMessage(status)); }

std::uint32_t Server::receiveStatus() {
    std::uint32_t code = 0;
    fxx::StringBuffer const message = receive(code);
    return statusOf(message, code);
}

void Server::Delegate::log(char const* text) {
    // Null text prints as an empty line.
    std::fputs(text ? text : "", stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool Server::Delegate::handleMessage(Server& server, Message const& message) {
    switch (message.code()) {
    case kGetData: {
        fxx::String const key(text(message.as<GetDataMessage>().key));
        server.sendData(key, getData(key));
        return true;
    }
    case kGetDOD: {
        SetDODMessage answer;
        answer.dod = getDOD(message.as<GetDODMessage>());
        server.send(Message::of(answer));
        return true;
    }
    case kGetImage: {
        // A null image is passed on as it is, so sendImage has to accept one.
        server.sendImage(getImage(message.as<GetImageMessage>()));
        return true;
    }
    case kSetData: {
        SetDataMessage const header = message.as<SetDataMessage>();
        // The payload follows its header on the channel, so it is taken off here before setData
        // runs. This case sends no answer itself.
        fxx::StringBuffer const bytes = server.receiveData(header);
        setData(fxx::String(text(header.key)), bytes);
        return true;
    }
    case kGetAudio: {
        server.sendAudio(getAudio(message.as<GetAudioMessage>()));
        return true;
    }
    default: return false;
    }
}

fxx::StringBuffer Server::Delegate::getData(fxx::String const&) { return fxx::StringBuffer(); }

void Server::Delegate::setData(fxx::String const&, fxx::StringBuffer const&) {}

boost::intrusive_ptr<fxx::Image> Server::Delegate::getImage(GetImageMessage const&) { return nullptr; }

boost::intrusive_ptr<fxx::Audio> Server::Delegate::getAudio(GetAudioMessage const&) { return nullptr; }

fxx::Box Server::Delegate::getDOD(GetDODMessage const&) { return kNoBox; }

ClientServerFactory& ClientServerFactory::get() {
    static ClientServerFactory* const factory = new ClientServerFactory;  // lives until exit
    return *factory;
}

std::size_t ClientServerFactory::add(Entry const& entry) {
    std::lock_guard<std::mutex> const lock(mutex_);
    entries_.push_back(entry);
    // Entries are only appended, so an index stays valid: the first add returns 1 - 1 = 0.
    return entries_.size() - 1;
}

// With duplicate names the earliest registered wins; a null name finds nothing. The result is a
// copy, so a later add that reallocates the vector cannot invalidate it.
std::optional<ClientServerFactory::Entry> ClientServerFactory::find(char const* name) const {
    std::lock_guard<std::mutex> const lock(mutex_);
    for (Entry const& e : entries_)
        if (name && e.name.str() == name) return e;
    return std::nullopt;
}

ClientServerFactory::Entry ClientServerFactory::at(std::size_t index) const {
    std::lock_guard<std::mutex> const lock(mutex_);
    return entries_.at(index);
}

std::size_t ClientServerFactory::size() const {
    std::lock_guard<std::mutex> const lock(mutex_);
    return entries_.size();
}
