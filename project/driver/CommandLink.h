#pragma once

#include <cstdint>

// The link every held command waits for: all the hub's radio devices share one. Its far end
// answers each frame written to it once, in order, late at times and now and then not at all;
// the link counts each answer for the frame that owes it.
class CommandLink {
public:
    // Whether the link carries commands now.
    virtual bool isReady() const = 0;
    // The number of the newest frame written to the far end; 0 before the first. Read right
    // after a command's send, it is that command's own frame.
    virtual std::uint64_t writes() const = 0;
    // The newest frame an answer was counted for: the answers every frame up to it owed have
    // come or are taken as lost. Once it passes a command's frame, the far end has answered a
    // later one: it takes frames, and the command's frame got what answer it will get.
    virtual std::uint64_t answeredThrough() const = 0;
    // The newest frame up to which every frame has had its answer counted or owed it so long
    // that it is taken as lost: a command's frame past answeredThrough() but not past this one
    // got no answer, and may not have reached the far end.
    virtual std::uint64_t settledThrough() const = 0;

protected:
    ~CommandLink() = default;
};
