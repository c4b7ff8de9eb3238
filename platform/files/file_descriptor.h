#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace kestrum {

// An open file descriptor, closed on every path.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// A path that reaches the open file or folder `fd` of this process, whatever its
// own path names now (/proc/<pid>/fd/N): this process's libraries, and the child
// programs it starts, open that very file through it.
std::filesystem::path descriptorPath(int fd);

// Whether the path (symbolic links followed) is a regular file: a FIFO or a device
// would block a reader or feed it endless data.
bool isRegularFile(const std::filesystem::path& path);

// Writes every byte, going on after interrupted or partial writes; false (with
// errno set) on the first real error.
bool writeAll(int fd, std::string_view bytes);

// Creates `file`, which must not exist yet (0644 before the umask), and writes the
// bytes into it. Throws std::system_error naming the step ("open ..." or "write ...").
void writeNewFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace kestrum
