#pragma once

class VeskHandler;

// Placeholder: its subsystem fills it in.
class MessageTranceiver {
public:
    explicit MessageTranceiver(VeskHandler& veskHandler);
    MessageTranceiver(const MessageTranceiver&) = delete;
    MessageTranceiver& operator=(const MessageTranceiver&) = delete;

private:
    VeskHandler& veskHandler_;
};
