#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrum {

// The running executable (/proc/self/exe) and its folder; empty when unknown.
std::filesystem::path runningExecutable();
std::filesystem::path runningExecutableFolder();

// A regular file (symbolic links followed) that this user may execute.
bool isExecutableFile(const std::filesystem::path& file);

// The first folder of `searchPath` (a PATH value) holding an executable `name`.
// Relative entries (empty ones included, which mean the current folder) are
// skipped, so a program is never picked up from wherever the process happens to run.
std::optional<std::filesystem::path> findProgramFolder(std::string_view name, std::string_view searchPath);

// The folder an environment variable names, when it is absolute and a folder.
std::optional<std::filesystem::path> folderFromEnvironment(const char* variable);

// Where a program that may ship with this application is taken from: `chosen`
// when given (a folder named by the user, see folderFromEnvironment), else this
// executable's folder when it holds an executable `name`, else the first absolute
// folder of PATH that does.
std::optional<std::filesystem::path> programFolder(std::string_view name,
                                                   const std::optional<std::filesystem::path>& chosen);

}  // namespace kestrum
