/*
 * Translates blind states to and from their JSON names by table lookup; move states use one table
 * for both directions, while shutter states are only written.
 */
#include "data/device/BlindStateNames.h"

#include <array>

#include "util/Json.h"
#include "enums/NameTable.h"

namespace {

constexpr std::array<NameTable::Row<SimpleBlindMoveState>, 3> moveStates{{
    {"closing", SimpleBlindMoveState::closing},
    {"opening", SimpleBlindMoveState::opening},
    {"stopped", SimpleBlindMoveState::stopped},
}};

constexpr std::array<NameTable::Row<ShutterState>, 2> shutterStates{{
    {"open", ShutterState::open},
    {"closed", ShutterState::closed},
}};

} // namespace

SimpleBlindMoveState moveStateFromJson(const Json::Value& value)
{
    // A name without a row gives none, which has no row itself and so cannot be requested by name.
    return NameTable::codeOf(moveStates, HL::jsonStringView(value), SimpleBlindMoveState::none);
}

Json::Value toJson(SimpleBlindMoveState state)
{
    return NameTable::jsonNameOf(moveStates, state);
}

Json::Value toJson(ShutterState state)
{
    return NameTable::jsonNameOf(shutterStates, state);
}
