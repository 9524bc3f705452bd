#pragma once

// A real store for the targets that work on a home: its files in a scratch root of its own,
// made once and kept for the whole run.
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "util/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// The store, loaded from a new database in a fresh /tmp/tessarin-NAME-fuzz-* root.
inline DataStorage& scratchStore(const char* name)
{
    static EventHub eventHub;
    static DataStorage* storage = [name] {
        std::string folder = std::string("/tmp/tessarin-") + name + "-fuzz-XXXXXX";
        if (!mkdtemp(folder.data())) std::abort();
        setenv("TESSARIN_ROOT", folder.c_str(), 1);
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path() / "backup");
        auto* opened = new DataStorage(eventHub);
        opened->load();
        return opened;
    }();
    return *storage;
}

} // namespace fuzz
