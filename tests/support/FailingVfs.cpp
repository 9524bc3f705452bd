/*
 * Puts a layer between SQLite and its default file system that can turn chosen writes, syncs and
 * reads into errors. Opening a file notes whether it is the main database or its rollback journal;
 * the read, write and sync functions consult that and the shared state before they pass the call
 * on. The public methods only arm failures or clear them in that state, so a failure strikes when
 * SQLite next makes a matching call. The remaining functions hand their call to the real file
 * system unchanged.
 */
#include "tests/support/FailingVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr const char* failingVfsName = "failing";

} // namespace

// Lives on the heap at a fixed address, because SQLite keeps a pointer to vfs and every open file
// a pointer to the whole.
struct FailingVfs::State {
    sqlite3_vfs vfs{};
    sqlite3_vfs* real = nullptr;

    int writes = 0;
    int failWritesAt = 0; // 0: no write fails
    Files failingFiles = Files::databaseAndJournal;
    int syncs = 0;
    int failSyncAt = 0; // 0: no counted sync fails
    bool failNextDatabaseSync = false;
    bool failSyncAfterZeroedHeader = false;
    bool journalHeaderZeroed = false;
    // Stays set after use: each later failed sync starts this many failing reads again, until heal
    // or a new request.
    int readsToFailAfterFailedSync = 0;
    int failingReads = 0; // reads of the database file still to fail

    // Restarts only the counters; failures already armed stay armed and count from here.
    void restartCounts()
    {
        writes = 0;
        syncs = 0;
    }
};

namespace {

using State = FailingVfs::State;

// Our file: the real one's state follows it in the same allocation.
struct FailingFile {
    // Must stay the first member: SQLite passes a pointer to it, and failingFile casts that
    // pointer back to the whole struct.
    sqlite3_file base;
    State* state;
    bool database;
    bool journal;

    // The memory right behind this struct belongs to the real file; the constructor makes room for
    // it in szOsFile.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FailingFile& failingFile(sqlite3_file* file)
{
    return *reinterpret_cast<FailingFile*>(file);
}

sqlite3_file* realFile(sqlite3_file* file)
{
    return failingFile(file).real();
}

State& stateOf(sqlite3_vfs* vfs)
{
    return *static_cast<State*>(vfs->pAppData);
}

bool allZero(const void* data, int size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [](std::uint8_t byte) { return byte == 0; });
}

int failingClose(sqlite3_file* file)
{
    return realFile(file)->pMethods->xClose(realFile(file));
}

// Only the database file is affected; journal reads pass even while failures are pending. A failed
// read leaves the buffer untouched.
int failingRead(sqlite3_file* file, void* data, int size, sqlite3_int64 offset)
{
    FailingFile& self = failingFile(file);
    if (self.database && self.state->failingReads > 0) {
        --self.state->failingReads;
        return SQLITE_IOERR_READ;
    }
    return realFile(file)->pMethods->xRead(realFile(file), data, size, offset);
}

int failingWrite(sqlite3_file* file, const void* data, int size, sqlite3_int64 offset)
{
    FailingFile& self = failingFile(file);
    State& state = *self.state;
    // With databaseOnly, journal writes neither fail nor count. Files that are neither database
    // nor journal pass uncounted in both modes.
    const bool counted = self.database || (self.journal && state.failingFiles == FailingVfs::Files::databaseAndJournal);
    // The increment stands first, so writes are counted with no failure armed, and failed ones
    // count too. After failWritesFrom(3), writes 1 and 2 pass and the third and all later ones
    // fail.
    if (counted && ++state.writes >= state.failWritesAt && state.failWritesAt != 0) return SQLITE_FULL;
    // A journal kept after its commit is ended by overwriting its header with zeros, so such a
    // write at offset 0 marks the commit point. A later nonzero header clears the mark, and writes
    // at other offsets leave it alone.
    if (self.journal && offset == 0) state.journalHeaderZeroed = allZero(data, size);
    return self.real()->pMethods->xWrite(self.real(), data, size, offset);
}

int failingTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return realFile(file)->pMethods->xTruncate(realFile(file), size);
}

