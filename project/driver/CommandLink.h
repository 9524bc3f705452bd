#pragma once

#include <cstdint>

// The link every held command waits for: all the hub's radio devices share one.
class CommandLink {
public:
    // Whether the link carries commands now.
    virtual bool isReady() const = 0;
    // How many answers the far end of the link has given so far. A command whose answer was
    // missed goes out again after the next one: the far end takes frames again.
    virtual std::uint64_t answers() const = 0;

protected:
    ~CommandLink() = default;
};
