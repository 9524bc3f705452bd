#pragma once

#include "mqtt/ClientShared.h"

// Looks into the client, so a test can wait until a burst has arrived in full, or until the
// client has noticed that its broker went.
struct ClientTestAccess {
    static bool connected(Client& client) { return MQTTClient_isConnected(client.impl_->shared->handle.get()); }

    static std::size_t inboxSize(Client& client) { return client.impl_->shared->inbox.queued_records(); }

    // Topic and payload bytes with their records' lengths.
    static std::size_t inboxBytes(Client& client) { return client.impl_->shared->inbox.queued_bytes(); }
};
