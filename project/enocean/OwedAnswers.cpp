#include "enocean/OwedAnswers.h"

std::uint64_t OwedAnswers::written(std::int64_t nowMs)
{
    writeOff(nowMs);
    owed_.push_back({++writes_, nowMs});
    return writes_;
}

std::uint64_t OwedAnswers::answered()
{
    if (owed_.empty()) return 0;
    answeredThrough_ = owed_.front().frame;
    owed_.pop_front();
    return answeredThrough_;
}

void OwedAnswers::writeOff(std::int64_t nowMs)
{
    while (!owed_.empty() && nowMs - owed_.front().writtenAtMs >= writeOffMs) owed_.pop_front();
}
