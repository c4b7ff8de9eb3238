#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/files/file_descriptor.h"

namespace kestrum {

// A file made for writing that must not exist yet (0644 before the umask), for
// writers that produce it a piece at a time. Every failure throws std::system_error
// naming the step and the file ("open ...", "write ...").
class NewFile {
public:
    explicit NewFile(std::filesystem::path file);

    const std::filesystem::path& path() const { return path_; }

    // Every byte, at the current position.
    void write(std::span<const std::uint8_t> bytes);
    // At the current position; fewer bytes (0 at the end) when the file ends first.
    std::size_t read(std::span<std::uint8_t> bytes);
    // lseek(2); returns the new position.
    std::int64_t seek(std::int64_t offset, int whence);
    // Reports what the last writes could not (a full disk on a network file system).
    void close();

private:
    std::filesystem::path path_;
    FileDescriptor fd_;
};

}  // namespace kestrum
