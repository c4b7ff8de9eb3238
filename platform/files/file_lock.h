#pragma once

#include <filesystem>
#include <optional>

#include "platform/files/file_descriptor.h"

namespace kestrum {

// An exclusive flock on a lock file, held until this object ends (or the process
// does: the system lets go of it even after a kill). Two opens of the file exclude
// each other also inside one process.
class FileLock {
public:
    // Waits until the lock is free. Throws FileError when the file cannot be opened.
    static FileLock acquire(const std::filesystem::path& path);
    // None at once when someone else holds it. Throws FileError as acquire().
    static std::optional<FileLock> tryAcquire(const std::filesystem::path& path);

private:
    explicit FileLock(FileDescriptor fd) : fd_(std::move(fd)) {}

    FileDescriptor fd_;
};

}  // namespace kestrum
