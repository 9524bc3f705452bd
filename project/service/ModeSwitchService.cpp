#include "service/ModeSwitchService.h"

#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/scenes/housemode.h"
#include "eventhub/EventHub.h"
#include "util/LogTags.h"

#include <array>
#include <memory>

namespace {

constexpr HL::CStringLiteralView modeSwitchModel = "HL-MODE";
constexpr HL::CStringLiteralView logTag = "ModeSwitch";

// The house mode of each button, by the button's index.
constexpr std::array<HL::CStringLiteralView, 4> buttonModes = {"sleep", "home", "vacation", "away"};

// Presses come from a hand on a switch: far fewer than this wait for a file that reads again.
constexpr std::size_t keptPressLimit = 16;

} // namespace

ModeSwitchService::ModeSwitchService(DataStorage& dataStorage, EventHub& eventHub)
    : dataStorage_(dataStorage), subscription_(eventHub.onButtonPressed({this, &ModeSwitchService::onButtonPressed}))
{
    dataStorage_.addListener(static_cast<DataInterfaces::OutcomeKnownListener*>(this));
}

ModeSwitchService::~ModeSwitchService()
{
    dataStorage_.removeListener(static_cast<DataInterfaces::OutcomeKnownListener*>(this));
}

void ModeSwitchService::onButtonPressed(ModeSwitchService* self, Device& device, std::int32_t button)
{
    if (device.model() != modeSwitchModel.data()) return;
    const auto index = static_cast<std::uint32_t>(button);
    if (index >= buttonModes.size()) return;
    self->press(buttonModes[index]);
}

// The file takes no write while the outcome of a change is unknown: the press waits behind those
// kept, so that none overtakes another.
void ModeSwitchService::press(HL::CStringLiteralView mode)
{
    if (dataStorage_.outcomeUnknown() || !keptPresses_.empty()) {
        if (keptPresses_.size() >= keptPressLimit) {
            HL::log(HL::LogLevel::error, logTag, "dropping the press of mode '", mode, "': ", keptPressLimit,
                    " presses wait already for the outcome of an earlier change to be known");
            return;
        }
        keptPresses_.push_back(mode);
        HL::log(HL::LogLevel::info, logTag, "keeping the press of mode '", mode,
                "' until the outcome of an earlier change is known");
        return;
    }
    if (!activate(mode)) keptPresses_.push_front(mode);
}

void ModeSwitchService::onOutcomeKnown()
{
    while (!keptPresses_.empty() && !dataStorage_.outcomeUnknown()) {
        const HL::CStringLiteralView mode = keptPresses_.front();
        keptPresses_.pop_front();
        if (!activate(mode)) keptPresses_.push_front(mode);
    }
}

// Activated again even when it is the current mode: the press also re-runs its scene. A press whose
// own commit meets an outcome the file cannot tell (memory rolled back with it) is made again,
// whole, once the outcome is known, writing the same rows: a file that held that commit keeps it,
// so that the press is in the file whenever the process ends.
bool ModeSwitchService::activate(HL::CStringLiteralView mode)
{
    if (const std::shared_ptr<HouseMode> houseMode = dataStorage_.getHouseMode(mode)) {
        const Database::RepeatedWork repeated(dataStorage_.getDatabase().get());
        houseMode->activate(nullptr, false);
    }
    if (!dataStorage_.outcomeUnknown()) return true;
    HL::log(HL::LogLevel::error, logTag, "the press of mode '", mode,
            "' met an outcome the file cannot tell: it is made again once the outcome is known");
    return false;
}
