#include "service/MainLoop.h"

#include "service/service.h"
#include "util/File.h"
#include "util/Paths.h"

#include <unistd.h>

namespace {

constexpr useconds_t passSleepMicroseconds = 2500;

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
