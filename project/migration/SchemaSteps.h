#pragma once

#include <array>
#include <string>

#include "migration/DataSteps.h"
#include "migration/SchemaScripts.h"

class Database;

namespace Migration {

enum class Form {
    creation,       // the version-1 tables and rows, from nothing
    script,         // the step's script in a transaction of its own
    foreignKeysOff, // the step's script with foreign keys off, checked before commit
    withData,       // the step's script, its data rewrite, then the new version
    backup,         // a copy of the database before the large step; the version stays
};

using StepScript = std::string (*)();
using DataStep = bool (*)(Database&);

struct Step {
    int from;
    int to;
    const char* progress;
    Form form;
    StepScript script;
    DataStep data;
};

// The rows of each form, with just what the form runs: a step without its script does not build.
constexpr Step creationStep(const char* progress) { return {0, 1, progress, Form::creation, nullptr, nullptr}; }
constexpr Step backupStep(int version, const char* progress)
{
    return {version, version, progress, Form::backup, nullptr, nullptr};
}
constexpr Step scriptStep(int from, int to, const char* progress, StepScript script)
{
    return {from, to, progress, Form::script, script, nullptr};
}
constexpr Step foreignKeysOffStep(int from, int to, const char* progress, StepScript script)
{
    return {from, to, progress, Form::foreignKeysOff, script, nullptr};
}
constexpr Step dataStep(int from, int to, const char* progress, StepScript script, DataStep data)
{
    return {from, to, progress, Form::withData, script, data};
}

// The schema chain, oldest step first. The versions are stored in every database
// ("user_version"): a step's numbers never change, a new step is a new last row.
inline constexpr auto STEPS = std::to_array<Step>({
    creationStep("DataStorage: Creating tables and default rooms... "),
    dataStep(1, 2, "DataStorage: Creating new tables and migrating data... ",
             &Scripts::step1Script, &migrateRoomShortcuts),
    scriptStep(2, 3, "DataStorage: Adding new functionality 'input'... ", &Scripts::step2Script),
    scriptStep(3, 4, "DataStorage: Adding default triggers and extending timers... ", &Scripts::step3Script),
    dataStep(4, 5, "DataStorage: Migrating action object from room to device... ",
             &Scripts::step4Script, &migrateActionsToDevices),
    scriptStep(5, 6, "DataStorage: Compacting timers and fixing client data... ", &Scripts::step5Script),
    scriptStep(6, 7, "DataStorage: Clearing stale leakage and smoke state... ", &Scripts::step6Script),
    backupStep(7, "DataStorage: Making backup... "),
    dataStep(7, 9, "DataStorage: Migrating to VESK... ", &Scripts::step7Script, &migrateZwaveNodes),
    scriptStep(9, 10, "DataStorage: Adding support for areas... ", &Scripts::step9Script),
    scriptStep(10, 11, "DataStorage: Adding area type 'sdu' and client objects for area and hub... ",
               &Scripts::step10Script),
    foreignKeysOffStep(11, 12, "DataStorage: Removing room types from persistant storage... ", &Scripts::step11Script),
    scriptStep(12, 13, "DataStorage: Adding Area props... ", &Scripts::step12Script),
    scriptStep(13, 14, "DataStorage: Adding name and room for Thing + name for Device... ", &Scripts::step13Script),
    scriptStep(14, 15, "DataStorage: Adding tables for device states... ", &Scripts::step14Script),
    scriptStep(15, 16, "DataStorage: Adjusting functionalities for device types... ", &Scripts::step15Script),
    scriptStep(16, 17, "DataStorage: Adding device state clear timestamp... ", &Scripts::step16Script),
    scriptStep(17, 18, "DataStorage: Adding service device restore enabled/disabled... ", &Scripts::step17Script),
    scriptStep(18, 19, "DataStorage: Adding main sensor for rooms and things... ", &Scripts::step18Script),
    scriptStep(19, 20, "DataStorage: Adding storage strategy... ", &Scripts::step19Script),
    foreignKeysOffStep(20, 21, "DataStorage: Adding inclusion topic and inclusion time... ", &Scripts::step20Script),
});

// The chain starts from nothing, each step starts where the one before it ended, and every
// step but the backup raises the version.
constexpr bool isChain(const auto& steps)
{
    int version = 0;
    for (const Step& step : steps) {
        const bool raises = step.to > step.from;
        if (step.from != version || raises == (step.form == Form::backup)) return false;
        version = step.to;
    }
    return true;
}
static_assert(isChain(STEPS));

} // namespace Migration
