#pragma once

class MessageTranceiver;

// Placeholder: its subsystem fills it in.
class MessageHandler {
public:
    explicit MessageHandler(MessageTranceiver& messageTranceiver);
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;
    void processRequests();

private:
    MessageTranceiver& messageTranceiver_;
};
