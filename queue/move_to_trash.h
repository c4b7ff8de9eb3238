#pragma once

#include <filesystem>
#include <vector>

#include "queue/original_file.h"
#include "queue/trash_result.h"
#include "queue/trash_routes.h"

namespace kestrum {

class PinnedFile;

// Moving recorded originals to the Trash once their upload is done. For each
// original, in order:
//   1. nothing at its path: counted as missing;
//   2. a link or a folder there, or a file of another size or time: counted as
//      changed and left where it is;
//   3. otherwise that very file (held open since the check, so a file renamed
//      into its place is never taken) goes through the routes: our own Trash,
//      then the desktop's, then a plain move into the home Trash folder; a desktop
//      that does not answer within 30 s skips the last one;
//   4. when all refuse, our own Trash is tried once more; its error is the one
//      the result keeps (and whether it was a permission refusal).
// When our own Trash's copy across file systems finds no room (its check of the
// free space, or the disk filling), that original fails at once: the other routes
// and the retry would only copy it into the same Trash again.
// Nothing is ever asked of the user; every decision is logged with "trash: ".
// Blocking (up to 30 s per original on the desktop's route): call it away from
// the main thread.

// The queue runner's Trash action: the originals into the current user's Trash.
// Never throws. Wired as `[](const auto& originals) { return moveOriginalsToTrash(originals); }`.
TrashResult moveOriginalsToTrash(const std::vector<OriginalFile>& originals);
TrashResult moveOriginalsToTrash(const std::vector<OriginalFile>& originals, const TrashRoutes& routes);

// The three routes in turn; throws the error of the last one tried (of our own
// Trash at once when its copy found no room).
void trashItemWithFallbacks(const PinnedFile& file, const TrashRoutes& routes);
// The last route; throws its TrashError.
void moveIntoTrashFolder(const PinnedFile& file, const TrashRoutes& routes);
// Our own Trash once more, after the others refused; returns where the file is
// now, throws its TrashError.
std::filesystem::path trashItemCoordinated(const PinnedFile& file, const TrashRoutes& routes);
// The same for a path (the application's folder access check): throws TrashError
// also when nothing, or no regular file, is there.
std::filesystem::path trashItemCoordinated(const std::filesystem::path& file);

}  // namespace kestrum
