#pragma once

#include "util/StringView.h"

#include <cstddef>
#include <memory>
#include <string>

#include <json/value.h>

class DataStorage;
class Message;
class MessageTranceiver;

namespace Hub {

// The site-wide SDU transmission number, the hub object "transNr": loaded from the setting
// "sduTransNr" at every load of the model, edited by the app, and on every change stored,
// announced, told to its listeners and taken over by the areas of the type sdu.
class TransNr {
public:
    class Impl;

    class Listener {
    public:
        // After each change; the number is empty when it was cleared.
        virtual void transNrChanged(HL::TemporaryStringView sdu) = 0;
        virtual ~Listener() = default;
    };

    // The most the app may set, in bytes.
    static constexpr std::size_t maxLength = 128;

    TransNr(DataStorage& dataStorage, MessageTranceiver& tranceiver);
    ~TransNr();
    TransNr(const TransNr&) = delete;
    TransNr& operator=(const TransNr&) = delete;

    // Empty when the site has no SDU number.
    HL::StringView sdu() const { return sdu_; }
    // {"sdu": the number, or null}
    void toJson(Json::Value& out) const;
    // Applies the request's param member by member; true when all were applied (the caller
    // answers success), false after an error was answered.
    bool edit(Message& request);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

private:
    std::string sdu_;
    std::unique_ptr<Impl> impl_;
};

} // namespace Hub
