#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace kestrum {

// Where the two programs keep what they share. Read from the environment at each
// call, so tests can point HOME and the XDG variables at temporary folders.
namespace AppPaths {

// $XDG_DATA_HOME/kestrum-uploader (default ~/.local/share/kestrum-uploader), created
// with mode 0700; none when there is no home folder or it cannot be created.
std::optional<std::filesystem::path> container();

// $XDG_CONFIG_HOME (default ~/.config); none without a home folder. Not created.
std::optional<std::filesystem::path> configHome();

// $XDG_DATA_HOME (default ~/.local/share); none without a home folder. Not created.
std::optional<std::filesystem::path> dataHome();

// $XDG_CACHE_HOME (default ~/.cache); none without a home folder. Not created.
std::optional<std::filesystem::path> cacheHome();

std::optional<std::filesystem::path> home();

// This user's runtime folders: $XDG_RUNTIME_DIR when set, and /run/user/<uid>, where
// the desktop's sandboxes expose documents. Not checked to exist.
std::vector<std::filesystem::path> runtimeFolders();

// Inside the container.
inline constexpr const char* kLogFile = "Library/Logs/KestrumUploader.log";
inline constexpr const char* kQueueFolder = "Library/Caches/UploadQueue";
inline constexpr const char* kPendingTrashFile = "Library/Caches/PendingTrash.json";
inline constexpr const char* kLaunchMarker = "Library/Caches/LaunchForUploads";
// Held by the one process that runs the queue.
inline constexpr const char* kRunnerLock = "Library/Caches/QueueRunner.lock";

}  // namespace AppPaths

}  // namespace kestrum
