#pragma once

#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

// A data store of its own on a fresh database in a scratch root (TESSARIN_ROOT, set once per
// test binary), loaded with the default home: five rooms and the four house modes.
class LoadedStoreFixture : public ::testing::Test {
protected:
    static const std::filesystem::path& scratchRoot()
    {
        static const std::filesystem::path root = [] {
            const auto path =
                std::filesystem::temp_directory_path() / ("tessarin-store-fixture-" + std::to_string(::getpid()));
            setenv("TESSARIN_ROOT", path.c_str(), 1);
            return path;
        }();
        return root;
    }

    void SetUp() override
    {
        std::filesystem::remove_all(scratchRoot());
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
        store = std::make_unique<DataStorage>(eventHub);
        ASSERT_TRUE(store->load());
    }
    void TearDown() override
    {
        store.reset();
        std::filesystem::remove_all(scratchRoot());
    }

    EventHub eventHub;
    std::unique_ptr<DataStorage> store;
};
