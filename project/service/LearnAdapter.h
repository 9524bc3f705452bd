#pragma once

#include <optional>
#include <string>

#include <json/value.h>

#include "util/StringView.h"

class Message;
class Thing;
class VeskHandler;
struct Process;
struct VeskProcess;

// The adapter services that learn operations run on: which service a request names, its
// command topic, and the commands that start and stop an inclusion, exclusion or forced
// deletion on it. A refused request is answered here, unless it was answered before.

// The command topic of an adapter service; empty for an empty name or one that cannot be a
// topic segment.
std::string adapterCommandTopic(HL::TemporaryStringView adapter);

// Fills the adapter part from the request's param ("adapter" or "technology", "props").
bool parseVeskProcess(Message& request, std::optional<VeskProcess>& vesk);

// The adapter service the request names; empty after answering a refusal.
std::string resolveAdapter(Message& request, const Json::Value& param);

// Answers "<member> <problem>" (the member alone for an empty problem); returns "".
std::string respondParamError(Message& request, HL::TemporaryStringView member, HL::TemporaryStringView problem);

// Publishes the command that starts (or stops) the record's operation on its adapter; false,
// with the request answered unless it was answered before, when nothing could be queued.
bool sendAdapterCommand(const Process& process, const VeskProcess& vesk, VeskHandler& veskHandler, bool start);
bool sendModeCommand(VeskHandler& veskHandler, const VeskProcess& vesk, HL::TemporaryStringView type, bool start,
                     Message* request, HL::TemporaryStringView operationWord);
bool sendForceDelete(VeskHandler& veskHandler, const Thing& thing, const VeskProcess& vesk, bool start,
                     Message* request);
// Answers "Failed to start|stop <operation> process" when the command was not queued.
bool checkCommandSent(bool queued, bool start, Message* request, HL::TemporaryStringView operationWord);
