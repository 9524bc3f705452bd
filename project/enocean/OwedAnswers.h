#pragma once

#include <cstdint>
#include <deque>

// The answers the gateway module owes for the frames written to it. The module answers each
// frame once, in the order written, within its time-out, but now and then not at all; an answer
// carries nothing that names its frame. So each answer is counted for the oldest frame that
// still owes one: an answer that comes while a later frame waits is first an earlier frame's,
// and never confirms the later one. Where the answer may as well be the later frame's own (the
// earlier one's lost), the later frame counts as unanswered: one more write, never a command
// taken for carried that was not.
//
// One answer tells its kind of frame: that of a read of the module's base ID carries the ID,
// which no other frame is answered with. It is counted for the oldest read that owes one, and
// the frames written before that read that still owe theirs have lost them: so a read after a
// frame whose answer was lost still learns the ID. A read the module refuses is answered with a
// code alone, as every other frame is: such an answer is counted in order.
//
// An answer that never comes would otherwise be owed for ever, and every later frame would be
// counted one answer behind. A module answers within milliseconds, one busy with the air a few
// hundred; an answer owed for `writeOffMs` is taken as lost and no longer owed (written off),
// so a module that loses answers costs the frames written within that time of each loss, never
// all later ones. The gateway reads what waits on its line before it writes anything off, so an
// answer that came in time is its frame's however late the main loop reads it. An answer that
// comes when none is owed is counted for no frame.
//
// What this cannot tell apart, since an answer names no frame: an answer repeated, or one that
// comes after its frame was written off, while a later frame owes one, is counted for that later
// frame, which then counts as answered, with the code of that answer. A module that keeps to its
// protocol answers each frame once within its time-out, so neither happens with it.
//
// Frames are numbered from 1 in the order written; 0 stands for none.
class OwedAnswers {
public:
    static constexpr std::int64_t writeOffMs = 1000;

    // What an answer carries: a return code alone, or a base ID as well.
    enum class Reply : std::uint8_t { code, baseId };

    // A frame was written at `nowMs`, whose answer carries `reply`: its number.
    std::uint64_t written(std::int64_t nowMs, Reply reply);
    // An answer that carries `reply` arrived: the number of the frame it is counted for, the
    // oldest that owes one (of a base ID, the oldest read), or 0 when none does. Nothing is written
    // off here for its age: the answer may have waited on the line.
    std::uint64_t answered(Reply reply);
    // Writes off what has been owed for writeOffMs by `nowMs`.
    void writeOff(std::int64_t nowMs);
    // Some frame still owes its answer.
    bool owesAny() const { return !owed_.empty(); }
    // The line went away: whatever it owed will not come on a new one.
    void forgetOwed() { owed_.clear(); }

    // The newest frame written; 0 before the first.
    std::uint64_t writes() const { return writes_; }
    // The newest frame an answer was counted for: every frame up to it has had its answer or had
    // it written off, so a later answer can only be that of a frame written after it. While the
    // newest frame waits for its answer, this reaching it tells that its own answer came.
    std::uint64_t answeredThrough() const { return answeredThrough_; }
    // The newest frame up to which every frame has had its answer or had it written off: a frame
    // past answeredThrough() but not past this one got no answer.
    std::uint64_t settledThrough() const { return owed_.empty() ? writes_ : owed_.front().frame - 1; }

private:
    struct Owed {
        std::uint64_t frame;
        std::int64_t writtenAtMs;
        Reply reply;
    };

    std::deque<Owed> owed_;
    std::uint64_t writes_ = 0;
    std::uint64_t answeredThrough_ = 0;
};
