#pragma once

class Gateway;
namespace EnOcean {
class BaseAddressHandler;
}
namespace EnOcean {
class BaseOffsetOrganizer;
}

// Placeholder: its subsystem fills it in.
class TelegramSender {
public:
    TelegramSender(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler, EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer);
    TelegramSender(const TelegramSender&) = delete;
    TelegramSender& operator=(const TelegramSender&) = delete;

private:
    Gateway& gateway_;
    EnOcean::BaseAddressHandler& baseAddressHandler_;
    EnOcean::BaseOffsetOrganizer& baseOffsetOrganizer_;
};
