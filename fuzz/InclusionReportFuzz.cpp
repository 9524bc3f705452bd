// An adapter's inclusion report applied to a real store as the daemon applies it: a report of
// a known node updates its thing, any other adds a thing with its devices. Whatever is stored
// must load again and show as JSON; a node the input added is removed again afterwards, so
// that the home stays small. Node "12" is known from the start.
#include "FuzzStore.h"
#include "FuzzSupport.h"
#include "VESK/Message.h"
#include "data/device/AddDeviceRequest.h"
#include "data/database.h"
#include "data/device.h"
#include "tests/support/QuietDeviceEnvironment.h"
#include "thing/VeskThing.h"
#include "vesk/VeskDriverEnvironment.h"

#include <cstdlib>
#include <exception>

namespace {

constexpr const char* topic = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
constexpr const char* knownNode =
    R"({"serv":"zwave-ad","type":"evt.thing.inclusion_report","val_t":"object","val":{"address":"12",)"
    R"("product_name":"Relay","groups":["ch_0","ch_1"],"services":[)"
    R"({"name":"out_bin_switch","address":"/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:12_0","groups":["ch_0"]},)"
    R"({"name":"sensor_temp","address":"/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:12_1","groups":["ch_1"],)"
    R"("props":{"sup_units":["C"]}}]}})";

// The nodes' devices get the real Vesk drivers, with a bus that takes every command and hears
// nothing.
class QuietVeskBus final : public VeskDriverEnvironment {
public:
    CallbackPromise listen(std::vector<std::string>, VeskHandler::EventListener) override { return {}; }
    bool publish(HL::TemporaryStringView, VeskMessage) override { return true; }
    void onDeviceReport(Device&, Property) override {}
    void forwardToClients(const Device&, const VeskService&, HL::TemporaryStringView) override {}
};

const AddDeviceRequest& standingRequest()
{
    static const AddDeviceRequest request{"vesk", {}, Functionality::none, Json::Value(), ""};
    return request;
}

// The home, with node "12" in it.
DataStorage& store()
{
    static DataStorage& storage = [] () -> DataStorage& {
        static QuietVeskBus bus;
        static ModelDriverFactory drivers{bus};
        static QuietDeviceEnvironment environment{drivers};
        DataStorage& opened = fuzz::scratchStore("inclusion");
        opened.setDeviceEnvironment(environment);
        // Nothing here outlives the run: the search goes faster without waiting for the disk.
        opened.getDatabase()->exec("PRAGMA synchronous = OFF;");
        if (!opened.addVeskThing(standingRequest(), topic, knownNode)) std::abort();
        return opened;
    }();
    return storage;
}

// What the app is shown of the node and its devices.
void showAll(const Thing& thing)
{
    (void)thing.toJson();
    for (Device* device : thing.devices()) (void)device->toJson(true);
}

// As the learn handler does with a received report.
void apply(HL::TemporaryStringView payload)
{
    DataStorage& storage = store();
    VeskMessage message;
    try {
        message = VeskMessage::parse(std::string_view(payload));
    } catch (const std::exception&) {
        return;
    }
    const ThingAddress address = VeskThing::parseAddress(message);
    if (address.adapter().empty() || address.address().empty()) return;
    const std::int64_t changesBefore = storage.getDatabase()->totalChanges();
    if (const std::shared_ptr<Thing> known = storage.getThingByAddress(address)) {
        if (auto* vesk = dynamic_cast<VeskThing*>(known.get())) vesk->updateInclusionReport(payload, storage);
        showAll(*known);
    } else if (const std::shared_ptr<Thing> added = storage.addVeskThing(standingRequest(), topic, payload)) {
        showAll(*added);
        if (!storage.removeThing(added)) std::abort();
    }
    if (storage.getDatabase()->totalChanges() == changesBefore) return;
    // What was stored must load: one row that cannot be built once cost the whole house.
    storage.load();
    if (!storage.getThingByAddress(ThingAddress("zwave-ad", "12"))) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceLog();
    store();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    apply(fuzz::textOf(data, size));
    return 0;
}
