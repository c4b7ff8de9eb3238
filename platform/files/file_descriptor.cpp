/*
 * Helpers on raw descriptors: a /proc path, a regular-file test and whole-buffer writes.
 */
#include "platform/files/file_descriptor.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files/new_file.h"

namespace kestrum {

// The process number is spelled out because /proc/self would mean the child itself inside a child
// program; process 4120 and descriptor 7 give /proc/4120/fd/7.
std::filesystem::path descriptorPath(int fd) {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

bool isRegularFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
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
    NewFile out(file);
    out.write(bytes);
    // Closed by hand, since the destructor would drop an error that only close reports.
    out.close();
}

}  // namespace kestrum
