#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <memory>

#include <json/value.h>

class DataStorage;
class Message;
class MessageTranceiver;

namespace Hub {

class TransNr;

// The site type, the hub object "site": an mdu site (several dwellings) or an sdu site (a
// single dwelling). Stored in the setting "siteType"; until the app or the store sets one,
// the site works it out from the kinds of its areas and from the SDU number, and keeps
// watching added areas and SDU number changes until it knows.
class Site {
public:
    class Impl;

    enum class Type : std::int16_t { Invalid = -1, Unset = 0, Mdu = 1, Sdu = 2 };

    Site(DataStorage& dataStorage, TransNr& transNr, MessageTranceiver& tranceiver);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    Type type() const { return type_; }
    bool isMdu() const { return type_ == Type::Mdu; }
    bool isSdu() const { return type_ == Type::Sdu; }
    bool isUnset() const { return type_ == Type::Unset; }

    // "" Unset, "mdu", "sdu"; any other text (case counts) Invalid.
    static Type parseType(HL::TemporaryStringView text);
    // {"type": "mdu", "sdu" or null}
    void toJson(Json::Value& out) const;
    // Applies the request's param member by member; true when all were applied (the caller
    // answers success), false after an error was answered.
    bool edit(Message& request);

private:
    std::unique_ptr<Impl> impl_;
    Type type_ = Type::Invalid;
};

} // namespace Hub
