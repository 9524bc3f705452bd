#pragma once

// Placeholder: its subsystem fills it in.
class CallbackService {
public:
    CallbackService() = default;
    CallbackService(const CallbackService&) = delete;
    CallbackService& operator=(const CallbackService&) = delete;
    void process();
};
