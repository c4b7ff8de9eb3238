#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kestrum {

// Appends one line to a log file that several processes write at once, without
// coordinating: one O_APPEND write under an exclusive flock, so lines never
// interleave. A file over `limit` bytes is emptied under that same lock (never
// deleted and recreated, which could drop another process's line). The folder is
// made when missing; new files are 0600; a symbolic link is not followed. Never
// throws: a line that cannot be written is dropped.
void appendToLogFile(const std::filesystem::path& file, std::string_view line, std::int64_t limit);

}  // namespace kestrum
