/*
 * Opens one Trash folder, with its "files" and "info" subfolders, and puts pinned files into it by
 * rename or by copy. Both ways go through placeUnderFreeName, which first reserves a name by
 * creating the .trashinfo and then calls back to place the item, trying the next number when the
 * name is taken. The work is done relative to open folder descriptors, so renaming a parent folder
 * meanwhile does not redirect it. Because names can change hands between calls, the file's
 * identity is checked again after each rename.
 */
#include "platform/trash/trash_folder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/file_names.h"
#include "platform/files/pinned_file.h"
#include "platform/system/uuid.h"
#include "platform/trash/trash_error.h"

namespace kestrum {

namespace {

// Its 10 bytes also count against the longest item name; see maxEntryNameBytes.
constexpr std::string_view kInfoSuffix = ".trashinfo";

// Percent-encodes all but unreserved characters and "/", as the .trashinfo's Path wants.
std::string percentEncoded(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that `c >> 4` stays within the table for values above 127. A
    // space (0x20) becomes "%20", and a two-byte UTF-8 character becomes two such groups.
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// The text carries no zone: the Trash format records the deletion date in local time.
std::string localTimeText(TrashFolder::TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// Makes `name` below `parent` (0700) unless it is there, and opens it without
// following a link; -1 with errno set when that fails or it is not a folder.
FileDescriptor openFolder(int parent, const char* name, bool followLink) {
    // An existing entry is fine at this point; if it is not a folder, O_DIRECTORY makes the open
    // below fail.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return FileDescriptor();
    return FileDescriptor(
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
}

// Copies until end of file. A read interrupted by a signal is repeated; after any other failure
// the caller takes the reason from errno.
bool copyContents(int source, int target) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!writeAll(target, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
    }
}

// The longest item name that "files" takes and that leaves room in "info" for its
// "<name>.trashinfo"; the usual 255 bytes where the file system does not say.
std::size_t maxEntryNameBytes(int files, int info) {
    const auto limitOf = [](int folder) {
        const long limit = ::fpathconf(folder, _PC_NAME_MAX);
        return limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
    };
    const std::size_t infoLimit = limitOf(info);
    // With the usual limit of 255 in both folders this gives min(255, 255 - 10) = 245. The result
    // is at least 1, even where the limit is shorter than the suffix.
    return std::min(limitOf(files), infoLimit > kInfoSuffix.size() ? infoLimit - kInfoSuffix.size() : 1);
}

std::filesystem::path realFolderPath(int folder) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder), error);
}

}  // namespace

