#pragma once

#include <cstdio>
#include <filesystem>
#include <sys/types.h>
#include <vector>

namespace e2e {

class Daemon;

// What becomes of the daemon's calls to its storage from the n-th on. A "write" is a pwrite64
// or write, a "sync" an fdatasync or fsync; the n-th is counted among the calls the mode
// watches, from the moment the fault is attached.
enum class StorageFaultMode {
    killAtSync,            // killed (SIGKILL) at its n-th fdatasync, whatever the file
    syncsNoSpace,          // its n-th fdatasync and every later one fail with ENOSPC, whatever the file
    writesNoSpace,         // its n-th write to the database or its journal and every later one fail
                           // with ENOSPC, as on a full disk
    databaseWritesNoSpace, // its n-th write to the database file and every later one fail with ENOSPC;
                           // the journal's go through
    syncFailsAlone,        // its n-th sync of the database or its journal fails with EIO, as on a worn
                           // storage card, and the syncs after it pass
    syncFailsUnreadable,   // as syncFailsAlone, and from the given read of the database or its
                           // journal on, every read of them fails with EIO while the fault lasts, as a
                           // card that stops answering for a while
    watch,                 // nothing fails: the reads, writes and syncs of the database and its journal
                           // are recorded, for count() and readsBeforeSync()
};

// strace attached to a running daemon, faulting its storage calls as the mode says: a test steps
// n from 1 until the operation it watches goes through, and checks the file after each fault.
// The constructor returns once strace has attached; lift() (or the end of the object) detaches
// it, so that a write with space back can be checked and a daemon that went through stopped in
// order.
class StorageFault {
public:
    // `firstFailingRead`: the read from which syncFailsUnreadable fails them (1, the next read).
    StorageFault(const Daemon& daemon, StorageFaultMode mode, int n = 1, int firstFailingRead = 1);

    // A commit whose outcome the file cannot tell, then a kill as it is settled: the n-th sync of
    // the database or its journal fails with EIO, and so do `failingReads` reads of them from the
    // given one on, after which the file reads again; the process is killed (SIGKILL) at its
    // `killedAtWrite`-th write of them, which is not made.
    struct UnknownOutcomeThenKill {
        int failingSync;
        int firstFailingRead;
        int failingReads;
        int killedAtWrite;
    };
    StorageFault(const Daemon& daemon, const UnknownOutcomeThenKill& fault);
    ~StorageFault();
    StorageFault(const StorageFault&) = delete;
    StorageFault& operator=(const StorageFault&) = delete;

    bool attached() const { return attached_; }
    // Detaches strace: the daemon's calls go through from now on.
    void lift();

    // What a watch recorded, once lifted: the calls that the mode of the same name would count.
    enum class Calls { writes, databaseWrites, syncs };
    int count(Calls calls) const;
    // What a watch recorded, once lifted: the reads of the database and its journal before its
    // n-th sync of them.
    int readsBeforeSync(int n) const;
    // The same, of their writes.
    int writesBeforeSync(int n) const;
    // What a watch recorded, once lifted: the n of each sync that ends a commit, a sync of the
    // journal right after one of the database: a persistent journal's commit zeroes its header
    // between the two, so a change whose sync there fails is in the file, and one whose sync
    // of the database before it fails is not (the journal, still whole, takes it back out).
    std::vector<int> commitPointSyncs() const;

    // Whether strace is on this machine; a test without it is skipped.
    static bool available();

private:
    // Starts strace on the daemon with the options, and waits until it has attached.
    void attach(const Daemon& daemon, const std::string& options);
    int callsBeforeSync(const char* call, int n) const;

    std::filesystem::path database_;
    std::filesystem::path record_; // watch only
    FILE* pipe_ = nullptr;
    pid_t pid_ = 0;
    bool attached_ = false;
};

} // namespace e2e
