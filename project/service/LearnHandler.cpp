#include "service/LearnHandler.h"

#include "VESK/Message.h"
#include "data/datastorage.h"
#include "thing/VeskThing.h"
#include "util/LogTags.h"
#include "vesk/VeskHandler.h"

#include <array>
#include <memory>

namespace {

using ReportHandler = void (LearnHandler::*)(HL::StringView, HL::StringView, const VeskMessage&);

struct ReportRoute {
    HL::CStringLiteralView type;
    ReportHandler handler;
};

constexpr std::array<ReportRoute, 2> reportRoutes{{
    {"evt.thing.inclusion_report", &LearnHandler::onInclusionReport},
    {"evt.thing.exclusion_report", &LearnHandler::onExclusionReport},
}};

void logInfo(auto&&... parts)
{
    HL::log(HL::LogLevel::info, HL::LogTag::learnHandler, parts...);
}

} // namespace

LearnHandler::LearnHandler(DataStorage& dataStorage, VeskHandler& veskHandler)
    : dataStorage_(dataStorage),
      veskHandler_(veskHandler),
      eventRegistration_(veskHandler.addEventListener({this, &LearnHandler::onEvent}))
{
}

void LearnHandler::checkTimeout()
{
}

void LearnHandler::stop(HL::TemporaryStringView)
{
}

void LearnHandler::onEvent(HL::StringView topic, HL::StringView payload, const VeskMessage& message)
{
    for (const ReportRoute& route : reportRoutes) {
        if (message.type == std::string_view(route.type)) (this->*route.handler)(topic, payload, message);
    }
}

// A report of a known node updates its thing; any other adds one.
void LearnHandler::onInclusionReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message)
{
    const ThingAddress address = VeskThing::parseAddress(message);
    logInfo("Inclusion report adapter=", address.adapter(), " subAddr=", address.address());
    if (address.adapter().empty() || address.address().empty()) return;
    if (const std::shared_ptr<Thing> known = dataStorage_.getThingByAddress(address)) {
        auto* vesk = dynamic_cast<VeskThing*>(known.get());
        if (!vesk) {
            HL::log(HL::LogLevel::error, HL::LogTag::learnHandler,
                    "Cannot update inclusion report on existing thing - dynamic_cast failed");
            return;
        }
        vesk->updateInclusionReport(payload);
        return;
    }
    logInfo("Adding new Thing...");
    const std::shared_ptr<Thing> added = dataStorage_.addVeskThing(defaultAddRequest_, topic, payload);
    if (!added) {
        logInfo("No Thing added!");
        return;
    }
    logInfo("New Thing added. id=", added->id());
}

void LearnHandler::onExclusionReport(HL::StringView, HL::StringView, const VeskMessage& message)
{
    const ThingAddress address = VeskThing::parseAddress(message);
    if (address.adapter().empty()) return;
    logInfo("Exclusion report -- adapter=", address.adapter(), " subAddr=", address.address());
    // Held here, so that the thing outlives its removal from the model.
    const std::shared_ptr<Thing> thing = dataStorage_.getThingByAddress(address);
    if (!thing) {
        logInfo("No such Thing found - ignoring report");
        return;
    }
    logInfo("Deleting Thing...");
    if (!dataStorage_.removeThing(thing))
        HL::log(HL::LogLevel::error, HL::LogTag::learnHandler, "Failed to delete Thing! id=", thing->id());
}
