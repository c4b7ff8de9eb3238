/*
 * Three independent questions to the system about a folder, of which only the counting throws; the
 * other two turn a failed call into false.
 */
#include "platform/files/folder_probe.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kestrum::FolderProbe {

std::size_t countEntries(const std::filesystem::path& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) throw std::system_error(errno, std::generic_category());
    std::size_t count = 0;
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Zeroing it first lets the check after the loop tell the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    if (errno != 0) throw std::system_error(errno, std::generic_category());
    return count;
}

bool isWritable(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

bool isOnNetworkFileSystem(const std::filesystem::path& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return false;
    // Compared unsigned: 0xFF534D42 has its top bit set and would be negative in a signed 32-bit
    // field.
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x65735546UL:  // FUSE
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x5346414FUL:  // AFS
        case 0x00C36400UL:  // Ceph
        case 0x01021997UL:  // 9P
            return true;
        default:
            return false;
    }
}

}  // namespace kestrum::FolderProbe
