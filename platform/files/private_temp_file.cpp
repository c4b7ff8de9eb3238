/*
 * Makes a private folder with one file in it, takes writes until finish closes the descriptor, and
 * deletes both in the destructor.
 */
#include "platform/files/private_temp_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/file_descriptor.h"
#include "platform/files/read_only_file.h"

namespace kestrum {

PrivateTempFile::PrivateTempFile(std::string_view fileName) {
    std::error_code ignored;
    // mkdtemp replaces the six X characters in place, so it needs this writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / "kestrum-upload-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw FileError::cannotWrite(pattern, errno);
    folder_ = pattern;
    path_ = folder_ / std::string(fileName);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const int error = errno;
        // The destructor does not run when the constructor throws, so the folder is removed here.
        std::filesystem::remove(folder_, ignored);
        throw FileError::cannotWrite(path_, error);
    }
}

PrivateTempFile::~PrivateTempFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    // The file goes first, because remove deletes a folder only when it is empty.
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(folder_, ignored);
}

void PrivateTempFile::write(std::string_view bytes) {
    if (!writeAll(fd_, bytes)) throw FileError::cannotWrite(path_, errno);
}

void PrivateTempFile::finish() {
    const int fd = fd_;
    // Cleared before the close, so the destructor does not close it again if this throws; a second
    // finish does nothing.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) throw FileError::cannotWrite(path_, errno);
}

}  // namespace kestrum
