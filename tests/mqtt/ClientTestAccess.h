#pragma once

#include "mqtt/ClientShared.h"

// Looks into the client, so a test can wait until a burst has arrived in full, or until the
// client has noticed that its broker went.
struct ClientTestAccess {
    static bool connected(Client& client) { return MQTTClient_isConnected(client.impl_->shared->handle.get()); }

    static std::size_t inboxSize(Client& client)
    {
        mqtt::shared_resources_t& shared = *client.impl_->shared;
        std::lock_guard lock(shared.inbox_mutex);
        return shared.inbox.size();
    }

    static std::size_t inboxPayloadBytes(Client& client)
    {
        mqtt::shared_resources_t& shared = *client.impl_->shared;
        std::lock_guard lock(shared.inbox_mutex);
        std::size_t bytes = 0;
        for (const mqtt::mqtt_inbound_msg_t& record : shared.inbox)
            bytes += static_cast<std::size_t>(record.message->payloadlen);
        return bytes;
    }
};
