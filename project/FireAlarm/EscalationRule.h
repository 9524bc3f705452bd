#pragma once

namespace FireAlarm {

// What the areas ask of the fire alarm's escalation setting: whether it counts as "none"
// (the value "none" on an mdu site). Then an elapsed or confirmed area that loses its last
// sensor goes back to ready. The "escalation" property answers it.
class EscalationRule {
public:
    virtual bool isNone() const = 0;

protected:
    ~EscalationRule() = default;
};

} // namespace FireAlarm
