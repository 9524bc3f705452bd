#pragma once

#include <string>

namespace HL::Paths {

// Every fixed file path of the daemon lives here. When the environment variable
// TESSARIN_ROOT is set, its value is put in front of each of them, so that tests and
// local runs keep their files in a scratch folder; unset, the paths are the hub's own.
const std::string& database();            // /var/lib/hollant/tessarin/storage.sqlite
const std::string& backupFolder();        // /var/lib/hollant/tessarin/backup
const std::string& migrationBackup();     // /var/lib/hollant/tessarin/backup/before_migration.sqlite
const std::string& syncOnStartupMarker(); // /var/lib/hollant/tessarin/sync-on-startup
const std::string& unreadStarts();        // /var/lib/hollant/tessarin/unread-starts
const std::string& configScratch();       // /run/tessarin/config.tmp
const std::string& siteData();            // /var/www/quillfort/project/app/data/site.data
const std::string& climoraProgram();      // /usr/bin/hl-climora
const std::string& enoceanDevice();       // /dev/hollant/EnOcean
const std::string& upgradeSocket();       // /var/run/hollant/vesk-upgrade/socket
const std::string& cpuInfo();             // /proc/cpuinfo

// The prefix itself (empty when TESSARIN_ROOT is unset or empty).
const std::string& root();

} // namespace HL::Paths
