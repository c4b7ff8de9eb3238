/*
 * Points the home and XDG variables at new folders below one temporary folder, unless the process
 * inherited such folders.
 */
#include "support/private_folders.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

namespace kestrum::testing {

PrivateFolders::PrivateFolders() {
    // Just an absolute path counts as inherited; an empty or relative value leads to new folders.
    // On this return root_ stays empty, so this object removes nothing that its parent process
    // still uses.
    if (const char* given = std::getenv(kVariable); given != nullptr && given[0] == '/') return;
    root_.emplace();
    const auto home = root_->path() / "home";
    const struct {
        const char* variable;
        std::filesystem::path folder;
    } folders[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_DATA_HOME", home / ".local/share"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_STATE_HOME", home / ".local/state"},
        {"XDG_RUNTIME_DIR", root_->path() / "runtime"},
    };
    for (const auto& [variable, folder] : folders) {
        std::filesystem::create_directories(folder);
        ::setenv(variable, folder.c_str(), 1);
    }
    // Only its owner may use the runtime folder, as the base directory rules want.
    ::chmod((root_->path() / "runtime").c_str(), 0700);
    ::setenv(kVariable, root_->path().c_str(), 1);
}

}  // namespace kestrum::testing
