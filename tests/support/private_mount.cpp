#include "support/private_mount.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace kestrum::testing {

PrivateTmpfs::PrivateTmpfs(std::filesystem::path folder, const std::string& options) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    static const std::optional<std::string> privateNamespace = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        }
        return std::nullopt;
    }();
    unavailable_ = privateNamespace;
    if (!unavailable_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        unavailable_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
}

PrivateTmpfs::~PrivateTmpfs() {
    if (!unavailable_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace kestrum::testing
