#pragma once

class DataStorage;

namespace EnOcean {

// Placeholder: its subsystem fills it in.
class BaseOffsetOrganizer {
public:
    explicit BaseOffsetOrganizer(DataStorage& dataStorage);
    BaseOffsetOrganizer(const BaseOffsetOrganizer&) = delete;
    BaseOffsetOrganizer& operator=(const BaseOffsetOrganizer&) = delete;

private:
    DataStorage& dataStorage_;
};

} // namespace EnOcean
