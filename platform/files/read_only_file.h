#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/typed_error.h"

namespace kestrum {

// noSpace: a write failed because its disk (or the user's quota on it) is full.
enum class FileErrorCode { cannotOpen, cannotRead, cannotWrite, sizeChanged, noSpace };

class FileError : public TypedError<FileErrorCode> {
public:
    using TypedError::TypedError;

    static FileError cannotOpen(const std::filesystem::path& path, int error);
    // A folder, a named pipe, a device: nothing whose bytes are a file's.
    static FileError notRegular(const std::filesystem::path& path);
    static FileError cannotRead(const std::filesystem::path& path, int error);
    // noSpace for ENOSPC and EDQUOT, cannotWrite for any other error.
    static FileError cannotWrite(const std::filesystem::path& path, int error);
    // A file read whole that is longer than any the reader expects.
    static FileError tooLarge(const std::filesystem::path& path, std::int64_t maxBytes);
    // Before the upload began: the file no longer has its recorded size.
    static FileError sizeChanged(const std::filesystem::path& path, std::int64_t expected, std::int64_t found);
    // While it was read for the upload: `now` is the size it has now.
    static FileError changedWhileUploading(const std::filesystem::path& path, std::int64_t expected,
                                           std::int64_t now);
};

// A file opened for reading, read at offsets (so several threads may read parts of
// it at once). Closed when the last owner lets go.
class ReadOnlyFile {
public:
    // Only regular files; never waits (a named pipe is refused). Throws FileError cannotOpen.
    static std::shared_ptr<const ReadOnlyFile> open(const std::filesystem::path& path);
    // Also checks that the file still has the size recorded for it (FileError sizeChanged).
    static std::shared_ptr<const ReadOnlyFile> openWithSize(const std::filesystem::path& path, std::int64_t size);

    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The size when it was opened.
    std::int64_t size() const { return size_; }
    // A path that reads this open file (descriptorPath() of file_descriptor.h), for libraries that only
    // open paths: they read the file checked here, whatever the user's path now
    // names, and no part of that path reaches them.
    std::filesystem::path descriptorPath() const;
    // The size it has now, which another program may have changed. Throws FileError cannotRead.
    std::int64_t currentSize() const;
    // Up to `length` bytes at `offset`; fewer only at the end of the file. Throws FileError cannotRead.
    std::size_t readAt(char* buffer, std::size_t length, std::int64_t offset) const;

private:
    ReadOnlyFile(std::filesystem::path path, int fd, std::int64_t size)
        : path_(std::move(path)), fd_(fd), size_(size) {}

    std::filesystem::path path_;
    int fd_;
    std::int64_t size_;
};

}  // namespace kestrum