int failingSync(sqlite3_file* file, int flags)
{
    FailingFile& self = failingFile(file);
    State& state = *self.state;
    if (self.database || self.journal) ++state.syncs;
    // Equality makes this a single failure, unlike writes: after failSync(2) the first sync
    // passes, the second fails and the third passes.
    bool fail = state.failSyncAt != 0 && state.syncs == state.failSyncAt;
    if (self.database && state.failNextDatabaseSync) {
        state.failNextDatabaseSync = false;
        fail = true;
    }
    // Disarmed as it strikes, so a later sync of the same journal passes.
    if (self.journal && state.failSyncAfterZeroedHeader && state.journalHeaderZeroed) {
        state.failSyncAfterZeroedHeader = false;
        fail = true;
    }
    if (fail) {
        // Overwrites any count still pending, also with 0 when no reads were asked to fail. The
        // real sync is not called on this path.
        state.failingReads = state.readsToFailAfterFailedSync;
        return SQLITE_IOERR_FSYNC;
    }
    return self.real()->pMethods->xSync(self.real(), flags);
}

int failingFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return realFile(file)->pMethods->xFileSize(realFile(file), size);
}

int failingLock(sqlite3_file* file, int level)
{
    return realFile(file)->pMethods->xLock(realFile(file), level);
}

int failingUnlock(sqlite3_file* file, int level)
{
    return realFile(file)->pMethods->xUnlock(realFile(file), level);
}

int failingCheckReservedLock(sqlite3_file* file, int* reserved)
{
    return realFile(file)->pMethods->xCheckReservedLock(realFile(file), reserved);
}

int failingFileControl(sqlite3_file* file, int operation, void* argument)
{
    return realFile(file)->pMethods->xFileControl(realFile(file), operation, argument);
}

int failingSectorSize(sqlite3_file* file)
{
    return realFile(file)->pMethods->xSectorSize(realFile(file));
}

int failingDeviceCharacteristics(sqlite3_file* file)
{
    return realFile(file)->pMethods->xDeviceCharacteristics(realFile(file));
}

// Version 1: no shared memory and no memory mapping, which a rollback journal does without.
constexpr sqlite3_io_methods failingIoMethods = {
    1,
    &failingClose,
    &failingRead,
    &failingWrite,
    &failingTruncate,
    &failingSync,
    &failingFileSize,
    &failingLock,
    &failingUnlock,
    &failingCheckReservedLock,
    &failingFileControl,
    &failingSectorSize,
    &failingDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int failingOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    State& state = stateOf(vfs);
    FailingFile& self = failingFile(file);
    // Set before the real open, and told from the flags rather than the name, so temporary files
    // count as neither kind.
    self.state = &state;
    self.database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    self.journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    const int result = state.real->xOpen(state.real, name, self.real(), flags, outFlags);
    // SQLite closes a file whose pMethods is set even when its open failed, so a failed open has
    // to leave it null.
    self.base.pMethods = result == SQLITE_OK ? &failingIoMethods : nullptr;
    return result;
}

// Here and in the functions below, the real file system gets its own sqlite3_vfs as first
// argument: ours carries our State in pAppData, which its functions would misread.
int failingDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xDelete(real, name, syncDirectory);
}

int failingAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xAccess(real, name, flags, result);
}

int failingFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xFullPathname(real, name, size, out);
}

void* failingDlOpen(sqlite3_vfs* vfs, const char* name)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xDlOpen(real, name);
}

void failingDlError(sqlite3_vfs* vfs, int size, char* out)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    real->xDlError(real, size, out);
}

// The odd form declares a function that returns a function pointer, as xDlSym requires.
void (*failingDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xDlSym(real, library, symbol);
}

void failingDlClose(sqlite3_vfs* vfs, void* library)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    real->xDlClose(real, library);
}

int failingRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xRandomness(real, size, out);
}

