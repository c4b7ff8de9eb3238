#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/workspace.h"

namespace kestrum::testing {

// Records the pages and folders it is asked to open (after the layer's checks), or
// fails as a desktop without a browser would.
class FakeWorkspace final : public Workspace {
public:
    std::vector<std::string> opened;
    std::optional<WorkspaceError> failure;

private:
    void launch(const std::string& target) override {
        if (failure) throw *failure;
        opened.push_back(target);
    }
};

}  // namespace kestrum::testing
