/*
 * Builds the TrashError for each kind of failure, pairing its code with a complete sentence for
 * the user and, where there is one, an errno value. Callers branch on the code and the number, not
 * on the text. The sentences name just the file, not its folder.
 */
#include "platform/trash/trash_error.h"

#include <cerrno>
#include <cstring>

#include "base/byte_count.h"
#include "base/utf8.h"

namespace kestrum {

namespace {

// As a file manager shows it: a name that is not UTF-8 has U+FFFD for its invalid bytes.
std::string quotedName(const std::filesystem::path& path) {
    return "\u201C" + utf8Repaired(path.filename().string()) + "\u201D";
}

}  // namespace

TrashError TrashError::notFound(const std::filesystem::path& file) {
    return {TrashErrorCode::notFound,
            quotedName(file) + " couldn't be moved to the Trash because it no longer exists.", ENOENT};
}

TrashError TrashError::notRegularFile(const std::filesystem::path& file) {
    // No system call failed here, so osError() stays 0; the same goes for `changed`.
    return {TrashErrorCode::notRegularFile,
            quotedName(file) + " wasn't moved to the Trash because it is no longer a regular file."};
}

TrashError TrashError::changed(const std::filesystem::path& file) {
    return {TrashErrorCode::changed, quotedName(file) + " wasn't moved to the Trash because it has changed."};
}

TrashError TrashError::noTrash(const std::filesystem::path& file, int osError) {
    // The number is both spelled out in the text and kept, so a caller can still test it.
    return {TrashErrorCode::noTrash,
            quotedName(file) + " couldn't be moved to the Trash because no Trash folder could be used: " +
                std::strerror(osError) + ".",
            osError};
}

TrashError TrashError::cannotMove(const std::filesystem::path& file, int osError) {
    return {TrashErrorCode::cannotMove,
            quotedName(file) + " couldn't be moved to the Trash: " + std::strerror(osError) + ".", osError};
}

TrashError TrashError::noSpace(const std::filesystem::path& file, std::int64_t needed, std::int64_t available) {
    // `needed` includes the safety margin, so it is larger than the file itself.
    return {TrashErrorCode::noSpace,
            quotedName(file) + " wasn't moved to the Trash: copying it there needs " + formatByteCount(needed) +
                " of free space on the Trash's disk, and " + formatByteCount(available) + " is free.",
            ENOSPC};
}

TrashError TrashError::desktopRefused(const std::filesystem::path& file, const std::string& message, int osError) {
    // The period is added here, so `message` should come without one; an empty message drops the
    // colon too.
    return {TrashErrorCode::desktopRefused,
            "The desktop couldn't move " + quotedName(file) + " to the Trash" + (message.empty() ? "" : ": " + message) +
                ".",
            osError};
}

TrashError TrashError::desktopTimedOut(const std::filesystem::path& file, int seconds) {
    return {TrashErrorCode::desktopTimedOut, "The desktop didn't move " + quotedName(file) + " to the Trash within " +
                                                 std::to_string(seconds) + " seconds.",
            ETIMEDOUT};
}

// Numbers other than ENOENT are kept in cannotMove; FreedesktopTrash relies on that to recognise
// EXDEV and try another Trash.
TrashError TrashError::fromErrno(const std::filesystem::path& file, int osError) {
    return osError == ENOENT ? notFound(file) : cannotMove(file, osError);
}

}  // namespace kestrum
