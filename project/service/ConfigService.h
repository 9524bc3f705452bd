#pragma once

#include "util/StringView.h"

#include <string>

class DataStorage;
class Message;

// Moves the whole configuration of the hub, its database file, in and out as base64 text.
class ConfigService {
public:
    explicit ConfigService(DataStorage& dataStorage);
    virtual ~ConfigService() = default;
    ConfigService(const ConfigService&) = delete;
    ConfigService& operator=(const ConfigService&) = delete;

    // The base64 text of the whole file; on failure the text is left as it was.
    static bool backupToBase64(HL::CStringView path, std::string& text);

    // A get of "config": answers with {"tessarin": {"compression": null, "db": <base64>}}. A
    // damaged file is not exported: a backup would hold the damage. So the export is refused while
    // the file is known damaged, and a copy that SQLite's check does not find sound is refused and
    // has the live file looked at for damage (DataStorage::lookForDamage).
    void exportConfig(Message& request);
    // An edit of "config": validates param.tessarin.db as a database, replaces the live one
    // with it and reloads. Answers every failure itself; the caller answers the success.
    bool restore(Message* request);

private:
    bool restoreFromScratch(Message& request);
    bool soundCopy(HL::CStringView path, Message& request);

    DataStorage& dataStorage_;
};
