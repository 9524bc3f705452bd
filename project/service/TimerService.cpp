#include "service/TimerService.h"

#include <vector>

#include "data/database.h"
#include "data/datastorage.h"
#include "request/Notify.h"
#include "service/MainLoop.h"
#include "triggers/ServiceManager.h"
#include "util/LogTags.h"

SystemTimerContext::SystemTimerContext(DataStorage& store, const ServiceManager& alarm)
    : store_(store)
    , alarm_(alarm)
{
}

std::time_t SystemTimerContext::now() const
{
    return std::time(nullptr);
}

bool SystemTimerContext::isFireAlarmActive() const
{
    return alarm_.isFireAlarmActive();
}

bool SystemTimerContext::isClimoraInstalled() const
{
    return ::isClimoraInstalled();
}

TimerService::TimerService(TimerContext& context)
    : context_(context)
{
    store().addListener(static_cast<DataInterfaces::AddListener*>(this));
    store().addListener(static_cast<DataInterfaces::DeleteListener*>(this));
    store().addListener(static_cast<DataInterfaces::DataReadListener*>(this));
}

TimerService::~TimerService()
{
    store().removeListener(static_cast<DataInterfaces::DataReadListener*>(this));
    store().removeListener(static_cast<DataInterfaces::AddListener*>(this));
    store().removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
}

bool TimerService::schedule(const std::shared_ptr<Timer>& timer)
{
    if (!timer || timer->next() == Timer::noTime) return false;
    fireSchedule_.emplace(timer->next(), timer);
    preheatSchedule_.emplace(timer->next() - preheatLead, timer);
    return true;
}

std::shared_ptr<Timer> TimerService::unschedule(int64_t id, TimerMap& schedule)
{
    for (auto entry = schedule.begin(); entry != schedule.end();) {
        std::shared_ptr<Timer> timer = entry->second.lock();
        if (!timer) {
            entry = schedule.erase(entry);
            continue;
        }
        if (timer->id() == id) {
            schedule.erase(entry);
            return timer;
        }
        ++entry;
    }
    return nullptr;
}

std::time_t TimerService::nextOf(TimerMap& schedule)
{
    while (!schedule.empty()) {
        const auto first = schedule.begin();
        if (!first->second.expired()) return first->first;
        schedule.erase(first);
    }
    return Timer::noTime;
}

std::time_t TimerService::earliest()
{
    const std::time_t fire = nextOf(fireSchedule_);
    const std::time_t preheat = nextOf(preheatSchedule_);
    if (fire == Timer::noTime) return preheat;
    return preheat == Timer::noTime || fire < preheat ? fire : preheat;
}

void TimerService::reschedule(int64_t id)
{
    unschedule(id, preheatSchedule_);
    const std::shared_ptr<Timer> timer = unschedule(id, fireSchedule_);
    schedule(timer ? timer : store().getTimer(id));
    nextWake_ = earliest();
}

void TimerService::onAdd(Component component, int64_t id)
{
    if (component == Component::timer && schedule(store().getTimer(id))) nextWake_ = earliest();
}

void TimerService::onDelete(Component component, int64_t id)
{
    if (component != Component::timer) return;
    unschedule(id, preheatSchedule_);
    if (unschedule(id, fireSchedule_)) nextWake_ = earliest();
}

void TimerService::onDataRead()
{
    fireSchedule_.clear();
    preheatSchedule_.clear();
    unfinishedEnds_.clear();
    std::vector<std::shared_ptr<Timer>> timers;
    timers.reserve(store().timers().size());
    for (const auto& [id, timer] : store().timers()) timers.push_back(timer);
    for (const std::shared_ptr<Timer>& timer : timers) schedule(timer);
    nextWake_ = earliest();
}

std::shared_ptr<Timer> TimerService::takeDue(TimerMap& schedule, std::time_t now, std::time_t& due)
{
    while (!schedule.empty() && schedule.begin()->first <= now) {
        std::shared_ptr<Timer> timer = schedule.begin()->second.lock();
        due = schedule.begin()->first;
        schedule.erase(schedule.begin());
        if (timer) return timer;
    }
    return nullptr;
}

