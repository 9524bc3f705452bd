#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A fresh folder under the temporary directory, removed with everything in it at destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const;
    // The path of a file below the folder, as the database and the store take it.
    std::string file(std::string_view relative) const { return (*this / relative).string(); }

    // Writes a file below the folder, creating the folders on its way.
    bool write(std::string_view relative, std::string_view content) const;
    std::optional<std::string> read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// Whole-file helpers for any path.
bool writeFile(const std::filesystem::path& path, std::string_view content);
std::optional<std::string> readFile(const std::filesystem::path& path);
