#include "service/ModeSwitchService.h"

#include "data/datastorage.h"
#include "data/device.h"
#include "data/scenes/housemode.h"
#include "eventhub/EventHub.h"
#include "util/StringView.h"

#include <array>
#include <memory>

namespace {

constexpr HL::CStringLiteralView modeSwitchModel = "HL-MODE";

// The house mode of each button, by the button's index.
constexpr std::array<HL::CStringLiteralView, 4> buttonModes = {"sleep", "home", "vacation", "away"};

} // namespace

ModeSwitchService::ModeSwitchService(DataStorage& dataStorage, EventHub& eventHub)
    : subscription_(eventHub.onButtonPressed({&dataStorage, &ModeSwitchService::onButtonPressed}))
{
}

void ModeSwitchService::onButtonPressed(DataStorage* dataStorage, Device& device, std::int32_t button)
{
    if (device.model() != modeSwitchModel.data()) return;
    const auto index = static_cast<std::uint32_t>(button);
    if (index >= buttonModes.size()) return;
    // Activated again even when it is the current mode: the press also re-runs its scene.
    if (const std::shared_ptr<HouseMode> mode = dataStorage->getHouseMode(buttonModes[index]))
        mode->activate(nullptr, false);
}
