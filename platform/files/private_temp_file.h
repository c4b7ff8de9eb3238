#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrum {

// A file of our own in a new private folder (0700) below the temporary directory,
// created exclusively with mode 0600, so no other user can read it or put a link
// in its place. The file and its folder are removed when this object ends, on every
// path. Throws FileError when either cannot be made.
class PrivateTempFile {
public:
    explicit PrivateTempFile(std::string_view fileName);
    ~PrivateTempFile();
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(std::string_view bytes);
    // Closes the file for writing; errors of the close are thrown.
    void finish();

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace kestrum