void TimerService::process()
{
    endUnfinishedRuns();
    if (nextWake_ == Timer::noTime) return;
    const std::time_t now = context_.now();
    if (now < nextWake_) return;
    // A run stores what it does (the house mode, a one-shot's end, the last trigger), and the
    // file takes no write while the outcome of an earlier change is unknown: the runs due wait
    // for it to be known and run then, late. A pre-start's heating waits with the kept writes.
    std::time_t due = Timer::noTime;
    while (!store().outcomeUnknown()) {
        const std::shared_ptr<Timer> timer = takeDue(fireSchedule_, now, due);
        if (!timer) break;
        fire(timer, due);
    }
    while (const std::shared_ptr<Timer> timer = takeDue(preheatSchedule_, now, due)) timer->preheat(context_);
    nextWake_ = earliest();
}

// Nobody asked for the run, so nobody can ask for it again: one whose action's commit meets an
// outcome the file cannot tell (memory rolled back with that commit, and the file taking none of
// the run's writes after it) is due again at its time, and runs whole once the outcome is known,
// whether the file held that commit, which is then taken back out of it, or not. A restart on
// the file would run it too: the file still holds the timer due. Once the action is done, its
// end alone is made again: running the action again would do it twice.
void TimerService::fire(const std::shared_ptr<Timer>& timer, std::time_t due)
{
    unschedule(timer->id(), preheatSchedule_);
    const bool storesLast = timer->fire(context_);
    if (store().outcomeUnknown()) return runAgainOnceKnown(timer, due);
    endRun(timer, storesLast);
}

void TimerService::endRun(const std::shared_ptr<Timer>& timer, bool storesLast)
{
    {
        // Made again, it writes the same rows: a file found to hold it keeps it, and a start on
        // that file does not run the timer again.
        const Database::RepeatedWork repeated(store().getDatabase().get());
        if (!timer->isRecurring())
            store().removeTimer(timer->id(), nullptr);
        else if (storesLast)
            timer->storeLastTriggered();
    }
    if (store().outcomeUnknown()) {
        HL::log(HL::LogLevel::error, HL::LogTag::timerService, "the end of the run of timer ", timer->id(),
                " met an outcome the file cannot tell: it is made again once the outcome is known");
        // A removal rolled back puts the timer back: its action is done, it is not due again.
        unschedule(timer->id(), fireSchedule_);
        unschedule(timer->id(), preheatSchedule_);
        unfinishedEnds_.push_back({timer, storesLast});
        return;
    }
    if (!timer->isRecurring()) return;
    schedule(timer);
    Json::Value json = timer->toJson();
    Notify fired = Notify::timerFired(timer->id(), json);
    store().broadcast(std::move(fired));
}

void TimerService::endUnfinishedRuns()
{
    if (unfinishedEnds_.empty() || store().outcomeUnknown()) return;
    std::vector<UnfinishedEnd> ends = std::move(unfinishedEnds_);
    unfinishedEnds_.clear();
    for (const UnfinishedEnd& end : ends) {
        const std::shared_ptr<Timer> timer = end.timer.lock();
        // A timer deleted since, or one of a home loaded since, has no end to make here.
        if (!timer || store().getTimer(timer->id()) != timer) continue;
        if (store().outcomeUnknown())
            unfinishedEnds_.push_back(end);
        else
            endRun(timer, end.storesLast);
    }
    nextWake_ = earliest();
}

void TimerService::runAgainOnceKnown(const std::shared_ptr<Timer>& timer, std::time_t due)
{
    HL::log(HL::LogLevel::error, HL::LogTag::timerService, "the run of timer ", timer->id(),
            " met an outcome the file cannot tell: it runs again once the outcome is known");
    unschedule(timer->id(), fireSchedule_);
    unschedule(timer->id(), preheatSchedule_);
    fireSchedule_.emplace(due, timer);
}
