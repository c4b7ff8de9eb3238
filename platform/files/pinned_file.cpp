/*
 * Ties an object to one file on disk by its device and inode numbers, not by its path. Opening or
 * creating first takes a handle on the folder, then reaches the file by name relative to that
 * handle, and records its identity, size and times from the open file. The later checks look the
 * name up again in the same folder handle and compare it with that record. So a folder renamed on
 * the way does not lead them elsewhere.
 */
#include "platform/files/pinned_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/trash/trash_error.h"

namespace kestrum {

namespace {

// Cast to the system clock's own tick, so times finer than that tick are cut; both sides of a
// comparison pass through here and are cut alike.
PinnedFile::TimePoint timeOf(const timespec& time) {
    return PinnedFile::TimePoint(std::chrono::duration_cast<PinnedFile::TimePoint::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

PinnedFile::TimePoint modificationTime(const struct stat& info) { return timeOf(info.st_mtim); }

}  // namespace

PinnedFile PinnedFile::createExclusive(const std::filesystem::path& path, std::string_view bytes) {
    PinnedFile file;
    file.path_ = std::filesystem::absolute(path).lexically_normal();
    file.name_ = file.path_.filename().string();
    const auto fail = [](int error) { throw std::system_error(error, std::generic_category()); };
    // A path ending in a slash, such as "/a/b/", has an empty file name and is refused here.
    if (file.name_.empty() || file.name_ == "." || file.name_ == "..") fail(EINVAL);

    file.folder_ = FileDescriptor(::open(file.path_.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!file.folder_.isOpen()) fail(errno);
    const FileDescriptor written(::openat(file.folder_.get(), file.name_.c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!written.isOpen()) fail(errno);
    struct stat info {};
    if (::fstat(written.get(), &info) != 0) fail(errno);
    // Recorded before the first byte is written, because removeFromFolder compares against them
    // when the write fails.
    file.device_ = info.st_dev;
    file.inode_ = info.st_ino;
    if (!writeAll(written.get(), bytes)) {
        // Kept now, since the removal makes system calls that may change errno.
        const int error = errno;
        file.removeFromFolder();
        fail(error);
    }
    file.handle_ = FileDescriptor(::openat(file.folder_.get(), file.name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // Someone put another file in its place in between: that one is not ours.
    if (!file.handle_.isOpen() || ::fstat(file.handle_.get(), &info) != 0 || info.st_dev != file.device_ ||
        info.st_ino != file.inode_) {
        // Deletes only if the name leads to the file made above; a stranger's file stays.
        file.removeFromFolder();
        fail(EEXIST);
    }
    // From the second fstat, after the write, so the size and times already include the new
    // content.
    file.size_ = info.st_size;
    file.modified_ = modificationTime(info);
    file.changed_ = timeOf(info.st_ctim);
    file.mode_ = info.st_mode;
    return file;
}

PinnedFile PinnedFile::open(const std::filesystem::path& path) {
    PinnedFile file;
    file.path_ = std::filesystem::absolute(path).lexically_normal();
    file.name_ = file.path_.filename().string();
    if (file.name_.empty() || file.name_ == "." || file.name_ == "..") throw TrashError::notRegularFile(file.path_);

    // The folders above may be links (a home on another disk); only the file's own
    // name must not be one.
    file.folder_ = FileDescriptor(::open(file.path_.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!file.folder_.isOpen()) throw TrashError::fromErrno(file.path_, errno);
    file.handle_ = FileDescriptor(::openat(file.folder_.get(), file.name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.handle_.isOpen()) throw TrashError::fromErrno(file.path_, errno);

    struct stat info {};
    if (::fstat(file.handle_.get(), &info) != 0) throw TrashError::fromErrno(file.path_, errno);
    if (!S_ISREG(info.st_mode)) throw TrashError::notRegularFile(file.path_);
    file.size_ = info.st_size;
    file.modified_ = modificationTime(info);
    file.changed_ = timeOf(info.st_ctim);
    file.device_ = info.st_dev;
    file.inode_ = info.st_ino;
    file.mode_ = info.st_mode;
    return file;
}

void PinnedFile::checkUnchanged() const {
    struct stat info {};
    if (::fstat(handle_.get(), &info) != 0) throw TrashError::fromErrno(path_, errno);
    // Asked through the handle first, which still reaches the file after a rename or a removal of
    // its name.
    if (info.st_size != size_ || modificationTime(info) != modified_) throw TrashError::changed(path_);
    struct stat named {};
    if (::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        throw TrashError::fromErrno(path_, errno);
    }
    // Both numbers are needed: an inode number is unique only within its own file system.
    if (named.st_dev != info.st_dev || named.st_ino != info.st_ino) throw TrashError::changed(path_);
    // The change time too, once the name is known to be there (removing a name
    // changes it as well): it moves with every write, link and time reset.
    if (timeOf(info.st_ctim) != changed_) throw TrashError::changed(path_);
}

bool PinnedFile::isAt(int folder, const std::string& name) const {
    struct stat named {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == device_ &&
           named.st_ino == inode_;
}

bool PinnedFile::removeFromFolder() const noexcept {
    // Needs the folder handle and the recorded identity but not handle_, so createExclusive can
    // call it before handle_ is set.
    return folder_.isOpen() && isAt(folder_.get(), name_) && ::unlinkat(folder_.get(), name_.c_str(), 0) == 0;
}

}  // namespace kestrum
