#include "driver/eltako/DimmerCommands.h"

namespace Eltako {

void DimmerLevels::record(int level)
{
    const int value = level == 0 ? onLevel_ : level;
    const int old = dimValue_;
    powerOn_ = level != 0;
    dimValue_ = value;
    // The same level reported again leaves a level asked for by a dim command meanwhile.
    if (level >= 1 && old != value) onLevel_ = level;
    // On at a level not given, with no level known to return to: the level is unknown, as a
    // stored "-1" says after a restart.
    if (level < 0 && onLevel_ < 1) onLevel_ = level;
}

// On at an unknown level (a stored "-1") switches on at full level: a dimmer asked for 1 %
// stays as good as dark. A level of 0 asks for the least light.
DimmerTelegrams::Command DimmerLevels::switchCommand(bool on)
{
    if (on && onLevel_ < 0) onLevel_ = fullLevel;
    if (on && onLevel_ < 1) onLevel_ = 1;
    return DimmerTelegrams::switchTo(on, onLevel_);
}

std::optional<DimmerTelegrams::Command> DimmerLevels::dimCommand(int level)
{
    if (level < 0 || level > 100) return std::nullopt;
    if (level == 0) return switchCommand(false);
    onLevel_ = level;
    return DimmerTelegrams::dim(level);
}

} // namespace Eltako
