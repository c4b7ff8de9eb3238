#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/files/file_lock.h"

namespace kestrum {

// The private folder of one share: the copies, converted files and estimate
// samples of the share live in it. It is "KestrumShare-<UUID>" in the work root,
// which lies in the programs' shared container, on the same file system as the
// upload queue (so a hand-off moves files instead of copying them) and not on a
// tmpfs (so large videos do not fill memory).
//
// While the share lives the folder holds "share.lock" locked; the clean-up of
// old work folders skips a folder whose lock is held, so a share that runs for
// hours never loses its files to another share's clean-up. The lock goes with
// the process, so a killed share's folder is removed by a later clean-up.
class ShareWorkDirectory {
public:
    static constexpr const char* prefix = "KestrumShare-";
    static constexpr const char* lockName = "share.lock";
    // Folders not changed for longer than this are removed by a later share.
    static constexpr std::chrono::seconds staleAge{3600};

    // "<container>/Library/Caches/Shares"; the temporary directory when there is
    // no container.
    static std::filesystem::path defaultRoot();

    // Names a new folder in `root`; nothing is made on disk yet.
    explicit ShareWorkDirectory(std::filesystem::path root);

    const std::filesystem::path& path() const { return path_; }

    // Makes the folder (and the root) with mode 0700 and takes its lock. Throws
    // std::filesystem::filesystem_error or FileError.
    void create();
    // Removes the folder with everything in it, then lets go of the lock; errors
    // (a folder never made) are ignored.
    void remove();

    // Removes every "KestrumShare-" entry of `root` but `current` whose last change
    // is more than an hour before `now` (an entry whose time cannot be read counts
    // as old), unless another share holds its lock. Errors are ignored.
    static void removeStale(const std::filesystem::path& root, const std::filesystem::path& current,
                            std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

private:
    std::filesystem::path root_;
    std::filesystem::path path_;
    std::optional<FileLock> lock_;
};

}  // namespace kestrum
