/*
 * Builds each fixed path once, on the first call of its function, by joining the root prefix and a
 * literal, then hands out a reference to the kept string. The prefix itself is read from the
 * environment once, so TESSARIN_ROOT must be set before any path is asked for; a later change has
 * no effect.
 */
#include "util/Paths.h"

#include <cstdlib>

namespace HL::Paths {

namespace {

// Joins without adding a separator, as the literals begin with a slash: "/tmp/t" and
// "/proc/cpuinfo" give "/tmp/t/proc/cpuinfo".
std::string prefixed(const char* path) { return root() + path; }

} // namespace

const std::string& root()
{
    static const std::string value = [] {
        const char* env = std::getenv("TESSARIN_ROOT");
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        return std::string(env ? env : "");
    }();
    return value;
}

#define HL_FIXED_PATH(name, literal)                   \
    const std::string& name()                          \
    {                                                  \
        static const std::string value = prefixed(literal); \
        return value;                                  \
    }

HL_FIXED_PATH(database, "/var/lib/hollant/tessarin/storage.sqlite")
HL_FIXED_PATH(backupFolder, "/var/lib/hollant/tessarin/backup")
HL_FIXED_PATH(migrationBackup, "/var/lib/hollant/tessarin/backup/before_migration.sqlite")
HL_FIXED_PATH(syncOnStartupMarker, "/var/lib/hollant/tessarin/sync-on-startup")
HL_FIXED_PATH(unreadStarts, "/var/lib/hollant/tessarin/unread-starts")
HL_FIXED_PATH(configScratch, "/run/tessarin/config.tmp")
HL_FIXED_PATH(siteData, "/var/www/quillfort/project/app/data/site.data")
HL_FIXED_PATH(climoraProgram, "/usr/bin/hl-climora")
HL_FIXED_PATH(enoceanDevice, "/dev/hollant/EnOcean")
HL_FIXED_PATH(upgradeSocket, "/var/run/hollant/vesk-upgrade/socket")
HL_FIXED_PATH(cpuInfo, "/proc/cpuinfo")

#undef HL_FIXED_PATH

} // namespace HL::Paths
