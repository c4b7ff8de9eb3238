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

// A folder that this process cannot write into while the object lives, as one owned
// by another user is: root, whom no permission stops, sees it mounted read-only in
// this process's private mount namespace; anyone else has its write permission
// taken away. Writes there fail (EROFS or EACCES); reads work.
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::filesystem::path folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // Why it could not be made so (the test skips with it), or none.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> unavailable_;
    bool mounted_ = false;
};

}  // namespace kestrum::testing
