#pragma once

#include "callback/CallbackPromise.h"
#include "data/store/DataInterfaces.h"
#include "util/StringView.h"

#include <cstdint>
#include <deque>

class DataStorage;
class Device;
class EventHub;

// Lets a radio mode switch change the house mode: a pressed button of an "HL-MODE" device
// activates the house mode that belongs to the button. A press is the hub's own work, which
// nobody can ask for again: one that comes while the outcome of a change is unknown, or whose
// own commit meets such an outcome, is kept, in order, and activated once the outcome is known.
class ModeSwitchService : public DataInterfaces::OutcomeKnownListener {
public:
    ModeSwitchService(DataStorage& dataStorage, EventHub& eventHub);
    ~ModeSwitchService() override;
    ModeSwitchService(const ModeSwitchService&) = delete;
    ModeSwitchService& operator=(const ModeSwitchService&) = delete;

    void onOutcomeKnown() override;

private:
    static void onButtonPressed(ModeSwitchService* self, Device& device, std::int32_t button);
    void press(HL::CStringLiteralView mode);
    // Activates the mode; false when its outcome is unknown, and the press is to be made again.
    bool activate(HL::CStringLiteralView mode);

    DataStorage& dataStorage_;
    std::deque<HL::CStringLiteralView> keptPresses_;
    CallbackPromise subscription_;
};
