#pragma once

#include "data/store/DataInterfaces.h"
#include "timers/Timer.h"

#include <ctime>
#include <map>
#include <memory>
#include <vector>

class ServiceManager;
class DataStorage;

// What timers run against in the daemon: the process's data store and fire alarm, the
// system's wall clock and the file system's word on the climate-control program.
class SystemTimerContext : public TimerContext {
public:
    SystemTimerContext(DataStorage& store, const ServiceManager& alarm);
    DataStorage& store() override { return store_; }
    std::time_t now() const override;
    bool isFireAlarmActive() const override;
    bool isClimoraInstalled() const override;

private:
    DataStorage& store_;
    const ServiceManager& alarm_;
};

// Every timer that has a next trigger, in two time-ordered schedules: at its trigger time, and
// 7200 s earlier for the heating pre-start. Once per pass of the main loop the due entries of
// both fire, the fire schedule first; while the outcome of a change is unknown
// (DataStorage::outcomeUnknown) the runs wait, and the pre-starts go on. Main thread only.
class TimerService : public DataInterfaces::AddListener,
                     public DataInterfaces::DeleteListener,
                     public DataInterfaces::DataReadListener {
public:
    // How long before a trigger the rooms start heating.
    static constexpr std::time_t preheatLead = 7200;

    explicit TimerService(TimerContext& context);
    ~TimerService() override;
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // The main-loop step; while nothing is due it costs one comparison and one clock read.
    void process();
    // Takes an edited timer out of both schedules and puts it back from its next trigger.
    void reschedule(int64_t id);

    DataStorage& store() { return context_.store(); }
    std::time_t now() const { return context_.now(); }
    // The earliest time anything is due; noTime when nothing is scheduled.
    std::time_t nextWake() const { return nextWake_; }

    void onAdd(Component component, int64_t id) override;
    void onDelete(Component component, int64_t id) override;
    void onDataRead() override;

private:
    using TimerMap = std::multimap<std::time_t, std::weak_ptr<Timer>>;

    bool schedule(const std::shared_ptr<Timer>& timer);
    static std::shared_ptr<Timer> unschedule(int64_t id, TimerMap& schedule);
    static std::time_t nextOf(TimerMap& schedule);
    std::time_t earliest();
    // Takes the first entry due by now, dropping entries of timers that are gone; none when
    // nothing is due. `due` is the entry's time.
    static std::shared_ptr<Timer> takeDue(TimerMap& schedule, std::time_t now, std::time_t& due);
    // The run of a timer due at `due`.
    void fire(const std::shared_ptr<Timer>& timer, std::time_t due);
    // The run met an outcome the file cannot tell: the timer is due again at `due`.
    void runAgainOnceKnown(const std::shared_ptr<Timer>& timer, std::time_t due);
    // The end of a run whose action is done: a one-shot's removal, a recurring timer's stored
    // last trigger (when `storesLast`) and its next trigger scheduled.
    void endRun(const std::shared_ptr<Timer>& timer, bool storesLast);
    // The ends whose commit met an outcome the file cannot tell, made again once it is known,
    // of the timers the store still holds.
    void endUnfinishedRuns();

    // A run whose action is done and whose end waits for the outcome to be known.
    struct UnfinishedEnd {
        std::weak_ptr<Timer> timer;
        bool storesLast;
    };

    TimerContext& context_;
    TimerMap fireSchedule_;
    TimerMap preheatSchedule_;
    std::time_t nextWake_ = Timer::noTime;
    std::vector<UnfinishedEnd> unfinishedEnds_;
};
