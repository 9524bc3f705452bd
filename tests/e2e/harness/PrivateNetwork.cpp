#include "harness/PrivateNetwork.h"

#include <cerrno>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

bool writeFile(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Maps this user and group onto themselves, so files keep their owner and the children run as
// before; the capabilities this process holds in the new namespace end at its children's exec.
bool mapCurrentUser(uid_t uid, gid_t gid)
{
    return writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// A new network namespace starts with its loopback down.
bool bringLoopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    request.ifr_name[0] = 'l';
    request.ifr_name[1] = 'o';
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// A privileged process makes a network of its own and keeps its privileges, which the
// emulated radio module needs to raise its thread's priority; any other goes through a user
// namespace of its own.
bool enterNamespaces()
{
    if (unshare(CLONE_NEWNET) == 0)
        return bringLoopbackUp();
    uid_t uid = getuid();
    gid_t gid = getgid();
    return unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && mapCurrentUser(uid, gid) && bringLoopbackUp();
}

// Entering cannot be undone, and a namespace whose loopback stays down would fail every test:
// a child tries the whole road first, and this process follows only where the child got through.
bool childCanEnter()
{
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(enterNamespaces() ? 0 : 1);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool enterPrivateNetwork() { return childCanEnter() && enterNamespaces(); }

// Before main, while the process still has one thread, as a user namespace requires.
const bool privateNetwork = enterPrivateNetwork();

} // namespace

bool hasPrivateNetwork() { return privateNetwork; }

} // namespace e2e
