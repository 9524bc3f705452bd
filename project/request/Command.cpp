#include "request/Command.h"

#include "util/KeyedRows.h"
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
// Every command before none has exactly one name (none has none, and a new command goes
// before it).
static_assert(HL::oneRowPerKey(commandNames, [](const auto& row) { return row.value; }, 0,
                               static_cast<std::size_t>(Command::none) - 1));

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