int failingSleep(sqlite3_vfs* vfs, int microseconds)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xSleep(real, microseconds);
}

int failingCurrentTime(sqlite3_vfs* vfs, double* out)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xCurrentTime(real, out);
}

int failingGetLastError(sqlite3_vfs* vfs, int size, char* out)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xGetLastError(real, size, out);
}

int failingCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    sqlite3_vfs* real = stateOf(vfs).real;
    return real->xCurrentTimeInt64(real, out);
}

} // namespace

FailingVfs::FailingVfs() : state_(std::make_unique<State>())
{
    // Looked up before ours is registered: afterwards a null name would find ours, and each call
    // would lead back to itself.
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    state_->real = real;
    sqlite3_vfs& vfs = state_->vfs;
    // Version 2 is the one that adds xCurrentTimeInt64; the system call hooks of version 3 are not
    // offered.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes for each file: our struct first, then the real file's.
    vfs.szOsFile = static_cast<int>(sizeof(FailingFile)) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = failingVfsName;
    vfs.pAppData = state_.get();
    vfs.xOpen = &failingOpen;
    vfs.xDelete = &failingDelete;
    vfs.xAccess = &failingAccess;
    vfs.xFullPathname = &failingFullPathname;
    vfs.xDlOpen = &failingDlOpen;
    vfs.xDlError = &failingDlError;
    vfs.xDlSym = &failingDlSym;
    vfs.xDlClose = &failingDlClose;
    vfs.xRandomness = &failingRandomness;
    vfs.xSleep = &failingSleep;
    vfs.xCurrentTime = &failingCurrentTime;
    vfs.xGetLastError = &failingGetLastError;
    vfs.xCurrentTimeInt64 = &failingCurrentTimeInt64;
    // The 1 makes it the default, so databases opened without naming a file system use it.
    sqlite3_vfs_register(&vfs, 1);
}

// Unregisters before state_ is freed, since SQLite's list points into it.
FailingVfs::~FailingVfs()
{
    sqlite3_vfs_unregister(&state_->vfs);
}

// The sync counter restarts too, so a sync failure armed earlier now counts from this call. An n
// of 0 lets all writes pass.
void FailingVfs::failWritesFrom(int n, Files files)
{
    state_->restartCounts();
    state_->failWritesAt = n;
    state_->failingFiles = files;
}

void FailingVfs::failSync(int n)
{
    state_->restartCounts();
    state_->failSyncAt = n;
}

void FailingVfs::failDatabaseSync()
{
    state_->failNextDatabaseSync = true;
}

void FailingVfs::failSyncAfterCommitPoint()
{
    // Forgets a header zeroed by an earlier commit; otherwise the first journal sync of the next
    // one could fail, before its commit point.
    state_->journalHeaderZeroed = false;
    state_->failSyncAfterZeroedHeader = true;
}

void FailingVfs::failReadsAfterFailedSync(int n)
{
    state_->readsToFailAfterFailedSync = n;
}

void FailingVfs::failCommitThenReads(bool pastCommitPoint)
{
    if (pastCommitPoint)
        failSyncAfterCommitPoint();
    else
        failDatabaseSync();
    // Only armed here: reads start to fail once the sync has failed. The number is finite but
    // large, and heal ends it sooner.
    failReadsAfterFailedSync(100000);
}

// Takes effect at once, without a failed sync; a sync that fails later replaces the number.
void FailingVfs::failReads(int n)
{
    state_->failingReads = n;
}

// failingFiles stays as last asked, so after a databaseOnly request writes() still leaves out the
// journal.
void FailingVfs::heal()
{
    State& state = *state_;
    state.readsToFailAfterFailedSync = 0;
    state.failingReads = 0;
    state.restartCounts();
    state.failWritesAt = 0;
    state.failSyncAt = 0;
    state.failNextDatabaseSync = false;
    state.failSyncAfterZeroedHeader = false;
}

int FailingVfs::writes() const
{
    return state_->writes;
}

int FailingVfs::syncs() const
{
    return state_->syncs;
}
