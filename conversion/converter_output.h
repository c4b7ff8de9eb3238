#pragma once

#include <cstdint>
#include <filesystem>

namespace kestrum {

// Every converter writes its one result into a new folder "converted-<UUID>"
// directly below a base folder that the caller owns; the caller deletes it after
// the upload attempt. The file system's error is thrown.
std::filesystem::path makeOutputDirectory(const std::filesystem::path& base);

// A new output folder (makeOutputDirectory) that is removed again, with whatever
// was written into it, unless the conversion succeeds and keeps it: a failed or
// cancelled conversion leaves nothing behind.
class OutputFolder {
public:
    explicit OutputFolder(const std::filesystem::path& base);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

// A file's size in bytes; 0 when it cannot be read. Never fails.
std::int64_t fileSize(const std::filesystem::path& file);

}  // namespace kestrum
