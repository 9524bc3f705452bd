#pragma once

class Notify;

// Where a service's change notifications go: in the daemon the app clients and the bus,
// through the request layer's tranceiver.
class ServiceNotifier {
public:
    virtual void broadcast(Notify& notify) = 0;

protected:
    ~ServiceNotifier() = default;
};
