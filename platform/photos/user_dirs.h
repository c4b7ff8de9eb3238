#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrum {

// The user's special folders as xdg-user-dirs records them in
// $XDG_CONFIG_HOME/user-dirs.dirs (read, never run): lines `XDG_<NAME>_DIR="..."`
// whose value is "$HOME/..." or an absolute path; later lines win; anything else
// is ignored. As with xdg-user-dir, a folder that is not set, or set to the home
// folder itself, means the user has none.
namespace UserDirs {

// `name` as in the file: "PICTURES", "VIDEOS", "DOWNLOAD" ...
std::optional<std::filesystem::path> folder(std::string_view name);

// The rules above on the file's text, with `home` for "$HOME".
std::optional<std::filesystem::path> parse(std::string_view text, std::string_view name,
                                           const std::filesystem::path& home);

}  // namespace UserDirs

}  // namespace kestrum