TrashFolder TrashFolder::home(const std::filesystem::path& root) {
    std::error_code error;
    // The error is not looked at: if the folder is really missing, the open that follows fails and
    // reports it.
    std::filesystem::create_directories(root.parent_path(), error);
    FileDescriptor parent(::open(root.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen()) throw TrashError::noTrash(root, errno);
    // The user may have made the home Trash a link to another place: follow it.
    FileDescriptor folder = openFolder(parent.get(), root.filename().c_str(), true);
    if (!folder.isOpen()) throw TrashError::noTrash(root, errno);
    TrashFolder trash;
    trash.root_ = root;
    // Unlike the Trash itself, "files" and "info" are not followed when they are links.
    trash.files_ = openFolder(folder.get(), "files", false);
    trash.info_ = openFolder(folder.get(), "info", false);
    struct stat info {};
    if (!trash.files_.isOpen() || !trash.info_.isOpen() || ::fstat(trash.files_.get(), &info) != 0) {
        throw TrashError::noTrash(root, errno);
    }
    // Taken from "files", as that is the folder items are renamed into.
    trash.device_ = info.st_dev;
    trash.maxNameBytes_ = maxEntryNameBytes(trash.files_.get(), trash.info_.get());
    return trash;
}

// Tries "<top>/.Trash/<uid>" and then "<top>/.Trash-<uid>", so for user 1000 ".Trash/1000" before
// ".Trash-1000". A folder that cannot be used gives none rather than an error, which lets the
// caller fall back to the home Trash.
std::optional<TrashFolder> TrashFolder::onVolume(const std::filesystem::path& topFolder, unsigned uid) {
    FileDescriptor top(::open(topFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.isOpen()) return std::nullopt;
    const std::string uidText = std::to_string(uid);

    const auto usable = [&](FileDescriptor folder, const std::filesystem::path& root) -> std::optional<TrashFolder> {
        struct stat info {};
        // openFolder also accepts a folder that was already there, so its owner must be checked:
        // one that belongs to another user is refused.
        if (!folder.isOpen() || ::fstat(folder.get(), &info) != 0 || info.st_uid != uid) return std::nullopt;
        TrashFolder trash;
        trash.root_ = root;
        trash.topFolder_ = topFolder;
        trash.files_ = openFolder(folder.get(), "files", false);
        trash.info_ = openFolder(folder.get(), "info", false);
        if (!trash.files_.isOpen() || !trash.info_.isOpen() || ::fstat(trash.files_.get(), &info) != 0) {
            return std::nullopt;
        }
        trash.device_ = info.st_dev;
        trash.maxNameBytes_ = maxEntryNameBytes(trash.files_.get(), trash.info_.get());
        return trash;
    };

    // A shared ".Trash" counts only as the administrator set it up: a real folder
    // with the sticky bit, so users cannot remove each other's folders in it.
    struct stat shared {};
    if (::fstatat(top.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        // O_NOFOLLOW again, since the entry could have become a link after the check above.
        FileDescriptor sharedFolder(::openat(top.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFolder.isOpen()) {
            if (auto trash = usable(openFolder(sharedFolder.get(), uidText.c_str(), false),
                                    topFolder / ".Trash" / uidText)) {
                return trash;
            }
        }
    }
    const std::string own = ".Trash-" + uidText;
    return usable(openFolder(top.get(), own.c_str(), false), topFolder / own);
}

std::string TrashFolder::entryName(const std::string& name, int attempt, std::size_t maxBytes) {
    // The first attempt keeps the plain name and the second adds " 2". The number's length is
    // taken off the limit before shortening: with 245 bytes allowed, " 2" leaves 243 for the name.
    // It goes before the extension, so "photo.jpg" becomes "photo 2.jpg".
    const std::string number = attempt == 1 ? "" : " " + std::to_string(attempt);
    std::string fitting = shortenedFileName(name, maxBytes > number.size() ? maxBytes - number.size() : 1);
    if (number.empty()) return fitting;
    const std::filesystem::path path(std::move(fitting));
    return path.stem().string() + number + path.extension().string();
}

std::string TrashFolder::infoText(const std::string& recordedPath, TimePoint deletedAt) {
    return "[Trash Info]\nPath=" + percentEncoded(recordedPath) + "\nDeletionDate=" + localTimeText(deletedAt) + "\n";
}

std::string TrashFolder::recordedPath(const PinnedFile& file) const {
    // The home Trash records the path as the file was opened with.
    if (!topFolder_) return file.path().string();
    const auto real = realFolderPath(file.folder()) / file.name();
    // A volume's Trash records paths relative to its top folder, so they still hold when the disk
    // is mounted elsewhere: "/media/usb/dcim/a.jpg" under "/media/usb" becomes "dcim/a.jpg". A
    // file outside that folder keeps its full path.
    const auto relative = real.lexically_relative(*topFolder_);
    if (relative.empty() || *relative.begin() == "..") return real.string();
    return relative.string();
}

// `place` gets a reserved name and reports by its result: true means the item is there and the
// record stays, false means "files" already has that name and the next number is tried. When it
// throws, the record is removed and the error passed on. The loop ends only by returning a name or
// by throwing.
std::string TrashFolder::placeUnderFreeName(const PinnedFile& file, TimePoint deletedAt,
                                            const std::function<bool(const std::string&)>& place) const {
    const std::string text = infoText(recordedPath(file), deletedAt);
    for (int attempt = 1;; ++attempt) {
        const std::string name = entryName(file.name(), attempt, maxNameBytes_);
        const std::string infoName = name + std::string(kInfoSuffix);
        // The exclusive create is what reserves the name, also against other programs.
        FileDescriptor info(
            ::openat(info_.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info.isOpen()) {
            if (errno == EEXIST) continue;
            throw TrashError::cannotMove(file.path(), errno);
        }
        const auto removeInfo = [&] { ::unlinkat(info_.get(), infoName.c_str(), 0); };
        // The record is flushed before the item is placed, so an item does not reach the Trash
        // ahead of the note of where it came from.
        if (!writeAll(info.get(), text) || ::fsync(info.get()) != 0) {
            // Saved first, because closing and unlinking may overwrite errno.
            const int error = errno;
            info.reset();
            removeInfo();
            throw TrashError::cannotMove(file.path(), error);
        }
        info.reset();
        bool placed = false;
        try {
            placed = place(name);
        } catch (...) {
            removeInfo();
            throw;
        }
        if (placed) return name;
        // "files" holds an item of this name that had no record; dropping ours avoids describing
        // that item wrongly.
        removeInfo();
    }
}

std::filesystem::path TrashFolder::moveIn(const PinnedFile& file, TimePoint deletedAt) const {
    // A flag rather than an exception inside the callback: throwing there would make
    // placeUnderFreeName delete the .trashinfo that the stranded file needs.
    bool wrongFile = false;
    const std::string name = placeUnderFreeName(file, deletedAt, [&](const std::string& target) {
        // Repeated for each name tried, right before the rename.
        file.checkUnchanged();
        if (::renameat2(file.folder(), file.name().c_str(), files_.get(), target.c_str(), RENAME_NOREPLACE) != 0) {
            // RENAME_NOREPLACE reports a taken name instead of overwriting the item there.
            if (errno == EEXIST) return false;
            throw TrashError::fromErrno(file.path(), errno);
        }
        // A rename acts on the name and not on the open file, so only now is it certain which file
        // was moved.
        if (file.isAt(files_.get(), target)) return true;
        // Another file took the name between the check and the rename: put it back.
        if (::renameat2(files_.get(), target.c_str(), file.folder(), file.name().c_str(), RENAME_NOREPLACE) == 0) {
            throw TrashError::changed(file.path());
        }
        // It cannot go back, so it stays in the Trash with its .trashinfo, where the
        // user can restore it.
        wrongFile = true;
        return true;
    });
    if (wrongFile) throw TrashError::changed(file.path());
    return root_ / "files" / name;
}

std::optional<std::uint64_t> TrashFolder::freeBytes() const {
    struct statvfs info {};
    if (::fstatvfs(files_.get(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks an ordinary user may take, in units of f_frsize: 1,000 blocks of
    // 4,096 bytes are 4,096,000 bytes.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t TrashFolder::roomNeededFor(std::int64_t size) {
    constexpr std::uint64_t kLeastMargin = 64ull << 20;
    const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
    // The margin is 5% of the size but at least 64 MiB: 100 MiB needs 164 MiB, and 2,000 MiB needs
    // 2,100 MiB. The percentage takes over above 1,280 MiB. A negative size counts as 0.
    return bytes + std::max(kLeastMargin, bytes / 20);
}

// Copies the file, flushes the copy, and only then removes the original. Up to that removal each
// failure discards the copy and leaves the original, or tries to put it back under its name.
std::filesystem::path TrashFolder::copyIn(const PinnedFile& file, TimePoint deletedAt,
                                          std::optional<std::uint64_t> freeBytes) const {
    if (!freeBytes) freeBytes = this->freeBytes();
    // When the free space cannot be told, the copy is tried anyway, and a full disk shows up as a
    // write error.
    if (const auto needed = roomNeededFor(file.size()); freeBytes && *freeBytes < needed) {
        throw TrashError::noSpace(file.path(), static_cast<std::int64_t>(needed),
                                  static_cast<std::int64_t>(*freeBytes));
    }
    const std::string name = placeUnderFreeName(file, deletedAt, [&](const std::string& target) {
        file.checkUnchanged();
        // O_NONBLOCK keeps the open from hanging if a named pipe has taken the file's name.
        FileDescriptor source(
            ::openat(file.folder(), file.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!source.isOpen()) throw TrashError::fromErrno(file.path(), errno);
        struct stat info {};
        if (::fstat(source.get(), &info) != 0) throw TrashError::fromErrno(file.path(), errno);
        // The open went by name, so the descriptor must prove to be the pinned file before its
        // contents are read.
        if (info.st_dev != file.device() || info.st_ino != file.inode()) throw TrashError::changed(file.path());

        // Readable by its owner alone while it is being filled; the original's mode is set once
        // the contents are complete.
        FileDescriptor copy(
            ::openat(files_.get(), target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!copy.isOpen()) {
            if (errno == EEXIST) return false;
            throw TrashError::cannotMove(file.path(), errno);
        }
        // Must run on each failure from here on, or a stray item without a record would stay in
        // "files".
        const auto discardCopy = [&] {
            copy.reset();
            ::unlinkat(files_.get(), target.c_str(), 0);
        };
        const timespec times[2] = {info.st_atim, info.st_mtim};
        // The order matters: writing would change the modification time, so times are set after
        // the contents, and the flush comes last to cover mode and times too. Flushing "files" as
        // well makes the new name itself durable. The mask keeps the permission bits and drops the
        // file type.
        if (!copyContents(source.get(), copy.get()) || ::fchmod(copy.get(), info.st_mode & 07777) != 0 ||
            ::futimens(copy.get(), times) != 0 || ::fsync(copy.get()) != 0 || ::fsync(files_.get()) != 0) {
            const int error = errno;
            discardCopy();
            throw TrashError::cannotMove(file.path(), error);
        }
        try {
            file.checkUnchanged();  // the copy holds what the file holds now
        } catch (...) {
            discardCopy();
            throw;
        }

        // The original goes only now that its copy is on disk. It is renamed to a
        // private name first and checked there, so what is removed is this file.
        const std::string hidden = ".kestrum-trash-" + Uuid::make().text();
        if (::renameat2(file.folder(), file.name().c_str(), file.folder(), hidden.c_str(), RENAME_NOREPLACE) != 0) {
            // Saved before discardCopy, whose own calls may change errno.
            const int error = errno;
            discardCopy();
            throw TrashError::fromErrno(file.path(), error);
        }
        // Does not replace a file that has meanwhile appeared under the old name; the original
        // then stays under its hidden name.
        const auto putBack = [&] {
            ::renameat2(file.folder(), hidden.c_str(), file.folder(), file.name().c_str(), RENAME_NOREPLACE);
        };
        // The rename may have caught another file that had just taken the name; that one goes back
        // and is not deleted.
        if (!file.isAt(file.folder(), hidden)) {
            putBack();
            discardCopy();
            throw TrashError::changed(file.path());
        }
        // If the removal is refused, the original returns to its name and the copy goes, so the
        // file does not end up in both places.
        if (::unlinkat(file.folder(), hidden.c_str(), 0) != 0) {
            const int error = errno;
            putBack();
            discardCopy();
            throw TrashError::cannotMove(file.path(), error);
        }
        return true;
    });
    return root_ / "files" / name;
}

}  // namespace kestrum
