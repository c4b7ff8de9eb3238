#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace kestrum {

class PinnedFile;

// The desktop's own Trash: `gio trash`, the command behind the GNOME file manager's
// Trash, run without a shell. It acts on the path, so the file is checked against
// its pinned identity just before the program starts and again once it is done.
class DesktopTrash {
public:
    static constexpr std::chrono::seconds kDefaultLimit{30};

    explicit DesktopTrash(std::filesystem::path program, std::chrono::milliseconds limit = kDefaultLimit)
        : program_(std::move(program)), limit_(limit) {}

    // gio from the PATH; none when it is not installed.
    static std::optional<DesktopTrash> find();

    const std::filesystem::path& program() const { return program_; }

    // Throws TrashError: desktopRefused with the program's own message when it
    // fails (or cannot start), desktopTimedOut when it has not finished within the
    // limit (it is then stopped: SIGTERM, SIGKILL after a grace period), changed
    // when the file changed before it ran or is still there after it reported
    // success; CancelledError when `stop` asks to stop.
    void moveToTrash(const PinnedFile& file, std::stop_token stop = {}) const;

private:
    std::filesystem::path program_;
    std::chrono::milliseconds limit_;
};

}  // namespace kestrum
