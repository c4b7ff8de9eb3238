/*
 * Helpers for regular files: a type test, a write that goes on until the whole buffer is out, and
 * the creation of a new file on top of it.
 */
#include "platform/file_descriptor.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrum {

bool isRegularFile(const std::filesystem::path& path) {
    // stat() follows links, so a link to a regular file counts as one.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write() may take only a part: of 10 bytes with 4 taken, the next pass offers the
        // remaining 6. On failure errno is left for the caller.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void writeNewFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    // O_EXCL makes an existing entry an error, so nothing is overwritten.
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!writeAll(fd.get(), view)) throw std::system_error(errno, std::generic_category(), "write " + file.string());
}

}  // namespace kestrum
