// A timer's run: its action at the trigger time, and the heating pre-start before it.
#include "timers/Timer.h"

#include "data/scenes/HouseModeCode.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/scenes/housemode.h"
#include "data/scenes/shortcut.h"

namespace {

// A recurring mode timer waits while the house is on vacation.
bool waitsForVacation(const Timer& timer, const DataStorage& store)
{
    return timer.isRecurring() && store.getHouseModeCode() == HouseModeCode::vacation;
}

} // namespace

Macro& Timer::actionMacro() const
{
    const std::shared_ptr<Shortcut> shortcut = shortcut_.lock();
    return shortcut ? shortcut->macro() : *macro_;
}

bool Timer::trigger(TimerContext& context)
{
    if (!enabled_ || context.isFireAlarmActive()) return false;
    const bool skipRooms = context.isClimoraInstalled();
    if (modeName_.empty()) return actionMacro().execute(nullptr, skipRooms);
    DataStorage& store = context.store();
    if (waitsForVacation(*this, store)) return false;
    // A mode that is gone runs nothing, and still counts as run.
    if (const std::shared_ptr<HouseMode> mode = store.getHouseMode(modeName_)) mode->activate(nullptr, skipRooms);
    return true;
}

bool Timer::fire(TimerContext& context)
{
    const bool ran = trigger(context);
    if (!isRecurring()) return false;
    const std::time_t now = context.now();
    next_ = nextTrigger(localTime(now));
    if (!ran) return false;
    lastTriggered_ = now;
    return true;
}

// A transaction, so that a commit whose outcome the file cannot tell is known as such, and the
// write made again once it is known, rather than taken for failed and left out of the file.
bool Timer::storeLastTriggered()
{
    Transaction transaction(database_.get());
    SQLStatement update(*database_, "UPDATE timer SET lastTriggered = ?1 WHERE timerId = ?2;");
    return transaction.isActive() && update.isValid() && update.bindInt64(1, lastTriggered_) &&
           update.bindInt64(2, id_) && update.step() && transaction.commit();
}

void Timer::preheat(TimerContext& context)
{
    if (!enabled_ || context.isFireAlarmActive() || context.isClimoraInstalled()) return;
    if (modeName_.empty()) {
        actionMacro().preheat();
        return;
    }
    DataStorage& store = context.store();
    if (waitsForVacation(*this, store)) return;
    if (const std::shared_ptr<HouseMode> mode = store.getHouseMode(modeName_)) mode->macro().preheat();
}
