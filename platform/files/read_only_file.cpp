/*
 * Opens regular files for reading at chosen offsets, and words the file errors for the user.
 * Opening checks the type on the descriptor itself, not on the path, so what was checked is what
 * is read. The size found then is kept with the object, while currentSize asks the system again,
 * which lets a caller notice a file that changes during an upload. The FileError makers only build
 * and return the error; throwing it is left to the caller.
 */
#include "platform/files/read_only_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/file_descriptor.h"

namespace kestrum {

namespace {

// Only the last component, in curly quotes, so messages do not show the folders: "/home/x/a.txt"
// appears as “a.txt”.
std::string quotedName(const std::filesystem::path& path) { return "\u201C" + path.filename().string() + "\u201D"; }

}  // namespace

FileError FileError::cannotOpen(const std::filesystem::path& path, int error) {
    return {FileErrorCode::cannotOpen, "Couldn't open " + quotedName(path) + ": " + std::strerror(error) + "."};
}

FileError FileError::notRegular(const std::filesystem::path& path) {
    // Shares the code of cannotOpen; only the text tells the two apart.
    return {FileErrorCode::cannotOpen, "Couldn't open " + quotedName(path) + ": it is not a regular file."};
}

FileError FileError::cannotRead(const std::filesystem::path& path, int error) {
    return {FileErrorCode::cannotRead, "Couldn't read " + quotedName(path) + ": " + std::strerror(error) + "."};
}

FileError FileError::cannotWrite(const std::filesystem::path& path, int error) {
    // A full disk and a used-up quota get a code of their own, so callers can tell them from other
    // write errors.
    const bool full = error == ENOSPC || error == EDQUOT;
    return {full ? FileErrorCode::noSpace : FileErrorCode::cannotWrite,
            "Couldn't write " + quotedName(path) + ": " + std::strerror(error) + "."};
}

FileError FileError::tooLarge(const std::filesystem::path& path, std::int64_t maxBytes) {
    return {FileErrorCode::cannotRead, "Couldn't read " + quotedName(path) + ": it is larger than " +
                                           std::to_string(maxBytes) + " bytes."};
}

FileError FileError::sizeChanged(const std::filesystem::path& path, std::int64_t expected, std::int64_t found) {
    // Expected 500 and found 620 reads "it has 620 bytes instead of 500".
    return {FileErrorCode::sizeChanged, quotedName(path) + " changed before it was uploaded: it has " +
                                            std::to_string(found) + " bytes instead of " + std::to_string(expected) +
                                            ". Add it again to upload it as it is now."};
}

FileError FileError::changedWhileUploading(const std::filesystem::path& path, std::int64_t expected,
                                          std::int64_t now) {
    return {FileErrorCode::sizeChanged, quotedName(path) + " changed while it was uploaded: it has " +
                                            std::to_string(now) + " bytes now instead of " +
                                            std::to_string(expected) + ". Add it again to upload it as it is now."};
}

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
    // Without blocking: opening a named pipe would wait, uncancellable, for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isOpen()) throw FileError::cannotOpen(path, errno);
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) throw FileError::cannotOpen(path, errno);
    if (!S_ISREG(info.st_mode)) throw FileError::notRegular(path);
    // O_NONBLOCK was wanted only for the open. The other flags are read first and put back,
    // because F_SETFL replaces the whole set.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw FileError::cannotOpen(path, errno);
    // Read front to back in large blocks.
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // From release on, closing is the new object's task, done in its destructor.
    return std::shared_ptr<const ReadOnlyFile>(new ReadOnlyFile(path, fd.release(), info.st_size));
}

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::openWithSize(const std::filesystem::path& path, std::int64_t size) {
    auto file = open(path);
    // Compares sizes only: an edit that keeps the length passes.
    if (file->size() != size) throw FileError::sizeChanged(path, size, file->size());
    return file;
}

ReadOnlyFile::~ReadOnlyFile() { ::close(fd_); }

// Qualified, because inside the class the member of the same name hides the free function.
std::filesystem::path ReadOnlyFile::descriptorPath() const { return kestrum::descriptorPath(fd_); }
std::int64_t ReadOnlyFile::currentSize() const {
    struct stat info {};
    if (fstat(fd_, &info) != 0) throw FileError::cannotRead(path_, errno);
    return info.st_size;
}

std::size_t ReadOnlyFile::readAt(char* buffer, std::size_t length, std::int64_t offset) const {
    std::size_t done = 0;
    while (done < length) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads of
        // different parts do not disturb one another.
        const ssize_t got = ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError::cannotRead(path_, errno);
        }
        // The file ended early: 1000 bytes asked at offset 500 of a 1200-byte file return 700. A
        // short count is not an error here, so callers must check it.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace kestrum
