#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrum::testing {

// A home folder of its own for a test (HOME and the XDG config, data and cache
// folders point into it), so the Trash the code under test writes is the one
// trash-cli reads, and user-dirs.dirs is read from its .config.
class TrashHome {
public:
    explicit TrashHome(const std::filesystem::path& home);

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path homeTrash() const { return home_ / ".local/share/Trash"; }

private:
    std::filesystem::path home_;
    ScopedEnv homeEnv_;
    ScopedEnv configEnv_;
    ScopedEnv dataEnv_;
    ScopedEnv cacheEnv_;
};

// For a permission case run as the ordinary user (runAsOrdinaryUser): below `root`
// (made readable to all), a home folder of theirs and a folder of theirs that they
// may not change (0555), holding their file "photo.jpg" with "keep me".
struct ReadOnlyFolder {
    std::filesystem::path home;
    std::filesystem::path folder;
    std::filesystem::path original;
};
ReadOnlyFolder makeReadOnlyFolderForOrdinaryUser(const std::filesystem::path& root);

struct TrashListing {
    std::string deletionDate;  // as trash-list prints it: "YYYY-MM-DD HH:MM:SS", local time
    std::string originalPath;
};

// What trash-list reports of the items trashed from inside `trashedFrom` (the
// test's own folder). It reads the home Trash and the Trash of every mounted
// volume, where anything of the caller's or another test's may lie.
std::vector<TrashListing> trashList(const std::filesystem::path& trashedFrom);
// Puts the item trashed from `originalPath` back with trash-restore; false when
// trash-restore does not offer it or fails.
bool trashRestore(const std::filesystem::path& originalPath);
// Seconds between a listed deletion date and now (local time); none when unreadable.
std::optional<long long> secondsSinceListed(const std::string& deletionDate);

}  // namespace kestrum::testing
