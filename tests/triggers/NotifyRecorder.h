#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "request/Notify.h"
#include "triggers/interfaces/ServiceNotifier.h"
#include "triggers/interfaces/ServiceValue.h"
#include "util/Json.h"

// The text of the notification as the service's tree gives it: the command the notification
// carries, the service's name and its whole JSON built as a tree.
inline std::string treeNotificationText(const ServiceValue& service, const Notify& notify)
{
    const bool edited = HL::jsonMemberStringView(notify.data(), "cmd") == "edit";
    Json::Value param;
    service.toJson(param);
    const HL::TemporaryStringView name = service.name();
    const Notify tree(edited ? Command::edit : Command::set, Component::service, Json::Value(name.begin(), name.end()),
                      std::move(param));
    return tree.dataText();
}

// The data of every notification a service sent. With the service given, each notification's
// text, written from the properties' texts, is checked byte for byte against the text of its
// tree when it is sent.
struct NotifyRecorder : ServiceNotifier {
    void broadcast(Notify& notify) override
    {
        if (service) {
            EXPECT_EQ(notify.dataText(), treeNotificationText(*service, notify));
        }
        sent.push_back(std::as_const(notify).data());
        ++checked;
    }
    const ServiceValue* service = nullptr;
    std::vector<Json::Value> sent;
    int checked = 0;
};
