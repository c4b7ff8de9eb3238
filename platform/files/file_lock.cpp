/*
 * Takes an exclusive flock on a lock file, opened or created first, and hands the locked
 * descriptor to the returned object, whose end closes it and frees the lock.
 */
#include "platform/files/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/files/read_only_file.h"

namespace kestrum {

namespace {

FileDescriptor openLockFile(const std::filesystem::path& path) {
    // Created when missing, without truncation; a symbolic link at the path makes the open fail.
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isOpen()) throw FileError::cannotOpen(path, errno);
    return fd;
}

}  // namespace

FileLock FileLock::acquire(const std::filesystem::path& path) {
    FileDescriptor fd = openLockFile(path);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw FileError::cannotOpen(path, errno);
    }
    return FileLock(std::move(fd));
}

std::optional<FileLock> FileLock::tryAcquire(const std::filesystem::path& path) {
    FileDescriptor fd = openLockFile(path);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Held elsewhere is an answer, not an error; the descriptor closes itself on return.
        if (errno == EWOULDBLOCK) return std::nullopt;
        if (errno != EINTR) throw FileError::cannotOpen(path, errno);
    }
    return FileLock(std::move(fd));
}

}  // namespace kestrum
