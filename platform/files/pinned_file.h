#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files/file_descriptor.h"

namespace kestrum {

// A regular file held by a handle that names it and nothing else (O_PATH, the last
// component not followed), with its folder held the same way. What it reports and
// what a move acts on is this one file: a rename or a link planted at the path after
// it was opened cannot make a move take another file, because every move goes
// through the folder's handle and is checked against this file's identity.
class PinnedFile {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Throws TrashError: notFound when nothing is at the path, notRegularFile for a
    // symbolic link (even one to a regular file), a folder or a device, cannotMove
    // when the path or its folder cannot be opened (the error number says why).
    static PinnedFile open(const std::filesystem::path& path);
    // A new regular file made at `path` with `bytes`: created exclusively, so an
    // entry already there (a file, a link) is never opened, let alone overwritten;
    // what is pinned is the file this call made. Throws std::system_error with the
    // error number (EEXIST when the name is taken); nothing is left behind then.
    static PinnedFile createExclusive(const std::filesystem::path& path, std::string_view bytes);

    // Absolute and lexically normal.
    const std::filesystem::path& path() const { return path_; }
    const std::string& name() const { return name_; }
    int folder() const { return folder_.get(); }
    int handle() const { return handle_.get(); }

    // As they were when the file was opened.
    std::int64_t size() const { return size_; }
    TimePoint modified() const { return modified_; }
    // The inode's change time: set by the system at every write, rename, link or
    // time reset, never by a program.
    TimePoint changed() const { return changed_; }
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    unsigned mode() const { return mode_; }

    // Throws TrashError changed when the file now has another size, modification
    // or change time, or when its name in its folder no longer names it (notFound when
    // nothing is there any more).
    void checkUnchanged() const;
    // Whether `name` in the folder `folder` is this very file (not following a link).
    bool isAt(int folder, const std::string& name) const;
    // Deletes the file from its folder while its name there still names it;
    // otherwise (gone, or another file in its place) leaves the folder alone.
    // False when nothing was deleted.
    bool removeFromFolder() const noexcept;

private:
    PinnedFile() = default;

    std::filesystem::path path_;
    std::string name_;
    FileDescriptor folder_;
    FileDescriptor handle_;
    std::int64_t size_ = 0;
    TimePoint modified_;
    TimePoint changed_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    unsigned mode_ = 0;
};

}  // namespace kestrum
