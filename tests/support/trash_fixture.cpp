/*
 * Gives a test a home of its own and reads or restores its Trash by running the trash-cli tools
 * and parsing the text they print. TrashHome redirects the environment first, so a test keeps one
 * alive while it calls trashList or trashRestore. The dates that trashList cuts out are in the
 * form secondsSinceListed parses.
 */
#include "support/trash_fixture.h"

#include <ctime>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "support/child_processes.h"
#include "support/run_tool.h"

namespace kestrum::testing {

// The variables stay redirected for the object's lifetime, then the ScopedEnv members put the
// earlier values back. The folder itself is left in place.
TrashHome::TrashHome(const std::filesystem::path& home)
    : home_(home),
      homeEnv_("HOME", home.string()),
      configEnv_("XDG_CONFIG_HOME", (home / ".config").string()),
      dataEnv_("XDG_DATA_HOME", (home / ".local/share").string()),
      cacheEnv_("XDG_CACHE_HOME", (home / ".cache").string()) {
    std::filesystem::create_directories(home_);
}

ReadOnlyFolder makeReadOnlyFolderForOrdinaryUser(const std::filesystem::path& root) {
    ReadOnlyFolder made{root / "home", root / "read-only", root / "read-only" / "photo.jpg"};
    ::chmod(root.c_str(), 0755);
    writeFile(made.original, "keep me");
    std::filesystem::create_directories(made.home);
    giveToOrdinaryUser(made.home, 0755);
    giveToOrdinaryUser(made.original, 0644);
    // The folder is closed last, after the file has been written into it.
    giveToOrdinaryUser(made.folder, 0555);
    return made;
}

std::vector<TrashListing> trashList(const std::filesystem::path& trashedFrom) {
    // The empty component adds a trailing slash, so "/tmp/a" does not also match
    // "/tmp/ab/photo.jpg".
    const std::string inside = (trashedFrom / "").string();
    std::vector<TrashListing> listing;
    std::istringstream lines(runTool({"trash-list"}).output);
    for (std::string line; std::getline(lines, line);) {
        // "2026-03-01 09:15:02 /path/with spaces"
        if (line.size() > 20 && line[4] == '-' && line[10] == ' ' && line[19] == ' ' &&
            line.compare(20, inside.size(), inside) == 0) {
            listing.push_back({line.substr(0, 19), line.substr(20)});
        }
    }
    return listing;
}

bool trashRestore(const std::filesystem::path& originalPath) {
    // First only the list ("   0 <date> <path>"), to find the item's number.
    const auto offered = runTool({"trash-restore", originalPath.string()}, "\n");
    std::istringstream lines(offered.output);
    std::optional<int> number;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int index = -1;
        std::string date, time;
        if (!(fields >> index >> date >> time)) continue;
        std::string path;
        std::getline(fields, path);
        if (!path.empty() && path.front() == ' ') path.erase(0, 1);
        // When the same path was trashed more than once, the last entry listed wins.
        if (path == originalPath.string()) number = index;
    }
    if (!number) return false;
    const auto restored = runTool({"trash-restore", originalPath.string()}, std::to_string(*number) + "\n");
    // Success needs the file back in place as well as a zero exit status.
    return restored.status == 0 && std::filesystem::exists(originalPath);
}

std::optional<long long> secondsSinceListed(const std::string& deletionDate) {
    std::tm parts{};
    if (strptime(deletionDate.c_str(), "%Y-%m-%d %H:%M:%S", &parts) == nullptr) return std::nullopt;
    // With -1 mktime works out daylight saving itself; the 0 left by the initializer would put a
    // summer date an hour off.
    parts.tm_isdst = -1;
    const std::time_t listed = std::mktime(&parts);
    return static_cast<long long>(std::time(nullptr) - listed);
}

}  // namespace kestrum::testing
