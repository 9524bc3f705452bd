#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace Eltako {

// The telegrams of a universal dimmer taught in to a hub sender ID: 4BS dimming commands
// from the hub, and the dimmer's status as a 4BS dimming telegram or an RPS on/off.
namespace DimmerTelegrams {

// The four data bytes DB3..DB0 of a 4BS telegram.
using Command = std::array<std::uint8_t, 4>;

// Sent in turn every 1.5 s while the hub looks for a dimmer in learn mode: a teach-in without
// profile, the dimming profile's teach-in, and a dim to 45 that a dimmer following the hub's
// sender ID confirms with a status near 45.
constexpr std::array<Command, 3> teachInCycle{{
    {0x02, 0x00, 0x00, 0x00},
    {0xE0, 0x40, 0x0D, 0x80},
    {0x02, 0x2D, 0x01, 0x09},
}};
// Off with ramp 1: the candidate confirms the teach-in by reporting level 0.
constexpr Command teachInOff{0x02, 0x00, 0x01, 0x08};
// The levels around 45 that count as the confirmation of the teach-in's dim command.
constexpr int teachInLowest = 35;
constexpr int teachInHighest = 55;

// Dim to the level at once, on.
constexpr Command dim(int level)
{
    return {0x02, std::uint8_t(level), 0x00, 0x09};
}
// Switch with ramp 1, carrying the level to switch on to.
constexpr Command switchTo(bool on, int onLevel)
{
    return {0x02, std::uint8_t(onLevel), 0x01, std::uint8_t(on ? 0x09 : 0x08)};
}

// A status as a level: 0 off, -1 on at a level not given, otherwise the level (0..255);
// none for a telegram that is not a dimmer status.
constexpr std::optional<int> rpsStatus(std::uint8_t data)
{
    if (data == 0x50) return 0;
    if (data == 0x70) return -1;
    return std::nullopt;
}
// DB0 bit 0 (on/off) is not looked at: DB2 says it.
constexpr std::optional<int> dimmingStatus(const Command& data)
{
    if (data[0] != 0x02 || data[2] != 0x00 || (data[3] != 0x08 && data[3] != 0x09)) return std::nullopt;
    return data[1];
}

} // namespace DimmerTelegrams

// What the hub knows of a dimmer's light: on or off, the level last reported, and the level
// that switching on asks for. Changes only with the dimmer's status, except that a dim
// command sets the level to switch on to.
class DimmerLevels {
public:
    static constexpr int fullLevel = 100;

    // From the stored state: the level, -1 for on at an unknown level.
    DimmerLevels(bool powerOn, int dimValue) : powerOn_(powerOn), dimValue_(dimValue), onLevel_(dimValue) {}

    // A status (0 off, -1 on at an unknown level, or a level). An off status keeps the level
    // to return to; a level reported anew becomes the level to switch on to; on at an unknown
    // level makes the level to return to unknown when none was known.
    void record(int level);
    // The command that switches; switching on asks for at least level 1, and for the full
    // level when the level is unknown (negative).
    DimmerTelegrams::Command switchCommand(bool on);
    // The command for a level 0..100 (0 switches off); none outside.
    std::optional<DimmerTelegrams::Command> dimCommand(int level);

    bool powerOn() const { return powerOn_; }
    int dimValue() const { return dimValue_; }
    int onLevel() const { return onLevel_; }

private:
    bool powerOn_;
    int dimValue_;
    int onLevel_;
};

} // namespace Eltako
