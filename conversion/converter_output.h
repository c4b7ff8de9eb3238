#pragma once

#include <cstdint>
#include <filesystem>

namespace kestrum {

// Every converter writes its one result into a new folder "converted-<UUID>"
// directly below a base folder that the caller owns; the caller deletes it after
// the upload attempt. The file system's error is thrown.
std::filesystem::path makeOutputDirectory(const std::filesystem::path& base);

// A file's size in bytes; 0 when it cannot be read. Never fails.
std::int64_t fileSize(const std::filesystem::path& file);

}  // namespace kestrum
