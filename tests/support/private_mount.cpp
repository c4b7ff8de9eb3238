#include "support/private_mount.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kestrum::testing {

namespace {

// This process's own mount namespace, made once: why it could not be, or none.
const std::optional<std::string>& privateNamespace() {
    static const std::optional<std::string> unavailable = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        }
        return std::nullopt;
    }();
    return unavailable;
}

}  // namespace

PrivateTmpfs::PrivateTmpfs(std::filesystem::path folder, const std::string& options) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    unavailable_ = privateNamespace();
    if (!unavailable_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        unavailable_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
}

PrivateTmpfs::~PrivateTmpfs() {
    if (!unavailable_) ::umount2(folder_.c_str(), MNT_DETACH);
}

UnwritableFolder::UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                  std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
        return;
    }
    unavailable_ = privateNamespace();
    if (unavailable_) return;
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        unavailable_ = std::string("cannot bind the folder: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        unavailable_ = std::string("cannot make the folder read-only: ") + std::strerror(errno);
    }
}

UnwritableFolder::~UnwritableFolder() {
    if (mounted_) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    } else if (::geteuid() != 0) {
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
}

}  // namespace kestrum::testing
