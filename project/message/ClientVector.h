#pragma once

#include <cstdint>

#include "message/TrivialVector.h"

class ClientWriter;
struct mg_connection;

struct ConnectedClient {
    int64_t id;                     // never reused while the process runs
    const mg_connection* connection; // not owned
    ClientWriter* writer;            // not owned; lives as long as the connection
};

// The table of registered WebSocket clients: at most 15.
class ClientVector : public TrivialVector<ConnectedClient, 15> {
public:
    // False, and nothing changes, when the table is full.
    bool add(int64_t id, const mg_connection* connection, ClientWriter* writer)
    {
        return append({id, connection, writer});
    }

    // Moves the last entry into the freed slot, so the order of the rest is not kept.
    bool remove(const mg_connection* connection)
    {
        for (ConnectedClient& client : *this) {
            if (client.connection == connection) {
                client = (*this)[size() - 1];
                removeLast();
                return true;
            }
        }
        return false;
    }
};
