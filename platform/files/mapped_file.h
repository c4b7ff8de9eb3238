#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace kestrum {

// A regular file mapped read-only, for readers that look at a whole file as one run
// of bytes without holding a copy of it. The mapping shows the file as it is on
// disk: a file that another program shortens while it is mapped ends the process
// (SIGBUS), and so does a card pulled out; map only files of this process's own
// making. Throws FileError (cannotOpen, notRegular) when it cannot be opened or
// mapped.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Empty for an empty file.
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kestrum
