/*
 * Locates the running program through /proc and looks for other programs along a colon-separated
 * search path.
 */
#include "platform/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace kestrum {

std::filesystem::path runningExecutable() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty path stands for failure, and its parent folder is empty too.
    if (error) return {};
    return executable;
}

std::filesystem::path runningExecutableFolder() { return runningExecutable().parent_path(); }

bool isExecutableFile(const std::filesystem::path& file) {
    struct stat info {};
    // Directories usually carry execute permission as well, hence the regular-file test. stat()
    // follows links, so a link to a program counts.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(file.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> findProgramFolder(std::string_view name, std::string_view searchPath) {
    while (true) {
        const auto colon = searchPath.find(':');
        const std::filesystem::path folder(searchPath.substr(0, colon));
        // Empty and relative entries are passed over: "/a::b:/c" looks only in "/a" and "/c".
        if (folder.is_absolute() && isExecutableFile(folder / name)) return folder;
        if (colon == std::string_view::npos) return std::nullopt;
        searchPath.remove_prefix(colon + 1);
    }
}

}  // namespace kestrum
