#pragma once

#include "data/store/DataInterfaces.h"
#include "enocean/Address.h"
#include "util/TimeoutClock.h"

#include <cstdint>

class DataStorage;
class Gateway;

namespace EnOcean {

// The gateway module's base ID: the first of the 128 sender IDs the hub may use. Reads it
// from the module until it is known, keeps the site's base ID in the setting "eoBaseAddr",
// and writes the site's ID into a module that reports another one, so that devices taught in
// before a module exchange keep working: once for each module found on a line (a line opened
// again may hold another module), when it answers the write (taken or refused), and again a
// while later when the write failed on the line (not written whole, or not answered), once a
// read of the base ID shows that the line takes frames and that the module still holds another
// ID. The read right after a write tells what the module holds, also when the write's answer was
// lost (a read's answer carries the ID: see OwedAnswers); a read that shows another ID than one
// the module answered it took is read again before it is believed, since the answer may be a
// repeated one of an earlier read. A read that gets no base ID is made again a first retry delay
// later, for as long as it fails: telegrams wait for it. Offers the errors 503 (base ID unknown),
// 504 (the module counts as silent: its switching and dimming wait, other radio telegrams are
// not repeated) and 502 (module and site differ). A silent module is asked by the gateway's
// probes only; when the gateway opens its line again (a replugged module), or hears the module
// again after a silence, an unknown base ID is read again at once, as at start. Main thread only.
class BaseAddressHandler : public DataInterfaces::ErrorProvider, public DataInterfaces::SettingsReadListener {
public:
    enum class SiteBaseIdState : std::uint8_t { Unread = 0, Absent = 1, Present = 2 };

    static constexpr const char* settingKey = "eoBaseAddr";
    // The pace of the reads of an unknown base ID, and the wait before a write that failed on the
    // line is made again the first time; later ones wait the long retry delay.
    static constexpr std::int64_t firstRetryDelayMs = 5000;
    static constexpr std::int64_t retryDelayMs = 120000;

    // Registers with the store and reads the base ID once, before the settings are loaded.
    // The retry schedule runs on `clock`.
    BaseAddressHandler(DataStorage& dataStorage, Gateway& gateway,
                       HL::TimeoutClock::TimeSource clock = &HL::TimeoutClock::now);
    ~BaseAddressHandler() override;
    BaseAddressHandler(const BaseAddressHandler&) = delete;
    BaseAddressHandler& operator=(const BaseAddressHandler&) = delete;

    // Reads the base ID unless it is known; `periodic` reads wait for the first retry delay since
    // the last read. True when the base ID is known afterwards.
    bool update(bool periodic);
    // Writes the site's base ID into the module, once for each module on a line that answers it,
    // and again a while after a write that failed on the line: the module's return code, or -1
    // when no write was made or the line failed it.
    int updateGatewayBaseAddr();
    // The setting was read and usable, the module's ID is known, and the two differ.
    bool needsGatewayUpdate() const;
    // The module holds another ID than the site's, which is still to be written into it: a
    // telegram from the module's own IDs would reach none of the site's devices.
    bool siteBaseIdPending() const;

    void onSettingsRead() override;
    void getErrors(ErrorList& errors) override;

    // The module's base ID; 0 while unknown.
    Address baseAddress() const { return gatewayBaseId_; }
    // The base ID the hub's telegrams leave from: the site's while it is still to be written into
    // the module (they wait until the module holds it), else the module's; 0 while that is unknown.
    Address senderBaseId() const { return siteBaseIdPending() ? siteBaseId_ : gatewayBaseId_; }
    // The base ID plus the offset; 0 for a negative offset. Neither the base ID nor the offset
    // is checked further.
    Address senderAddress(int offset) const;
    // Whether the sender lies in the hub's own 128 IDs (0 to 127 while the base ID is unknown).
    bool isOwnSender(Address sender) const;
    // Makes the module's base ID the site's one (after a completed teach-in) where the site has
    // none yet, or where the module refused the site's ID (telegrams leave from the module's own
    // IDs then); never while the site's ID is still to be written into the module.
    void rememberGatewayAddress();

    Address siteBaseId() const { return siteBaseId_; }
    int writesLeft() const { return writesLeft_; }
    SiteBaseIdState siteBaseIdState() const { return siteBaseIdState_; }

private:
    // Where the write of the site's base ID into the module on the line stands: none made; the
    // last one failed on the line (made again at rewriteClock_); taken, the module not yet read
    // holding the site's ID; taken, and the read after it showed another ID, which a second read
    // must show before it is believed; settled (the module refused the ID, or was read after it
    // took it): no more writes to this module.
    enum class BaseIdWrite : std::uint8_t { none, failedOnLine, taken, doubted, settled };

    // The one place the write's state changes.
    void changeWrite(BaseIdWrite next);
    // One read of the base ID, and what follows from its answer.
    void readBaseId();
    void noteFailedRead();
    // Forgets what was read from the module when the gateway has a new line since.
    bool noticeReopen();
    // The gateway has heard the module again after a silence since the last look.
    bool noticeReturn();
    // A write that failed on the line is due again.
    bool rewriteDue() const;

    DataStorage& storage_;
    Gateway& gateway_;
    Address gatewayBaseId_;
    Address siteBaseId_;
    int writesLeft_ = -1;
    SiteBaseIdState siteBaseIdState_ = SiteBaseIdState::Unread;
    HL::TimeoutClock::TimeSource clock_;
    HL::TimeoutClock retryClock_;
    // Reads in a row that got no base ID: their lines thin out as the count doubles.
    std::uint32_t failedReads_ = 0;
    BaseIdWrite baseIdWrite_ = BaseIdWrite::none;
    // When a write that failed on the line may be made again: a first failure waits the first
    // retry delay, a repeated one the long retry delay.
    HL::TimeoutClock rewriteClock_;
    std::uint32_t seenConnection_ = 0;
    std::uint32_t seenReturns_ = 0;
};

} // namespace EnOcean
