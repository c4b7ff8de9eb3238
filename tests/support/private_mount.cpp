#include "support/private_mount.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrum::testing {

namespace {

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeProcFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

// A normal user's mounts need the capability to mount in the user namespace made
// for them; it is raised only around a mount, so that the test meets every other
// permission as that user does (the namespace gives all capabilities over the
// user's own files).
bool setMountCapability(bool raised) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective = raised ? 1u << CAP_SYS_ADMIN : 0;
    data[1].effective = 0;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// As root, a mount namespace of the process's own. As a normal user, with a user
// namespace that maps the user and their group to themselves, so that files keep
// their owners and the user may mount there.
std::optional<std::string> makePrivateNamespace(bool& asUser) {
    asUser = ::geteuid() != 0;
    if (!asUser) {
        if (::unshare(CLONE_NEWNS) != 0) return failure("cannot make a private mount namespace");
    } else {
        const auto uid = std::to_string(::geteuid());
        const auto gid = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return failure("cannot make a user and mount namespace");
        }
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !writeProcFile("/proc/self/gid_map", gid + " " + gid + " 1")) {
            return failure("cannot map the user into the namespace");
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return failure("cannot make the mounts private");
    }
    if (asUser && !setMountCapability(false)) return failure("cannot drop the namespace's capabilities");
    return std::nullopt;
}

// This process's own mount namespace, made once: why it could not be, or none.
const std::optional<std::string>& privateNamespace(bool& asUser) {
    static bool madeAsUser = false;
    static const std::optional<std::string> unavailable = makePrivateNamespace(madeAsUser);
    asUser = madeAsUser;
    return unavailable;
}

}  // namespace

PrivateTmpfs::PrivateTmpfs(std::filesystem::path folder, const std::string& options) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    bool asUser = false;
    unavailable_ = privateNamespace(asUser);
    if (unavailable_) return;
    if (asUser) setMountCapability(true);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        unavailable_ = failure("cannot mount a tmpfs");
    }
    if (asUser) setMountCapability(false);
}

PrivateTmpfs::~PrivateTmpfs() {
    if (unavailable_) return;
    const bool asUser = ::geteuid() != 0;
    if (asUser) setMountCapability(true);
    ::umount2(folder_.c_str(), MNT_DETACH);
    if (asUser) setMountCapability(false);
}

UnwritableFolder::UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                  std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
        return;
    }
    bool asUser = false;
    unavailable_ = privateNamespace(asUser);
    if (unavailable_) return;
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        unavailable_ = failure("cannot bind the folder");
        return;
    }
    mounted_ = true;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        unavailable_ = failure("cannot make the folder read-only");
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
