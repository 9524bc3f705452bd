#pragma once

// The files of a benchmark that runs the service container in its own process: the fixed paths
// point at a fresh folder /tmp/<name>-XXXXXX (left behind for a look after the run), the MQTT
// client at a port where nothing listens (it only retries), and the folders the container
// writes to exist.
#include "util/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <string>

inline void prepareContainerRoot(const std::string& name)
{
    std::string folder = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("TESSARIN_ROOT", folder.c_str(), 1);
    setenv("MQTT_URL", "tcp://127.0.0.1:9", 1);
    std::filesystem::create_directories(HL::Paths::backupFolder());
    std::filesystem::create_directories(std::filesystem::path(HL::Paths::configScratch()).parent_path());
}
