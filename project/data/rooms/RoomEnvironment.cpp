/*
 * Supplies one shared do-nothing environment, created on first use.
 */
#include "data/rooms/RoomEnvironment.h"

RoomEnvironment& RoomEnvironment::inert()
{
    static RoomEnvironment environment;
    return environment;
}
