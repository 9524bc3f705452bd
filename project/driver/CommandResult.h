#pragma once

#include <cstdint>

// What became of a switching, dimming or setpoint a driver was handed: true when it went to
// the device. A failure says whether it was the link's: a command that the link to its device
// could not carry (a radio module counted silent whose line took nothing, a line closed, a base
// ID unknown), or carried without confirming it (written, its answer missed), goes out once the
// link is back; any other failure (no such command, no sender, a refusal) is final. Neither
// converts to or from `bool` unasked, so that no caller takes a command that waits for its link
// for a failure unawares.
class CommandResult {
public:
    constexpr explicit CommandResult(bool sent) : fate_(sent ? Fate::sent : Fate::failed) {}
    static constexpr CommandResult failed() { return CommandResult(Fate::failed); }
    // Not written: the link could not take it.
    static constexpr CommandResult awaitingLink() { return CommandResult(Fate::awaitsLink); }
    // Written, its answer missed: it may have gone out or not.
    static constexpr CommandResult writtenUnconfirmed() { return CommandResult(Fate::unconfirmed); }

    constexpr explicit operator bool() const { return fate_ == Fate::sent; }
    constexpr bool awaitsLink() const { return fate_ == Fate::awaitsLink || fate_ == Fate::unconfirmed; }
    // The command was written to its link, answered or not.
    constexpr bool written() const { return fate_ == Fate::sent || fate_ == Fate::unconfirmed; }

private:
    enum class Fate : std::uint8_t { sent, failed, awaitsLink, unconfirmed };
    constexpr explicit CommandResult(Fate fate) : fate_(fate) {}

    Fate fate_;
};
