/*
 * Locates programs by folder, combining the process's own location from /proc, a stat and access
 * check on each candidate, and a walk along a PATH-style list. programFolder() sets the order
 * among them. A lookup that fails gives an empty path or optional, not an error code.
 */
#include "platform/system/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kestrum {

std::filesystem::path runningExecutable() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable;
}

std::filesystem::path runningExecutableFolder() { return runningExecutable().parent_path(); }

bool isExecutableFile(const std::filesystem::path& file) {
    // The file type is checked first because access() with X_OK also succeeds for folders that may
    // be searched.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(file.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> findProgramFolder(std::string_view name, std::string_view searchPath) {
    while (true) {
        const auto colon = searchPath.find(':');
        // Without a further colon this takes all that is left, so the last entry is tested before
        // the loop gives up.
        const std::filesystem::path folder(searchPath.substr(0, colon));
        if (folder.is_absolute() && isExecutableFile(folder / name)) return folder;
        if (colon == std::string_view::npos) return std::nullopt;
        searchPath.remove_prefix(colon + 1);
    }
}

std::optional<std::filesystem::path> folderFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    const std::filesystem::path folder(value);
    std::error_code error;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> programFolder(std::string_view name,
                                                   const std::optional<std::filesystem::path>& chosen) {
    // Returned as it is: `name` is not looked for in it, and there is no fallback.
    if (chosen) return chosen;
    const auto own = runningExecutableFolder();
    if (!own.empty() && isExecutableFile(own / name)) return own;
    const char* searchPath = std::getenv("PATH");
    return findProgramFolder(name, searchPath ? searchPath : "");
}

}  // namespace kestrum
