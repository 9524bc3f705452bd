#include "data/database.h"
#include "service/MainLoop.h"
#include "service/service.h"
#include "util/File.h"
#include "util/Memory.h"
#include "util/Paths.h"
#include "util/log.h"

#include <sysexits.h>

#include <atomic>
#include <csignal>
#include <optional>

namespace {

constexpr HL::CStringLiteralView tag = "Tessarin";

// Written by the signal handler, on whichever thread the signal lands; read by the main loop
// at the start of every pass.
std::atomic<bool> running{true};
static_assert(std::atomic<bool>::is_always_lock_free);

void onTerminationSignal(int)
{
    running = false;
}

// No SA_RESTART and no SA_RESETHAND: the handler stays for every later signal, and the
// loop's sleep returns early when the signal lands on the main thread.
void installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The marker goes only once the request is queued; otherwise the next start asks again.
void requestSiteSyncWhenMarked(VeskHandler& veskHandler)
{
    const std::string& marker = HL::Paths::syncOnStartupMarker();
    if (HL::fileExists(marker).value_or(false) && veskHandler.requestSiteSync())
        HL::removeFile(marker);
}

// A home read in part must never run nor be answered as the home: its fire alarm would miss
// detectors, a teach-in could hand out a sender a device of the file holds, and what it stored
// would join the file beside the home it never read. Nothing was answered yet and nothing it keeps
// to write is written: a start on a file that reads again loads the whole home, so the process
// ends for its supervisor to start it again, with the status that says the failure is temporary.
// The store dropped the part it read, before the services it uses end, as at a shutdown.
int endUnread()
{
    HL::log(HL::LogLevel::error, tag,
            "the home could not be read whole from its file: the process ends, for its supervisor to start it again");
    return EX_TEMPFAIL;
}

// A folder missing or not writable, or a file without the right to read it, is mended by a person
// or by the system's start, not by this process: the supervisor's next start finds it mended.
int endUnopened(const Database& database)
{
    HL::log(HL::LogLevel::error, tag, "the home's file cannot be opened or made (", database.openFailure(),
            "): ", HL::Paths::database(), ": the process ends, for its supervisor to start it again");
    return EX_TEMPFAIL;
}

// The exit status of a start that ends before the main loop, or none. A damaged file does not heal
// by waiting, nor does one whose reads failed at starts in a row: the hub runs without a home (the
// store says so), so that the app can restore a backup or reset it.
std::optional<int> endOfStart(DataStorage& dataStorage)
{
    switch (dataStorage.loadAtStart()) {
    case DataStorage::StartRead::whole:
    case DataStorage::StartRead::damaged:
    case DataStorage::StartRead::unreadable:
        return std::nullopt;
    case DataStorage::StartRead::unread:
        return endUnread();
    case DataStorage::StartRead::unopened:
        return endUnopened(*dataStorage.getDatabase());
    }
    return endUnread();
}

} // namespace

int main()
{
    HL::configureHeap();
    HL::log(HL::LogLevel::info, tag, "starting...");
    installSignalHandlers();
    Service& services = service();
    if (const std::optional<int> status = endOfStart(services.dataStorage)) return *status;
    requestSiteSyncWhenMarked(services.veskHandler);

    runMainLoop(services, running);

    HL::log(HL::LogLevel::info, tag, "shutting down...");
    services.learnHandler.stop("core exiting");
    services.dataStorage.clear();
    HL::log(HL::LogLevel::debug, tag, "cleaning up...");
    // The container goes only after the return; the client's lines come before the last one.
    services.veskHandler.client().stop();
    HL::log(HL::LogLevel::info, tag, "shutdown complete");
    return 0;
}
