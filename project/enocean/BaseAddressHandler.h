#pragma once

class DataStorage;
class Gateway;

namespace EnOcean {

// Placeholder: its subsystem fills it in.
class BaseAddressHandler {
public:
    BaseAddressHandler(DataStorage& dataStorage, Gateway& gateway);
    BaseAddressHandler(const BaseAddressHandler&) = delete;
    BaseAddressHandler& operator=(const BaseAddressHandler&) = delete;
    void update(bool rateLimited);

private:
    DataStorage& dataStorage_;
    Gateway& gateway_;
};

} // namespace EnOcean
