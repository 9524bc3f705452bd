/*
 * Settles which type the site has and keeps memory, the stored setting and the connected apps in
 * step. A load reads the stored type first; if that is unset, the type is derived from the areas
 * and the SDU number, and the site goes on listening while neither decides it. A choice by the app
 * and a derived type end in the same step, which sets the type and broadcasts it, but a failed
 * store stops only the app's choice.
 */
#include "hub/Site.h"

#include "data/store/DataInterfaces.h"
#include "data/rooms/area.h"
#include "data/datastorage.h"
#include "hub/TransNr.h"
#include "message/MessageTranceiver.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/Json.h"
#include "util/StringMap.h"
#include "util/log.h"

namespace Hub {

namespace {

constexpr HL::CStringLiteralView logTag = "Site";
constexpr HL::CStringLiteralView siteTypeKey = "siteType";
constexpr HL::CStringLiteralView sduSettingKey = "sduTransNr";

// Used both ways: text to type at a load or an edit, type to text for the setting and the JSON.
constexpr HL::string_map<Site::Type, 3> typeNames{{
    {"", Site::Type::Unset},
    {"mdu", Site::Type::Mdu},
    {"sdu", Site::Type::Sdu},
}};

HL::StringView siteTypeName(Site::Type type)
{
    HL::StringView name;
    typeNames.nameOf(type, name);
    return name;
}

// The type the app asks for: null clears, a string names one, anything else is no type.
Site::Type requestedSiteType(const Json::Value& value)
{
    if (value.isNull()) return Site::Type::Unset;
    // An empty text is turned away before parseType sees it, so null stays the one way to ask for
    // a clear.
    if (!value.isString() || HL::jsonStringView(value).empty()) return Site::Type::Invalid;
    return Site::parseType(HL::jsonStringView(value));
}

} // namespace

// The data-read registration lasts as long as this object, while the other two are held only while
// the type is unset.
class Site::Impl : public DataInterfaces::DataReadListener,
                   public DataInterfaces::AddListener,
                   public TransNr::Listener {
public:
    Impl(Site& owner, TransNr& transNr, DataStorage& dataStorage, MessageTranceiver& tranceiver)
        : owner_(owner), transNr_(transNr), dataStorage_(dataStorage), tranceiver_(tranceiver)
    {
        // The cast picks one of the two listener interfaces that Impl hands to the storage.
        dataStorage_.addListener(static_cast<DataInterfaces::DataReadListener*>(this));
    }

    ~Impl() override
    {
        dataStorage_.removeListener(static_cast<DataInterfaces::DataReadListener*>(this));
        stopListening();
    }

    // The SDU number is read from this load's settings: the transmission number reloads it
    // in a data-read callback of its own, which may come after this one.
    void onDataRead() override
    {
        // An unknown stored text gives Invalid, which does not count as unset, so the site then
        // neither derives a type nor listens for one.
        owner_.type_ = parseType(dataStorage_.getSetting(siteTypeKey));
        deriveType(dataStorage_.getSetting(sduSettingKey));
        if (owner_.isUnset())
            startListening();
        else
            stopListening();
    }

    void onAdd(Component type, std::int64_t) override
    {
        // All areas are looked at again, not just the added one, together with the number now in
        // memory.
        if (type == Component::area) deriveType(transNr_.sdu());
        if (!owner_.isUnset()) stopListening();
    }

    void transNrChanged(HL::TemporaryStringView sdu) override
    {
        // A number alone is enough here; the areas were already looked at on load and on each add.
        if (owner_.isUnset() && !sdu.empty()) setDerivedType(Type::Sdu);
        if (!owner_.isUnset()) stopListening();
    }

    // The app's choice: taken only once it is stored.
    bool setType(Type type, Message& request)
    {
        // Choosing the current type again succeeds without a store or a broadcast.
        if (type == owner_.type_) return true;
        if (!HL::respondIfFailed(store(type), &request, "failed to store site type")) return false;
        take(type);
        return true;
    }

private:
    // A type worked out from the model is the site's type even when it cannot be stored;
    // the next load works it out again.
    void setDerivedType(Type type)
    {
        if (type == owner_.type_) return;
        if (!store(type)) HL::log(HL::LogLevel::error, logTag, "failed to store site type ", siteTypeName(type));
        take(type);
    }

    void deriveType(HL::TemporaryStringView sdu)
    {
        if (!owner_.isUnset()) return;
        bool mdu = false;
        bool sduArea = false;
        // One residential or common area outweighs every sdu area and the SDU number: an sdu area
        // beside a residential one gives Mdu. With neither kind of area, a number gives Sdu, and
        // without a number the type stays unset.
        for (const auto& [id, area] : dataStorage_.areas()) {
            mdu = mdu || area->type() == AreaType::residential || area->type() == AreaType::common;
            sduArea = sduArea || area->type() == AreaType::sdu;
        }
        if (mdu)
            setDerivedType(Type::Mdu);
        else if (sduArea || !sdu.empty())
            setDerivedType(Type::Sdu);
    }

    bool store(Type type) { return dataStorage_.setSetting(siteTypeKey, siteTypeName(type)); }

    void take(Type type)
    {
        // Must come before toJson, which reads the type from the owner; otherwise the old type
        // would be broadcast.
        owner_.type_ = type;
        Json::Value json;
        owner_.toJson(json);
        Notify notify(Command::edit, Component::hub, Json::Value("site"), json);
        tranceiver_.broadcast(notify);
    }

    void startListening()
    {
        dataStorage_.addListener(static_cast<DataInterfaces::AddListener*>(this));
        transNr_.addListener(this);
    }

    // Also called when nothing was registered, as after a load that found a stored type, so it
    // relies on removing an absent listener being harmless.
    void stopListening()
    {
        dataStorage_.removeListener(static_cast<DataInterfaces::AddListener*>(this));
        transNr_.removeListener(this);
    }

    Site& owner_;
    TransNr& transNr_;
    DataStorage& dataStorage_;
    MessageTranceiver& tranceiver_;
};

// impl_ is declared before type_, so Impl's constructor runs before type_ has its value and must
// not use it.
Site::Site(DataStorage& dataStorage, TransNr& transNr, MessageTranceiver& tranceiver)
    : impl_(std::make_unique<Impl>(*this, transNr, dataStorage, tranceiver))
{
}

Site::~Site() = default;

Site::Type Site::parseType(HL::TemporaryStringView text) { return typeNames.valueOf(text, Type::Invalid); }

void Site::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    // Unset and Invalid both go out as null, so the apps cannot tell them apart.
    const bool known = isMdu() || isSdu();
    out["type"] = known ? Json::Value(siteTypeName(type_).toString()) : Json::Value();
}

bool Site::edit(Message& request)
{
    const Json::Value param = request.param();
    if (!HL::respondIfFailed(param.isObject(), &request, "param must be an object")) return false;
    // An empty object passes and changes nothing.
    for (auto member = param.begin(); member != param.end(); ++member) {
        if (!HL::respondIfFailed(HL::jsonKeyView(member) == "type", &request, "unexpected property in hub.site"))
            return false;
        const Type type = requestedSiteType(*member);
        // The checks run left to right, so setType is reached only with Mdu or Sdu. A known type
        // can be switched but not cleared, and a null gets its own error text.
        if (!HL::respondIfFailed(type != Type::Invalid, &request, "site type must be sdu or mdu")
            || !HL::respondIfFailed(type != Type::Unset, &request, "site type should not be cleared")
            || !impl_->setType(type, request))
            return false;
    }
    return true;
}

} // namespace Hub
