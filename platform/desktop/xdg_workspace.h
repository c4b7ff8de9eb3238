#pragma once

#include <filesystem>
#include <optional>

#include "platform/desktop/workspace.h"

namespace kestrum {

// Hands pages and folders to the desktop's own opener, xdg-open, which starts the
// user's default browser or file manager. It runs detached: a browser that xdg-open keeps in the
// foreground neither blocks us nor ends with us.
class XdgWorkspace final : public Workspace {
public:
    // `opener`: the program given the URL as its one argument; by default xdg-open
    // from the PATH.
    explicit XdgWorkspace(std::optional<std::filesystem::path> opener = std::nullopt);

private:
    void launch(const std::string& target) override;

    std::optional<std::filesystem::path> opener_;
};

}  // namespace kestrum
