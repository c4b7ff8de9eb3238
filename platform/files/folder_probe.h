#pragma once

#include <cstddef>
#include <filesystem>

namespace kestrum {

// What the folder access check asks of a folder: whether it can be listed and
// changed, and whether its files live on a network or cloud drive.
namespace FolderProbe {

// The number of entries the folder lists ("." and ".." not counted). Throws
// std::system_error with the error number when it cannot be listed.
std::size_t countEntries(const std::filesystem::path& folder);

// Whether this user may create and remove entries in it, as access(2) says.
bool isWritable(const std::filesystem::path& folder);

// Whether it lies on a file system whose files are kept elsewhere: a FUSE mount
// (where cloud drives are mounted), NFS, SMB/CIFS, AFS, Ceph or 9P. False when
// it cannot be told.
bool isOnNetworkFileSystem(const std::filesystem::path& path);

}  // namespace FolderProbe

}  // namespace kestrum
