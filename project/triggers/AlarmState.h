/*
 * Declares a non-copyable object that borrows a service manager, which must outlive it, and offers
 * one query.
 */
#pragma once

class ServiceManager;

// Placeholder: its subsystem fills it in.
class AlarmState {
public:
    explicit AlarmState(ServiceManager& serviceManager);
    AlarmState(const AlarmState&) = delete;
    AlarmState& operator=(const AlarmState&) = delete;
    bool isFireAlarmActive() const;

private:
    ServiceManager& serviceManager_;
};
