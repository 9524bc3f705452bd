#pragma once

#include <cstdint>

// What became of a switching, dimming or setpoint a driver was handed: true when it went to
// the device. A failure says whether it was the link's: a command that the link to its device
// could not carry (a radio module counted silent, a line closed or one that did not take the
// frame, a base ID unknown), or carried without confirming it (written, its answer missed), goes
// out once the link is back; any other failure (no such command, no sender, a refusal) is final.
// A frame that the line did not take whole is not written, whatever part of it went out.
// Neither converts to or from `bool` unasked, so that no caller takes a command that waits for
// its link for a failure unawares.
class CommandResult {
public:
    constexpr explicit CommandResult(bool sent) : fate_(sent ? Fate::sent : Fate::failed) {}
    static constexpr CommandResult failed() { return CommandResult(Fate::failed); }
    // Not written: the link could not take it.
    static constexpr CommandResult awaitingLink() { return CommandResult(Fate::awaitsLink); }
    // Written, its answer missed: it may have gone out or not.
    static constexpr CommandResult writtenUnconfirmed() { return CommandResult(Fate::unconfirmed); }
    // Written to a far end counted silent, its answer not waited for: it may have gone out, but
    // it waits for the far end's return like a command the link did not take.
    static constexpr CommandResult writtenUnheard() { return CommandResult(Fate::unheard); }

    constexpr explicit operator bool() const { return fate_ == Fate::sent; }
    constexpr bool awaitsLink() const { return fate_ != Fate::sent && fate_ != Fate::failed; }
    // The command was written to its link, answered or not.
    constexpr bool written() const { return fate_ != Fate::failed && fate_ != Fate::awaitsLink; }
    // Written to a far end known silent when it was written.
    constexpr bool unheard() const { return fate_ == Fate::unheard; }

private:
    enum class Fate : std::uint8_t { sent, failed, awaitsLink, unconfirmed, unheard };
    constexpr explicit CommandResult(Fate fate) : fate_(fate) {}

    Fate fate_;
};
