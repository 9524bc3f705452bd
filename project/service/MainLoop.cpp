#include "service/MainLoop.h"

#include "service/service.h"
#include "util/File.h"
#include "util/Paths.h"

#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr useconds_t passSleepMicroseconds = 2500;
// The kernel may stretch each sleep of a thread by its timer slack, 50 us by default, to wake
// it together with other timers: at 400 passes a second that is a pass in fifty lost. One
// microsecond keeps the pass's sleep what it says. The slack is the calling thread's own.
constexpr unsigned long passTimerSlackNanoseconds = 1000;

// What a pass queues for the app clients and the broker goes out at its end, with one wake of
// each writer and of the publishing thread.
class PassOutput {
public:
    explicit PassOutput(Service& services) : tranceiver_(services.messageTranceiver), bus_(services.veskHandler.client())
    {
        tranceiver_.holdFrames();
        bus_.hold_publications();
    }
    ~PassOutput()
    {
        tranceiver_.releaseFrames();
        bus_.release_publications();
    }
    PassOutput(const PassOutput&) = delete;
    PassOutput& operator=(const PassOutput&) = delete;

private:
    MessageTranceiver& tranceiver_;
    Client& bus_;
};

} // namespace

void runMainLoop(Service& services, const std::atomic<bool>& running)
{
    prctl(PR_SET_TIMERSLACK, passTimerSlackNanoseconds);
    while (running) {
        {
            const PassOutput output(services);
            runPass(services);
        }
        usleep(passSleepMicroseconds);
    }
}

bool isClimoraInstalled()
{
    return HL::fileExists(HL::Paths::climoraProgram()).value_or(false);
}
