#pragma once

#include <algorithm>

namespace HL {

// A pause that doubles with each failure in a row, from the first pause up to the first doubled
// `doublings` times, and starts over once something succeeds: what keeps the tries against a
// storage that stays broken, and the log lines they cost, to a few an hour.
class DoublingBackoff {
public:
    constexpr DoublingBackoff(int firstSeconds, int doublings) : firstSeconds_(firstSeconds), doublings_(doublings) {}

    // One more failure in a row; the pause it is followed by.
    int failed()
    {
        const int pause = firstSeconds_ << std::min(failures_, doublings_);
        ++failures_;
        return pause;
    }
    void succeeded() { failures_ = 0; }
    bool failing() const { return failures_ != 0; }

private:
    int firstSeconds_;
    int doublings_;
    int failures_ = 0; // in a row
};

} // namespace HL
