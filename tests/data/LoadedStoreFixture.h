#pragma once

#include "data/database.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "tests/support/ScratchRoot.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// A data store of its own on a fresh database in a scratch root (TESSARIN_ROOT, set once per
// test binary), loaded with the default home: five rooms and the four house modes.
class LoadedStoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(scratchRootPath());
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
        unguardedBefore_ = Database::unguardedCommits();
        store = std::make_unique<DataStorage>(eventHub);
        ASSERT_TRUE(store->load());
    }
    void TearDown() override
    {
        // The store's writes, its file's making and its load's among them, commit in transactions:
        // none by itself.
        EXPECT_EQ(Database::unguardedCommits(), unguardedBefore_) << "a write committed outside a transaction";
        store.reset();
        std::filesystem::remove_all(scratchRootPath());
    }

    EventHub eventHub;
    std::unique_ptr<DataStorage> store;

private:
    std::uint64_t unguardedBefore_ = 0;
};
