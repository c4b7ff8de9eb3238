#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_descriptor.h"

namespace kestrum {

// An open folder whose operations each name one entry directly inside it, through
// the folder's descriptor, and never follow a symbolic link at that entry: a link
// planted in the folder is handled as the link itself, so no operation reaches
// outside the folder it was given. Failures throw FileError (platform/files/read_only_file.h).
class Directory {
public:
    enum class EntryType { directory, regular, symlink, other };

    struct Entry {
        std::string name;
        EntryType type = EntryType::other;
    };

    struct Info {
        EntryType type = EntryType::other;
        std::int64_t size = 0;
        std::chrono::system_clock::time_point modified;
    };

    // The folder at `path` (links along the path are followed: it is ours); none
    // when it does not exist. Throws FileError for any other failure.
    static std::optional<Directory> openIfPresent(const std::filesystem::path& path);
    // The same, creating it and its missing parents first.
    static Directory create(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // A path that reaches this open folder whatever its own path names now
    // (descriptorPath() of file_descriptor.h): what is made below it goes into
    // this folder, even after a link was put in its place.
    std::filesystem::path descriptorPath() const;

    // A folder directly inside; none when there is no entry of that name. A link or
    // an entry of another type throws.
    std::optional<Directory> childIfPresent(std::string_view name) const;
    // The folder directly inside, made when missing.
    Directory makeChild(std::string_view name) const;

    // Every entry but "." and "..", in the order the file system lists them.
    std::vector<Entry> entries() const;
    // The entry itself (a link is described, not followed); none when missing.
    std::optional<Info> info(std::string_view name) const;

    // The whole content of a regular file; none when missing. Links and other
    // types throw, and so does a file longer than `maxBytes` (FileError tooLarge),
    // which is not read.
    std::optional<std::string> readFile(std::string_view name,
                                        std::int64_t maxBytes = std::numeric_limits<std::int64_t>::max()) const;
    // The regular file opened for reading (its descriptor); none when missing.
    // Links and other types throw.
    std::optional<FileDescriptor> openFile(std::string_view name) const;
    // Replaces the file in one step: the bytes go to a new file beside it, which is
    // synced and renamed over it, and the rename is synced too. A reader sees the
    // whole old or the whole new file, also after a crash.
    void replaceFile(std::string_view name, std::string_view bytes) const;
    // The same for bytes given in pieces, written one after the other: a large file
    // is never joined in memory first.
    void replaceFile(std::string_view name, std::span<const std::string_view> pieces) const;
    // Appends the bytes in one write and syncs them before returning; the file is
    // made (mode 0600) when missing.
    void appendSynced(std::string_view name, std::string_view bytes) const;
    // Makes an empty file when missing and sets its modification time to now.
    void touch(std::string_view name) const;

    // Copies a regular file (links in `source` are followed: the caller chose it)
    // to a new entry, synced; an existing entry of that name is an error. A failure
    // to read names `source` (cannotRead), one to write names the new entry
    // (cannotWrite, noSpace when the disk is full).
    void copyIn(const std::filesystem::path& source, std::string_view name) const;
    // Moves a file here by renaming, or copies and then deletes it across file
    // systems; the result is synced either way.
    void moveIn(const std::filesystem::path& source, std::string_view name) const;

    // Renames the entry `from` to `to`, both directly inside; an existing `to` is
    // an error (never replaced).
    void rename(std::string_view from, std::string_view to) const;

    // Deletes the entry: a file or link by unlinking, a folder with everything in
    // it, never following a link inside. A missing entry is no error.
    void removeTree(std::string_view name) const;
    void remove(std::string_view name) const;

    // Makes the folder's entries (new, renamed, removed) survive a crash.
    void sync() const;

    // For tests: asked with the entry's path before each write (a new or replaced
    // file, an appended line, a copy, a new folder); an error number it returns
    // fails that write as the system would have. Unset (empty) by default.
    static void setWriteFault(std::function<int(const std::filesystem::path& entry)> fault);

private:
    Directory(std::filesystem::path path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    FileDescriptor fd_;
};

}  // namespace kestrum
