#pragma once

#include <cstddef>
#include <filesystem>

namespace e2e {

class Daemon;

// A small file system of its own (tmpfs) mounted on the daemon's folder of its database, in this
// test process's own mount namespace, which the test fills to its last block and frees again: a
// really full disk, where the daemon's writes fail wherever they would need a new block (and
// overwrites of blocks its files hold go through, as on a disk).
class FullFileSystem {
public:
    // Mounts it while the daemon is stopped, with what the folder held copied in.
    explicit FullFileSystem(const Daemon& daemon, std::size_t bytes = 8 << 20);
    ~FullFileSystem(); // unmounts it, the files of the daemon copied back into the folder
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    // A file takes every free block; false when it could not be written.
    bool fill();
    // The file is removed: there is space again.
    void free();

    // Whether this process runs in a mount namespace of its own, where it may mount: entered
    // before main by a privileged process.
    static bool available();

private:
    std::filesystem::path folder_;
    std::filesystem::path saved_;
    bool mounted_ = false;
};

} // namespace e2e
