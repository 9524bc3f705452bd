#pragma once

#include <cstdlib>
#include <cstddef>
#include <filesystem>

#include "bench/support/QuietStdout.h"
#include "bench/support/VeskHome.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "harness/Broker.h"
#include "harness/InProcessContainer.h"
#include "harness/SqliteFile.h"
#include "request/AnswerSink.h"
#include "request/Response.h"
#include "service/service.h"
#include "tests/support/ScratchFolder.h"
#include "util/Paths.h"

// Takes each answer's text as the transport does, and keeps its size.
class TakingSink final : public AnswerSink {
public:
    void respond(Response& response, const RequestMetadata&) override { bytes = response.takeEnvelopeText().size(); }
    std::size_t bytes = 0;
};

// The service container of this process on the seeded home (VeskHome.h), built at the first
// call: the requests of a benchmark reach its handler without the transport.
struct InProcessVeskHome {
    e2e::Broker broker{false};
    ScratchFolder root;
    bool ready = false;

    InProcessVeskHome()
    {
        if (!broker.start()) return;
        setenv("TESSARIN_ROOT", root.path().c_str(), 1);
        setenv("MQTT_URL", broker.url().c_str(), 1);
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
        {
            Database database(HL::Paths::database());
            if (!DataStorage::migrate(database)) return;
        }
        QuietStdout quiet;
        ready =
            e2e::SqliteFile(HL::Paths::database()).exec(homeScript()) && e2e::inProcessContainer().dataStorage.load();
    }

    static InProcessVeskHome& instance()
    {
        static InProcessVeskHome home;
        return home;
    }
};
