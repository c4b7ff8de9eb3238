#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/typed_error.h"

namespace kestrum {

enum class TrashErrorCode {
    notFound,         // nothing is at the path any more
    notRegularFile,   // a symbolic link, a folder or a device stands at the path
    changed,          // the file is not the one that was checked, or it changed since
    noTrash,          // no Trash folder could be found or made for the file
    cannotMove,       // the system refused the move, the copy or the removal
    noSpace,          // a copy into the Trash would leave its disk (nearly) full: none was made
    desktopRefused,   // the desktop's own Trash program failed
    desktopTimedOut,  // the desktop's own Trash program did not finish in time and was stopped
};

// A failure to move one file to the Trash. `osError()` is the system's error number
// behind it (errno), 0 when there is none, so callers can tell a permission refusal
// (EACCES, EPERM) from the rest.
class TrashError : public TypedError<TrashErrorCode> {
public:
    TrashError(TrashErrorCode code, std::string description, int osError = 0)
        : TypedError(code, std::move(description)), osError_(osError) {}

    int osError() const noexcept { return osError_; }

    static TrashError notFound(const std::filesystem::path& file);
    static TrashError notRegularFile(const std::filesystem::path& file);
    static TrashError changed(const std::filesystem::path& file);
    static TrashError noTrash(const std::filesystem::path& file, int osError);
    static TrashError cannotMove(const std::filesystem::path& file, int osError);
    // With ENOSPC as its error number.
    static TrashError noSpace(const std::filesystem::path& file, std::int64_t needed, std::int64_t available);
    // `message` is the program's own explanation (its last line on standard error).
    static TrashError desktopRefused(const std::filesystem::path& file, const std::string& message, int osError = 0);
    static TrashError desktopTimedOut(const std::filesystem::path& file, int seconds);

    // The error for a failed system call on the file: ENOENT means it is gone.
    static TrashError fromErrno(const std::filesystem::path& file, int osError);

private:
    int osError_;
};

}  // namespace kestrum
