#pragma once

#include <cstdlib>
#include <filesystem>

#include "tests/support/ScratchFolder.h"
#include "util/Paths.h"

// Points the fixed paths of this test program at a scratch folder, made once and removed at
// exit, with the backup folder that the schema migration writes to. True once it is ready.
inline bool useScratchRoot()
{
    static const ScratchFolder root;
    static const bool ready = [] {
        setenv("TESSARIN_ROOT", root.path().c_str(), 1);
        std::error_code error;
        std::filesystem::create_directories(HL::Paths::backupFolder(), error);
        return !error;
    }();
    return ready;
}
