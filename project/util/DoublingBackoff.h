#pragma once

#include <algorithm>

namespace HL {

// A pause that doubles with each failure in a row, from the first pause up to the first doubled
// `doublings` times, and starts over once something succeeds. Its users, against a storage that
// stays broken: the tries of the kept deferred writes, each with its log lines, 30 s apart up to
// 16 min; the asks of a file whose last change's outcome is unknown, 1 s, 2 s and then every
// 4 s (about 900 an hour, none with a line of its own), whether it cannot be read or reads but
// refuses to take the change back out; and the lines that report those asks, 30 s apart up to
// 16 min, so a few an hour.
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
