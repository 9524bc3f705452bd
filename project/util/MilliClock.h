#pragma once

#include <cstdint>

namespace HL {

// A millisecond stopwatch on the monotonic clock. Beside its start it keeps a second
// stamp, the mark, which throttles move forward on their own: act when sinceMark()
// passes the limit, then mark().
class MilliClock {
public:
    MilliClock() : start_(now()), mark_(start_) {}

    static std::int64_t now();

    void restart() { start_ = mark_ = now(); }
    void mark() { mark_ = now(); }
    std::int64_t elapsed() const { return now() - start_; }
    std::int64_t sinceMark() const { return now() - mark_; }

private:
    std::int64_t start_;
    std::int64_t mark_;
};

} // namespace HL
