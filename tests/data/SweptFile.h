#pragma once

// What every storage sweep checks of the file a step left, and what it goes on with after the
// step's recovery: a connection the step left set otherwise than at its open (foreign keys off
// after a take-back) shows only in what later writes leave in the file.
#include "tests/data/SweptOperations.h"

#include "harness/SqliteFile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A row of a check, its columns joined by blanks.
inline std::string rowText(const SqliteFile::Row& row)
{
    std::string text;
    for (const std::optional<std::string>& column : row) text += (text.empty() ? "" : " ") + column.value_or("NULL");
    return text;
}

// What "PRAGMA foreign_key_check" and "PRAGMA integrity_check" find wrong in the file, on a
// connection of the test's own: none when it is sound. The daemon keeps its file locked while it
// runs, so it is read once the daemon has stopped; on a copy, with its journal, so that a journal
// a kill left hot is played back as the next start would, and the daemon's file stays as it is.
inline std::vector<std::string> fileFaults(const std::filesystem::path& file)
{
    const std::filesystem::path copy = file.string() + ".checked";
    const std::filesystem::path journal = file.string() + "-journal";
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(copy.string() + "-journal");
    if (std::filesystem::exists(journal)) std::filesystem::copy_file(journal, copy.string() + "-journal");
    std::vector<std::string> faults;
    {
        SqliteFile checked(copy);
        for (const SqliteFile::Row& row : checked.query("PRAGMA foreign_key_check;"))
            faults.push_back("a row whose parent is gone: " + rowText(row));
        for (const SqliteFile::Row& row : checked.query("PRAGMA integrity_check;"))
            if (rowText(row) != "ok") faults.push_back("integrity: " + rowText(row));
    }
    std::filesystem::remove(copy);
    std::filesystem::remove(copy.string() + "-journal");
    return faults;
}

// The file the stopped daemon left is sound: every row's parent there, every page whole.
inline void expectFileSound(const std::filesystem::path& file)
{
    const std::vector<std::string> faults = fileFaults(file);
    EXPECT_TRUE(faults.empty()) << "the file is not sound: " << nlohmann::json(faults).dump();
}

// Once the step's outcome is known, through the app: a room with client data deleted (its rows
// go with it by the schema's cascade), then a room added, which takes the deleted one's id, and
// deleted in turn, so that the home is as it was. The file is checked next (expectFileSound).
inline void deleteAndAddARoom(SweptHome& home)
{
    for (int room = 0; room < 2; ++room) {
        const json id = home.added(roomAdd);
        const std::optional<json> deleted = home.respond(appRequest("delete", "room", id));
        EXPECT_TRUE(deleted && (*deleted)["success"] == true)
            << "room " << id.dump() << " was not deleted: " << deleted.value_or(nullptr).dump();
    }
}

} // namespace e2e
