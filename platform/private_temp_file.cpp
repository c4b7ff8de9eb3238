/*
 * Creates a file in a fresh temporary folder of its own and deletes both when the object goes. The
 * order is construct, write() as often as needed, then finish(), which closes the file and reports
 * a late write error that the destructor would swallow.
 */
#include "platform/private_temp_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/read_only_file.h"

namespace kestrum {

PrivateTempFile::PrivateTempFile(std::string_view fileName) {
    std::error_code ignored;
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / "kestrum-upload-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw FileError::cannotWrite(pattern, errno);
    folder_ = pattern;
    path_ = folder_ / std::string(fileName);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Saved first because the removal may change errno. The destructor does not run when a
        // constructor throws, so the folder is removed here.
        const int error = errno;
        std::filesystem::remove(folder_, ignored);
        throw FileError::cannotWrite(path_, error);
    }
}

PrivateTempFile::~PrivateTempFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    // After the file, since remove() takes only an empty folder.
    std::filesystem::remove(folder_, ignored);
}

void PrivateTempFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throw FileError::cannotWrite(path_, errno);
        }
        // write() may take fewer bytes than offered: 4 of 10 leaves 6 for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

void PrivateTempFile::finish() {
    const int fd = fd_;
    // Cleared before closing, so neither the destructor nor a second finish() closes the number
    // again.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) throw FileError::cannotWrite(path_, errno);
}

}  // namespace kestrum
