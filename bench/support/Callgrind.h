#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Counting a daemon's instructions under callgrind (started with callgrindLauncher) from a
// benchmark.

// The launcher of a daemon under callgrind: one file a thread in `folder`, and nothing counted
// until callgrindInstruments switches it on.
inline std::vector<std::string> callgrindLauncher(const std::filesystem::path& folder)
{
    return {"/usr/bin/valgrind", "--tool=callgrind", "--separate-threads=yes", "--instr-atstart=no",
            "--callgrind-out-file=" + (folder / "callgrind.out").string()};
}

// The instructions of each thread's callgrind file, keyed by the thread's number ("01" is the
// main thread), from its "totals:" or "summary:" line. dump: ".1" and so on reads the files of
// that dump (see callgrindDumps); "" the files written at the end.
inline std::map<std::string, double> instructionsByThread(const std::filesystem::path& folder,
                                                          const std::string& dump = "")
{
    std::map<std::string, double> instructions;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        const std::string name = file.path().filename().string();
        if (!name.starts_with("callgrind.out" + dump + "-")) continue;
        std::ifstream text(file.path());
        for (std::string line; std::getline(text, line);)
            if (line.starts_with("totals:") || line.starts_with("summary:"))
                instructions[name.substr(name.rfind('-') + 1)] = std::stod(line.substr(line.find(':') + 1));
    }
    return instructions;
}

// Switches the counting of the daemon pid on or off.
inline bool callgrindInstruments(pid_t pid, bool on)
{
    const std::string command =
        "callgrind_control -i " + std::string(on ? "on " : "off ") + std::to_string(pid) + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

// Writes the counts so far and starts them again from zero.
inline bool callgrindDumps(pid_t pid)
{
    const std::string command = "callgrind_control -d " + std::to_string(pid) + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

// Copies the callgrind files of `folder` into the folder that the environment variable names,
// for callgrind_annotate; nothing when it is unset.
inline void keepCallgrindFiles(const std::filesystem::path& folder, const char* variable)
{
    const char* keep = std::getenv(variable);
    if (!keep || !*keep) return;
    std::filesystem::create_directories(keep);
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        if (file.path().filename().string().starts_with("callgrind.out"))
            std::filesystem::copy_file(file.path(), std::filesystem::path(keep) / file.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
}
