#pragma once

#include "message/MessageTranceiver.h"
#include "triggers/interfaces/ServiceNotifier.h"

// Hands the services' change notifications to the app clients and the bus.
class TranceiverNotifier final : public ServiceNotifier {
public:
    explicit TranceiverNotifier(MessageTranceiver& tranceiver) : tranceiver_(tranceiver) {}
    void broadcast(Notify& notify) override { tranceiver_.broadcast(notify); }

private:
    MessageTranceiver& tranceiver_;
};
