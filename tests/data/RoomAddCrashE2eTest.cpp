// A room add killed at each of its disk syncs: the file holds either no new room or the room
// with its client data and every house mode's heating target, never a part of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "harness/AppClient.h"
#include "harness/Harness.h"
#include "harness/SqliteFile.h"

namespace e2e {
namespace {

using nlohmann::json;

class RoomAddCrash : public DaemonFixture {};

TEST_F(RoomAddCrash, LeavesNoRoomOrTheWholeRoom)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    ASSERT_NO_FATAL_FAILURE(createDatabase());
    bool completed = false;
    for (int n = 1; n <= 40 && !completed; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));
        AppClient app;
        ASSERT_TRUE(app.connect());
        {
            StorageFault killer(daemon, StorageFaultMode::killAtSync, n);
            ASSERT_TRUE(killer.attached());
            json add = {{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "kitchen"}}},
                        {"client", {{"name", "K"}}}};
            ASSERT_TRUE(app.submit(add));
            // Either the kill ends the daemon or the add is answered with it alive.
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            bool ended = false;
            while (!completed && !ended && std::chrono::steady_clock::now() < deadline) {
                ended = daemon.waitForExit(std::chrono::milliseconds(50)).has_value();
                completed = !ended && app.waitForResponse(add["requestId"], std::chrono::milliseconds(50));
            }
            ASSERT_TRUE(completed || ended) << "the add was neither answered nor ended by the kill";
        }
        app.close();
        if (completed) {
            EXPECT_EQ(daemon.stop(), 0);
        } else {
            EXPECT_TRUE(daemon.waitForExit());
        }
        SqliteFile database(daemon.databasePath());
        const std::string rooms = database.scalar("SELECT count(*) FROM room WHERE roomId > 5;").value_or("?");
        const std::string targets =
            database.scalar("SELECT count(*) FROM macroroomdata WHERE roomId > 5;").value_or("?");
        const std::string names = database.scalar("SELECT count(*) FROM clientroomdata WHERE roomId > 5;").value_or("?");
        const std::string total = rooms + " " + targets + " " + names;
        EXPECT_TRUE(total == "0 0 0" || total == "1 4 1") << total;
        // The next round starts from the home without the room again.
        ASSERT_TRUE(database.exec("DELETE FROM macroroomdata WHERE roomId > 5; DELETE FROM clientroomdata WHERE "
                                  "roomId > 5; DELETE FROM room WHERE roomId > 5;"));
    }
    EXPECT_TRUE(completed) << "the add never finished";
}

} // namespace
} // namespace e2e
