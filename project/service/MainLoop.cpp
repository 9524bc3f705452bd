#include "service/MainLoop.h"

#include "service/service.h"
#include "util/File.h"
#include "util/Paths.h"

#include <unistd.h>

namespace {

constexpr useconds_t passSleepMicroseconds = 2500;

} // namespace

void runMainLoop(Service& services, const std::atomic<bool>& running)
{
    while (running) {
        runPass(services);
        usleep(passSleepMicroseconds);
    }
}

bool isClimoraInstalled()
{
    return HL::fileExists(HL::Paths::climoraProgram()).value_or(false);
}
