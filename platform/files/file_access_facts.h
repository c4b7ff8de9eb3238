#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrum {

// What the system says about one file's access, for a log line that explains why
// it could not be moved. Every fact is read on its own; one that cannot be read
// counts as false (or "?" for the owner).
struct FileAccessFacts {
    bool readable = false;        // it could be opened for reading
    bool writable = false;        // access(2) W_OK
    bool deletable = false;       // its folder lets this user remove it (writable, and the sticky bit allows it)
    bool parentWritable = false;  // access(2) W_OK on its folder
    bool immutable = false;       // the file system's immutable attribute (chattr +i)
    std::string owner = "?";      // the owner's account name
    std::vector<std::string> extendedAttributes;  // names, the link itself when it is one

    bool operator==(const FileAccessFacts&) const = default;

    static FileAccessFacts of(const std::filesystem::path& file);
};

}  // namespace kestrum
