/*
 * Answers whatever a room asks with a fixed value and drops what it sends, so room code can call
 * its environment without first checking that one is installed.
 */
#include "data/RoomEnvironment.h"

namespace {

class InertRoomEnvironment final : public RoomEnvironment {
public:
    void broadcast(Notify&) override {}
    void publishRoomEvents(const Room&, const RoomPropertySet&) override {}
    void tellRoomEdited(const Room&) override {}
    std::string houseModeName() const override { return "home"; }
    HouseModeCode houseMode() const override { return HouseModeCode::home; }
    bool isFireAlarmActive() const override { return false; }
    std::string sduTransNr() const override { return {}; }
    bool isSwitchingPending(int64_t, bool) override { return false; }
    bool expediteSwitching(int64_t, bool) override { return false; }
    CallbackService* callbacks() override { return nullptr; }
    EventHub* eventHub() override { return nullptr; }
};

} // namespace

RoomEnvironment& RoomEnvironment::inert()
{
    // Built on the first call, so it is ready even when another static object's constructor asks
    // for it.
    static InertRoomEnvironment environment;
    return environment;
}
