#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "callback/CallbackService.h"
#include "data/database.h"
#include "data/device.h"
#include "migration/SchemaMigration.h"
#include "util/Paths.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "tests/support/RequestCapture.h"

// Devices on a fresh in-memory database with the current schema, whose drivers are the
// test drivers and whose requests to the rest of the process are recorded.
class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useScratchRoot());
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = &callbacks;
        RequestCapture::reset();
        database = std::make_shared<Database>(":memory:", &callbacks);
        ASSERT_TRUE(database->exec(Database::OPEN_TIME_SCRIPT));
        ASSERT_TRUE(Migration::migrate(*database));
    }

    // A device of the model with a new row's state: nothing stored is read.
    std::shared_ptr<Device> makeDevice(const std::string& model, CapabilitySet capabilities = {},
                                       Functionality functionality = Functionality::none,
                                       std::weak_ptr<Room> room = {}, int64_t id = 7)
    {
        TestDrivers::nextCapabilities = capabilities;
        return std::make_shared<Device>(DeviceTestEnvironment::environment(), database, id, model, functionality, room, std::weak_ptr<Thing>(), "ch_1",
                                        true);
    }

    static EveryInterfaceDriver& driverOf(const Device& device)
    {
        return dynamic_cast<EveryInterfaceDriver&>(*device.driver());
    }

    static DeviceTestEnvironment::Record& record() { return DeviceTestEnvironment::record(); }

    // The log lines a call writes.
    template <typename Call>
    static std::vector<std::string> logOf(Call call)
    {
        ::testing::internal::CaptureStdout();
        call();
        const std::string output = ::testing::internal::GetCapturedStdout();
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
            lines.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    CallbackService callbacks;
    std::shared_ptr<Database> database;
};
