#pragma once

#include "data/devicestates/DeviceStates.h"
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "migration/SchemaMigration.h"
#include "util/Json.h"
#include "util/Paths.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchRoot.h"
#include "vesk/VeskService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Device 7 on a fresh in-memory database of the current schema, whose deferred writes run
// on a clock that moves only when the test says so.
class DeviceStatesFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useScratchRoot());
        FakeClock::setSeconds(0);
        ASSERT_NO_FATAL_FAILURE(prepare(*db));
    }

    static void prepare(Database& database)
    {
        ASSERT_TRUE(database.exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(Migration::migrate(database));
        ASSERT_TRUE(database.exec("INSERT INTO device (deviceId, model) VALUES (7, 'vesk');"));
    }

    static VeskService service(const std::string& name, const std::string& address = "")
    {
        return VeskService::fromJson(nlohmann::json{
            {"name", name}, {"groups", nlohmann::json::array()}, {"props", nlohmann::json::object()}, {"address", address.empty() ? "/rt:dev/rn:zw/ad:1/sv:" + name + "/ad:3_0" : address}});
    }

    std::unique_ptr<DeviceStates> load() { return std::make_unique<DeviceStates>(7, db); }

    // Every stored value: attribute|strategy|sub-attribute|val|val_t|props|tags|clearTs, sorted.
    std::vector<std::string> rows()
    {
        return select("SELECT attributeName || '|' || IFNULL(deviceStateStrategyName, 'NULL') || '|' || subAttribute"
                      " || '|' || val || '|' || val_t || '|' || props || '|' || tags || '|' || IFNULL(clearTs, '-')"
                      " FROM DeviceStateService NATURAL JOIN DeviceStateAttribute NATURAL JOIN DeviceStateValue"
                      " LEFT JOIN DeviceStateStrategy USING (deviceStateStrategyId) ORDER BY 1;");
    }

    std::vector<std::string> select(const char* sql)
    {
        std::vector<std::string> result;
        SQLStatement statement(*db, sql);
        while (statement.next()) {
            std::string row;
            statement.getText(0, row);
            result.push_back(row);
        }
        return result;
    }

    // A stored value row, made by an older daemon; strategy "NULL" for none.
    void seed(const std::string& serviceName, const std::string& attribute, const std::string& strategy,
              const std::string& key, const std::string& val, const std::string& ts, const std::string& clearTs = "NULL")
    {
        const std::string address = "/rt:dev/rn:zw/ad:1/sv:" + serviceName + "/ad:3_0";
        const std::string strategyId =
            strategy == "NULL" ? "NULL"
                               : "(SELECT deviceStateStrategyId FROM DeviceStateStrategy WHERE deviceStateStrategyName"
                                 " = '" + strategy + "')";
        ASSERT_TRUE(db->exec(("INSERT OR IGNORE INTO DeviceStateService (deviceId, serviceAddr, serviceName) VALUES (7, '" +
                              address + "', '" + serviceName + "');"
                              "INSERT OR IGNORE INTO DeviceStateAttribute (deviceStateServiceId, attributeName, "
                              "deviceStateStrategyId) SELECT deviceStateServiceId, '" + attribute + "', " + strategyId +
                              " FROM DeviceStateService WHERE serviceAddr = '" + address + "';"
                              "INSERT INTO DeviceStateValue (deviceStateAttributeId, subAttribute, val, val_t, ts, "
                              "props, tags, clearTs) SELECT deviceStateAttributeId, '" + key + "', '" + val +
                              "', 'str_map', " + ts + ", '', '', " + clearTs +
                              " FROM DeviceStateAttribute NATURAL JOIN DeviceStateService WHERE serviceAddr = '" +
                              address + "' AND attributeName = '" + attribute + "';")
                                 .c_str()));
    }

    void flush() { db->deferredActions().flush(); }

    // Two device states of device 7, each on a database of its own, fed the same reports by two
    // roads (feed(first, second) compares them step by step); then the rows each writes back
    // must be the same. rowsWritten: how many the second wrote.
    template <typename Feed>
    void compareRoads(Feed feed, std::size_t& rowsWritten)
    {
        // Both roads stamp their reports with one clock, which no second passes on between them.
        FakeClock::setSeconds(1'700'000'000);
        std::shared_ptr<Database> firstDatabase = db;
        DeviceStates first(7, firstDatabase, &FakeClock::wallSeconds);
        db = std::make_shared<Database>(":memory:", &callbacks);
        ASSERT_NO_FATAL_FAILURE(prepare(*db));
        DeviceStates second(7, db, &FakeClock::wallSeconds);
        feed(first, second);
        flush();
        const std::vector<std::string> secondRows = rows();
        std::swap(db, firstDatabase);
        flush();
        EXPECT_EQ(secondRows, rows());
        rowsWritten = secondRows.size();
    }

    template <typename Call>
    static std::string logOf(Call call)
    {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }

    CallbackService callbacks{&FakeClock::now};
    std::shared_ptr<Database> db = std::make_shared<Database>(":memory:", &callbacks);
};

// What each value of a device of the device-states report says, without its time stamp, in a
// form that sorts.
inline std::vector<std::string> reportedValues(const Json::Value& device)
{
    std::vector<std::string> values;
    for (const Json::Value& service : device["services"]) {
        for (const Json::Value& attribute : service["attributes"]) {
            for (const Json::Value& value : attribute["values"]) {
                Json::Value shown = value;
                shown.removeMember("ts");
                values.push_back(service["name"].asString() + "." + attribute["name"].asString() + " " +
                                 HL::toJsonText(shown));
            }
        }
    }
    std::sort(values.begin(), values.end());
    return values;
}
