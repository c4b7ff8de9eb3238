/*
 * Collects facts about a file's access by asking the system separately for each, so that one
 * failed question leaves the other answers intact. Nothing is thrown for a failed system call; the
 * fact then keeps its default. The answers describe the moment of asking and may differ from one
 * another if the file changes meanwhile.
 */
#include "platform/files/file_access_facts.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/utf8.h"
#include "platform/files/file_descriptor.h"

namespace kestrum {

namespace {

std::string ownerName(uid_t uid) {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user gives success with a null result, so both are tested. An entry too long for
    // the buffer also ends as "?".
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return "?";
    }
    return found->pw_name;
}

// The listing takes one fixed buffer; a longer list reads as none.
std::vector<std::string> extendedAttributeNames(const std::filesystem::path& file) {
    std::array<char, 2048> buffer{};
    const ssize_t length = ::llistxattr(file.c_str(), buffer.data(), buffer.size());
    std::vector<std::string> names;
    // Covers an error (-1), such as a list longer than the buffer, as well as a file without
    // attributes (0).
    if (length < 1) return names;
    const std::string text = utf8Repaired(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    std::size_t start = 0;
    while (start < text.size()) {
        // Each name ends with a NUL. For "user.a" and "user.b" the first ends at 6, the next
        // starts at 7 and ends at 13, and start 14 equals the size, which ends the loop.
        auto end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace

FileAccessFacts FileAccessFacts::of(const std::filesystem::path& file) {
    FileAccessFacts facts;
    // A bare name such as "notes.txt" has no parent path; its folder is the current one.
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");

    // Without blocking, so a named pipe cannot hold the log line up.
    FileDescriptor reader(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    facts.readable = reader.isOpen();
    reader.reset();
    facts.writable = ::access(file.c_str(), W_OK) == 0;
    facts.parentWritable = ::access(folder.c_str(), W_OK) == 0;

    struct stat folderInfo {};
    struct stat fileInfo {};
    const bool known = ::lstat(file.c_str(), &fileInfo) == 0 && ::stat(folder.c_str(), &folderInfo) == 0;
    // In a folder with the sticky bit, such as /tmp, only root, the file's owner and the folder's
    // owner may remove an entry. If either stat call failed, this value means nothing, and known
    // discards it below.
    const bool stickyAllows = (folderInfo.st_mode & S_ISVTX) == 0 || ::geteuid() == 0 ||
                              fileInfo.st_uid == ::geteuid() || folderInfo.st_uid == ::geteuid();
    // Removing an entry changes the folder, so write and search permission there count, not the
    // file's own mode.
    facts.deletable = known && ::access(folder.c_str(), W_OK | X_OK) == 0 && stickyAllows;

    struct statx attributes {};
    if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &attributes) == 0) {
        // The mask says whether the file system reports this attribute at all; without it, an
        // unset bit would prove nothing.
        facts.immutable = (attributes.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0 &&
                          (attributes.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
        facts.owner = ownerName(attributes.stx_uid);
    }
    facts.extendedAttributes = extendedAttributeNames(file);
    return facts;
}

}  // namespace kestrum
