#pragma once

#include <cstdint>

// The state values that capability interfaces carry.
enum class LockState : uint32_t { unlocked = 0, locked = 1 };
enum class AutoLockState : uint32_t { on = 0, off = 1 };
enum class BatteryLevel : uint32_t { ok = 0, low = 1, notKnown = 2 };
enum class SirenState : uint32_t { silence = 0, sounding = 1 };
enum class ShutterState : uint32_t { notKnown = 0, open = 1, closed = 2 };
// As a command to a blind: close, open, stop.
enum class SimpleBlindMoveState : uint32_t { none = 0, closing = 1, opening = 2, stopped = 3 };
