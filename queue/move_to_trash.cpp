/*
 * Takes recorded originals one at a time from check to move and tallies the outcome. The handle
 * opened for the check is the one the routes get, so both concern the same file. Errors climb from
 * a route through the fallback chain to the loop, which either tries once more or records a
 * failure and goes on to the next original. One refusal therefore does not cost the others their
 * turn.
 */
#include "queue/move_to_trash.h"

#include <optional>

#include "core/diagnostics_log.h"
#include "platform/files/pinned_file.h"
#include "platform/trash/trash_error.h"
#include "queue/error_chain.h"
#include "queue/file_access_diagnostics.h"

namespace kestrum {

// Returns before TrashRoutes::forUser() is called, so an empty list sets up no routes.
TrashResult moveOriginalsToTrash(const std::vector<OriginalFile>& originals) {
    if (originals.empty()) return {};
    return moveOriginalsToTrash(originals, TrashRoutes::forUser());
}

TrashResult moveOriginalsToTrash(const std::vector<OriginalFile>& originals, const TrashRoutes& routes) {
    TrashResult result;
    for (const auto& original : originals) {
        const std::string name = std::filesystem::path(original.path).filename().string();
        // Keeps the original for another attempt. The error text is that of the first failure in
        // the batch, while a permission refusal at any place sets the flag: failures "A" and then
        // "B" give failed 2 and error "A".
        const auto fail = [&](const std::exception& error) {
            ++result.failed;
            result.failedFiles.push_back(original);
            if (!result.error) result.error = error.what();
            if (isPermissionDenied(error)) result.permissionDenied = true;
            log("trash: failed " + name + ": " + error.what());
        };

        // Declared outside the try block so that the open handle lasts through the check and both
        // moves.
        std::optional<PinnedFile> file;
        try {
            file.emplace(PinnedFile::open(original.path));
        } catch (const TrashError& error) {
            if (error.code() == TrashErrorCode::notFound) {
                ++result.missing;
                log("trash: already gone " + name);
            } else if (error.code() == TrashErrorCode::notRegularFile) {
                ++result.changed;
                log("trash: kept (changed since sharing) " + name);
            } else {
                // Its folder cannot be opened: whether it is there is unknown, so
                // it is not "gone"; it waits for another attempt.
                fail(error);
            }
            continue;
        } catch (const std::exception& error) {
            fail(error);
            continue;
        }
        // Neither a changed nor a missing file goes into failedFiles, so another attempt is
        // offered only for those that failed.
        if (!original.isUnchanged(*file)) {
            ++result.changed;
            log("trash: kept (changed since sharing) " + name);
            continue;
        }

        try {
            trashItemWithFallbacks(*file, routes);
        } catch (const std::exception& plainError) {
            // A copy that found no room is not made again: it would find none again.
            if (isOutOfSpace(plainError)) {
                fail(plainError);
                continue;
            }
            // If the retry fails too, its error goes into the result, and this first one is found
            // only in the log.
            log("trash: plain move failed for " + name + ": " + errorChainText(plainError) + "; " +
                fileAccessDiagnostics(file->path()));
            try {
                trashItemCoordinated(*file, routes);
                log("trash: coordinated move worked for " + name);
            } catch (const std::exception& error) {
                fail(error);
                continue;
            }
        }
        // Reached after either move; the failure paths have all continued above, so each original
        // is counted under exactly one outcome.
        ++result.trashed;
        log("trash: moved " + name);
    }
    return result;
}

// The first route that succeeds returns; leaving a handler without a throw is what leads on to the
// next route.
void trashItemWithFallbacks(const PinnedFile& file, const TrashRoutes& routes) {
    try {
        routes.ownTrash(file);
        return;
    } catch (const std::exception& error) {
        // Its copy into the home Trash found no room: the other routes would copy it
        // there again.
        if (isOutOfSpace(error)) throw;
        log("trash: FileManager refused " + file.name() + " (" + errorChainText(error) + "); asking the desktop");
    }
    // The TrashError handler has to stand first: the general one would take a timeout as well and
    // let the direct move run.
    try {
        routes.desktopTrash(file);
        log("trash: the desktop moved " + file.name() + " to the Trash");
        return;
    } catch (const TrashError& error) {
        // It may still be working on the file: a move behind its back is not tried.
        if (error.code() == TrashErrorCode::desktopTimedOut) throw;
        log("trash: desktop route refused too (" + errorChainText(error) +
            "); moving into the Trash folder directly");
    } catch (const std::exception& error) {
        log("trash: desktop route refused too (" + errorChainText(error) +
            "); moving into the Trash folder directly");
    }
    moveIntoTrashFolder(file, routes);
}

void moveIntoTrashFolder(const PinnedFile& file, const TrashRoutes& routes) {
    routes.homeTrashFolder(file);
    log("trash: moved " + file.name() + " into the Trash folder");
}

// The same call as the first route, but here the path it returns is passed on to the caller.
std::filesystem::path trashItemCoordinated(const PinnedFile& file, const TrashRoutes& routes) {
    return routes.ownTrash(file);
}

// The temporary handle stays open until the inner call has returned.
std::filesystem::path trashItemCoordinated(const std::filesystem::path& file) {
    return trashItemCoordinated(PinnedFile::open(file), TrashRoutes::forUser());
}

}  // namespace kestrum
