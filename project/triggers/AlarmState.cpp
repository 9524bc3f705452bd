/*
 * Holds the service manager's reference and answers the fire alarm query with false.
 */
#include "triggers/AlarmState.h"

AlarmState::AlarmState(ServiceManager& serviceManager)
    : serviceManager_(serviceManager)
{
}

bool AlarmState::isFireAlarmActive() const
{
    return false;
}
