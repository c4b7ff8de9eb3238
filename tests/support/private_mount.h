#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrum::testing {

// A tmpfs mounted at `folder` (made when missing) in a mount namespace private to
// this test process, so nothing outside ever sees it (each test runs in its own
// process under ctest); unmounted again when it goes. Run by a normal user, the
// process first enters a user namespace of its own that maps that user to
// themselves (where the system allows such namespaces).
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(std::filesystem::path folder, const std::string& options = "size=16m,mode=0755");
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Why it could not be mounted (the test skips with it), or none.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> unavailable_;
};

}  // namespace kestrum::testing
