#include "request/Command.h"

#include "util/StringMap.h"

namespace {

constexpr HL::string_map<Command, 8> commandNames{{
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
    return commandNames.valueOf(name, Command::none);
}

Json::Value commandName(Command command)
{
    const HL::StringView* name = commandNames.nameOf(command);
    return name ? Json::Value(name->begin(), name->end()) : Json::Value();
}
