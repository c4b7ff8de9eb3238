#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace kestrum {

class PinnedFile;
class TrashFolder;

// Our own implementation of the freedesktop.org Trash, the one file managers and
// trash-cli read. Both moves keep the file's original path and deletion date in a
// .trashinfo, take a numbered name when the file's own is taken, never overwrite
// anything, and move only the pinned file, unchanged since it was opened.
class FreedesktopTrash {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    // The free space a Trash folder's disk has, in bytes; none when it cannot be told.
    using FreeSpace = std::function<std::optional<std::uint64_t>(const TrashFolder&)>;

    // `freeSpace` stands in for the system's figure (tests); empty: the system's.
    explicit FreedesktopTrash(std::filesystem::path homeTrash, FreeSpace freeSpace = {})
        : homeTrash_(std::move(homeTrash)), freeSpace_(std::move(freeSpace)) {}

    // $XDG_DATA_HOME/Trash (default ~/.local/share/Trash); none without a home folder.
    static std::optional<std::filesystem::path> homeTrashPath();
    // The user's Trash; throws TrashError noTrash without a home folder.
    static FreedesktopTrash forUser();

    const std::filesystem::path& homeTrash() const { return homeTrash_; }

    // A file on the home Trash's file system goes to the home Trash; a file on
    // another one goes to that file system's Trash; where none can be used, it is
    // copied into the home Trash, flushed to disk, and only then deleted. Returns
    // where it is now. Throws TrashError; noSpace, before any copy, when the home
    // Trash's disk has not room enough (TrashFolder::roomNeededFor).
    std::filesystem::path moveToTrash(const PinnedFile& file) const;
    // Always into the home Trash: renamed, or copied then deleted when it lies on
    // another file system. Throws TrashError.
    std::filesystem::path moveIntoHomeTrash(const PinnedFile& file) const;

    // Deletes an item this program put in a Trash folder, given where the move
    // said it went ("<trash>/files/<name>"), and its "<trash>/info/<name>.trashinfo",
    // so no trace of it stays for the file manager to list. A path of another shape
    // is left alone; failures are ignored.
    static void eraseTrashedItem(const std::filesystem::path& item) noexcept;

    // The top folder of the mount that holds `folder` (a real path).
    static std::filesystem::path mountTop(const std::filesystem::path& folder);

private:
    std::filesystem::path copyIntoHome(const TrashFolder& home, const PinnedFile& file, TimePoint now) const;

    std::filesystem::path homeTrash_;
    FreeSpace freeSpace_;
};

}  // namespace kestrum
