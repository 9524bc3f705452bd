#pragma once

#include <cstdlib>
#include <filesystem>

#include "tests/support/ScratchFolder.h"
#include "util/Paths.h"

// The one scratch root of a test program: a scratch folder that TESSARIN_ROOT names, so that
// every fixed path lies below it, made on first use with the backup folder that the schema
// migration writes to, and removed at exit.
inline const std::filesystem::path& scratchRootPath()
{
    static const ScratchFolder root;
    static const bool named = setenv("TESSARIN_ROOT", root.path().c_str(), 1) == 0;
    (void)named;
    return root.path();
}

// Names the scratch root and makes its backup folder; true once it is ready.
inline bool useScratchRoot()
{
    static const bool ready = [] {
        scratchRootPath();
        std::error_code error;
        std::filesystem::create_directories(HL::Paths::backupFolder(), error);
        return !error;
    }();
    return ready;
}

// Makes the folders below the scratch root that the daemon expects and creates none of.
inline void makeDaemonFolders()
{
    for (const char* folder : {"var/lib/hollant/tessarin/backup", "run/tessarin", "var/www/quillfort/project/app/data",
                               "dev/hollant", "var/run/hollant/vesk-upgrade", "usr/bin"})
        std::filesystem::create_directories(scratchRootPath() / folder);
}
