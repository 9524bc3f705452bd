// A room add killed at each of its disk syncs: the file holds either no new room or the room
// with its client data and every house mode's heating target, never a part of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <signal.h>

#include "harness/AppClient.h"
#include "harness/Harness.h"
#include "harness/SqliteFile.h"

namespace e2e {
namespace {

using nlohmann::json;

class RoomAddCrash : public DaemonFixture {};

// strace attached to the running daemon, killing it at its n-th fdatasync from then on.
// Returns once strace has attached; ending it detaches it.
class SyncKiller {
public:
    SyncKiller(pid_t daemon, int n)
    {
        const std::string command = "echo $$; exec strace -f -o /dev/null -e trace=fdatasync "
                                    "-e inject=fdatasync:signal=KILL:when=" + std::to_string(n) + " -p " +
                                    std::to_string(daemon) + " 2>&1";
        pipe_ = ::popen(command.c_str(), "r");
        char line[256];
        if (pipe_ && std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
        // "strace: Process N attached ..."
        attached_ = pipe_ && std::fgets(line, sizeof line, pipe_) && std::strstr(line, "attached");
    }
    ~SyncKiller()
    {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (pipe_) ::pclose(pipe_);
    }
    bool attached() const { return attached_; }

private:
    FILE* pipe_ = nullptr;
    pid_t pid_ = 0;
    bool attached_ = false;
};

TEST_F(RoomAddCrash, LeavesNoRoomOrTheWholeRoom)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    ASSERT_NO_FATAL_FAILURE(createDatabase());
    bool completed = false;
    for (int n = 1; n <= 40 && !completed; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));
        AppClient app;
        ASSERT_TRUE(app.connect());
        {
            SyncKiller killer(daemon.pid(), n);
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
