#pragma once

#include <array>
#include <cstdint>
#include <optional>

// What the data bytes of the sensors' and switches' radio telegrams mean, apart from who
// sent them and under which registration they arrived.
namespace EnOceanReadings {

// A 4BS or 1BS telegram with bit 3 of DB0 clear is a teach-in telegram, not a reading.
constexpr bool isTeachIn(std::uint8_t db0)
{
    return (db0 & 0x08) == 0;
}

// DB1 on a scale of 0 to 40 degrees in 255 steps; the usual sensors count downwards.
constexpr double temperatureOf(std::uint8_t db1, bool risingScale)
{
    const int steps = risingScale ? db1 : 255 - db1;
    return (steps * 40) / 255.0;
}

// A single-input contact: bit 0 clear is open.
constexpr bool contactOpenOf(std::uint8_t db0)
{
    return (db0 & 0x01) == 0;
}

// The window handle's position: 0 closed, 1 open, 2 tilted; none for a byte below 0xC0,
// which is no handle telegram.
inline constexpr int handleClosed = 0;
inline constexpr int handleOpen = 1;
inline constexpr int handleTilted = 2;

constexpr std::optional<int> handlePositionOf(std::uint8_t data)
{
    constexpr std::array<int, 4> positions{handleOpen, handleTilted, handleOpen, handleClosed};
    if ((data & 0xC0) != 0xC0) return std::nullopt;
    return positions[(data >> 4) & 3];
}

// A presence-only sensor: DB1 0xFF presence, 0x00 none, anything else no reading.
constexpr std::optional<bool> presenceOnlyOf(std::uint8_t db1)
{
    if (db1 == 0xFF) return true;
    if (db1 == 0x00) return false;
    return std::nullopt;
}

// The presence and light sensor: DB2 counts 2 lux, a clear bit 1 of DB0 is presence.
constexpr double illuminanceOf(std::uint8_t db2)
{
    return db2 * 2.0;
}

constexpr bool motionPresenceOf(std::uint8_t db0)
{
    return (db0 & 0x02) == 0;
}

// A rocker telegram with the energy bow bit clear is a release.
constexpr bool isPress(std::uint8_t data)
{
    return (data & 0x10) != 0;
}

// The first action of a press, folded onto the buttons of a switch with that many rockers.
constexpr int rockerButtonOf(std::uint8_t data, int rockerCount)
{
    return (data >> 5) & (2 * rockerCount - 1);
}

// The smoke detector sends one of three bytes; any other is no detector telegram.
struct DetectorState {
    bool smoke;
    bool batteryLow;
};

inline constexpr std::uint8_t detectorSmoke = 0x10;

constexpr std::optional<DetectorState> detectorStateOf(std::uint8_t data)
{
    switch (data) {
    case 0x00:
        return DetectorState{false, false};
    case detectorSmoke:
        return DetectorState{true, false};
    case 0x30:
        return DetectorState{false, true};
    default:
        return std::nullopt;
    }
}

} // namespace EnOceanReadings
