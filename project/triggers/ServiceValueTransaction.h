#pragma once

class ServiceValue;

// Holds back the change notifications of one service while it lives: code that changes
// several properties in one step opens one, and the app gets one notification when the
// outermost one ends.
class ServiceValueTransaction {
public:
    explicit ServiceValueTransaction(ServiceValue& service);
    ~ServiceValueTransaction();
    ServiceValueTransaction(const ServiceValueTransaction&) = delete;
    ServiceValueTransaction& operator=(const ServiceValueTransaction&) = delete;

private:
    ServiceValue& service_;
};
