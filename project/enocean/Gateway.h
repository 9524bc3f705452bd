#pragma once

// Placeholder: its subsystem fills it in.
class Gateway {
public:
    Gateway() = default;
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    void poll();
};
