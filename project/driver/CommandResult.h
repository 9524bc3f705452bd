#pragma once

#include <cstdint>

// What became of a switching, dimming or setpoint a driver was handed: true when it went to
// the device. A failure says whether it was the link's: a command that the link to its device
// could not carry, or did not confirm (a radio module that does not answer, whose line is
// closed or whose base ID is unknown), goes out once the link is back; any other failure (no
// such command, no sender, a refusal) is final. Neither converts to or from `bool` unasked, so
// that no caller takes a command that waits for its link for a failure unawares.
class CommandResult {
public:
    constexpr explicit CommandResult(bool sent) : fate_(sent ? Fate::sent : Fate::failed) {}
    static constexpr CommandResult failed() { return CommandResult(Fate::failed); }
    static constexpr CommandResult awaitingLink() { return CommandResult(Fate::awaitsLink); }

    constexpr explicit operator bool() const { return fate_ == Fate::sent; }
    constexpr bool awaitsLink() const { return fate_ == Fate::awaitsLink; }

private:
    enum class Fate : std::uint8_t { sent, failed, awaitsLink };
    constexpr explicit CommandResult(Fate fate) : fate_(fate) {}

    Fate fate_;
};
