#pragma once

#include <array>
#include <cstdint>

#include "data/store/DataInterfaces.h"
#include "triggers/TriggerClass.h"

class DataStorage;
class Device;

// Sorts the devices of the home into the eight trigger classes and keeps the classes
// current as devices are loaded, added, edited and deleted. Events of several classes go
// out in the order lights, appliances, locks, heaters, sirens, gas valves, water valves,
// fire sensors; a device's leave events come before its join events. Main thread only.
class TriggerClassHandler : public DataInterfaces::DataReadListener,
                            public DataInterfaces::DeviceEditListener,
                            public DataInterfaces::AddListener,
                            public DataInterfaces::DeleteListener {
public:
    explicit TriggerClassHandler(DataStorage& dataStorage);
    ~TriggerClassHandler() override;
    TriggerClassHandler(const TriggerClassHandler&) = delete;
    TriggerClassHandler& operator=(const TriggerClassHandler&) = delete;

    TriggerClass& lights() { return lights_; }
    TriggerClass& appliances() { return appliances_; }
    TriggerClass& locks() { return locks_; }
    TriggerClass& heaters() { return heaters_; }
    TriggerClass& sirens() { return sirens_; }
    TriggerClass& gasValves() { return gasValves_; }
    TriggerClass& waterValves() { return waterValves_; }
    TriggerClass& fireSensors() { return fireSensors_; }
    const TriggerClass& fireSensors() const { return fireSensors_; }

    // The classes of a device: none while it is not learned, else by its driver's
    // capabilities and its functionality.
    static TriggerClass::Types classify(const Device& device);
    // Makes the device a member of exactly these classes.
    void update(int64_t deviceId, TriggerClass::Types classes);

    // Rebuilds every class and tells each once, with reloaded.
    void onDataRead() override;
    void onAdd(Component component, int64_t id) override;
    void onDelete(Component component, int64_t id) override;
    void onDeviceEdit(const Device& device) override;

private:
    DataStorage& dataStorage_;
    TriggerClass lights_{TriggerClass::Type::lights};
    TriggerClass appliances_{TriggerClass::Type::appliances};
    TriggerClass locks_{TriggerClass::Type::locks};
    TriggerClass heaters_{TriggerClass::Type::heaters};
    TriggerClass sirens_{TriggerClass::Type::sirens};
    TriggerClass gasValves_{TriggerClass::Type::gasValves};
    TriggerClass waterValves_{TriggerClass::Type::waterValves};
    TriggerClass fireSensors_{TriggerClass::Type::fireSensors};
    // Every walk over the classes goes through this, in this order.
    const std::array<TriggerClass*, 8> all_{&lights_,  &appliances_, &locks_,       &heaters_,
                                            &sirens_, &gasValves_,  &waterValves_, &fireSensors_};
};
