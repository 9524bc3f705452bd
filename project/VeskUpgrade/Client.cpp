/*
 * Keeps a Unix socket connection alive by polling and turns what arrives into events for one
 * callback. The descriptor fd_ is the shared state: -1 means not connected. Each poll connects if
 * needed, reads packets until none is left or the bound is reached, and schedules the next poll
 * from the state it ends in.
 */
#include "VeskUpgrade/Client.h"

#include "callback/CallbackService.h"
#include "util/Paths.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VeskUpgrade {

// Relies on the order of the members in the class: pending_ is initialised last, because
// schedulePoll needs callbacks_ and the state of fd_.
Client::Client(Callback callback, CallbackService& callbacks)
    : fd_(connect())
    , callback_(callback)
    , callbacks_(callbacks)
    , pending_(schedulePoll(isConnected()))
{
}

Client::~Client()
{
    if (isConnected()) ::close(fd_);
}

int Client::connect()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = HL::Paths::upgradeSocket();
    // A path the address cannot hold whole would name another socket.
    if (path.size() >= sizeof address.sun_path) return -1;
    // The address starts zeroed and the check above leaves at least one byte over, so the copied
    // path stays null-terminated.
    std::memcpy(address.sun_path, path.data(), path.size());

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Client::poll()
{
    if (!isConnected()) {
        fd_ = connect();
        if (isConnected()) deliver(Event::connected, {});
    }
    // The connection is tested before each read, since read() closes the socket when the peer is
    // gone.
    for (int reads = 0; isConnected() && reads < readsPerPoll; ++reads) {
        if (!read()) break;
    }
    pending_ = schedulePoll(isConnected());
}

// A read of 0 bytes is an empty packet as well as the end of the connection; only the end
// leaves the socket hung up.
bool Client::peerClosed() const
{
    pollfd socket{fd_, POLLRDHUP, 0};
    return ::poll(&socket, 1, 0) != 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool Client::read()
{
    char packet[packetCapacity];
    const ssize_t length = ::read(fd_, packet, sizeof packet);
    if (length > 0 || (length == 0 && !peerClosed())) {
        deliver(Event::data, HL::TemporaryStringView(packet, static_cast<std::size_t>(length)));
        return true;
    }
    // No packet waiting, or an interrupted read, keeps the connection; the next poll tries again.
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    // Closed before the event goes out, so a callback that asks isConnected() gets false.
    closeSocket();
    deliver(Event::closed, {});
    return false;
}

void Client::deliver(Event event, HL::TemporaryStringView text)
{
    if (callback_) callback_(event, text);
}

void Client::closeSocket()
{
    ::close(fd_);
    fd_ = -1;
}

CallbackPromise Client::schedulePoll(bool connected)
{
    return callbacks_.callInMs(connected ? connectedPollMs : disconnectedPollMs, {this, &Client::poll});
}

} // namespace VeskUpgrade
