#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/files/file_descriptor.h"

namespace kestrum {

class PinnedFile;

// One Trash folder as the freedesktop.org layout has it: "files" holds the trashed
// items, "info" one "<name>.trashinfo" per item with its original path (percent
// encoded) and its deletion date (local time).
//
// Putting a file in, a name is taken as the .trashinfo is created exclusively: the
// file's own name, else "<base> 2.<ext>", "<base> 3.<ext>" ... ("<base> 2" without
// an extension). A name too long for "<name>.trashinfo" is cut (at a character,
// keeping the extension); the .trashinfo still records the whole original path, so
// a restore gives the exact name back. The file then goes in without replacing
// anything; when that fails, its .trashinfo is removed again. Nothing in the folder
// is ever overwritten.
class TrashFolder {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // The home Trash at `root` ($XDG_DATA_HOME/Trash), made 0700 with "files" and
    // "info" when missing. Throws TrashError noTrash with the error number.
    static TrashFolder home(const std::filesystem::path& root);
    // The Trash of the file system whose top folder is `topFolder`, for the user
    // `uid`: "<top>/.Trash/<uid>" when "<top>/.Trash" is a folder (not a link) with
    // the sticky bit, else "<top>/.Trash-<uid>", made 0700 when missing; each must
    // be a folder of this user's, not a link. None when neither can be used.
    static std::optional<TrashFolder> onVolume(const std::filesystem::path& topFolder, unsigned uid);

    TrashFolder(TrashFolder&&) = default;
    TrashFolder& operator=(TrashFolder&&) = default;

    const std::filesystem::path& root() const { return root_; }
    std::uint64_t device() const { return device_; }
    // Where the folder lies on its volume, or none for the home Trash (whose
    // .trashinfo files record absolute paths).
    const std::optional<std::filesystem::path>& topFolder() const { return topFolder_; }

    // Renames the file into "files" and returns its path there. Throws TrashError:
    // changed when the file changed or another file took its name, cannotMove with
    // the error number otherwise (EXDEV: another file system).
    std::filesystem::path moveIn(const PinnedFile& file, TimePoint deletedAt) const;
    // For a file on another file system: copies it into "files" (contents, mode and
    // times), flushes the copy to disk, and only then removes the original; on any
    // failure the copy goes at once and the original stays. No copy is begun when
    // the folder's disk has less free than roomNeededFor the file (`freeBytes`, else
    // measured; not checked when it cannot be told): TrashError noSpace.
    std::filesystem::path copyIn(const PinnedFile& file, TimePoint deletedAt,
                                 std::optional<std::uint64_t> freeBytes = std::nullopt) const;

    // The bytes this user may still write on the folder's disk; none when the
    // system does not say.
    std::optional<std::uint64_t> freeBytes() const;
    // What a copy of `size` bytes needs free: the size and a margin of 5 % of it,
    // at least 64 MiB, so that a Trash never fills the disk it shares with the home.
    static std::uint64_t roomNeededFor(std::int64_t size);

    // The path a .trashinfo records for `file`: absolute for the home Trash, relative
    // to the top folder on a volume.
    std::string recordedPath(const PinnedFile& file) const;

    // The name the `attempt`th try gives an item named `name`, in at most `maxBytes`:
    // "photo.jpg" for 1, "photo 3.jpg" for 3; "README" -> "README 2" for 2.
    static std::string entryName(const std::string& name, int attempt, std::size_t maxBytes);
    // The .trashinfo text.
    static std::string infoText(const std::string& recordedPath, TimePoint deletedAt);

private:
    TrashFolder() = default;
    static TrashFolder openAt(int parent, const char* name, const std::filesystem::path& root);

    // Takes the first free name and runs `place` on it until it succeeds; `place`
    // returns false when its target name is taken, so the next name is tried.
    std::string placeUnderFreeName(const PinnedFile& file, TimePoint deletedAt,
                                   const std::function<bool(const std::string&)>& place) const;

    std::filesystem::path root_;
    std::optional<std::filesystem::path> topFolder_;
    FileDescriptor files_;
    FileDescriptor info_;
    std::uint64_t device_ = 0;
    std::size_t maxNameBytes_ = 0;  // of an item, so that its "<name>.trashinfo" fits too
};

}  // namespace kestrum
