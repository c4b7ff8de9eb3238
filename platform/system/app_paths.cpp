/*
 * Works out the user's base folders from the environment, falling back to fixed places below the
 * home folder, and creates the program's own data folder on request. Nothing is cached, so a
 * changed variable takes effect at the next call.
 */
#include "platform/system/app_paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrum::AppPaths {

namespace {

// The XDG rule: a relative or empty value is ignored.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* fallbackBelowHome) {
    // The test on the first character covers empty values too: XDG_CACHE_HOME set to "cache" or ""
    // gives ~/.cache.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    auto base = home();
    if (!base) return std::nullopt;
    return *base / fallbackBelowHome;
}

}  // namespace

std::optional<std::filesystem::path> home() {
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    // Without a usable HOME, the password database decides. Its entry lies in storage that later
    // calls may overwrite, so the path is copied out at once.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                    entry->pw_dir[0] == '/') {
        return std::filesystem::path(entry->pw_dir);
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> runtimeFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/') {
        folders.emplace_back(value);
    }
    // Added without comparing, so the list can hold the same folder twice.
    folders.push_back(std::filesystem::path("/run/user") / std::to_string(getuid()));
    return folders;
}

std::optional<std::filesystem::path> configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> container() {
    auto data = dataHome();
    if (!data) return std::nullopt;
    std::error_code error;
    // An error is not checked here because the mkdir() below then fails as well.
    std::filesystem::create_directories(*data, error);
    const auto folder = *data / "kestrum-uploader";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat info {};
    // EEXIST says only that the name is taken, perhaps by a file, so the type is checked before
    // the path is returned.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    // The queue and the log are private to the user, even in a folder made earlier.
    if ((info.st_mode & 0777) != 0700) chmod(folder.c_str(), 0700);
    return folder;
}

}  // namespace kestrum::AppPaths
