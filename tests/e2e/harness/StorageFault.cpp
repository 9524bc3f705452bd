/*
 * Runs strace on the daemon through a shell pipe, either to inject faults into its storage calls
 * or to record them. A constructor turns the mode's table row, or the numbers of an
 * UnknownOutcomeThenKill, into strace options, and attach() starts strace and waits for its
 * message. After lift(), the counting methods parse the text that a watch left in record_,
 * rereading it from the start at each call. With the other modes record_ is empty, so they find
 * nothing.
 */
#include "harness/StorageFault.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>

#include "harness/Daemon.h"

namespace e2e {

namespace {

enum class FaultedFiles { any, databaseAndJournal, database };

// How strace plays a mode: the calls it traces, the fault it injects into them (none for a
// watch), whether at the n-th call alone or from it on, the files whose calls count, and the
// calls of those files that fail with EIO at every call (none for most modes).
struct StorageFaultRow {
    StorageFaultMode mode;
    const char* calls;
    const char* fault;
    // Adds the "+" to strace's when: "when=3" hits the third call alone, "when=3+" the third and
    // those after it.
    bool onwards;
    FaultedFiles files;
    const char* failingAlways = nullptr;
};

// storageFaultRowOf() uses the mode's value as the index, so the rows must stand in the order of
// the enumerators.
constexpr std::array storageFaultRows{
    StorageFaultRow{StorageFaultMode::killAtSync, "fdatasync", "signal=KILL", false, FaultedFiles::any},
    StorageFaultRow{StorageFaultMode::syncsNoSpace, "fdatasync", "error=ENOSPC", true, FaultedFiles::any},
    StorageFaultRow{StorageFaultMode::writesNoSpace, "pwrite64,write", "error=ENOSPC", true,
                    FaultedFiles::databaseAndJournal},
    StorageFaultRow{StorageFaultMode::databaseWritesNoSpace, "pwrite64,write", "error=ENOSPC", true,
                    FaultedFiles::database},
    StorageFaultRow{StorageFaultMode::syncFailsAlone, "fdatasync,fsync", "error=EIO", false,
                    FaultedFiles::databaseAndJournal},
    StorageFaultRow{StorageFaultMode::syncFailsUnreadable, "fdatasync,fsync", "error=EIO", false,
                    FaultedFiles::databaseAndJournal, "pread64"},
    StorageFaultRow{StorageFaultMode::watch, "pwrite64,write,fdatasync,fsync,pread64", nullptr, false,
                    FaultedFiles::databaseAndJournal},
};
// This compares the number of rows only and relies on watch being the last enumerator; the order
// is kept by hand.
static_assert(storageFaultRows.size() == size_t(StorageFaultMode::watch) + 1, "a storage fault mode has no row");

const StorageFaultRow& storageFaultRowOf(StorageFaultMode mode)
{
    return storageFaultRows[size_t(mode)];
}

std::string journalOf(const std::filesystem::path& database)
{
    return database.string() + "-journal";
}

// strace's options for the mode at the n-th call, and its always failing calls from their given
// one on, after the output and before the process.
std::string straceOptions(const StorageFaultRow& row, int n, int firstFailing, const std::filesystem::path& database)
{
    // For writesNoSpace with n = 3 this gives -e trace=pwrite64,write -e
    // inject=pwrite64,write:error=ENOSPC:when=3+ and then a -P for the database and one for its
    // journal.
    std::string options = " -e trace=" + std::string(row.calls);
    if (row.failingAlways) options += "," + std::string(row.failingAlways);
    if (row.fault)
        options += " -e inject=" + std::string(row.calls) + ":" + row.fault + ":when=" + std::to_string(n) +
                   (row.onwards ? "+" : "");
    // The reads get an injection of their own because they start failing at a different count from
    // the syncs.
    if (row.failingAlways)
        options +=
            " -e inject=" + std::string(row.failingAlways) + ":error=EIO:when=" + std::to_string(firstFailing) + "+";
    // Without a -P strace counts the calls on whatever file, which is what FaultedFiles::any
    // means. The quotes keep a path with spaces one word for the shell.
    if (row.files != FaultedFiles::any) options += " -P '" + database.string() + "'";
    if (row.files == FaultedFiles::databaseAndJournal) options += " -P '" + journalOf(database) + "'";
    return options;
}

bool callIs(const std::string& line, const char* name)
{
    // The space before and the parenthesis after keep "write" from matching "pwrite64(".
    return line.find(std::string(" ") + name + "(") != std::string::npos;
}

} // namespace

// The path is resolved first, because strace's -y prints the real path of a descriptor and the
// parsers compare it as text.
StorageFault::StorageFault(const Daemon& daemon, StorageFaultMode mode, int n, int firstFailingRead)
    : database_(std::filesystem::weakly_canonical(daemon.databasePath()))
{
    const StorageFaultRow& row = storageFaultRowOf(mode);
    if (mode == StorageFaultMode::watch) {
        record_ = daemon.root() / "storage-calls.txt";
        // A record of an earlier watch would otherwise be counted if strace failed to start.
        std::filesystem::remove(record_);
    }
    attach(daemon, straceOptions(row, n, firstFailingRead, database_));
}

StorageFault::StorageFault(const Daemon& daemon, const UnknownOutcomeThenKill& fault)
    : database_(std::filesystem::weakly_canonical(daemon.databasePath()))
{
    // The range includes both ends: firstFailingRead 4 with failingReads 3 gives 6, written as
    // "when=4..6".
    const int lastFailingRead = fault.firstFailingRead + fault.failingReads - 1;
    attach(daemon, " -e trace=fdatasync,fsync,pread64,pwrite64 -e inject=fdatasync,fsync:error=EIO:when=" +
                       std::to_string(fault.failingSync) + " -e inject=pread64:error=EIO:when=" +
                       std::to_string(fault.firstFailingRead) + ".." + std::to_string(lastFailingRead) +
                       " -e inject=pwrite64:signal=KILL:when=" + std::to_string(fault.killedAtWrite) + " -P '" +
                       database_.string() + "' -P '" + journalOf(database_) + "'");
}

void StorageFault::attach(const Daemon& daemon, const std::string& options)
{
    // With -y each descriptor carries its path, as in 5</dir/file>, by which count() and
    // commitPointSyncs() tell the two files apart.
    const std::string output = record_.empty() ? "/dev/null" : "'" + record_.string() + "' -y";
    // The shell prints its own process number and exec keeps it, so the first line read is the
    // number of strace itself. The 2>&1 brings strace's attach message into the same pipe; if
    // strace exits instead, the pipe ends and attached_ stays false.
    const std::string command =
        "echo $$; exec strace -f -o " + output + options + " -p " + std::to_string(daemon.pid()) + " 2>&1";
    pipe_ = ::popen(command.c_str(), "r");
    char line[512];
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
    // "strace: Process N attached ...", after any notes on the paths it watches.
    while (!attached_ && pipe_ && std::fgets(line, sizeof line, pipe_))
        attached_ = std::strstr(line, "attached") != nullptr;
}

StorageFault::~StorageFault()
{
    lift();
}

void StorageFault::lift()
{
    // SIGTERM makes strace detach, and pclose() then waits for its exit, so the record is complete
    // on return. The check matters because kill() with 0 would signal the test's whole process
    // group. Clearing both fields lets the destructor call this again without effect.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pid_ = 0;
    if (pipe_) ::pclose(pipe_);
    pipe_ = nullptr;
}

int StorageFault::count(Calls calls) const
{
    // The ">," ends the path, so the journal, whose name goes on with "-journal", does not match.
    // The comma follows only where a call has further arguments, as a write does.
    const std::string databaseFile = "<" + database_.string() + ">,";
    std::ifstream record(record_);
    int found = 0;
    for (std::string line; std::getline(record, line);) {
        // When threads interleave, strace splits a call into an "unfinished" line and a "resumed"
        // one; the first alone is counted.
        if (line.find("resumed>") != std::string::npos) continue;
        const bool write = callIs(line, "pwrite64") || callIs(line, "write");
        const bool sync = callIs(line, "fdatasync") || callIs(line, "fsync");
        switch (calls) {
        case Calls::writes:
            found += write;
            break;
        case Calls::databaseWrites:
            found += write && line.find(databaseFile) != std::string::npos;
            break;
        case Calls::syncs:
            found += sync;
            break;
        }
    }
    return found;
}

int StorageFault::readsBeforeSync(int n) const
{
    return callsBeforeSync("pread64", n);
}

// Counts pwrite64 alone, the call at which UnknownOutcomeThenKill kills.
int StorageFault::writesBeforeSync(int n) const
{
    return callsBeforeSync("pwrite64", n);
}

// For the calls read, read, sync, read, sync it returns 2 for n = 1 and 3 for n = 2. With fewer
// than n syncs recorded it returns the count for the whole record.
int StorageFault::callsBeforeSync(const char* call, int n) const
{
    std::ifstream record(record_);
    int calls = 0;
    int syncs = 0;
    for (std::string line; std::getline(record, line);) {
        if (line.find("resumed>") != std::string::npos) continue;
        if (callIs(line, "fdatasync") || callIs(line, "fsync")) {
            if (++syncs == n) return calls;
        }
        calls += callIs(line, call);
    }
    return calls;
}

std::vector<int> StorageFault::commitPointSyncs() const
{
    const std::string journal = "<" + journalOf(database_) + ">";
    std::ifstream record(record_);
    std::vector<int> found;
    int syncs = 0;
    bool afterDatabaseSync = false;
    for (std::string line; std::getline(record, line);) {
        if (line.find("resumed>") != std::string::npos) continue;
        if (!callIs(line, "fdatasync") && !callIs(line, "fsync")) continue;
        ++syncs;
        // A watch traces two files only, so a sync that is not the journal's is the database's.
        // For journal, database, journal, journal, database, journal the result is 3 and 6: the
        // fourth follows a journal sync and is passed over.
        const bool ofJournal = line.find(journal) != std::string::npos;
        if (ofJournal && afterDatabaseSync) found.push_back(syncs);
        afterDatabaseSync = !ofJournal;
    }
    return found;
}

bool StorageFault::available()
{
    // The shell returns a non-zero status when it finds no such program.
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

} // namespace e2e
