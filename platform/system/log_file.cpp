#include "platform/system/log_file.h"

#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/file_descriptor.h"

namespace kestrum {

void appendToLogFile(const std::filesystem::path& file, std::string_view line, std::int64_t limit) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.isOpen()) return;
    if (::flock(fd.get(), LOCK_EX) != 0) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > limit) {
        if (::ftruncate(fd.get(), 0) != 0) {
            // Could not empty it: append anyway rather than lose the line.
        }
    }
    writeAll(fd.get(), line);
    // Closing the descriptor releases the lock.
}

}  // namespace kestrum
