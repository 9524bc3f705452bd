/*
 * Plays the server end of a Unix sequenced-packet socket for one client at a time. start() opens
 * the listener, waitForClient() accepts a connection, and send() writes to it until dropClient()
 * or stop() closes it. A descriptor of -1 means closed, which makes stop() and dropClient()
 * repeatable.
 */
#include "harness/UpgradeDaemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace e2e {

UpgradeDaemon::UpgradeDaemon(std::filesystem::path socketPath) : path_(std::move(socketPath)) {}

UpgradeDaemon::~UpgradeDaemon() { stop(); }

bool UpgradeDaemon::start()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = path_.string();
    // A path that fills the array is refused too, leaving room for the zero that ends it.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    std::filesystem::create_directories(path_.parent_path());
    // bind() fails while a file exists at the path.
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 4) != 0) {
        stop();
        return false;
    }
    return true;
}

void UpgradeDaemon::stop()
{
    dropClient();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
        std::filesystem::remove(path_);
    }
}

bool UpgradeDaemon::waitForClient(std::chrono::milliseconds timeout)
{
    // The earlier client is dropped even if no new one arrives in time.
    dropClient();
    pollfd ready{listener_, POLLIN, 0};
    if (listener_ < 0 || ::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
}

bool UpgradeDaemon::send(std::string_view packet)
{
    // MSG_NOSIGNAL turns a vanished client into a false return instead of a SIGPIPE that would end
    // the test process.
    return client_ >= 0 && ::send(client_, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(packet.size());
}

void UpgradeDaemon::dropClient()
{
    if (client_ >= 0) {
        ::close(client_);
        client_ = -1;
    }
}

} // namespace e2e
