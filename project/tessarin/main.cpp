#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> running{true};

void onTerminationSignal(int) { running = false; }

} // namespace

// The bare process frame: the service container and the main loop grow around it.
int main()
{
    std::fputs("Tessarin: starting...\n", stdout);
    std::fflush(stdout);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    while (running)
        usleep(2500);
    std::fputs("Tessarin: shutting down...\n", stdout);
    std::fputs("Tessarin: shutdown complete\n", stdout);
    std::fflush(stdout);
    return 0;
}
