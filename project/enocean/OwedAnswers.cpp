/*
 * Keeps the unanswered frames in a queue in write order: writing appends, an answer erases from
 * the front through the frame it matches, and age drops entries from the front.
 */
#include "enocean/OwedAnswers.h"

#include <algorithm>

std::uint64_t OwedAnswers::written(std::int64_t nowMs, Reply reply)
{
    writeOff(nowMs);
    owed_.push_back({++writes_, nowMs, reply});
    return writes_;
}

std::uint64_t OwedAnswers::answered(Reply reply)
{
    // A code alone may answer any frame; a base ID only a read.
    const auto mayAnswer = [reply](const Owed& owed) { return reply == Reply::code || owed.reply == Reply::baseId; };
    const auto owing = std::find_if(owed_.begin(), owed_.end(), mayAnswer);
    if (owing == owed_.end()) return 0;
    answeredThrough_ = owing->frame;
    // The skipped frames go too: with code frame 4 and read 5 owed, a base ID answer erases both
    // and returns 5.
    owed_.erase(owed_.begin(), owing + 1);
    return answeredThrough_;
}

void OwedAnswers::writeOff(std::int64_t nowMs)
{
    while (!owed_.empty() && nowMs - owed_.front().writtenAtMs >= writeOffMs) owed_.pop_front();
}
