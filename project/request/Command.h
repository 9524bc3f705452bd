#pragma once

#include <cstdint>

#include <json/value.h>

#include "util/StringView.h"

// The verb of an app request.
enum class Command : int32_t {
    get = 0,
    set = 1,
    edit = 2,
    vesk = 3,
    add = 4,
    delete_ = 5,
    lrn = 6,
    unlrn = 7,
    none = 8, // not parsed yet, or refused
};

// The command of the name, exactly as spelled; Command::none for any other text.
Command parseCommandName(HL::TemporaryStringView name);
// The command's name as a JSON string; null for a code outside the table.
Json::Value commandName(Command command);
