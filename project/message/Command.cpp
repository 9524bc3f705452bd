/*
 * Translates command names to codes and back through one table, so both directions stay in
 * agreement. A new command needs a row here and a larger array size.
 */
#include "message/Command.h"

#include "enums/NameTable.h"

namespace {

constexpr std::array<NameTable::Row<Command>, 8> commandNames{{
    {"get", Command::get},
    {"set", Command::set},
    {"edit", Command::edit},
    {"vesk", Command::vesk},
    {"add", Command::add},
    {"delete", Command::delete_},
    {"lrn", Command::lrn},
    {"unlrn", Command::unlrn},
}};

} // namespace

Command parseCommandName(HL::TemporaryStringView name)
{
    // Command::none is the fallback for a name without a row.
    return NameTable::codeOf(commandNames, name, Command::none);
}

Json::Value commandName(Command command)
{
    return NameTable::jsonNameOf(commandNames, command);
}
